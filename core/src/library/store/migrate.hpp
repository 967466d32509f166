#pragma once
// The migration runner: brings a library's schema to the version this build knows.
#include <cstdint>

#include "library/store/db.hpp"

namespace velmora::library {

// Reads PRAGMA user_version (an unsigned 32-bit number in the file's header).
db::Result<std::uint32_t> user_version(db::Connection& conn);

// Refuses a file of a newer build before touching anything, repairs a divergent version-9
// file, then applies each missing migration in its own transaction together with its
// user_version, so a failure leaves the file at the last committed version and the next
// open resumes there. Answers the version the file was at before the first migration (after
// the repair; 0 for a new file, kLatestVersion when none was missing): the groups the
// migrations added follow from it, and showing their stored server values is the exchange's.
db::Result<std::uint32_t> migrate(db::Connection& conn);

}  // namespace velmora::library
