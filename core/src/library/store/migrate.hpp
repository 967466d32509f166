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
// open resumes there. After migrating it shows stored server values of groups that local
// sessions did not hold yet; that step only logs its failures.
db::Result<void> migrate(db::Connection& conn);

}  // namespace velmora::library
