#pragma once
// The id of a local edit: a version-7 UUID that grows with every edit this computer makes, so
// that the journal's edits sort in the order they were made even under a wall clock set back.
#include <cstdint>
#include <optional>

#include "base/uuid.hpp"

namespace velmora::library::journal {

// A version-7 id with the wall time (negative counts as 0) in its first 48 bits and random bits
// from `random` (a fresh random UUID). When it is not greater than a previous version-7 id, the
// previous id plus one: counting through its 74 random bits, and on their overflow one
// millisecond later with the random bits zero.
Uuid next_edit_id(const std::optional<Uuid>& previous, std::int64_t wall_ms, const Uuid& random);

}  // namespace velmora::library::journal
