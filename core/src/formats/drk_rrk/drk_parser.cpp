/*
 * Reads a .drk file by searching for its marker strings. The bytes before the first "MMX" give the
 * session date and the track name, MMX blocks give the channels with their sample counts, and GGX
 * blocks give the lap times. The sample arrays are taken to lie packed at the end of the file in
 * block order, so every block must be read before the first sample can be placed. The lap times
 * also come first, as their sum sets the sample rate of the rpm channel, whose samples are the
 * ones kept.
 */
#include "formats/drk_rrk/drk_parser.hpp"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "base/le_bytes.hpp"
#include "formats/parse_limits.hpp"
#include "base/text.hpp"
#include "formats/xrk_date.hpp"

namespace velmora::drk_parser {

namespace {

using Bytes = std::span<const std::uint8_t>;

constexpr std::size_t kNoMmxHeaderBytes = 2048;
constexpr std::size_t kDateTextBytes = 17;
constexpr std::size_t kTrackNameMaxBytes = 1024;

// The result counts from the start of `b`, not from `from`, and is npos when nothing is found or
// `from` lies past the end.
std::size_t find(Bytes b, std::string_view needle, std::size_t from = 0) {
    if (from > b.size()) return std::string_view::npos;
    auto it = std::search(b.begin() + static_cast<std::ptrdiff_t>(from), b.end(), needle.begin(), needle.end(),
                          [](std::uint8_t x, char y) { return x == static_cast<std::uint8_t>(y); });
    return it == b.end() ? std::string_view::npos : static_cast<std::size_t>(it - b.begin());
}

// The caller must make sure that 17 bytes follow `p`. A '0' in the shape stands for any digit and
// the rest must match exactly, so "99-99-99 99:99:99" passes too; ranges are left to
// parse_drk_date.
bool date_shape_at(Bytes b, std::size_t p) {
    static constexpr char kShape[] = "00-00-00 00:00:00";
    for (std::size_t i = 0; i < kDateTextBytes; ++i) {
        const std::uint8_t c = b[p + i];
        if (kShape[i] == '0' ? !text::is_ascii_digit(c) : c != static_cast<std::uint8_t>(kShape[i])) return false;
    }
    return true;
}

std::string_view as_text(Bytes b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

bool all_digits(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The track from a logger file name "<track>_<8 digits>_<6 digits>_<rest>.<ext>".
std::optional<std::string> track_from_file_name(std::string_view name) {
    const auto dot = name.rfind('.');
    std::string_view stem = dot == std::string_view::npos ? name : name.substr(0, dot);
    std::vector<std::string_view> pieces;
    // Splits at the first three underscores only, so the last piece may hold more of them:
    // "Oval_20240131_142530_run_2" gives "Oval", "20240131", "142530" and "run_2". A track name
    // with an underscore shifts the pieces, and the digit checks then turn the name down.
    while (pieces.size() < 3) {
        const auto us = stem.find('_');
        if (us == std::string_view::npos) break;
        pieces.push_back(stem.substr(0, us));
        stem.remove_prefix(us + 1);
    }
    pieces.push_back(stem);
    if (pieces.size() != 4) return std::nullopt;
    if (pieces[1].size() != 8 || !all_digits(pieces[1]) || pieces[2].size() != 6 || !all_digits(pieces[2]))
        return std::nullopt;
    const std::string_view track = text::trim(pieces[0]);
    if (track.empty() || text::trim(pieces[3]).empty()) return std::nullopt;
    // Printable ASCII: every byte is a character boundary.
    return std::string(track.substr(0, kTrackNameMaxBytes));
}

// Goes through the header's runs of printable ASCII, which any other byte ends. The first run that
// is a logger file name decides: if no track can be read from it, later runs are not tried.
std::optional<std::string> track_name_in(Bytes header) {
    std::size_t i = 0;
    while (i < header.size()) {
        if (header[i] < 0x20 || header[i] > 0x7E) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < header.size() && header[j] >= 0x20 && header[j] <= 0x7E) ++j;
        if (auto name = logger_file_name(as_text(header.subspan(i, j - i)))) return track_from_file_name(*name);
        i = j;
    }
    return std::nullopt;
}

}  // namespace

// Reads day, month and year in that order, the year counted from 2000, and ignores what follows
// the first white space: "07-03-24 14:05:09" is 7 March 2024.
std::optional<CalendarDate> parse_drk_date(std::string_view text) {
    const std::size_t end = text::first_white_space(text);
    const std::string_view date = text.substr(0, end);
    const auto d1 = date.find('-');
    if (d1 == std::string_view::npos) return std::nullopt;
    const auto d2 = date.find('-', d1 + 1);
    // Exactly two dashes are accepted.
    if (d2 == std::string_view::npos || date.find('-', d2 + 1) != std::string_view::npos) return std::nullopt;
    const auto day = text::parse_u64_strict(date.substr(0, d1), 31);
    const auto month = text::parse_u64_strict(date.substr(d1 + 1, d2 - d1 - 1), 12);
    // The upper bound keeps the year within 32 bits once 2000 is added.
    const auto year = text::parse_u64_strict(date.substr(d2 + 1), 2'147'483'647 - 2000);
    if (!day || !month || !year || *day < 1 || *month < 1) return std::nullopt;
    const auto y = static_cast<std::int64_t>(*year) + 2000;
    // The bounds above let a date such as 31-02-24 through; whether the month has that day is
    // settled here.
    if (!velmora::is_valid_date(y, static_cast<std::uint32_t>(*month), static_cast<std::uint32_t>(*day)))
        return std::nullopt;
    return CalendarDate{static_cast<std::int32_t>(y), static_cast<std::uint32_t>(*month),
                        static_cast<std::uint32_t>(*day)};
}

std::optional<std::string> logger_file_name(std::string_view run) {
    if (!text::is_valid_utf8(run)) return std::nullopt;
    const std::string_view text = text::trim(run);
    // Without this the subtraction below would wrap around for a text shorter than an extension.
    if (text.size() < 4) return std::nullopt;
    const std::string_view ext = text.substr(text.size() - 4);
    if (text::equals_ignoring_ascii_case(ext, ".drk") || text::equals_ignoring_ascii_case(ext, ".xrk") || text::equals_ignoring_ascii_case(ext, ".xrz")) return std::string(text);
    return std::nullopt;
}

std::expected<DrkContents, ParseError> parse_drk(std::span<const std::uint8_t> bytes) {
    using namespace parse_limits;
    if (!le_bytes::has_at(bytes, 0, "RDX\x02"))
        return std::unexpected(ParseError::invalid_data("not a .drk file: missing RDX\\x02 magic"));
    const std::size_t n = bytes.size();
    DrkContents out;

    const std::size_t first_mmx = find(bytes, "MMX");
    // Searching stops at the first block, so that bytes of blocks or samples are not taken for a
    // date or a file name.
    const Bytes header = bytes.first(first_mmx == std::string_view::npos ? std::min(n, kNoMmxHeaderBytes) : first_mmx);
    for (std::size_t p = 0; p + kDateTextBytes < header.size(); ++p) {
        if (date_shape_at(header, p)) {
            // The first text of the right shape decides, even if it turns out to be no valid date.
            out.session_date = parse_drk_date(as_text(header.subspan(p, kDateTextBytes)));
            break;
        }
    }
    out.track_name = track_name_in(header);

    std::vector<MmxBlock> blocks;
    // The next search starts behind the whole block, so "MMX" inside a block's own bytes opens no
    // other. A block cut off by the end of the file ends the scan without an error.
    for (std::size_t k = find(bytes, "MMX"); k != std::string_view::npos && k + kMmxBlockBytes <= n;
         k = find(bytes, "MMX", k + kMmxBlockBytes)) {
        if (blocks.size() >= MAX_PARSE_CHANNELS.value)
            return std::unexpected(limit_exceeded(MAX_PARSE_CHANNELS, blocks.size() + 1));
        const Bytes block = bytes.subspan(k, kMmxBlockBytes);
        Bytes name = block.subspan(32, 20);
        // The name ends at its first zero byte, or fills all 20 bytes if there is none.
        name = name.first(static_cast<std::size_t>(std::find(name.begin(), name.end(), 0) - name.begin()));
        MmxBlock b;
        b.name = std::string(text::trim_end(text::to_valid_utf8(as_text(name))));
        b.sample_count = le_bytes::load_u32(block.data() + 104);
        b.max_value = le_bytes::load_f32(block.data() + 112);
        blocks.push_back(std::move(b));
    }
    if (blocks.empty()) return std::unexpected(ParseError::invalid_data(".drk file contains no MMX channel blocks"));

    for (std::size_t k = find(bytes, "GGX"); k != std::string_view::npos && k + kGgxBlockBytes <= n;
         k = find(bytes, "GGX", k + kGgxBlockBytes)) {
        if (out.lap_times_ms.size() >= MAX_PARSE_LAPS.value)
            return std::unexpected(limit_exceeded(MAX_PARSE_LAPS, out.lap_times_ms.size() + 1));
        out.lap_times_ms.push_back(le_bytes::load_u32(bytes.data() + k + 36));
    }
    // 64 bits wide, because a few large 32-bit lap times would overflow a 32-bit sum.
    std::int64_t lap_sum_ms = 0;
    for (auto t : out.lap_times_ms) lap_sum_ms += t;
    const double duration_s = static_cast<double>(lap_sum_ms) / 1000.0;

    std::uint64_t total_samples = 0;
    for (const auto& b : blocks) total_samples += b.sample_count;
    // Each sample takes two bytes. This must come before the subtraction below, which would wrap
    // around if the counts asked for more bytes than the file has.
    if (total_samples * 2 > n) return std::unexpected(ParseError::invalid_data("data_start underflows file size"));
    // In a file of 10000 bytes with channels of 1000 and 500 samples, the data starts at 7000: the
    // first channel fills 7000 to 8999, the second 9000 to 9999.
    std::uint64_t cursor = n - total_samples * 2;
    for (const auto& b : blocks) {
        const std::uint64_t end = cursor + 2ull * b.sample_count;
        if (end > n) {
            return std::unexpected(
                ParseError::invalid_data(fmt::format("MMX channel '{}' sample array extends past EOF", b.name)));
        }
        if (b.name.size() == 3 && text::equals_ignoring_ascii_case(b.name, "rpm")) {
            // Without a positive lap time sum there is no rate to place samples in time, so
            // rpm_samples stays empty and the parse still succeeds.
            if (duration_s > 0.0 && b.sample_count > 0) {
                if (b.sample_count > MAX_PARSE_SAMPLES.value)
                    return std::unexpected(limit_exceeded(MAX_PARSE_SAMPLES, b.sample_count));
                // The samples are spread evenly over the summed lap times: 2400 samples over two
                // laps of 60000 ms give 20 per second, which puts sample 30 at 1.5 s.
                const double rate = b.sample_count / duration_s;
                const double max = b.max_value;
                // Values up to 1.0 above the block's stated maximum are still kept; a maximum that
                // is not positive switches this filter off.
                const std::optional<double> ceiling = max > 0.0 ? std::optional<double>(max + 1.0) : std::nullopt;
                const std::uint8_t* samples = bytes.data() + cursor;
                for (std::uint32_t i = 0; i < b.sample_count; ++i) {
                    const std::uint16_t raw = le_bytes::load_u16(samples + 2ull * i);
                    // Skipped samples leave a gap and do not shift the later ones, since the time
                    // comes from `i` and not from the number kept.
                    if (raw == 0 || raw == 0xFFFF) continue;
                    // Raw counts are quarters: 24000 becomes 6000.0.
                    const double value = raw * 0.25;
                    if (ceiling && value > *ceiling) continue;
                    out.rpm_samples.push_back(xrk_parser::Sample{i / rate, value});
                }
            }
            // Later channels of the same name are not read.
            break;
        }
        // Other channels are passed over, but their length still counts towards where the next
        // array starts.
        cursor = end;
    }
    return out;
}

}  // namespace velmora::drk_parser
