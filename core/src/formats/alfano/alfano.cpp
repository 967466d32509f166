/*
 * Recognises and parses zip archives of Alfano CSV files: one summary file and one file per lap.
 * Parsing opens the archive, reads the summary for the date, clock, track, label and lap times,
 * then sorts the lap files by number and turns their rows into telemetry points. Summary rows are
 * paired with the sorted files by position, and their lap times move the session clock from one
 * lap to the next. A running count of inflated bytes is carried through the entry reads, and a
 * count of samples through all lap files, so the limits hold for the archive as a whole. Detection
 * looks only at entry names.
 */
#include "formats/alfano/alfano.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <re2/re2.h>

#include "base/numeric.hpp"
#include "formats/parse_limits.hpp"
#include "formats/csv/byte_source.hpp"
#include "formats/csv/capped_line.hpp"
#include "base/text.hpp"

namespace velmora::parser {

namespace {

using parse_limits::limit_exceeded;
using zip_kind::ZipArchive;

constexpr std::size_t kMaxSectorFields = 6;  // fields 2 to 7 of a lap row
// A lap file with fewer rows than this yields no lap, though its summary time still advances the
// session clock.
constexpr std::size_t kMinLapSamples = 5;
// Sample times come from the row's position in its file at this rate; no time column is read.
constexpr double kSamplesPerSecond = 10.0;

// Patterns over an entry's base name. Names are UTF-8 (code page 437 names are decoded first),
// and \d is ASCII only, like the lap number read from it.
const RE2& detection_pattern() {
    // A function-local static compiles the pattern once, on first use.
    static const RE2 re(R"((?i)^LAP_\d+_.*\.csv$)");
    return re;
}
const RE2& lap_file_pattern() {
    static const RE2 re(R"((?i)^LAP_(\d+)_.*\.csv$)");
    return re;
}
// Names that cannot be the summary: parse_alfano_zip takes the first CSV that does not match this
// pattern.
const RE2& known_files_pattern() {
    static const RE2 re(R"((?i)^(LAP_\d+_.*\.csv|lap_theorique\.csv|projection_orthogonale.*\.csv|temps_moteur\.csv)$)");
    return re;
}

bool full_match(std::string_view name, const RE2& re) {
    return RE2::FullMatch(re2::StringPiece(name.data(), name.size()), re);
}

// The index is the entry's place in the archive, which differs from its place in the entries
// vector once an earlier entry has been left out.
struct Entry {
    std::uint64_t index = 0;
    std::string name;  // decoded, with its folders

    // The view points into name, so it must not outlive this entry.
    std::string_view base() const { return zip_kind::base_name(name); }
};

struct Opened {
    ZipArchive archive;
    std::vector<Entry> entries;  // archive order; entries that do not decode or locate are left out
};

// The declared entry count is checked on the raw bytes before the archive is opened, and the
// opened archive's own count is checked again before it sizes the reserve and the loop.
std::expected<Opened, ParseError> open_archive(std::span<const std::uint8_t> bytes) {
    if (auto checked = zip_kind::check_declared_entries(bytes); !checked) return std::unexpected(checked.error());
    auto archive = ZipArchive::open_or_reason(bytes);
    if (!archive) return std::unexpected(ParseError::zip(fmt::format("Failed to open zip: {}", archive.error())));
    const std::uint64_t count = archive->entry_count();
    if (count > parse_limits::MAX_ZIP_ENTRIES.value)
        return std::unexpected(limit_exceeded(parse_limits::MAX_ZIP_ENTRIES, count));
    Opened out{std::move(*archive), {}};
    out.entries.reserve(static_cast<std::size_t>(count));
    for (std::uint64_t i = 0; i < count; ++i) {
        if (auto name = out.archive.located_entry_name(i)) out.entries.push_back(Entry{i, std::move(*name)});
    }
    return out;
}

// The lines of one entry's content, each under the line cap and without its line end.
class Lines {
public:
    explicit Lines(std::span<const std::uint8_t> content) : source_(content) {}

