/*
 * Scans CSV bytes from the start for the few facts that identify a session, leaving the driver,
 * start time or fix unset when its cells are missing or do not read. The AiM reader takes capped
 * lines one by one from a single source, so its steps must follow the order of the file: header,
 * names, two skipped lines, data. The generic reader runs one tokenizer over the whole data, so
 * there a quoted field may span lines. Both find their columns in the name row and try each later
 * row with usable_fix until one passes.
 */
#include "formats/csv/csv_fingerprint.hpp"

#include <array>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "formats/parse_limits.hpp"
#include "formats/csv/aim_date.hpp"
#include "formats/csv/byte_source.hpp"
#include "formats/csv/capped_line.hpp"
#include "formats/csv/csv_caps.hpp"
#include "base/text.hpp"
#include "formats/xrk_date.hpp"

namespace velmora::parser {

namespace {

using content_signature::GpsFix;
using content_signature::SessionFingerprint;

constexpr std::size_t kHeaderLines = 14;
constexpr std::size_t kMaxHeaderValueBytes = 1024;
// Blank and short lines count toward this too: it bounds the lines read, not the rows tried.
constexpr std::size_t kMaxFixLines = 1024;

// Both coordinates must read and pass as a pair; otherwise there is no fix and the caller goes on
// to its next row.
std::optional<GpsFix> usable_fix(std::string_view lat_text, std::string_view lon_text) {
    const auto lat = text::parse_f64_strict(text::trim(lat_text));
    const auto lon = text::parse_f64_strict(text::trim(lon_text));
    if (!lat || !lon || !content_signature::is_usable_fix(*lat, *lon)) return std::nullopt;
    return GpsFix{*lat, *lon};
}

// Counts the values of a list line ("Beacon Markers", "Segment Times") that `counts` accepts.
// A later line of the same key starts the list again, as any repeated key replaces its value.
template <class Counts>
std::expected<std::uint64_t, ParseError> count_list(const std::vector<std::string>& fields, Counts counts) {
    // Accepted values fill the cap, but the error reports a field position, so each refused field
    // before the failing one raises the reported count by one.
    std::uint64_t n = 0;
    for (std::size_t i = 1; i < fields.size(); ++i) {
        if (!counts(text::trim(fields[i]))) continue;
        // The count names the field's place on the line, the key being the first.
        if (n >= parse_limits::MAX_PARSE_LAPS.value)
            return std::unexpected(parse_limits::limit_exceeded(parse_limits::MAX_PARSE_LAPS, i + 1));
        ++n;
    }
    return n;
}

// Matches parts of a name in any letter case, so other text around "gps" and the word does no
// harm. The word itself must be given in lower case.
std::optional<std::size_t> first_column(const std::vector<std::string>& names, std::string_view word) {
    for (std::size_t c = 0; c < names.size(); ++c) {
        const std::string lower = text::to_lower(names[c]);
        if (lower.find("gps") != std::string::npos && lower.find(word) != std::string::npos) return c;
    }
    return std::nullopt;
}

// The whole trimmed header must match, not a part: " GPS_Lat " matches "gps_lat", "gps_lat_deg"
// does not. The names must be given in lower case.
bool is_one_of(std::string_view header, std::span<const std::string_view> names) {
    const std::string lower = text::ascii_lower(text::trim(header));
    for (auto n : names) {
        if (lower == n) return true;
    }
    return false;
}

}  // namespace

ParseError csv_fingerprint_error(const CsvError& error, std::string_view context) {
    // Tested first so that a record over the cap stays a limit error instead of being wrapped as
    // invalid data.
    if (const IoError* io = error.io(); io && io->carries_record_too_long()) return csv_read_error(error);
    return ParseError::invalid_data(fmt::format("{}: {}", context, error.text()));
}

std::expected<SessionFingerprint, ParseError> read_aim_csv_fingerprint(std::span<const std::uint8_t> bytes) {
    MemoryReader source(bytes);
    std::optional<std::string> racer;
    std::optional<std::string> date;
    std::optional<std::string> clock;
    std::uint64_t markers = 0;
    // Blank lines count as well, so that the next read lands on the names line. Past the end of
    // the data a read gives an empty line, which is skipped, so a short file only leaves values
    // unset.
    for (std::size_t n = 0; n < kHeaderLines; ++n) {
        std::string line;
        if (auto got = read_capped_line(source, line); !got) return std::unexpected(got.error());
        const std::string_view trimmed = text::trim(line);
        if (trimmed.empty()) continue;
        const auto fields = parse_csv_row(trimmed);
        if (fields.empty()) continue;
        const std::string_view key = text::trim(fields[0]);
        // A key without a value gives an empty string, which still replaces an earlier value of
        // the same key. The cut falls between characters, so a long value stays valid UTF-8.
        const std::string value(
            fields.size() > 1 ? text::cut_at_char_boundary(text::trim(fields[1]), kMaxHeaderValueBytes) : std::string_view{});
        if (key == "Racer") {
            racer = value;
        } else if (key == "Date") {
            date = value;
        } else if (key == "Time") {
            clock = value;
        } else if (key == "Beacon Markers") {
            auto counted = count_list(fields, [](std::string_view f) { return text::parse_f64_strict(f).has_value(); });
            if (!counted) return std::unexpected(counted.error());
            markers = *counted;
        } else if (key == "Segment Times") {
            // The count is dropped; the call is made for its limit error.
            auto counted = count_list(fields, [](std::string_view f) { return !f.empty(); });
            if (!counted) return std::unexpected(counted.error());
        }
    }

    SessionFingerprint fp;
    if (racer) {
        if (const auto driver = text::trim(*racer); !driver.empty()) fp.driver = std::string(driver);
    }
    // A start needs both parts: a date without a clock time, or either one unreadable, leaves it
    // unset.
    if (date && clock) {
        const auto day = parse_aim_date(*date);
        const auto time = xrk_parser::parse_xrk_clock(*clock);
        if (day && time) fp.start_time_utc = content_signature::utc_at(*day, *time);
    }
    fp.lap_count = static_cast<std::int32_t>(markers);  // at most MAX_PARSE_LAPS

    std::string names_line;
    if (auto got = read_capped_line(source, names_line); !got) return std::unexpected(got.error());
    const auto names = parse_csv_row(names_line);
    const auto lat = first_column(names, "latitude");
    const auto lon = first_column(names, "longitude");

    // The units line and the one after it: only a line past the cap stops the reader here.
    for (int k = 0; k < 2; ++k) {
        std::string skipped;
        // Bytes that are not UTF-8 are tolerated in these two lines, though they end the reading
        // everywhere else in this function.
        if (auto got = read_capped_line(source, skipped); !got && got.error().kind == ParseError::Kind::Limit)
            return std::unexpected(got.error());
    }

    // Tested only after the two lines are read, so one past the cap fails even when there are no
    // GPS columns.
    if (!lat || !lon) return fp;
    for (std::size_t n = 0; n < kMaxFixLines; ++n) {
        std::string line;
        auto got = read_capped_line(source, line);
        if (!got) return std::unexpected(got.error());
        // A blank line still counts its line end, so zero bytes can only mean the end of the data.
        if (*got == 0) break;
        const std::string_view trimmed = text::trim(line);
        if (trimmed.empty()) continue;
        const auto fields = parse_csv_row(trimmed);
        // The columns come from the names line, and a data row may be shorter; indexing it
        // unchecked would run past its fields.
        if (*lat >= fields.size() || *lon >= fields.size()) continue;
        if (auto fix = usable_fix(fields[*lat], fields[*lon])) {
            fp.first_gps = fix;
            break;
        }
    }
    return fp;
}

std::expected<SessionFingerprint, ParseError> read_generic_csv_fingerprint(std::span<const std::uint8_t> bytes) {
    static constexpr std::array<std::string_view, 4> kLatitude{"lat", "gps_lat", "latitude", "gps_latitude"};
    static constexpr std::array<std::string_view, 4> kLongitude{"lon", "gps_lon", "longitude", "gps_longitude"};
    // Flexible, so a row of another width does not end the scan with an error. Trimming is left to
    // is_one_of and usable_fix, which do it for the cells they look at.
    CsvReader reader(bytes, CsvSettings{.trim = false, .flexible = true});
    SessionFingerprint fp;

    CsvRecord record;
    auto got = reader.read_record(record);
    if (!got) return std::unexpected(csv_fingerprint_error(got.error(), "CSV header error"));
    if (!*got) return fp;
    std::optional<std::size_t> lat;
    std::optional<std::size_t> lon;
    for (std::size_t c = 0; c < record.size(); ++c) {
        // The leftmost matching column wins, whatever the order of the names: with "gps_lat" in
        // column 2 and "lat" in column 5, column 2 is used.
        if (!lat && is_one_of(record[c], kLatitude)) lat = c;
        if (!lon && is_one_of(record[c], kLongitude)) lon = c;
    }
    if (!lat || !lon) return fp;

    // No row limit: the scan stops at the first usable fix, or at the end of the data.
    while (true) {
        // The record that held the header is overwritten here, so only the column positions carry
        // over.
        got = reader.read_record(record);
        if (!got) return std::unexpected(csv_fingerprint_error(got.error(), "CSV row error"));
        if (!*got) break;
        if (*lat >= record.size() || *lon >= record.size()) continue;
        if (auto fix = usable_fix(record[*lat], record[*lon])) {
            fp.first_gps = fix;
            break;
        }
    }
    return fp;
}

}  // namespace velmora::parser
