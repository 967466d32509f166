#pragma once
// The set-up step's library services over the library store: "library.sqlite" opened and
// migrated, the sessions folder stored, the chapter folders read, failed uploads offered
// again, the clock rule applied and the sessions whose start is not known to the second
// listed. The steps whose store operations are not part of the program yet (the anchor
// pass, the end of an interrupted video-folder move) do nothing and report nothing to do.
#include <cstdint>
#include <functional>

#include "program/setup.hpp"
#include "paths/store_settings.hpp"

namespace velmora::program {

// Takes the library into the box that `AppLibrary` shares.
app::LibraryBox box_library(library::Library lib);

SetupServices library_store_services(std::function<std::int64_t()> monotonic_ms);

}  // namespace velmora::program