    // The next line's bytes; none at the end of the content.
    std::expected<std::optional<std::string_view>, ParseError> next() {
        auto line = read_capped_line_bytes(source_);
        if (!line) return std::unexpected(line.error());
        // An empty result means the end of the content. A blank line still carries its line feed
        // here, so it comes back as an empty view and not as none.
        if (line->empty()) return std::nullopt;
        std::string_view bytes(reinterpret_cast<const char*>(line->data()), line->size());
        if (bytes.back() == '\n') {
            bytes.remove_suffix(1);
            // A carriage return is dropped only in front of a line feed; one at the end of an
            // unterminated last line stays in the bytes.
            if (!bytes.empty() && bytes.back() == '\r') bytes.remove_suffix(1);
        }
        return bytes;
    }

    // The next line as text, which must be UTF-8 (`label` names the line in the error).
    std::expected<std::optional<std::string_view>, ParseError> next_text(std::string_view label) {
        auto line = next();
        // Read errors and the end of content pass through unchanged; only a real line goes on to
        // the UTF-8 check.
        if (!line || !*line) return line;
        if (auto valid = text::validate_utf8(**line); !valid)
            return std::unexpected(ParseError::invalid_data(fmt::format("Reading {}: {}", label, valid.error().text())));
        return line;
    }

    // Calls `fn` with every further line that is not blank, trimmed, until the end or the first
    // error, of the reading or of `fn`.
    template <class Fn>
    std::expected<void, ParseError> for_each_text(std::string_view label, Fn&& fn) {
        while (true) {
            auto line = next_text(label);
            if (!line) return std::unexpected(line.error());
            if (!*line) return {};
            const std::string_view trimmed = text::trim(**line);
            // Blank lines never reach fn, so they count neither as samples nor as summary rows.
            if (trimmed.empty()) continue;
            if (auto done = fn(trimmed); !done) return done;
        }
    }

private:
    MemoryReader source_;
};

// The fields are views into line and are valid only as long as its bytes.
std::vector<std::string_view> trimmed_fields(std::string_view line) {
    auto fields = text::split(line, ',');
    for (auto& f : fields) f = text::trim(f);
    return fields;
}

// "Heat2_A12" and "Heat2_A" name the session "Heat2"; "Heat2_AB" stays as it is.
std::string session_label(std::string_view label) {
    // Searches from the right, so only the last suffix goes: "A_A1_A2" becomes "A_A1".
    const auto at = label.rfind("_A");
    if (at == std::string_view::npos) return std::string(label);
    const std::string_view rest = label.substr(at + 2);
    // all_of is true for an empty range, which is why a bare "_A" at the end is cut too.
    const bool digits = std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; });
    return std::string(digits ? label.substr(0, at) : label);
}

// One usable row of the summary. The sector list holds only the sectors that parsed, so its length
// can be anything from 0 to kMaxSectorFields.
struct LapRow {
    std::int64_t lap_time_ms = 0;
    std::vector<std::int64_t> sector_times_ms;
};

struct Summary {
    std::string date_text;
    std::string clock_text;
    std::string track;
    std::string label;
    std::vector<LapRow> rows;
};

// Gives none for text that is not an integer and for values below 1, so a stored lap or sector
// time is always positive.
std::optional<std::int64_t> positive_ms(std::string_view field) {
    auto v = text::parse_i64_strict(text::trim(field));
    if (!v || *v < 1) return std::nullopt;
    return v;
}

