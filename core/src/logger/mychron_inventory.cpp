/*
 * Turns the logger's inventory answer into rows for the files that may be offered. The header
 * record is mapped once from column names to positions, and each later record is read through that
 * map, so the columns may come in a different order. Text goes through the cleaning helpers, which
 * work on whole characters, before it reaches a row. A fault in a required column, a file size or
 * the CSV itself fails the whole listing, while an unsuitable file name skips its record and an
 * unreadable count or speed is left as none.
 */
#include "logger/mychron_inventory.hpp"

#include <array>
#include <limits>
#include <string_view>

#include <fmt/format.h>

#include "base/text.hpp"
#include "formats/csv/csv_tokenizer.hpp"

namespace velmora::mychron_client {
namespace {

constexpr std::string_view kPathPrefix = "1:/mem/";
// The closing comma means that `hour` must be followed by a further column for a payload to be
// recognised.
constexpr std::string_view kInventoryHeader = "name,size,date,hour,";

// The order must match `kColumnNames`, and the required columns must all stand before the optional
// ones, since `kFirstOptional` splits them by position. `kColumns` is the number of columns, not a
// column.
enum Column : std::size_t { Name, Size, Date, Hour, Nlap, Nbest, Best, TrackName, TestDur, Pilota, Maxvel, kColumns };
constexpr std::array<std::string_view, kColumns> kColumnNames = {
    "name", "size", "date", "hour", "nlap", "nbest", "best", "track_name", "test_dur", "pilota", "maxvel"};
constexpr std::size_t kFirstOptional = Pilota;

// Where each column of the record type sits in the listing, and whether its name repeats.
struct Columns {
    // None for a column that the header does not name.
    std::array<std::optional<std::size_t>, kColumns> index{};
    std::optional<std::size_t> repeated;
};

// Matches names exactly, without trimming or case folding, and passes over names it does not know.
// For "name,size,name" it gives Name = 0, Size = 1 and `repeated` = Name; the first position is
// kept.
Columns read_header(const parser::CsvRecord& header) {
    Columns c;
    for (std::size_t i = 0; i < header.size(); ++i) {
        for (std::size_t k = 0; k < kColumns; ++k) {
            if (header[i] != kColumnNames[k]) continue;
            if (c.index[k]) {
                if (!c.repeated) c.repeated = k;
            } else {
                c.index[k] = i;
            }
        }
    }
    return c;
}

MychronClientError csv_error(std::string detail) {
    return MychronClientError{.kind = MychronClientError::Kind::InventoryCsv, .detail = std::move(detail)};
}

std::string where(const parser::CsvRecord& record) {
    return fmt::format("record {} (byte {})", record.number(), record.byte_position());
}

// Copies each kept character as its original bytes, so nothing is re-encoded.
std::string without_invisible(std::string_view s) {
    std::string out;
    std::size_t pos = 0;
    while (pos < s.size()) {
        const std::size_t at = pos;
        const char32_t c = text::next_char(s, pos);
        if (!text::is_invisible_char(c)) out.append(s.substr(at, pos - at));
    }
    return out;
}

// The first `n` characters of `s`.
std::string_view first_chars(std::string_view s, std::size_t n) {
    // Steps by whole characters, so the cut cannot fall inside a multi-byte one. A shorter `s` is
    // returned whole.
    std::size_t pos = 0;
    for (std::size_t i = 0; i < n && pos < s.size(); ++i) text::next_char(s, pos);
    return s.substr(0, pos);
}

// Empty, malformed and larger than 4294967295 all give none, which leaves the row valid but
// without that value.
std::optional<std::uint32_t> read_count(std::string_view s) {
    const std::string_view t = text::trim(s);
    if (t.empty()) return std::nullopt;
    auto v = text::parse_u64_strict(t, std::numeric_limits<std::uint32_t>::max());
    if (!v) return std::nullopt;
    return static_cast<std::uint32_t>(*v);
}

// Through our strict reader, never strtod: the user's locale may use a decimal comma.
std::optional<double> read_speed(std::string_view s) {
    auto v = text::parse_f64_strict(text::trim(s));
    // The comparisons are negated so that a NaN, for which both are false, is refused too. Zero
    // and 500 themselves are out of range.
    if (!v || !(*v > 0.0) || !(*v < 500.0)) return std::nullopt;
    return *v;
}

// Finds names that Windows reserves for devices, in any ASCII case. "com1" leaves the rest "1" and
// matches; "COM10" leaves two digits and does not.
bool is_device_name(std::string_view stem) {
    const std::string upper = text::ascii_upper(stem);
    for (std::string_view reserved : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"})
        if (upper == reserved) return true;
    // The length test also guarantees that `substr(3)` below has something left to look at.
    if (upper.size() < 4 || !(upper.starts_with("COM") || upper.starts_with("LPT"))) return false;
    const std::string_view rest = std::string_view(upper).substr(3);
    if (rest.size() == 1) return text::is_ascii_digit(rest[0]);
    // ¹ ² ³ as UTF-8.
    return rest == "\xC2\xB9" || rest == "\xC2\xB2" || rest == "\xC2\xB3";
}

}  // namespace

// The order matters: invisible characters go first so that they neither hide outer white space nor
// use up the 64 characters, and the end is trimmed last because the cut may leave a space there.
std::optional<std::string> clean_inventory_text(std::string_view s) {
    const std::string visible = without_invisible(s);
    const std::string_view kept = text::trim_end(first_chars(text::trim_start(visible), kMaxInventoryText));
    if (kept.empty()) return std::nullopt;
    return std::string(kept);
}

bool is_offered_file_name(std::string_view name) {
    if (name.empty()) return false;
    if (text::length(name) > 64) return false;
    if (name.front() == '.') return false;
    // The length test protects the `size() - 4` below, and the endings are matched in lower case
    // only.
    if (name.size() < 4 || !(name.ends_with(".xrz") || name.ends_with(".hrz"))) return false;
    if (text::trim(name.substr(0, name.size() - 4)).empty()) return false;
    std::size_t pos = 0;
    while (pos < name.size()) {
        const char32_t c = text::next_char(name, pos);
        if (text::is_invisible_char(c)) return false;
        switch (c) {
        case U'"': case U'*': case U'/': case U':': case U'<': case U'>': case U'?': case U'\\': case U'|':
            return false;
        default: break;
        }
    }
    // The stem ends at the first dot, not the last, so "con.backup.xrz" is refused as "con". The
    // ending checked above ensures that there is a dot.
    return !is_device_name(name.substr(0, name.find('.')));
}

// The length is tested first, because `begin() + 4` and the comparison would otherwise run past a
// short payload.
bool is_inventory_payload(std::span<const std::uint8_t> payload) {
    if (payload.size() < 4 + kInventoryHeader.size()) return false;
    return std::equal(kInventoryHeader.begin(), kInventoryHeader.end(), payload.begin() + 4);
}

std::expected<std::vector<MychronInventoryRow>, MychronClientError> parse_inventory_payload(
    std::span<const std::uint8_t> payload) {
    using Kind = MychronClientError::Kind;
    if (payload.size() <= 3) return std::unexpected(MychronClientError::of(Kind::InvalidInventoryPayload));
    parser::CsvReader reader(payload.subspan(4), parser::CsvSettings{.trim = false, .flexible = true}, 4, false);
    parser::CsvRecord record;

    auto first = reader.read_record(record);
    if (!first) return std::unexpected(csv_error(first.error().text()));
    std::vector<MychronInventoryRow> rows;
    // A listing without even a header record is an empty inventory, not an error.
    if (!*first) return rows;
    const Columns columns = read_header(record);

    std::uint64_t count = 0;
    while (true) {
        auto more = reader.read_record(record);
        if (!more) return std::unexpected(csv_error(more.error().text()));
        if (!*more) break;
        // Counts every record after the header, including those skipped for their name, so the
        // 4097th fails the listing.
        if (++count > kMaxInventoryRows) {
            return std::unexpected(
                MychronClientError{.kind = Kind::TooManyInventoryRows, .a = kMaxInventoryRows});
        }
        // Tested per record, so a header with a repeated column and no records below it still
        // gives an empty list.
        if (columns.repeated)
            return std::unexpected(
                csv_error(fmt::format("{}: duplicate field `{}`", where(record), kColumnNames[*columns.repeated])));

        // These are views, not copies; the row below makes its own strings of what it keeps.
        std::array<std::optional<std::string_view>, kColumns> cell{};
        for (std::size_t k = 0; k < kColumns; ++k) {
            // A record may be shorter than the header, so a known column can still lack a cell
            // here.
            if (columns.index[k] && *columns.index[k] < record.size()) cell[k] = record[*columns.index[k]];
            // An empty optional column reads as none, a missing required one fails the record.
            if (k >= kFirstOptional && cell[k] && cell[k]->empty()) cell[k].reset();
            // Only an absent cell fails; a required cell that is empty passes on to the checks
            // below. This runs before the name is judged, so a file that would be skipped can
            // still fail the listing.
            if (k < kFirstOptional && !cell[k])
                return std::unexpected(
                    csv_error(fmt::format("{}: missing field `{}`", where(record), kColumnNames[k])));
        }

        const std::string_view name = *cell[Name];
        // Skipped before the size is read, so a bad size on a file that is not offered does no
        // harm.
        if (!is_offered_file_name(name)) continue;
        auto size = text::parse_u64_strict(*cell[Size]);
        if (!size) {
            // The size text comes from the logger, so it is stripped of invisible characters and
            // cut to 32 before it enters the error.
            return std::unexpected(MychronClientError{
                .kind = Kind::InvalidInventorySize,
                .detail = std::string(name),
                .size_text = std::string(first_chars(without_invisible(*cell[Size]), 32))});
        }
        MychronInventoryRow row;
        row.path = std::string(kPathPrefix) + std::string(name);
        row.filename = std::string(name);
        row.size_bytes = *size;
        row.date = clean_inventory_text(*cell[Date]).value_or("");
        row.time = clean_inventory_text(*cell[Hour]).value_or("");
        row.lap_count = read_count(*cell[Nlap]);
        row.best_lap_number = read_count(*cell[Nbest]);
        row.best_lap_ms = read_count(*cell[Best]);
        row.track_name = clean_inventory_text(*cell[TrackName]);
        row.test_duration = read_count(*cell[TestDur]);
        if (cell[Pilota]) row.driver = clean_inventory_text(*cell[Pilota]);
        if (cell[Maxvel]) row.max_speed = read_speed(*cell[Maxvel]);
        rows.push_back(std::move(row));
    }
    return rows;
}

}  // namespace velmora::mychron_client
