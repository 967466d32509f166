#pragma once
// The set-up step's library services over the library store: "library.sqlite" opened and
// migrated, the sessions folder stored, the chapter folders read, failed uploads offered
// again, the clock rule applied and the sessions whose start is not known to the second
// listed. The steps whose store operations are not part of the program yet (the anchor
// pass, the end of an interrupted video-folder move) do nothing and report nothing to do.
#include <cstdint>
#include <functional>

#include "app/setup.hpp"
#include "paths/library_settings.hpp"

namespace velmora::library {
class Library;
}

namespace velmora::app {

// The folder choice's reads and writes on an open library.
class StoreSettings final : public paths::LibrarySettings {
public:
    explicit StoreSettings(library::Library& lib) : lib_(lib) {}
    std::optional<std::string> setting_text(std::string_view key) override;
    std::expected<void, std::string> store_library_dir(std::string_view folder) override;
    bool holds_no_session() override;

private:
    library::Library& lib_;
};

// Takes the library into the box that `AppLibrary` shares.
LibraryBox box_library(library::Library lib);

SetupServices library_store_services(std::function<std::int64_t()> monotonic_ms);

}  // namespace velmora::app