// Reads the summary in three parts: a metadata line, a title line, then lap rows. Everything kept
// is copied into strings and vectors of the Summary, so the caller may release the content
// afterwards.
std::expected<Summary, ParseError> read_summary(std::span<const std::uint8_t> content) {
    Lines lines(content);
    auto first = lines.next_text("summary");
    if (!first) return std::unexpected(first.error());
    if (!*first) return std::unexpected(ParseError::invalid_data("Empty summary CSV"));
    const auto meta = trimmed_fields(**first);
    // Fields 0, 1 and 4 are the date, clock and track, so five are required; the label in field 5
    // is optional.
    if (meta.size() < 5) return std::unexpected(ParseError::invalid_data("Summary CSV has too few metadata fields"));
    Summary s{std::string(meta[0]), std::string(meta[1]), std::string(meta[4]),
              session_label(meta.size() > 5 ? meta[5] : std::string_view{}), {}};

    // The second line holds column titles; only the line cap applies to it.
    if (auto second = lines.next(); !second) return std::unexpected(second.error());

    auto rows = lines.for_each_text("summary lap", [&s](std::string_view row) -> std::expected<void, ParseError> {
        const auto fields = text::split(row, ',');
        if (fields.size() < 2) return {};
        const auto lap_ms = positive_ms(fields[1]);
        // A row without a positive lap time takes no place in s.rows, and it is the place in
        // s.rows that ties a row to a lap file.
        if (!lap_ms) return {};
        LapRow kept{*lap_ms, {}};
        // The row "1,62345,20100,0,21200" gives a lap time of 62345 ms and the sectors 20100 and
        // 21200; the zero is left out and the later sector moves up.
        for (std::size_t f = 2; f < fields.size() && f < 2 + kMaxSectorFields; ++f) {
            if (auto sector = positive_ms(fields[f])) kept.sector_times_ms.push_back(*sector);
        }
        // Checked before the push, so rows never exceeds the limit; rows skipped above do not
        // count towards it.
        if (s.rows.size() >= parse_limits::MAX_PARSE_LAPS.value)
            return std::unexpected(limit_exceeded(parse_limits::MAX_PARSE_LAPS, parse_limits::MAX_PARSE_LAPS.value + 1));
        s.rows.push_back(std::move(kept));
        return {};
    });
    if (!rows) return std::unexpected(rows.error());
    return s;
}

// The lap-file columns, in the order of kColumnNames.
enum Column : std::size_t { Rpm, SpeedGps, Orientation, T1, T2, Lat, Lon, Altitude, GfX, GfY, kColumnCount };
// The position of each name must match the Column enumerator, since find_columns stores its result
// under the same index.
constexpr std::array<std::string_view, kColumnCount> kColumnNames{
    "rpm", "speed gps", "orientation", "t1", "t2", "lat.", "lon.", "altitude", "gf. x", "gf. y",
};

// The channels the reader declares: extras key, name, unit.
struct ChannelRow {
    std::string_view key;
    std::string_view name;
    std::string_view unit;
};
// The order must match ChannelIndex below, which indexes this table. It is also the order in which
// channels are listed in the parsed data.
constexpr std::array<ChannelRow, 6> kChannels{{
    {"rpm", "RPM", "RPM"},
    {"speed", "Speed GPS", "km/h"},
    {"water_temp", "T1", "\xC2\xB0" "C"},
    {"exhaust_temp", "T2", "\xC2\xB0" "C"},
    {"lat_g", "Gf. X", "g"},
    {"lon_g", "Gf. Y", "g"},
}};
enum ChannelIndex : std::size_t { kRpmChannel, kSpeedChannel, kWaterChannel, kExhaustChannel, kLatGChannel, kLonGChannel };

using ColumnMap = std::array<std::optional<std::size_t>, kColumnCount>;

// Maps each known column to its place in the header. When a title occurs twice the first one wins,
// and a title that is missing leaves none, which makes that value absent from every point.
ColumnMap find_columns(const std::vector<std::string_view>& header) {
    ColumnMap columns{};
    for (std::size_t c = 0; c < header.size(); ++c) {
        for (std::size_t k = 0; k < kColumnCount; ++k) {
            if (!columns[k] && text::equals_ignoring_ascii_case(header[c], kColumnNames[k])) columns[k] = c;
        }
    }
    return columns;
}

// Tests the raw cell before any scaling. Otherwise a marker such as 65534 in the speed column
// would come out as 6553.4 km/h.
bool is_missing_marker(double v) {
    const auto raw = numeric::saturating_cast<std::uint64_t>(v);
    return raw == 65524 || raw == 65534 || raw == 65535;
}

// Degrees, or millionths of a degree when the value could not be degrees.
double degrees(double v) { return std::fabs(v) > 360.0 ? v / 1'000'000.0 : v; }

