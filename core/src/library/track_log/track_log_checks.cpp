/*
 * Checks the parts of a track log reading sent as JSON and turns them into a normalised form, or
 * answers with a coded refusal. A new reading enters through check_create, which tests the shape,
 * then looks for content that only a newer release takes, and then runs the group checks in a
 * fixed order. Facts come first there, because the time and confirm checks work on the checked
 * facts. A change to one group enters through check_edit, which reuses the same group checks. The
 * first failure ends the work, so the order of tests decides which code the caller sees. The
 * functions keep no state between calls, and those that depend on the current time get it as an
 * argument.
 */
#include "library/track_log/track_log_checks.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <set>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/iso_date.hpp"
#include "base/json_text.hpp"
#include "base/rfc3339.hpp"
#include "base/sha256.hpp"
#include "base/text.hpp"
#include "base/utc_time.hpp"
#include "base/uuid.hpp"

namespace velmora::track_log {
namespace {

using nlohmann::json;

// Twelve hours: 12 * 60 * 60 * 1000 = 43'200'000. The time checks widen the day of a reading by
// this much.
constexpr std::int64_t kHalfDayMs = 43'200'000;

struct CodeSentence {
    std::string_view code;
    std::string_view sentence;
};

// sentence_of searches this table from the top and stops at the first match. A code used in a
// refusal but not listed here still works, but gets the general fallback sentence.
constexpr std::array kSentences{
    CodeSentence{"note_empty", "A note needs a text."},
    CodeSentence{"day_invalid", "The day is not valid."},
    CodeSentence{"tag_invalid", "This mark of a note is not valid."},
    CodeSentence{"note_second", "A reading holds at most one note."},
    CodeSentence{"facts_fixed", "This part of a reading does not change."},
    CodeSentence{"name_invalid", "A name has 1 to 100 characters and no control character."},
    CodeSentence{"role_invalid", "This role is not valid."},
    CodeSentence{"typed_fields", "A typed reading has no values as read and no clock of a device."},
    CodeSentence{"unit_invalid", "This unit is not valid for this measure."},
    CodeSentence{"text_invalid", "The note holds a character that cannot be saved."},
    CodeSentence{"rating_empty", "A spark plug rating needs a mixture or a mark."},
    CodeSentence{"values_empty", "A reading needs at least one value."},
    CodeSentence{"group_invalid", "This value is not valid for this part of a reading."},
    CodeSentence{"point_invalid", "This point is not valid for this measure."},
    CodeSentence{"value_invalid", "A value is a finite number with at most 3 decimals."},
    CodeSentence{"out_of_bounds", "This value is outside the limits of its measure."},
    CodeSentence{"text_too_long", "A text has at most 4000 characters."},
    CodeSentence{"marks_invalid", "A mark is not valid or appears twice."},
    CodeSentence{"offset_invalid", "This time zone is not valid."},
    CodeSentence{"way_in_invalid", "This way of entering a reading is not valid."},
    CodeSentence{"corner_invalid", "This corner is not valid for this measure."},
    CodeSentence{"value_required", "This measure needs a number and a unit."},
    CodeSentence{"edit_too_large", "This change is too large."},
    CodeSentence{"confirm_invalid", "The confirmation of this reading is not valid."},
    CodeSentence{"measure_unknown", "This measure is not valid."},
    CodeSentence{"mixture_invalid", "This mixture is not valid."},
    CodeSentence{"too_many_values", "A reading holds at most 64 values."},
    CodeSentence{"value_id_missing", "Every value needs an id and a measure."},
    CodeSentence{"measure_repeated", "A reading holds at most one value per measure, corner and point."},
    CodeSentence{"field_not_allowed", "This part of a reading holds a field that it does not take."},
    CodeSentence{"value_id_repeated", "Two values of a reading have the same id."},
    CodeSentence{"entered_at_invalid", "The time of this reading is not valid."},
    CodeSentence{"person_time_invalid", "This time lies outside the day of the reading."},
    CodeSentence{"removed_values_full", "This reading holds too many removed values. Type a new reading."},
    CodeSentence{"person_time_required", "Set the time of this reading."},
    CodeSentence{"day_full", "A day holds at most 2000 readings."},
};

// The group checks fail with a Refusal, while check_create and check_edit fail with a Rejection,
// which is either a wrapped Refusal or NeedsNewerRelease. These three helpers keep the error types
// apart at the return statements.
std::unexpected<Refusal> refuse(std::string_view code) { return std::unexpected(Refusal::of(code)); }
std::unexpected<Rejection> reject(std::string_view code) { return std::unexpected(Rejection(Refusal::of(code))); }
std::unexpected<Rejection> newer() { return std::unexpected(Rejection(NeedsNewerRelease{})); }

// Decides which fields of a value carry its content: value and unit for Number, text_value and
// marks for SparkPlug, text_value alone for Note. check_value demands that the other content
// fields are absent or null.
enum class Kind { Number, SparkPlug, Note };

// A unit with the limits a value in that unit must keep. Both limits are inclusive.
struct Unit {
    std::string_view name;
    double low;
    double high;
};

// Only the first unit_count entries of units count; the rest are filler. When corner or point is
// true, the value must name one; when false, the value must leave it absent or null.
struct Measure {
    std::string_view name;
    Kind kind;
    std::array<Unit, 2> units;
    std::size_t unit_count;
    bool corner;
    bool point;
};

constexpr Unit kMm2000{"mm", 0, 2000};
constexpr Unit kDeg{"deg", -30, 30};
constexpr Unit kCelsius{"c", -30, 200};
constexpr Unit kNone{"", 0, 0};

// The measures check_value accepts. Names such as camber_fl already carry the corner, so they take
// no corner field, while the pressures and tyre temperatures do. The two pressure units have their
// own limits, 10 bar being about 145 psi.
constexpr std::array kMeasures{
    Measure{"front_track_width", Kind::Number, {kMm2000, kNone}, 1, false, false},
    Measure{"rear_track_width", Kind::Number, {kMm2000, kNone}, 1, false, false},
    Measure{"camber_fl", Kind::Number, {kDeg, kNone}, 1, false, false},
    Measure{"camber_fr", Kind::Number, {kDeg, kNone}, 1, false, false},
    Measure{"caster_fl", Kind::Number, {kDeg, kNone}, 1, false, false},
    Measure{"caster_fr", Kind::Number, {kDeg, kNone}, 1, false, false},
    Measure{"toe_front", Kind::Number, {Unit{"mm", -50, 50}, kNone}, 1, false, false},
    Measure{"ride_height_front", Kind::Number, {kMm2000, kNone}, 1, false, false},
    Measure{"ride_height_rear", Kind::Number, {kMm2000, kNone}, 1, false, false},
    Measure{"air_temp", Kind::Number, {kCelsius, kNone}, 1, false, false},
    Measure{"track_temp", Kind::Number, {kCelsius, kNone}, 1, false, false},
    Measure{"humidity", Kind::Number, {Unit{"percent", 0, 100}, kNone}, 1, false, false},
    Measure{"pressure_hot", Kind::Number, {Unit{"bar", 0, 10}, Unit{"psi", 0, 145}}, 2, true, false},
    Measure{"pressure_cold", Kind::Number, {Unit{"bar", 0, 10}, Unit{"psi", 0, 145}}, 2, true, false},
    Measure{"tyre_temp_hot", Kind::Number, {kCelsius, kNone}, 1, true, true},
    Measure{"tyre_temp_cold", Kind::Number, {kCelsius, kNone}, 1, true, true},
    Measure{"spark_plug", Kind::SparkPlug, {kNone, kNone}, 0, false, false},
    Measure{"note", Kind::Note, {kNone, kNone}, 0, false, false},
};

constexpr std::array<std::string_view, 4> kCorners{"fl", "fr", "rl", "rr"};
constexpr std::array<std::string_view, 3> kPoints{"inner", "middle", "outer"};
constexpr std::array<std::string_view, 4> kMixtures{"as_usual", "lean", "rich", "not_readable"};
constexpr std::array<std::string_view, 7> kMarks{"wet",    "soot",           "glazed",          "specks",
                                                 "oil_deposit", "melted_electrode", "broken_insulator"};
// Applies after without_results has dropped its four keys, so those keys are tolerated in the
// input without being listed here.
constexpr std::array<std::string_view, 8> kValueKeys{"corner", "id",         "marks", "measure",
                                                     "point",  "text_value", "unit",  "value"};
// read_values is a permitted key, yet check_facts does not look at its content; check_create
// refuses a list that is not empty.
constexpr std::array<std::string_view, 12> kFactsKeys{
    "day",          "utc_offset_minutes", "way_in",        "read_by",         "entered_at",      "picture_time",
    "device_clock", "clock_source",       "device_memory", "entered_by_name", "entered_by_role", "read_values"};
constexpr std::array<std::string_view, 7> kCreateGroups{"facts", "values", "time", "pair", "place", "confirm", "tag"};
// These ways in lead to NeedsNewerRelease in check_create. Any other way in except "typed" is
// refused by check_facts as way_in_invalid.
constexpr std::array<std::string_view, 5> kNewerWaysIn{"mark", "speech", "import", "device", "photo"};

template <std::size_t N>
bool one_of(std::string_view s, const std::array<std::string_view, N>& set) {
    return std::find(set.begin(), set.end(), s) != set.end();
}

// The pointer leads into the constexpr table, so it stays valid for the whole run. Null means the
// name is unknown.
const Measure* measure_named(std::string_view name) {
    for (const auto& m : kMeasures)
        if (m.name == name) return &m;
    return nullptr;
}

// The member, or nullptr when absent.
const json* member(const json& object, std::string_view key) {
    // A value that is no object has no members instead of raising an error. check_edit relies on
    // this when it looks up keys in a null group.
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

bool absent_or_null(const json* v) { return v == nullptr || v->is_null(); }

// The view borrows the string inside the JSON value, so it must not outlive that value or be used
// after the value changes.
std::optional<std::string_view> text_of(const json* v) {
    if (v == nullptr || !v->is_string()) return std::nullopt;
    return std::string_view(v->get_ref<const std::string&>());
}

// Tests only for stray keys. An object without any keys passes, so required fields need their own
// check.
template <std::size_t N>
bool keys_within(const json& object, const std::array<std::string_view, N>& allowed) {
    for (const auto& [key, _] : object.items())
        if (!one_of(key, allowed)) return false;
    return true;
}

// A JSON integer that fits a signed 64-bit integer; a fraction such as 60.0 is no integer.
std::optional<std::int64_t> json_int64(const json* v) {
    if (v == nullptr) return std::nullopt;
    // is_number_integer is also true for unsigned values, so this branch has to come first.
    // Without it, a number above the signed maximum would wrap to a negative one instead of giving
    // nullopt.
    if (v->is_number_unsigned()) {
        const auto u = v->get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    if (v->is_number_integer()) return v->get<std::int64_t>();
    return std::nullopt;
}

// Adds and stops at the limits of the type instead of overflowing. A sum can only overflow when
// both operands have the same sign, so the sign of b tells which limit was passed.
std::int64_t add_sat(std::int64_t a, std::int64_t b) {
    std::int64_t out = 0;
    if (!__builtin_add_overflow(a, b, &out)) return out;
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}
std::int64_t mul_sat(std::int64_t a, std::int64_t b) {
    std::int64_t out = 0;
    if (!__builtin_mul_overflow(a, b, &out)) return out;
    // Operands of different sign give a negative product, so the overflow went below the minimum;
    // with equal signs it went above the maximum.
    return (a < 0) != (b < 0) ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
}

bool within(std::int64_t t, std::int64_t low, std::int64_t high) { return t >= low && t <= high; }

// Control characters: below U+0020 and U+007F..U+009F, except those `allowed`.
bool has_control(std::string_view s, bool allow_tab_and_line_feed) {
    std::size_t pos = 0;
    while (pos < s.size()) {
        const char32_t c = text::next_char(s, pos);
        // Only tab and line feed are exempt, and only on request. A carriage return still counts
        // as a control character.
        if (allow_tab_and_line_feed && (c == U'\t' || c == U'\n')) continue;
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
    }
    return false;
}

// Tells whether a value uses a measure that gets NeedsNewerRelease instead of a refusal. "custom:"
// is 7 characters long, so "custom:x" counts, while a bare "custom:" does not and ends as
// measure_unknown.
bool measure_goes_newer(const json& value) {
    const auto measure = text_of(member(value, "measure"));
    if (!measure) return false;
    return *measure == "tyre_set" || (measure->starts_with("custom:") && measure->size() > 7);
}

// An empty array passes here; for values, check_values refuses it later with the more exact code
// values_empty.
bool list_of_objects(const json& v) {
    if (!v.is_array()) return false;
    return std::all_of(v.begin(), v.end(), [](const json& e) { return e.is_object(); });
}

bool absent_null_or_object(const json* v) { return v == nullptr || v->is_null() || v->is_object(); }

// A missing number or unit gives value_required, and one of the wrong type gives value_invalid or
// unit_invalid. The limits come last because they depend on the unit.
std::expected<void, Refusal> check_number(const Measure& m, const json& value) {
    const json* number = member(value, "value");
    if (absent_or_null(number)) return refuse("value_required");
    if (!number->is_number()) return refuse("value_invalid");
    const double v = number->get<double>();
    // The value must already stand at three decimals; halves round away from zero.
    if (!std::isfinite(v) || std::round(v * 1000.0) / 1000.0 != v) return refuse("value_invalid");
    const json* unit = member(value, "unit");
    if (absent_or_null(unit)) return refuse("value_required");
    const auto unit_text = text_of(unit);
    if (!unit_text) return refuse("unit_invalid");
    // The loop ends at unit_count, not at the array size, so the filler entry is never compared.
    for (std::size_t i = 0; i < m.unit_count; ++i) {
        const Unit& u = m.units[i];
        if (u.name != *unit_text) continue;
        // The limits belong to the unit that was named: 20 passes as psi but is out of bounds as
        // bar. Exactly 145 psi still passes.
        if (v < u.low || v > u.high) return refuse("out_of_bounds");
        return {};
    }
    return refuse("unit_invalid");
}

// Mixture and marks are each optional, but at least one must be given. Marks given as an empty
// list do not count, so such a list without a mixture ends as rating_empty.
std::expected<void, Refusal> check_spark_plug(const json& value) {
    bool rated = false;
    if (const json* mixture = member(value, "text_value"); !absent_or_null(mixture)) {
        const auto m = text_of(mixture);
        if (!m || !one_of(*m, kMixtures)) return refuse("mixture_invalid");
        rated = true;
    }
    if (const json* marks = member(value, "marks"); !absent_or_null(marks)) {
        if (!marks->is_array()) return refuse("marks_invalid");
        std::set<std::string_view> seen;
        for (const auto& mark : *marks) {
            const auto t = text_of(&mark);
            // insert reports false when the mark is already in the set, which is how a mark named
            // twice is caught. The set holds views into the value, which outlives it.
            if (!t || !one_of(*t, kMarks) || !seen.insert(*t).second) return refuse("marks_invalid");
        }
        rated = rated || !marks->empty();
    }
    if (!rated) return refuse("rating_empty");
    return {};
}

// Trimming serves only the test for emptiness. The length limit counts the text as sent, and
// check_value keeps that text with its surrounding blanks.
std::expected<void, Refusal> check_note(const json& value) {
    const auto note = text_of(member(value, "text_value"));
    if (!note || text::trim(*note).empty()) return refuse("note_empty");
    if (text::length(*note) > 4000) return refuse("text_too_long");
    // A note may run over several lines, so tab and line feed are allowed here, unlike in a name.
    if (has_control(*note, true)) return refuse("text_invalid");
    return {};
}

json value_or_null(const json* v) { return v ? *v : json(nullptr); }

}  // namespace

Refusal Refusal::of(std::string_view code) { return Refusal{std::string(code), sentence_of(code)}; }

std::string sentence_of(std::string_view code) {
    for (const auto& entry : kSentences)
        if (entry.code == code) return std::string(entry.sentence);
    // The same words as for group_invalid, so a code without an entry still gives the reader a
    // usable sentence.
    return "This value is not valid for this part of a reading.";
}

std::optional<std::int64_t> time_ms(std::string_view text) { return rfc3339::parse_unix_ms(text); }

std::optional<std::int64_t> json_time_ms(const json& value) {
    if (!value.is_string()) return std::nullopt;
    return time_ms(std::string_view(value.get_ref<const std::string&>()));
}

// Times are stored through this function after parsing to milliseconds, so two spellings of the
// same instant, such as 12:00Z and 14:00+02:00, end as the same text. Callers must handle nullopt
// and refuse the time.
std::optional<std::string> canonical_time_text(std::int64_t ms) {
    return rfc3339::format(UtcTime::from_unix_ms(ms), rfc3339::Fraction::Millis, rfc3339::Years::Signed);
}

// The length test holds the text to ten characters, the size of a date such as 2024-05-01. The
// first accepted day is 2020-01-01, and there is no upper limit here, unlike in check_facts.
bool day_reads(std::string_view text) {
    if (text.size() != 10) return false;
    const auto date = iso_date::parse(text);
    return date && *date >= CalendarDate{2020, 1, 1};
}

// Refuses as soon as the count equals kDayLimit, so the count has to be taken before the new
// reading is added.
std::optional<Refusal> check_day_count(std::int64_t count) {
    if (count >= kDayLimit) return Refusal::of("day_full");
    return std::nullopt;
}

// Returns the trimmed name, and both the length and the control characters are judged on that
// form. Callers should store the result, not their input.
std::expected<std::string, Refusal> check_name(std::string_view name) {
    const std::string_view trimmed = text::trim(name);
    const std::size_t length = text::length(trimmed);
    if (length < 1 || length > 100 || has_control(trimmed, false)) return refuse("name_invalid");
    return std::string(trimmed);
}

// An empty result means the role is accepted. This is the reverse of the std::expected checks,
// where a result that tests true is the good case.
std::optional<Refusal> check_role(std::string_view role) {
    if (role == "driver" || role == "mechanic" || role == "other") return std::nullopt;
    return Refusal::of("role_invalid");
}

// The name is checked before the role, so when both are wrong the caller learns about the name.
std::expected<Person, Refusal> check_person(std::string_view name, std::string_view role) {
    auto checked = check_name(name);
    if (!checked) return std::unexpected(checked.error());
    if (auto refused = check_role(role)) return std::unexpected(*refused);
    return Person{std::move(*checked), std::string(role)};
}

// Hashes the device, the id and the body together, so a change in one of them changes the hashed
// text. A missing id becomes null, which stays distinct from every text. nlohmann::json keeps
// object keys sorted, so the order in which a sender wrote them does not matter. Changing the
// nesting or the key names here would change the hash of the same edit.
std::string body_hash(std::string_view device_id, const std::optional<std::string>& id, const json& body) {
    json edit = json::object();
    edit["body"] = body;
    edit["id"] = id ? json(*id) : json(nullptr);
    json whole = json::object();
    whole["device_id"] = std::string(device_id);
    whole["edit"] = std::move(edit);
    return sha256::to_hex(sha256::digest(json_text::compact(whole)));
}

// Gives the day of a reading as a span in UTC milliseconds, or nullopt when the day cannot be
// read. An offset that is missing or no integer counts as 0, and the limits on day and offset are
// left to check_facts.
std::optional<DaySpan> day_span(const json& facts) {
    const auto day = text_of(member(facts, "day"));
    if (!day || day->size() != 10) return std::nullopt;
    const auto date = iso_date::parse(*day);
    if (!date) return std::nullopt;
    const std::int64_t offset = json_int64(member(facts, "utc_offset_minutes")).value_or(0);
    const std::int64_t midnight = mul_sat(days_from_civil(*date), kDayMs);
    // Local midnight lies earlier in UTC when the offset is positive, hence the minus. With an
    // offset of 120 the shift is 7'200'000 ms, so 2024-05-01 starts at 2024-04-30T22:00Z.
    const std::int64_t start = add_sat(midnight, -mul_sat(offset, 60'000));
    return DaySpan{start, add_sat(start, kDayMs)};
}

// Works on a copy and drops keys the strict key checks would otherwise refuse with
// field_not_allowed. The dropped keys do not reach the checked result either.
json without_person_keys(const json& object) {
    json out = object;
    if (out.is_object())
        for (const char* key : {"entered_device_id", "entered_by_user_id", "confirmed_by_user_id"}) out.erase(key);
    return out;
}

// Lets a value that already carries these keys be sent back: check_values strips them before
// check_value looks for stray keys.
json without_results(const json& value) {
    json out = value;
    if (out.is_object())
        for (const char* key : {"same_as", "conflict", "placement", "session_id"}) out.erase(key);
    return out;
}

// Writes all seven groups, also those without content. pair and place are fixed to null because
// check_create lets no reading through that sets them.
json CheckedCreate::to_value() const {
    json out = json::object();
    out["confirm"] = confirm;
    out["facts"] = facts;
    out["pair"] = nullptr;
    out["place"] = nullptr;
    out["tag"] = tag;
    out["time"] = time;
    out["values"] = values;
    return out;
}

// Gives an empty string when the facts hold no day as text; facts that came from check_facts do
// hold one.
std::string CheckedCreate::day() const {
    const auto d = text_of(member(facts, "day"));
    return d ? std::string(*d) : std::string();
}

// Expects facts already passed through without_person_keys, since the first test refuses keys
// outside the list. The result is built anew from the checked parts.
std::expected<json, Refusal> check_facts(const json& facts, std::int64_t now_ms) {
    if (!keys_within(facts, kFactsKeys)) return refuse("field_not_allowed");

    const auto day = text_of(member(facts, "day"));
    if (!day || day->size() != 10) return refuse("day_invalid");
    const auto date = iso_date::parse(*day);
    if (!date || *date < CalendarDate{2020, 1, 1}) return refuse("day_invalid");
    const auto today = to_civil(UtcTime::from_unix_ms(now_ms));
    // today is the UTC date, and a place ahead of UTC may already be in the next day: at 12:00Z it
    // is 02:00 of the following day at offset 840. One day ahead is therefore accepted. If the
    // current time gives no date, this test is skipped.
    if (today && days_from_civil(*date) > days_from_civil(today->date) + 1) return refuse("day_invalid");

    const auto offset = json_int64(member(facts, "utc_offset_minutes"));
    // The range in minutes runs from UTC-12:00 to UTC+14:00.
    if (!offset || *offset < -720 || *offset > 840) return refuse("offset_invalid");

    if (text_of(member(facts, "way_in")) != std::optional<std::string_view>("typed")) return refuse("way_in_invalid");

    const auto span = day_span(facts);
    const json* entered_at = member(facts, "entered_at");
    const auto entered_ms = entered_at ? json_time_ms(*entered_at) : std::nullopt;
    // The entry may be made long after the day, so the upper limit depends on the current time and
    // not on the end of the day. The lower limit is twelve hours before the day starts.
    if (!entered_ms || !span || !within(*entered_ms, add_sat(span->start_ms, -kHalfDayMs), add_sat(now_ms, kDayMs)))
        return refuse("entered_at_invalid");
    const auto entered_text = canonical_time_text(*entered_ms);
    if (!entered_text) return refuse("entered_at_invalid");

    const auto name_text = text_of(member(facts, "entered_by_name"));
    if (!name_text) return refuse("name_invalid");
    auto name = check_name(*name_text);
    if (!name) return std::unexpected(name.error());
    const auto role = text_of(member(facts, "entered_by_role"));
    if (!role) return refuse("role_invalid");
    if (auto refused = check_role(*role)) return std::unexpected(*refused);

    // A key that is present with null is accepted, as it says the same as a missing one.
    for (const char* key : {"read_by", "picture_time", "device_clock", "device_memory"})
        if (!absent_or_null(member(facts, key))) return refuse("typed_fields");
    // Stricter than the loop above: clock_source may be absent, but when present it must be
    // "phone", and an explicit null is refused.
    if (const json* source = member(facts, "clock_source"); source && text_of(source) != std::optional<std::string_view>("phone"))
        return refuse("typed_fields");

    // All twelve keys are written, with null or a fixed value where a typed reading has nothing to
    // say, so later readers find the same shape each time.
    json out = json::object();
    out["day"] = std::string(*day);
    out["utc_offset_minutes"] = *offset;
    out["way_in"] = "typed";
    out["read_by"] = nullptr;
    out["entered_at"] = *entered_text;
    out["picture_time"] = nullptr;
    out["device_clock"] = nullptr;
    out["clock_source"] = "phone";
    out["device_memory"] = nullptr;
    out["entered_by_name"] = std::move(*name);
    out["entered_by_role"] = std::string(*role);
    out["read_values"] = json::array();
    return out;
}

// Checks one value in steps: id and measure, then corner and point as the measure demands, then
// stray keys, then the content by kind. The result has the same eight keys for every kind, with
// null for what the kind does not use.
std::expected<json, Refusal> check_value(const json& value) {
    const auto id_text = text_of(member(value, "id"));
    const auto id = id_text ? uuid::parse(*id_text) : std::nullopt;
    const auto measure_name = text_of(member(value, "measure"));
    if (!id || !measure_name) return refuse("value_id_missing");
    const Measure* m = measure_named(*measure_name);
    if (m == nullptr) return refuse("measure_unknown");

    const json* corner = member(value, "corner");
    // A missing corner fails on a measure that needs one, and a given corner fails on a measure
    // that does not. This is also what makes the dereference of corner in the result valid.
    if (m->corner) {
        const auto c = text_of(corner);
        if (!c || !one_of(*c, kCorners)) return refuse("corner_invalid");
    } else if (!absent_or_null(corner)) {
        return refuse("corner_invalid");
    }
    const json* point = member(value, "point");
    if (m->point) {
        const auto p = text_of(point);
        if (!p || !one_of(*p, kPoints)) return refuse("point_invalid");
    } else if (!absent_or_null(point)) {
        return refuse("point_invalid");
    }

    if (!keys_within(value, kValueKeys)) return refuse("field_not_allowed");
    // Catches content fields that are known keys but belong to another kind, which the test for
    // stray keys lets through. Null counts as empty.
    const auto must_be_empty = [&](std::initializer_list<const char*> keys) {
        return std::all_of(keys.begin(), keys.end(), [&](const char* k) { return absent_or_null(member(value, k)); });
    };
    switch (m->kind) {
        case Kind::Number:
            if (!must_be_empty({"text_value", "marks"})) return refuse("field_not_allowed");
            if (auto checked = check_number(*m, value); !checked) return std::unexpected(checked.error());
            break;
        case Kind::SparkPlug:
            if (!must_be_empty({"value", "unit"})) return refuse("field_not_allowed");
            if (auto checked = check_spark_plug(value); !checked) return std::unexpected(checked.error());
            break;
        case Kind::Note:
            if (!must_be_empty({"value", "unit", "marks"})) return refuse("field_not_allowed");
            if (auto checked = check_note(value); !checked) return std::unexpected(checked.error());
            break;
    }

    json out = json::object();
    out["corner"] = m->corner ? *corner : json(nullptr);
    // The id is written from its parsed form, not as sent, so check_values compares ids in one
    // spelling.
    out["id"] = id->to_string();
    const json* marks = member(value, "marks");
    // An empty list of marks is stored as null, so "no marks" has one form in the result.
    out["marks"] = (m->kind == Kind::SparkPlug && marks && marks->is_array() && !marks->empty()) ? *marks : json(nullptr);
    out["measure"] = std::string(*measure_name);
    out["point"] = m->point ? *point : json(nullptr);
    out["text_value"] = m->kind == Kind::Number ? json(nullptr) : value_or_null(member(value, "text_value"));
    // The dereferences here and for value rely on check_number, which has already refused a
    // missing unit or number.
    out["unit"] = m->kind == Kind::Number ? *member(value, "unit") : json(nullptr);
    out["value"] = m->kind == Kind::Number ? *member(value, "value") : json(nullptr);
    return out;
}

// Each value is checked alone first, and only then are the values compared with each other. The
// comparisons use the normalised results, in which corner, point and id are set in every entry.
std::expected<json, Refusal> check_values(const json& values) {
    if (values.empty()) return refuse("values_empty");
    if (values.size() > 64) return refuse("too_many_values");
    json out = json::array();
    for (const auto& v : values) {
        auto checked = check_value(without_results(v));
        if (!checked) return std::unexpected(checked.error());
        out.push_back(std::move(*checked));
    }
    std::set<std::string> ids;
    for (const auto& v : out)
        if (!ids.insert(v["id"].get<std::string>()).second) return refuse("value_id_repeated");
    // Must come before the test for repeated measures: two notes share the key ["note",null,null]
    // and would otherwise be refused with the less helpful code measure_repeated.
    const auto notes = std::count_if(out.begin(), out.end(), [](const json& v) { return v["measure"] == "note"; });
    if (notes > 1) return refuse("note_second");
    std::set<std::string> measures;
    for (const auto& v : out) {
        // null and a text never meet in one key, so the dump tells them apart.
        const std::string key = json_text::compact(json::array({v["measure"], v["corner"], v["point"]}));
        if (!measures.insert(key).second) return refuse("measure_repeated");
    }
    return out;
}

// Returns the person's time when one is given, and null when the time of entry is good enough. A
// null or empty group is therefore not accepted blindly: it still passes through the test at the
// end.
std::expected<json, Refusal> check_time(const json* group, const json& facts) {
    const auto span = day_span(facts);
    const bool given = !absent_or_null(group);
    if (given) {
        if (!group->is_object()) return refuse("group_invalid");
        for (const auto& [key, _] : group->items())
            if (key != "person_time" && key != "spoken_time") return refuse("field_not_allowed");
        if (const json* person_time = member(*group, "person_time"); !absent_or_null(person_time)) {
            const auto ms = json_time_ms(*person_time);
            // The time may lie up to twelve hours outside the day on either side. Without a
            // readable day there is nothing to compare with, so the time is refused.
            if (!ms || !span ||
                !within(*ms, add_sat(span->start_ms, -kHalfDayMs), add_sat(span->end_ms, kHalfDayMs)))
                return refuse("person_time_invalid");
            const auto text = canonical_time_text(*ms);
            if (!text) return refuse("person_time_invalid");
            json out = json::object();
            out["person_time"] = *text;
            out["spoken_time"] = nullptr;
            return out;
        }
    }
    // No person's time was given, so entered_at has to stand in for it and must lie near the day.
    // With offset 0 and the day 2024-05-01, the window runs from 30 April 12:00Z to 2 May 12:00Z;
    // an entry on 3 May leads to person_time_required.
    if (span) {
        const json* entered_at = member(facts, "entered_at");
        const auto entered = entered_at ? json_time_ms(*entered_at) : std::nullopt;
        if (entered && !within(*entered, add_sat(span->start_ms, -kHalfDayMs), add_sat(span->end_ms, kHalfDayMs)))
            return refuse("person_time_required");
    }
    return json(nullptr);
}

// Unlike time and tag, this group is required: absent or null is refused. The facts are needed for
// entered_at, which is the earliest moment a confirmation may carry.
std::expected<json, Refusal> check_confirm(const json* group, const json& facts, std::int64_t now_ms) {
    if (absent_or_null(group)) return refuse("confirm_invalid");
    if (!group->is_object()) return refuse("group_invalid");
    for (const auto& [key, _] : group->items())
        if (key != "confirmed_at" && key != "confirmed_by_name" && key != "confirmed_by_role")
            return refuse("field_not_allowed");
    const json* at = member(*group, "confirmed_at");
    const auto at_ms = at ? json_time_ms(*at) : std::nullopt;
    const json* entered = member(facts, "entered_at");
    const auto entered_ms = entered ? json_time_ms(*entered) : std::nullopt;
    if (!at_ms || !entered_ms) return refuse("confirm_invalid");
    const std::int64_t confirmed_ms = *at_ms;
    // Confirming in the same millisecond as the entry is allowed. The extra day above the current
    // time leaves room for a clock that runs ahead.
    if (confirmed_ms > add_sat(now_ms, kDayMs) || confirmed_ms < *entered_ms) return refuse("confirm_invalid");
    const json* name = member(*group, "confirmed_by_name");
    // A missing key and a wrong value get different codes: without the key the confirmation is
    // incomplete, while a null or a number under it is an invalid name. The role is handled alike.
    if (name == nullptr) return refuse("confirm_invalid");
    const auto name_text = text_of(name);
    if (!name_text) return refuse("name_invalid");
    auto checked_name = check_name(*name_text);
    if (!checked_name) return std::unexpected(checked_name.error());
    const json* role = member(*group, "confirmed_by_role");
    if (role == nullptr) return refuse("confirm_invalid");
    const auto role_text = text_of(role);
    if (!role_text) return refuse("role_invalid");
    if (auto refused = check_role(*role_text)) return std::unexpected(*refused);
    const auto at_text = canonical_time_text(confirmed_ms);
    if (!at_text) return refuse("confirm_invalid");
    json out = json::object();
    out["confirmed_at"] = *at_text;
    out["confirmed_by_name"] = std::move(*checked_name);
    out["confirmed_by_role"] = std::string(*role_text);
    return out;
}

// The key tag is permitted but not read here, because both callers answer NeedsNewerRelease before
// this call when it is not null. A group without note_for comes back as null, the same as no
// group.
std::expected<json, Refusal> check_tag(const json* group) {
    if (absent_or_null(group)) return json(nullptr);
    if (!group->is_object()) return refuse("group_invalid");
    for (const auto& [key, _] : group->items())
        if (key != "tag" && key != "note_for") return refuse("field_not_allowed");
    const json* note_for = member(*group, "note_for");
    if (absent_or_null(note_for)) return json(nullptr);
    if (text_of(note_for) != std::optional<std::string_view>("next_session")) return refuse("tag_invalid");
    json out = json::object();
    out["note_for"] = "next_session";
    out["tag"] = nullptr;
    return out;
}

// Works in three stages whose order matters. A wrong shape is reported first, so that the later
// stages can use the groups without testing their types again. Newer content comes next, because
// the detailed checks would refuse it as plainly wrong, for instance "tyre_set" as
// measure_unknown.
std::expected<CheckedCreate, Rejection> check_create(const json& value, std::int64_t now_ms) {
    if (!value.is_object()) return reject("group_invalid");
    if (!keys_within(value, kCreateGroups)) return reject("group_invalid");
    const json* facts = member(value, "facts");
    if (facts == nullptr || !facts->is_object()) return reject("group_invalid");
    const json* values = member(value, "values");
    if (values == nullptr || !list_of_objects(*values)) return reject("group_invalid");
    const json* read_values = member(*facts, "read_values");
    if (read_values && !list_of_objects(*read_values)) return reject("group_invalid");
    const json* time = member(value, "time");
    const json* pair = member(value, "pair");
    const json* place = member(value, "place");
    const json* confirm = member(value, "confirm");
    const json* tag = member(value, "tag");
    for (const json* group : {time, pair, place, confirm, tag})
        if (!absent_null_or_object(group)) return reject("group_invalid");

    if (!absent_or_null(pair) || !absent_or_null(place)) return newer();
    if (const auto way_in = text_of(member(*facts, "way_in")); way_in && one_of(*way_in, kNewerWaysIn)) return newer();
    if (tag && !absent_or_null(member(*tag, "tag"))) return newer();
    if (time && !absent_or_null(member(*time, "spoken_time"))) return newer();
    if (std::any_of(values->begin(), values->end(), measure_goes_newer)) return newer();

    auto checked_facts = check_facts(without_person_keys(*facts), now_ms);
    if (!checked_facts) return std::unexpected(Rejection(checked_facts.error()));
    // Stands after check_facts, so a fault in the facts is reported before read values that a
    // typed reading cannot have.
    if (read_values && !read_values->empty()) return reject("typed_fields");
    auto checked_values = check_values(*values);
    if (!checked_values) return std::unexpected(Rejection(checked_values.error()));
    // Takes the checked facts, not the sent ones, so the day and entered_at are known to be
    // readable at this point.
    auto checked_time = check_time(time, *checked_facts);
    if (!checked_time) return std::unexpected(Rejection(checked_time.error()));
    // An absent confirm becomes null, and check_confirm then refuses it with confirm_invalid, so a
    // reading cannot be created without a confirmation.
    const json confirm_group = confirm ? without_person_keys(*confirm) : json(nullptr);
    auto checked_confirm = check_confirm(&confirm_group, *checked_facts, now_ms);
    if (!checked_confirm) return std::unexpected(Rejection(checked_confirm.error()));
    auto checked_tag = check_tag(tag);
    if (!checked_tag) return std::unexpected(Rejection(checked_tag.error()));
    return CheckedCreate{std::move(*checked_facts), std::move(*checked_values), std::move(*checked_time),
                         std::move(*checked_confirm), std::move(*checked_tag)};
}

// Judges only the name of a group, before its content matters. pair and place pass here as known
// names, although check_edit answers them with NeedsNewerRelease; facts gets its own code because
// it is known but cannot change.
std::optional<Refusal> route_never_takes(std::string_view group) {
    if (group == "facts") return Refusal::of("facts_fixed");
    static constexpr std::array<std::string_view, 7> kEditable{"values",  "time", "pair",   "place",
                                                               "confirm", "tag",  "deleted"};
    if (!one_of(group, kEditable)) return Refusal::of("group_invalid");
    return std::nullopt;
}

// Compares the edit a change was based on with the current one. Without a current edit_id nothing
// can be stale; with one, a base that names none is stale. Ids that differ only in the case of
// ASCII letters count as equal.
bool stale_base(const json& current_stamp, const json& base_stamp) {
    const auto current = text_of(member(current_stamp, "edit_id"));
    if (!current) return false;
    const auto base = text_of(member(base_stamp, "edit_id"));
    if (!base) return true;
    return !(current->size() == base->size() && text::equals_ignoring_ascii_case(*current, *base));
}

std::optional<Refusal> check_edit_size(const json& value) {
    // Measures the bytes of the compact form, so blanks between the parts of the sent JSON do not
    // count. A value of exactly kEditSizeLimit passes.
    if (json_text::compact(value).size() > kEditSizeLimit) return Refusal::of("edit_too_large");
    return std::nullopt;
}

// Checks the new content of one group against the facts of the reading and returns the form to
// store. The facts are taken as they are and not checked again.
std::expected<json, Rejection> check_edit(std::string_view group, const json& value, const json& facts,
                                          std::int64_t now_ms) {
    // Matches everything but null and objects. Null stays allowed for tag and time because it
    // clears the group.
    const auto plain = [](const json& v) { return v.is_boolean() || v.is_number() || v.is_string() || v.is_array(); };
    // Turns the result of a group check into the error type of this function.
    const auto lift = [](std::expected<json, Refusal> r) -> std::expected<json, Rejection> {
        if (!r) return std::unexpected(Rejection(r.error()));
        return std::move(*r);
    };
    if (group == "facts") return reject("facts_fixed");
    if (group == "tag") {
        if (plain(value)) return reject("group_invalid");
        if (!absent_or_null(member(value, "tag"))) return newer();
        return lift(check_tag(&value));
    }
    if (group == "time") {
        if (plain(value)) return reject("group_invalid");
        if (!absent_or_null(member(value, "spoken_time"))) return newer();
        // Clearing the time with null works only while entered_at lies near the day; otherwise
        // check_time answers person_time_required.
        return lift(check_time(&value, facts));
    }
    if (group == "pair" || group == "place") return newer();
    if (group == "values") {
        if (!list_of_objects(value)) return reject("group_invalid");
        if (std::any_of(value.begin(), value.end(), measure_goes_newer)) return newer();
        return lift(check_values(value));
    }
    if (group == "confirm") {
        // A value that is no object goes on unchanged, so check_confirm picks the code:
        // confirm_invalid for null, group_invalid for a number or a text.
        const json confirm = value.is_object() ? without_person_keys(value) : value;
        return lift(check_confirm(&confirm, facts, now_ms));
    }
    if (group == "deleted") {
        // Both true and false are accepted, so the same group can set the mark and take it back.
        if (!value.is_boolean()) return reject("group_invalid");
        return value;
    }
    return reject("group_invalid");
}

}  // namespace velmora::track_log
