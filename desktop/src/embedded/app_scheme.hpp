#pragma once
// Serves the embedded front end on the app's own scheme.
#include <span>
#include <string>

#include "embedded/embedded_files.hpp"
#include "platform/interfaces.hpp"

namespace velmora::embedded {

class AppSchemeHandler final : public platform::SchemeHandler {
public:
    // HTML pages are answered with `content_security_policy`, their own inline-script
    // digests added to its script-src.
    AppSchemeHandler(std::span<const EmbeddedFile> table, std::string content_security_policy)
        : table_(table), csp_(std::move(content_security_policy)) {}
    void handle(platform::SchemeRequest request, std::function<void(platform::SchemeResponse)> respond) override;
    platform::SchemeResponse answer(const std::string& path) const;

private:
    std::span<const EmbeddedFile> table_;
    std::string csp_;
};

}  // namespace velmora::embedded