// The raw value is in thousandths of a g with an offset of 1000: 1000 is 0 g, 1500 is 0.5 g and
// 500 is -0.5 g.
double acceleration_g(double v) { return (v - 1000.0) / 1000.0; }

// Turns the split fields of one row into a point. It holds references only, so the column map and
// the flag array must outlive it; build() is const but still sets flags through the reference.
struct PointBuilder {
    const ColumnMap& columns;
    std::array<bool, kChannels.size()>& channel_seen;

    // Gives none when the header lacks the column, the row is too short, the text is not a number
    // or the value is a missing marker. A bad cell therefore costs one value and not the whole
    // row.
    std::optional<double> cell(const std::vector<std::string_view>& fields, Column column) const {
        const auto& c = columns[column];
        if (!c || *c >= fields.size()) return std::nullopt;
        auto v = text::parse_f64_strict(text::trim(fields[*c]));
        if (!v || is_missing_marker(*v)) return std::nullopt;
        return v;
    }

    // Speed, temperatures and altitude are stored in tenths and heading in hundredths, so a raw
    // speed of 853 becomes 85.3; rpm is taken as it is. transform leaves an absent cell absent.
    // The caller must still set time_s and timestamp.
    TelemetryPoint build(const std::vector<std::string_view>& fields) const {
        TelemetryPoint p;
        const auto rpm = cell(fields, Rpm);
        const auto speed = cell(fields, SpeedGps).transform([](double v) { return v / 10.0; });
        const auto water = cell(fields, T1).transform([](double v) { return v / 10.0; });
        const auto exhaust = cell(fields, T2).transform([](double v) { return v / 10.0; });
        const auto lat_g = cell(fields, GfX).transform(acceleration_g);
        const auto lon_g = cell(fields, GfY).transform(acceleration_g);
        p[Slot::Rpm] = rpm;
        p[Slot::GpsSpeed] = speed;
        p[Slot::Speed] = speed;
        p[Slot::GpsHeading] = cell(fields, Orientation).transform([](double v) { return v / 100.0; });
        p[Slot::WaterTemp] = water;
        p[Slot::Egt] = exhaust;
        p[Slot::GpsLat] = cell(fields, Lat).transform(degrees);
        p[Slot::GpsLon] = cell(fields, Lon).transform(degrees);
        p[Slot::GpsAltitude] = cell(fields, Altitude).transform([](double v) { return v / 10.0; });
        p[Slot::LatG] = lat_g;
        p[Slot::LonG] = lon_g;
        // In key order, so that each append lands at the end.
        const std::pair<ChannelIndex, const std::optional<double>*> extras[] = {
            {kExhaustChannel, &exhaust}, {kLatGChannel, &lat_g}, {kLonGChannel, &lon_g},
            {kRpmChannel, &rpm},         {kSpeedChannel, &speed}, {kWaterChannel, &water},
        };
        // An absent value adds no key and sets no flag. A channel is thus declared in the result
        // only if some row in some lap file held a value for it.
        for (const auto& [channel, value] : extras) {
            if (!*value) continue;
            p.extras.append_in_order(kChannels[channel].key, **value);
            channel_seen[channel] = true;
        }
        return p;
    }
};

// The entry pointer refers into the vector given to lap_files, so that vector must not be changed
// or destroyed while these are in use.
struct LapFile {
    std::uint32_t number = 0;
    const Entry* entry = nullptr;
};

// Picks the lap files out of the entries and puts them in driving order; an archive with none is
// an error.
std::expected<std::vector<LapFile>, ParseError> lap_files(const std::vector<Entry>& entries) {
    std::vector<LapFile> files;
    for (const auto& e : entries) {
        const std::string_view base = e.base();
        std::string digits;
        if (!RE2::FullMatch(re2::StringPiece(base.data(), base.size()), lap_file_pattern(), &digits)) continue;
        auto number = text::parse_u64_strict(digits, UINT32_MAX);
        // A lap number that does not fit in 32 bits skips the file and does not fail the parse.
        if (!number) continue;
        if (files.size() >= parse_limits::MAX_PARSE_LAPS.value)
            return std::unexpected(limit_exceeded(parse_limits::MAX_PARSE_LAPS, files.size() + 1));
        files.push_back(LapFile{static_cast<std::uint32_t>(*number), &e});
    }
    if (files.empty()) return std::unexpected(ParseError::invalid_data("No lap CSV files found in zip"));
    // Sorting by value puts lap 2 before lap 10, which sorting by name would not. The stable sort
    // keeps files with equal numbers in archive order.
    std::stable_sort(files.begin(), files.end(), [](const LapFile& a, const LapFile& b) { return a.number < b.number; });
    return files;
}

