#pragma once
// The folder choice's settings as an open library keeps them, for the set-up step and the
// library's facts alike.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "paths/library_settings.hpp"

namespace velmora::library {
class Library;
}

namespace velmora::paths {

// The folder choice's reads and writes on an open library.
class StoreSettings final : public LibrarySettings {
public:
    explicit StoreSettings(library::Library& lib) : lib_(lib) {}
    std::optional<std::string> setting_text(std::string_view key) override;
    std::expected<void, std::string> store_library_dir(std::string_view folder) override;
    bool holds_no_session() override;

private:
    library::Library& lib_;
};

}  // namespace velmora::paths
