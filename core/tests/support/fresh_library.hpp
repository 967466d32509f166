#pragma once
// A new, fully migrated library for tests that only need one: a copy of a library built
// once per test process, so each test skips the migrations and their syncs.
#include <filesystem>

#include "library/store/library.hpp"

namespace velmora::test_support {

// Opens a fresh library at `path` (its folder must exist). Throws when it cannot.
library::Library fresh_library(const std::filesystem::path& path);

}  // namespace velmora::test_support
