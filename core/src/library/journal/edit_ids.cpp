/*
 * Splits version-7 UUIDs into time and random parts, and either builds an id from the wall clock
 * or counts up from the previous one.
 */
#include "library/journal/edit_ids.hpp"

namespace velmora::library::journal {
namespace {

constexpr std::uint64_t kRandBSpan = std::uint64_t{1} << 62;
constexpr std::uint16_t kRandASpan = 1u << 12;

struct V7Parts {
    std::uint64_t unix_ms = 0;
    std::uint16_t rand_a = 0;
    std::uint64_t rand_b = 0;
};

// Reads the bytes most significant first and masks out the version and variant bits, so the random
// parts of a UUID of another version can be taken as well.
V7Parts parts_of(const Uuid& id) {
    V7Parts p;
    for (std::size_t i = 0; i < 6; ++i) p.unix_ms = (p.unix_ms << 8) | id.bytes[i];
    p.rand_a = static_cast<std::uint16_t>(((id.bytes[6] & 0x0Fu) << 8) | id.bytes[7]);
    p.rand_b = id.bytes[8] & 0x3Fu;
    for (std::size_t i = 9; i < 16; ++i) p.rand_b = (p.rand_b << 8) | id.bytes[i];
    return p;
}

Uuid successor(const Uuid& previous) {
    V7Parts p = parts_of(previous);
    // The carry runs from rand_b to rand_a to the time: 1000 ms with both random parts full
    // becomes 1001 ms with both zero.
    if (++p.rand_b == kRandBSpan) {
        p.rand_b = 0;
        if (++p.rand_a == kRandASpan) {
            p.rand_a = 0;
            ++p.unix_ms;
        }
    }
    return uuid::v7_from(static_cast<std::int64_t>(p.unix_ms), p.rand_a, p.rand_b);
}

}  // namespace

Uuid next_edit_id(const std::optional<Uuid>& previous, std::int64_t wall_ms, const Uuid& random) {
    const V7Parts r = parts_of(random);
    const Uuid fresh = uuid::v7_from(wall_ms < 0 ? 0 : wall_ms, r.rand_a, r.rand_b);
    if (previous && previous->version() == 7 && previous->variant() == UuidVariant::Rfc && !(*previous < fresh))
        return successor(*previous);
    return fresh;
}

}  // namespace velmora::library::journal
