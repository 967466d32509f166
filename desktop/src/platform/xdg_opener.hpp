#pragma once
#include "platform/interfaces.hpp"

namespace velmora::platform {

// Hands http and https addresses to xdg-open, started without a shell.
class XdgOpener final : public Opener {
public:
    std::expected<void, std::string> open_url(const std::string& url) override;
};

}  // namespace velmora::platform