// The session start plus a sample's time, to whole milliseconds. Absurd summary lap times can
// carry it past year 9999: it then stays at the last representable instant.
UtcTime sample_timestamp(UtcTime start, double time_s) {
    const auto ms = numeric::saturating_cast<std::int64_t>(time_s * 1000.0);
    // When the sum cannot be represented, the sign of the offset decides which end of the range is
    // used.
    return add_ms(start, ms).value_or(ms < 0 ? UtcTime::min() : UtcTime::max());
}

}  // namespace

// One entry named like a lap file is enough. An archive that cannot be opened or breaks an entry
// limit gives false, with the reason discarded, so a true result does not promise that parsing
// will succeed.
bool is_alfano_zip(std::span<const std::uint8_t> bytes) {
    auto opened = open_archive(bytes);
    if (!opened) return false;
    return std::any_of(opened->entries.begin(), opened->entries.end(),
                       [](const Entry& e) { return full_match(e.base(), detection_pattern()); });
}

// Reads one entry under both the per-entry and the whole-archive limit. The caller passes the same
// inflated counter to each call; it grows only when a read succeeds.
std::expected<std::vector<std::uint8_t>, ParseError> read_alfano_entry(const ZipArchive& archive, std::uint64_t index,
                                                                       std::string_view name,
                                                                       std::uint64_t& inflated) {
    using parse_limits::MAX_ZIP_ENTRY_INFLATED;
    using parse_limits::MAX_ZIP_TOTAL_INFLATED;
    // The comparison comes first because the unsigned subtraction would wrap to a huge allowance
    // once the total is used up.
    const std::uint64_t archive_room = inflated < MAX_ZIP_TOTAL_INFLATED.value ? MAX_ZIP_TOTAL_INFLATED.value - inflated : 0;
    const std::uint64_t allowance = std::min(archive_room, MAX_ZIP_ENTRY_INFLATED.value);
    auto content = zip_kind::read_entry(archive, index, allowance);
    if (!content) {
        const auto& e = content.error();
        if (e.kind != zip_kind::EntryReadError::Kind::OverBudget)
            return std::unexpected(ParseError::zip(fmt::format("Cannot read {}: {}", name, e.reason)));
        // Names the limit that actually stopped the read. With an entry limit of 100, a total of
        // 250 and 200 already used, the room is 50, so the total is the one reported, as 200 plus
        // the bytes read.
        if (archive_room >= MAX_ZIP_ENTRY_INFLATED.value)
            return std::unexpected(limit_exceeded(MAX_ZIP_ENTRY_INFLATED, e.bytes_read));
        return std::unexpected(limit_exceeded(MAX_ZIP_TOTAL_INFLATED, inflated + e.bytes_read));
    }
    inflated += content->size();
    return std::move(*content);
}

