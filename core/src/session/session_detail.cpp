/*
 * Derives session facts from stored metadata and lap rows. Metadata arrives either as a parsed
 * JSON value or as text; for text a quick reader of flat objects goes first, and a SAX reader
 * starts over when it gives up. These routes must agree on types, repeated keys and number
 * conversion, so a change to one belongs in the others too. The lap functions walk the rows in the
 * order given, which decides ties and what counts as first or last. No state is kept between
 * calls.
 */
#include "session/session_detail.hpp"

#include <charconv>
#include <cmath>
#include <system_error>
#include <limits>
#include <map>

#include <fmt/format.h>

#include "base/iso_date.hpp"
#include "base/text.hpp"
#include "formats/xrk_date.hpp"

namespace velmora::session_detail {
namespace {

// A missing key and a value of another type give the same none.
std::optional<std::string> text_member(const nlohmann::json& object, std::string_view key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

bool is_racing(const LapRow& lap) { return lap.lap_type == "racing"; }

// In degrees; along a meridian this is about a tenth of a millimetre.
constexpr double kShiftEpsilon = 1e-9;

double snap_to_zero(double v) { return std::fabs(v) < kShiftEpsilon ? 0.0 : v; }

// Reads the five keys of a top-level object while the parser checks the whole text. A key
// named twice counts with its last value, as in the parsed value.
class FieldsReader final : public nlohmann::json_sax<nlohmann::json> {
public:
    static constexpr std::size_t kMaxDepth = 128;
    MetadataFields fields;

    // The field was already emptied when its key was read, so a null only has to use up the key.
    bool null() override { return done(); }
    bool boolean(bool) override { return done(); }
    // The parser reports a number here only when it has a minus sign, so the test for v >= 0 lets
    // just -0 through as a sample rate of 0.
    bool number_integer(number_integer_t v) override {
        if (wanted_ == Key::Duration) fields.duration_s = static_cast<double>(v);
        if (wanted_ == Key::SampleRate && v >= 0)
            fields.sample_rate = static_cast<std::uint32_t>(static_cast<std::uint64_t>(v));
        return done();
    }
    bool number_unsigned(number_unsigned_t v) override {
        if (wanted_ == Key::Duration) fields.duration_s = static_cast<double>(v);
        // The cast wraps: 4294967297 reads as 1.
        if (wanted_ == Key::SampleRate) fields.sample_rate = static_cast<std::uint32_t>(v);
        return done();
    }
    // A sample rate written with a fraction or an exponent stays none, even 100.0.
    bool number_float(number_float_t v, const string_t&) override {
        if (wanted_ == Key::Duration) fields.duration_s = v;
        return done();
    }
    bool string(string_t& v) override {
        // The parser lets a handler take the text, so it is moved rather than copied.
        if (wanted_ == Key::Time) fields.time = std::move(v);
        else if (wanted_ == Key::Vehicle) fields.vehicle = std::move(v);
        else if (wanted_ == Key::Racer) fields.racer = std::move(v);
        return done();
    }
    bool binary(binary_t&) override { return done(); }
    bool start_object(std::size_t) override {
        if (depth_ == 0) top_is_object_ = true;
        return open();
    }
    // Only keys directly inside the top object count; a "time" deeper down is passed over.
    // Emptying the field here, before its value is seen, makes a repeated key win even with a
    // value of the wrong type: "time" given as a text and then as 5 ends as none.
    bool key(string_t& k) override {
        wanted_ = Key::None;
        if (depth_ != 1 || !top_is_object_) return true;
        if (k == "time") wanted_ = Key::Time, fields.time.reset();
        else if (k == "vehicle") wanted_ = Key::Vehicle, fields.vehicle.reset();
        else if (k == "racer") wanted_ = Key::Racer, fields.racer.reset();
        else if (k == "duration") wanted_ = Key::Duration, fields.duration_s.reset();
        else if (k == "sample_rate") wanted_ = Key::SampleRate, fields.sample_rate.reset();
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(); }
    bool end_array() override { return close(); }
    // Returning false ends the parse, and metadata_fields_of_text then answers none.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    enum class Key { None, Time, Vehicle, Racer, Duration, SampleRate };

    bool done() {
        wanted_ = Key::None;
        return true;
    }
    // An object or array as a wanted key's value leaves the field empty.
    bool open() {
        // Without this, the first text in an array under "time" would be taken as the time, since
        // array elements bring no key call of their own.
        wanted_ = Key::None;
        // The 129th open level returns false, which stops the parser and makes the whole text
        // unreadable.
        return ++depth_ <= kMaxDepth;
    }
    bool close() {
        --depth_;
        return true;
    }

    Key wanted_ = Key::None;
    std::size_t depth_ = 0;
    bool top_is_object_ = false;
};

// The metadata the importers write is one flat object of plain texts and numbers, and a list
// reads it for every session of the library, where the general parser cost a quarter of each
// row. This reads that form only: it answers none at the first byte it does not take (an
// escape, a control character, bytes that are not UTF-8, a nested value, a number that needs
// rounding rules of its own), and the general parser reads the text from the start instead.
class FlatFields {
public:
    // Keeps pointers into the text instead of a copy, so the text must outlive the reader.
    explicit FlatFields(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

    // Good for one call, since the position and the fields carry on from where they were left.
    std::optional<MetadataFields> read() {
        blank();
        if (!take('{')) return std::nullopt;
        blank();
        if (!take('}')) {
            for (;;) {
                std::string_view key;
                if (!plain_text(key)) return std::nullopt;
                blank();
                if (!take(':')) return std::nullopt;
                blank();
                if (!value(key)) return std::nullopt;
                blank();
                if (take(',')) {
                    // After a comma the loop insists on another key, so a trailing comma before
                    // the closing brace fails.
                    blank();
                    continue;
                }
                if (take('}')) break;
                return std::nullopt;
            }
        }
        blank();
        // Anything but blanks after the closing brace is refused here.
        if (p_ != end_) return std::nullopt;
        return fields_;
    }

private:
    // Moves on only when the character matches, so a failed try leaves the position for the next
    // alternative.
    bool take(char c) {
        if (p_ == end_ || *p_ != c) return false;
        ++p_;
        return true;
    }
    void blank() {
        while (p_ != end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
    }
    // A quoted text without escapes or control characters, whose other bytes are UTF-8 as
    // strict as the general reader's (no overlong forms, surrogates or values past U+10FFFF).
    bool plain_text(std::string_view& out) {
        if (!take('"')) return false;
        const char* start = p_;
        bool ascii = true;
        while (p_ != end_ && *p_ != '"') {
            // Where char is signed, bytes from 0x80 up are negative and would look like control
            // characters without this cast.
            const auto c = static_cast<unsigned char>(*p_);
            if (c < 0x20 || c == '\\') return false;
            if (c >= 0x80) ascii = false;
            ++p_;
        }
        if (p_ == end_) return false;
        out = std::string_view(start, static_cast<std::size_t>(p_ - start));
        ++p_;
        // The UTF-8 check costs a second pass, so plain ASCII text skips it.
        return ascii || text::is_valid_utf8(out);
    }
    // Does not look at what follows the word: "truex" passes here and fails in read(), which
    // expects a comma or a closing brace next.
    bool word(std::string_view w) {
        if (static_cast<std::size_t>(end_ - p_) < w.size() || std::string_view(p_, w.size()) != w) return false;
        p_ += w.size();
        return true;
    }
    static bool digit(char c) { return c >= '0' && c <= '9'; }
    // The JSON number grammar; `integral` is false when it has a fraction or an exponent.
    bool number(std::string_view& out, bool& integral) {
        const char* start = p_;
        take('-');
        // A leading zero stands alone. For "01" the number ends after the 0, and read() then stops
        // at the 1.
        if (take('0')) {
        } else if (p_ != end_ && *p_ >= '1' && *p_ <= '9') {
            while (p_ != end_ && digit(*p_)) ++p_;
        } else {
            return false;
        }
        integral = true;
        if (take('.')) {
            integral = false;
            if (p_ == end_ || !digit(*p_)) return false;
            while (p_ != end_ && digit(*p_)) ++p_;
        }
        if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
            integral = false;
            ++p_;
            // Takes at most one sign; a second one fails the digit test below.
            if (!take('+')) take('-');
            if (p_ == end_ || !digit(*p_)) return false;
            while (p_ != end_ && digit(*p_)) ++p_;
        }
        out = std::string_view(start, static_cast<std::size_t>(p_ - start));
        return true;
    }

    // A later member of the same name replaces the earlier, as the general reader does.
    bool value(std::string_view key) {
        // Mirrors FieldsReader::key: the field is emptied before its value is read, so a later
        // value of the wrong type still clears an earlier one.
        enum class Key { None, Time, Vehicle, Racer, Duration, SampleRate } wanted = Key::None;
        if (key == "time") wanted = Key::Time, fields_.time.reset();
        else if (key == "vehicle") wanted = Key::Vehicle, fields_.vehicle.reset();
        else if (key == "racer") wanted = Key::Racer, fields_.racer.reset();
        else if (key == "duration") wanted = Key::Duration, fields_.duration_s.reset();
        else if (key == "sample_rate") wanted = Key::SampleRate, fields_.sample_rate.reset();
        if (p_ == end_) return false;
        // A text under "duration", "sample_rate" or an unknown key is checked and passed over, and
        // the field stays none.
        if (*p_ == '"') {
            std::string_view v;
            if (!plain_text(v)) return false;
            if (wanted == Key::Time) fields_.time.emplace(v);
            else if (wanted == Key::Vehicle) fields_.vehicle.emplace(v);
            else if (wanted == Key::Racer) fields_.racer.emplace(v);
            return true;
        }
        if (*p_ == 't') return word("true");
        if (*p_ == 'f') return word("false");
        if (*p_ == 'n') return word("null");
        std::string_view n;
        bool integral = false;
        if (!number(n, integral)) return false;
        // Every number is converted, also those of other keys: one out of range fails the
        // whole text in the general reader, and is left to it here.
        const char* first = n.data();
        const char* last = n.data() + n.size();
        // Integers that fit read exactly; anything the engines would round or widen is left to
        // the general reader, so both ways give the same value.
        if (integral && n.front() == '-') {
            std::int64_t v = 0;
            if (auto [at, ec] = std::from_chars(first, last, v); ec != std::errc{} || at != last) return false;
            if (wanted == Key::Duration) fields_.duration_s = static_cast<double>(v);
            else if (wanted == Key::SampleRate && v >= 0) fields_.sample_rate = static_cast<std::uint32_t>(static_cast<std::uint64_t>(v));
            return true;
        }
        if (integral) {
            std::uint64_t v = 0;
            // 18446744073709551615 is the largest value that fits; one more fails here and goes to
            // the general reader.
            if (auto [at, ec] = std::from_chars(first, last, v); ec != std::errc{} || at != last) return false;
            if (wanted == Key::Duration) fields_.duration_s = static_cast<double>(v);
            else if (wanted == Key::SampleRate) fields_.sample_rate = static_cast<std::uint32_t>(v);
            return true;
        }
        // Correctly rounded, as the general reader's strtod; out of range goes to it.
        double v = 0;
        if (auto [at, ec] = std::from_chars(first, last, v); ec != std::errc{} || at != last) return false;
        // A sample rate with a fraction or an exponent is converted but not stored, as in
        // FieldsReader.
        if (wanted == Key::Duration) fields_.duration_s = v;
        return true;
    }

    const char* p_;
    const char* end_;
    MetadataFields fields_;
};

}  // namespace

std::optional<MetadataFields> metadata_fields_of_text(std::string_view text) {
    // None here means only that the text is not in the flat form. A single escape in any text is
    // enough to bring it to the full parse below, which decides whether it is JSON.
    if (auto flat = FlatFields(text).read()) return flat;
    FieldsReader reader;
    const bool ok = nlohmann::json::sax_parse(text.begin(), text.end(), &reader);
    if (!ok) return std::nullopt;
    return reader.fields;
}

MetadataFields metadata_fields(const nlohmann::json* metadata) {
    MetadataFields f;
    if (!metadata || !metadata->is_object()) return f;
    f.time = text_member(*metadata, "time");
    f.vehicle = text_member(*metadata, "vehicle");
    f.racer = text_member(*metadata, "racer");
    // Integers are numbers too, so a duration of 90 reads as 90.0.
    if (const auto it = metadata->find("duration"); it != metadata->end() && it->is_number())
        f.duration_s = it->get<double>();
    if (const auto it = metadata->find("sample_rate"); it != metadata->end()) {
        // Must come before the integer test, which is also true for unsigned values.
        if (it->is_number_unsigned()) {
            f.sample_rate = static_cast<std::uint32_t>(it->get<std::uint64_t>());
        } else if (it->is_number_integer()) {
            // Parsed non-negative numbers are unsigned, but a value built in code from a signed
            // integer keeps the signed type, so its sign has to be tested.
            const auto v = it->get<std::int64_t>();
            if (v >= 0) f.sample_rate = static_cast<std::uint32_t>(static_cast<std::uint64_t>(v));
        }
    }
    return f;
}

MetadataFields metadata_fields(const std::optional<nlohmann::json>& metadata) {
    return metadata_fields(metadata ? &*metadata : nullptr);
}

std::optional<std::string> device_clock_start(std::optional<std::string_view> date_text,
                                              std::optional<std::string_view> clock_text) {
    // Counts bytes; whatever follows the tenth is ignored.
    if (!date_text || date_text->size() < 10) return std::nullopt;
    const std::string_view head = date_text->substr(0, 10);
    // The tenth byte must end a character: a date text cut inside a character does not read.
    if (!text::is_valid_utf8(head)) return std::nullopt;
    const auto date = iso_date::parse(head);
    if (!date || !clock_text) return std::nullopt;
    const auto clock = xrk_parser::parse_xrk_clock(*clock_text);
    if (!clock) return std::nullopt;
    // Pads each clock field to two digits, so 9:41:7 becomes "09:41:07". No zone is added, as the
    // time is the logger's own.
    return fmt::format("{}T{:02}:{:02}:{:02}", iso_date::format(*date), clock->hour, clock->minute, clock->second);
}

std::optional<std::int32_t> sector_time_ms(const nlohmann::json& element) {
    constexpr auto kMin = std::numeric_limits<std::int32_t>::min();
    constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
    std::int64_t v = 0;
    if (element.is_number_unsigned()) {
        const auto u = element.get<std::uint64_t>();
        // Such a value would turn negative in the signed type and then be held at the lower bound
        // instead of the upper.
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        v = static_cast<std::int64_t>(u);
    } else if (element.is_number_integer()) {
        v = element.get<std::int64_t>();
    } else {
        return std::nullopt;
    }
    // Holding comes before the cast, which would wrap: 4294967297 becomes 2147483647 here and not
    // 1.
    if (v < kMin) return kMin;
    if (v > kMax) return kMax;
    return static_cast<std::int32_t>(v);
}

std::vector<BestSector> calculate_best_sectors(std::span<const LapRow> laps) {
    // The map is ordered by sector number, which gives the result its order without a sort.
    std::map<std::int32_t, BestSector> best;
    for (const LapRow& lap : laps) {
        if (!is_racing(lap) || !lap.sector_times || !lap.sector_times->is_array()) continue;
        // Numbers follow the position in the array, and unusable entries are counted too: from
        // [31000, null, 29500] come sectors 1 and 3.
        std::int32_t number = 0;
        for (const auto& element : *lap.sector_times) {
            // Tested before the increment, which would overflow at the largest value.
            if (number == std::numeric_limits<std::int32_t>::max()) break;
            ++number;
            const auto time = sector_time_ms(element);
            if (!time || *time <= 0) continue;
            auto [it, inserted] = best.try_emplace(number, BestSector{lap.id, number, *time, lap.lap_number});
            // The strict comparison keeps the earlier lap on a tie. With 31000 on lap 3, 31000 on
            // lap 5 and 30900 on lap 6, lap 3 stands until lap 6 replaces it.
            if (!inserted && *time < it->second.time_ms) it->second = BestSector{lap.id, number, *time, lap.lap_number};
        }
    }
    std::vector<BestSector> out;
    out.reserve(best.size());
    for (auto& [number, sector] : best) out.push_back(sector);
    return out;
}

BestLap best_lap(std::span<const LapRow> laps) {
    BestLap b;
    for (const LapRow& lap : laps)
        if (is_racing(lap) && lap.lap_time_ms > 0 && (!b.best_time_ms || lap.lap_time_ms < *b.best_time_ms))
            b.best_time_ms = lap.lap_time_ms;
    // A flagged lap decides the id but not the time. If lap 4 is flagged at 92000 and lap 6 ran
    // 91500, the result holds 91500 with the id of lap 4.
    for (const LapRow& lap : laps) {
        if (is_racing(lap) && lap.is_best_lap) {
            b.best_lap_id = lap.id;
            return b;
        }
    }
    // With no flag set, the lap is found by its exact time; the first pass took that time from one
    // of these rows, so a match exists.
    if (b.best_time_ms) {
        for (const LapRow& lap : laps) {
            if (is_racing(lap) && lap.lap_time_ms == *b.best_time_ms) {
                b.best_lap_id = lap.id;
                break;
            }
        }
    }
    return b;
}

FlagLaps flag_laps(std::span<const LapRow> laps) {
    FlagLaps f;
    bool formation = false;
    // A formation lap anywhere in the session is enough; it need not come before the first racing
    // lap.
    for (const LapRow& lap : laps) formation = formation || lap.lap_type == "formation";
    if (formation) {
        for (const LapRow& lap : laps) {
            if (is_racing(lap)) {
                f.green_flag_lap = lap.lap_number;
                break;
            }
        }
    }
    // The empty test must come first, since back() needs at least one row.
    if (!laps.empty() && laps.back().lap_type == "in_lap") {
        // Walks back from the lap before the last without taking the unsigned index below zero:
        // five laps visit 3, 2, 1, 0, and a single lap visits none.
        for (std::size_t i = laps.size() - 1; i-- > 0;) {
            if (is_racing(laps[i])) {
                f.checkered_flag_lap = laps[i].lap_number;
                break;
            }
        }
    }
    return f;
}

GpsShift SessionShiftLevels::effective() const {
    GpsShift sum;
    // The levels add up instead of one replacing the other, and an absent level counts as zero.
    for (const auto& level : {track, session}) {
        if (!level) continue;
        sum.lat += level->lat;
        sum.lon += level->lon;
    }
    // Snapping the sum and not each level keeps small shifts that add up: 6e-10 and 6e-10 give
    // 1.2e-9, which stays.
    return {snap_to_zero(sum.lat), snap_to_zero(sum.lon)};
}

}  // namespace velmora::session_detail
