#pragma once
// A library's work cut short by a kill at a chosen statement, for the tests of what a start
// after a crash finds.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>

#include "library/store/library.hpp"

namespace velmora::test_support {

// Runs `work` on the library at `path` in a child process that SIGKILLs itself just before the
// `nth` statement whose text holds `needle`, and answers the child's wait status. A child that
// never meets that statement runs `after` (a statement a kill point may name, to be killed once
// the work has returned) and ends with status 3.
int killed_at(const std::filesystem::path& path, std::string_view needle, std::int64_t nth, std::string_view after,
              const std::function<void(library::Library&)>& work);

}  // namespace velmora::test_support