// Expects day, month and year in that order, separated by hyphens. A negative year cannot get
// through, because its minus sign would make a fourth piece.
std::expected<CalendarDate, ParseError> parse_alfano_date(std::string_view text) {
    const auto pieces = text::split(text, '-');
    if (pieces.size() != 3) return std::unexpected(ParseError::invalid_data(fmt::format("Invalid Alfano date format: {}", text)));
    const auto day = text::parse_u64_strict(pieces[0], UINT8_MAX);
    if (!day) return std::unexpected(ParseError::invalid_data(fmt::format("Invalid day: {}", pieces[0])));
    const auto month = text::parse_u64_strict(pieces[1], UINT8_MAX);
    if (!month) return std::unexpected(ParseError::invalid_data(fmt::format("Invalid month: {}", pieces[1])));
    const auto year = text::parse_i32_strict(pieces[2]);
    if (!year) return std::unexpected(ParseError::invalid_data(fmt::format("Invalid year: {}", pieces[2])));
    // The month must be known to be 1..12 before days_in_month is asked about it below.
    if (*month < 1 || *month > 12)
        return std::unexpected(ParseError::invalid_data(fmt::format("Invalid month number: {}", *month)));
    const auto not_in_range = [](std::string_view what) {
        return std::unexpected(ParseError::invalid_data(fmt::format("Invalid date: {} was not in range", what)));
    };
    if (*year < kMinYear || *year > kMaxYear) return not_in_range("year");
    const auto m = static_cast<std::uint32_t>(*month);
    // The upper bound depends on month and year, so 29 February passes only in a leap year.
    if (*day == 0 || *day > days_in_month(*year, m)) return not_in_range("day");
    return CalendarDate{*year, m, static_cast<std::uint32_t>(*day)};
}

// A bad date is an error, but a clock without a colon counts as midnight and an unreadable hour or
// minute as 0. Pieces after the minute are ignored: "14:35:20" adds 52500 seconds to the day.
std::expected<UtcTime, ParseError> alfano_session_start(std::string_view date_text, std::string_view clock_text) {
    auto date = parse_alfano_date(date_text);
    if (!date) return std::unexpected(date.error());
    const auto pieces = text::split(clock_text, ':');
    std::uint64_t hour = 0;
    std::uint64_t minute = 0;
    if (pieces.size() >= 2) {
        hour = text::parse_u64_strict(pieces[0], UINT8_MAX).value_or(0);
        minute = text::parse_u64_strict(pieces[1], UINT8_MAX).value_or(0);
    }
    const auto not_in_range = [](std::string_view what) {
        return std::unexpected(ParseError::invalid_data(fmt::format("Invalid time: {} was not in range", what)));
    };
    if (hour > 23) return not_in_range("hour");
    if (minute > 59) return not_in_range("minute");
    return UtcTime{days_from_civil(*date) * 86400 + static_cast<std::int64_t>(hour * 3600 + minute * 60), 0};
}

