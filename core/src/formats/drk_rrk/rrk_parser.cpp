/*
 * Reads fixed-size navigation records that follow a header block. Both public functions walk the
 * blocks through for_each_record: parse_rrk decodes them into time-ordered fixes, while
 * rrk_time_fields copies two raw fields in file order. They differ on a bad header, which is an
 * error for the first and an empty result for the second.
 */
#include "formats/drk_rrk/rrk_parser.hpp"

#include <algorithm>

#include "base/le_bytes.hpp"
#include "formats/parse_limits.hpp"

namespace velmora::rrk_parser {

namespace {

// The header block plus one record; a shorter file that has the magic holds no fixes and is no
// error.
constexpr std::size_t kMinWithRecords = 128;

// Offsets of the aligned "NSOL" blocks. "NSOL" cannot overlap itself, so a byte scan that
// resumes 4 bytes after every occurrence meets every aligned one.
template <typename Fn>
void for_each_record(std::span<const std::uint8_t> bytes, Fn&& fn) {
    // Starts after the header and drops a partial block at the end: in 200 bytes it visits offsets
    // 64 and 128, but not 192.
    for (std::size_t off = kBlockBytes; off + kBlockBytes <= bytes.size(); off += kBlockBytes) {
        if (le_bytes::has_at(bytes, off, "NSOL")) fn(bytes.subspan(off, kBlockBytes));
    }
}

bool has_magic(std::span<const std::uint8_t> bytes) { return le_bytes::has_at(bytes, 0, "HEAD"); }

}  // namespace

std::expected<std::vector<aim_navsol::GpsSample>, ParseError> parse_rrk(std::span<const std::uint8_t> bytes) {
    if (!has_magic(bytes)) return std::unexpected(ParseError::invalid_data("not an .rrk file: missing HEAD magic"));
    std::vector<aim_navsol::GpsSample> out;
    if (bytes.size() < kMinWithRecords) return out;
    // A first pass counts the records so that the limit is checked before memory is reserved. It
    // includes records that later fail to decode, so the reservation is an upper bound.
    std::uint64_t records = 0;
    for_each_record(bytes, [&records](std::span<const std::uint8_t>) { ++records; });
    if (auto r = parse_limits::check(parse_limits::MAX_PARSE_GPS_FIXES, records); !r) return std::unexpected(r.error());
    out.reserve(records);
    for_each_record(bytes, [&out](std::span<const std::uint8_t> block) {
        if (auto fix = aim_navsol::decode_nav_sol(block.subspan(4))) out.push_back(aim_navsol::gps_sample_from(*fix));
    });
    std::stable_sort(out.begin(), out.end(), [](const aim_navsol::GpsSample& a, const aim_navsol::GpsSample& b) {
        return a.device_time_s < b.device_time_s;
    });
    return out;
}

std::vector<RrkTimeField> rrk_time_fields(std::span<const std::uint8_t> bytes) {
    std::vector<RrkTimeField> out;
    if (!has_magic(bytes) || bytes.size() < kMinWithRecords) return out;
    for_each_record(bytes, [&out](std::span<const std::uint8_t> block) {
        out.push_back(RrkTimeField{le_bytes::load_i32(block.data() + 12), block[19]});
    });
    return out;
}

}  // namespace velmora::rrk_parser
