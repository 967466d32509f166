#pragma once
// Alfano logger exports: a zip archive of CSV files, one per lap sampled ten times a second
// ("LAP_<n>_....csv"), a summary with the session's date, clock time, track, lap times and
// sector times, and further files that are not read. Everything works on the archive's bytes
// in memory; at most MAX_ZIP_TOTAL_INFLATED bytes are inflated from one archive and at most
// MAX_ZIP_ENTRY_INFLATED from one entry.
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <vector>

#include "formats/parse_error.hpp"
#include "formats/telemetry_data.hpp"
#include "base/utc_time.hpp"
#include "formats/zip_kind.hpp"

namespace velmora::parser {

// True when the archive passes the declared-entry check, opens, holds at most MAX_ZIP_ENTRIES
// entries and one of them is a lap file by name. Never fails.
bool is_alfano_zip(std::span<const std::uint8_t> bytes);

// The laps of the lap files in lap-number order, matched by position to the summary's lap
// rows (their lap and sector times); a lap file with fewer than 5 samples gives no lap.
std::expected<TelemetryData, ParseError> parse_alfano_zip(std::span<const std::uint8_t> bytes);

// The whole content of one entry, adding its length to `inflated` (the bytes already inflated
// from this archive). `name` is the entry's name for the messages.
std::expected<std::vector<std::uint8_t>, ParseError> read_alfano_entry(const zip_kind::ZipArchive& archive,
                                                                       std::uint64_t index, std::string_view name,
                                                                       std::uint64_t& inflated);

// "DD-MM-YYYY".
std::expected<CalendarDate, ParseError> parse_alfano_date(std::string_view text);

// The date at the clock text's hours and minutes ("hh:mm", further parts ignored; a part that
// does not read counts as 0), taken as UTC.
std::expected<UtcTime, ParseError> alfano_session_start(std::string_view date_text, std::string_view clock_text);

}  // namespace velmora::parser