// Any unreadable entry or broken limit fails the whole parse; only laps that are too short are
// dropped quietly.
std::expected<TelemetryData, ParseError> parse_alfano_zip(std::span<const std::uint8_t> bytes) {
    auto opened = open_archive(bytes);
    if (!opened) return std::unexpected(opened.error());
    const ZipArchive& archive = opened->archive;
    const std::vector<Entry>& entries = opened->entries;

    // Takes the first match in archive order. Lowering the name first lets an extension such as
    // ".CSV" count as well.
    const auto summary_entry = std::find_if(entries.begin(), entries.end(), [](const Entry& e) {
        return text::to_lower(e.base()).ends_with(".csv") && !full_match(e.base(), known_files_pattern());
    });
    if (summary_entry == entries.end()) return std::unexpected(ParseError::invalid_data("No summary CSV found in zip"));
    std::uint64_t inflated = 0;
    Summary summary;
    {
        // The raw bytes live only inside this block, so they are released before the lap files are
        // read.
        auto content = read_alfano_entry(archive, summary_entry->index, summary_entry->name, inflated);
        if (!content) return std::unexpected(content.error());
        auto read = read_summary(*content);
        if (!read) return std::unexpected(read.error());
        summary = std::move(*read);
    }
    // Resolved before any lap file is inflated, so a bad date fails early.
    auto start = alfano_session_start(summary.date_text, summary.clock_text);
    if (!start) return std::unexpected(start.error());
    auto files = lap_files(entries);
    if (!files) return std::unexpected(files.error());

    std::vector<ParsedLap> laps;
    std::array<bool, kChannels.size()> channel_seen{};
    // Session time at which the current lap begins. With lap times of 62000 and 61000 ms, the
    // third file starts at 123.0 s.
    double lap_clock_s = 0.0;
    // Counts rows over all lap files, including those of laps that are dropped later.
    std::uint64_t samples = 0;
    for (std::size_t i = 0; i < files->size(); ++i) {
        const Entry& entry = *(*files)[i].entry;
        // Summary rows belong to the lap files by position, not by lap number.
        const LapRow* row = i < summary.rows.size() ? &summary.rows[i] : nullptr;
        auto content = read_alfano_entry(archive, entry.index, entry.name, inflated);
        if (!content) return std::unexpected(content.error());
        Lines lines(*content);
        auto header = lines.next_text("lap header");
        if (!header) return std::unexpected(header.error());
        if (!*header) return std::unexpected(ParseError::invalid_data("Empty lap CSV"));
        const ColumnMap columns = find_columns(trimmed_fields(**header));
        // Columns are looked up afresh for each file, so files may order them differently, while
        // channel_seen is shared by all of them.
        const PointBuilder builder{columns, channel_seen};

        std::vector<TelemetryPoint> points;
        auto read = lines.for_each_text("lap row", [&](std::string_view sample) -> std::expected<void, ParseError> {
            if (++samples > parse_limits::MAX_PARSE_POINTS.value)
                return std::unexpected(limit_exceeded(parse_limits::MAX_PARSE_POINTS, samples));
            TelemetryPoint p = builder.build(text::split(sample, ','));
            // points.size() is still the index of this sample, as the push comes later: the third
            // row of a lap starting at 62.0 s gets 62.2 s.
            p.time_s = lap_clock_s + static_cast<double>(points.size()) / kSamplesPerSecond;
            p.timestamp = sample_timestamp(*start, p.time_s);
            points.push_back(std::move(p));
            return {};
        });
        if (!read) return std::unexpected(read.error());
        if (points.size() >= kMinLapSamples) {
            ParsedLap lap;
            lap.points = std::move(points);
            // Kept laps are numbered from 1 without gaps; the number in the file name only decides
            // their order.
            lap.lap_number = static_cast<std::uint32_t>(laps.size() + 1);
            // A lap file without a summary row gets 0, which the best-lap search below takes as no
            // time.
            lap.lap_time_ms = row ? row->lap_time_ms : 0;
            if (row && !row->sector_times_ms.empty()) lap.sector_times = row->sector_times_ms;
            laps.push_back(std::move(lap));
        }
        // A dropped lap still took its time on track.
        if (row) lap_clock_s += static_cast<double>(row->lap_time_ms) / 1000.0;
    }
    if (laps.empty()) return std::unexpected(ParseError::invalid_data("No valid laps found in Alfano zip"));
    if (auto checked = parse_limits::check_parsed_laps(laps); !checked) return std::unexpected(checked.error());

    // Holds an index into laps. The strict comparison lets the earlier lap win when two times are
    // equal.
    std::optional<std::size_t> best;
    for (std::size_t i = 0; i < laps.size(); ++i) {
        if (laps[i].lap_time_ms > 0 && (!best || laps[i].lap_time_ms < laps[*best].lap_time_ms)) best = i;
    }
    if (best) laps[*best].is_best_lap = true;

    TelemetryData data;
    for (std::size_t c = 0; c < kChannels.size(); ++c) {
        if (channel_seen[c])
            data.channels.push_back(ChannelInfo{std::string(kChannels[c].key), std::string(kChannels[c].name),
                                                std::string(kChannels[c].unit)});
    }
    SessionMetadata md;
    md.format = "Alfano 7";
    // The one label from the summary fills the session, the racer and the session name.
    md.session = summary.label;
    md.racer = summary.label;
    md.date = summary.date_text;
    md.time = summary.clock_text;
    // Must agree with kSamplesPerSecond, which spaces the samples.
    md.sample_rate = 10;
    data.metadata = std::move(md);
    data.laps = std::move(laps);
    data.session_name = summary.label;
    if (!summary.track.empty()) data.track_name = summary.track;
    // The same text already passed this parser inside alfano_session_start, so the date is present
    // whenever this point is reached.
    if (auto date = parse_alfano_date(summary.date_text)) data.session_date = *date;
    data.time_base = TimeBase::None;
    return data;
}

}  // namespace velmora::parser
