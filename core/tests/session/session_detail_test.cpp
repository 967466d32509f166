// Facts derived from a stored session: metadata keys, the logger-clock start, best lap and
// sectors, flag laps, the GPS shift in force and the class codes.
#include <gtest/gtest.h>

#include <random>

#include <nlohmann/json.hpp>

#include "base/iso_date.hpp"
#include "analysis/session_class.hpp"
#include "session/session_detail.hpp"

namespace velmora::session_detail {
namespace {

using nlohmann::json;

// Ids differ in their last byte alone, so id(3) is the id of the lap built with number 3.
Uuid id(std::uint8_t n) {
    Uuid u;
    u.bytes[15] = n;
    return u;
}

// One number serves as both id and lap number, which lets the expected values below name a lap
// either way. Leaving out the sectors means none are stored, not an empty list.
LapRow lap(std::uint8_t n, std::string type, std::int32_t time_ms, std::optional<json> sectors = std::nullopt,
           bool best = false) {
    LapRow l;
    l.id = id(n);
    l.lap_number = n;
    l.lap_time_ms = time_ms;
    l.lap_type = std::move(type);
    l.sector_times = std::move(sectors);
    l.is_best_lap = best;
    return l;
}

// An expected result with one field set and the others left unset.
MetadataFields with_rate(std::uint32_t rate) {
    MetadataFields f;
    f.sample_rate = rate;
    return f;
}
MetadataFields with_duration(double s) {
    MetadataFields f;
    f.duration_s = s;
    return f;
}

// A key of the wrong type leaves its field unset and raises no error. Whole and fractional numbers
// both serve as a duration, but a rate must be a non-negative integer. It keeps its low 32 bits,
// so 4294967297, which is 2^32 + 1, reads as 1.
TEST(MetadataFields, TakesEachKeyOnlyInItsType) {
    struct Case {
        const char* name;
        const char* metadata;
        MetadataFields expected;
    };
    const Case cases[] = {
        {"all keys", R"({"time":"10:00","vehicle":"OTK","racer":"Ana","duration":1800,"sample_rate":20})",
         {"10:00", "OTK", "Ana", 1800.0, 20u}},
        {"duration as a string and a fractional rate", R"({"duration":"1800","sample_rate":20.5})", MetadataFields{}},
        {"negative rate", R"({"sample_rate":-1})", MetadataFields{}},
        {"rate keeps its low 32 bits", R"({"sample_rate":4294967297})", with_rate(1)},
        {"fractional duration", R"({"duration":12.25})", with_duration(12.25)},
        {"texts of another type", R"({"time":5,"vehicle":null,"racer":["a"]})", MetadataFields{}},
        {"not an object", R"(["time"])", MetadataFields{}},
    };
    for (const auto& c : cases) EXPECT_EQ(metadata_fields(json::parse(c.metadata)), c.expected) << c.name;
    // Absent metadata reads like an object without any of the keys.
    EXPECT_EQ(metadata_fields(std::optional<json>{}), MetadataFields{});
}

// The text reader has two kinds of empty answer: unset fields for valid JSON without usable keys,
// and nullopt for text that is not accepted at all.
TEST(MetadataFields, ReadFromTheTextAsFromTheValue) {
    // Nesting is accepted to 128 levels and refused at 129.
    const std::string deep = std::string(128, '[') + std::string(128, ']');
    const std::string too_deep = std::string(129, '[') + std::string(129, ']');
    // Repeated and nested keys are the delicate cases. The last of two equal keys counts, so
    // "racer":"a" followed by "racer":5 leaves no racer, and a "time" inside another value is not
    // the session's time.
    for (const std::string& text : std::vector<std::string>{
             R"({"time":"10:00","vehicle":"OTK","racer":"Ana","duration":1800,"sample_rate":20})",
          R"({"duration":-2.5,"sample_rate":-1,"time":{"vehicle":"inner"}})", R"({"racer":"a","racer":5})",
          R"({"racer":5,"racer":"b","vehicle":["x"],"x":{"time":"no"}})", R"({"sample_rate":4294967297})",
          R"([{"time":"no"}])", "null", "5", R"("text")", deep}) {
        const auto fields = metadata_fields_of_text(text);
        ASSERT_TRUE(fields) << text;
        EXPECT_EQ(*fields, metadata_fields(json::parse(text))) << text;
    }
    // Unclosed objects, trailing text, an empty text, single quotes and a byte that is not UTF-8
    // are all refused.
    for (const std::string& text : std::vector<std::string>{"{", "{} x", "", "{'a':1}", "{\"a\":\"\xFF\"}", too_deep})
        EXPECT_EQ(metadata_fields_of_text(text), std::nullopt) << text;
}

// The flat-object reader and the general one agree on every text: random objects of the
// five keys and some others, with escapes, non-ASCII, nesting, numbers at the edges of their
// types and broken texts, are read both ways and against the parsed value.
TEST(MetadataFields, TheFlatReaderAgreesWithTheValueOnRandomTexts) {
    // One key spells the m of "time" as an escape and must still match; "Time" and "durations" are
    // near misses that must not.
    static const std::vector<std::string> keys = {"time", "vehicle", "racer", "duration", "sample_rate",
                                                  "x", "ti\\u006de", "Time", "durations", ""};
    // The numbers straddle the limits of 64-bit integers and of doubles, where the parsed type
    // changes or parsing fails. The strings mix valid UTF-8 with truncated, overlong and
    // out-of-range sequences.
    static const std::vector<std::string> values = {
        "\"10:00\"", "\"OTK\"", "\"\"", "\"Zo\xC3\xAB\"", "\"a\\\"b\"", "\"\\u00e9\"", "\"\x01\"", "\"\x7F\"", "\"\xC3\"", "\"\xED\xA0\x80\"", "\"\xF4\x90\x80\x80\"", "\"\xC0\xAF\"",
        "\"\xF0\x9F\x8F\x81 \xE2\x82\xAC\"", "\"\xE2\x82\"", "\"\x80\"", "\"\xF5\x80\x80\x80\"", "0", "-0",
        "1800.5", "1e3", "1E+2", "-2.5e-3", "20", "4294967297", "18446744073709551615", "18446744073709551616",
        "-9223372036854775808", "-9223372036854775809", "01", "1.", "1e", "-", "1e999", "-1e999", "2.2250738585072011e-308",
        "4.9e-324", "0.1", "123456789012345678901234567890", "true", "false", "null", "nul", "[1,{\"time\":\"in\"}]",
        "{\"time\":\"in\"}", "[]", "{}"};
    // The form feed is not JSON white space, so a text that draws it is broken.
    static const std::vector<std::string> blanks = {"", " ", "\n\t", "\r ", "\f"};
    // The fixed seed makes a failing round come back on the next run.
    std::mt19937 random(26);
    const auto pick = [&](const std::vector<std::string>& from) {
        return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(random)];
    };
    for (int round = 0; round < 20000; ++round) {
        std::string text = pick(blanks) + "{";
        const int members = std::uniform_int_distribution<int>(0, 5)(random);
        for (int m = 0; m < members; ++m) {
            if (m) text += pick(blanks) + "," + pick(blanks);
            text += "\"" + pick(keys) + "\"" + pick(blanks) + ":" + pick(blanks) + pick(values);
        }
        text += pick(blanks) + "}" + pick(blanks);
        // Three rounds in ten are altered: one byte lost, an x appended, or the object wrapped in
        // an array. A wrapped valid object still parses but gives no fields, since the outer value
        // is not an object.
        switch (std::uniform_int_distribution<int>(0, 9)(random)) {
        case 0: text.erase(std::uniform_int_distribution<std::size_t>(0, text.size() - 1)(random), 1); break;
        case 1: text += "x"; break;
        case 2: text = "[" + text + "]"; break;
        default: break;
        }
        // Stays nullopt when parsing throws. The catch takes the library's base exception because
        // a number such as 1e999 fails with a different type than a syntax error does.
        std::optional<MetadataFields> expected;
        try {
            expected = metadata_fields(json::parse(text));
        } catch (const json::exception&) {
        }
        ASSERT_EQ(metadata_fields_of_text(text), expected) << text;
    }
}

// The first ten bytes of the date are used and must form a real day written in full, so a time
// after them does no harm. In "2024-05-0é" the tenth byte is half of the é, and the date is
// refused.
TEST(DeviceClockStart, JoinsTheDateAndTheLoggerClock) {
    struct Case {
        const char* name;
        std::optional<std::string_view> date, clock;
        std::optional<std::string> expected;
    };
    // A clock without seconds gets 00, and PM moves 1:02 to 13:02. If either half is missing or
    // unreadable there is no start at all.
    const Case cases[] = {
        {"date with a time after it", "2024-05-01T12:00:00", "9:41:07", "2024-05-01T09:41:07"},
        {"afternoon clock", "2024-05-01", "1:02 PM", "2024-05-01T13:02:00"},
        {"short date", "2024-5-1", "9:41:07", std::nullopt},
        {"cut inside a character", "2024-05-0\xC3\xA9", "9:41:07", std::nullopt},
        {"no such day", "2023-02-29", "9:41:07", std::nullopt},
        {"no clock", "2024-05-01", std::nullopt, std::nullopt},
        {"clock that does not read", "2024-05-01", "25:00", std::nullopt},
        {"no date", std::nullopt, "9:41:07", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(device_clock_start(c.date, c.clock), c.expected) << c.name;
}

// Sectors are compared by position across racing laps, which may hold different numbers of them.
// Only positive integers in an array count, so the 0, 29.5, -3 and "x" are passed over, as is the
// whole object of lap 5.
TEST(BestSectors, KeepsTheSmallestPositiveRacingTimePerSector) {
    const std::vector<LapRow> laps = {
        lap(1, "out_lap", 70000, json::parse("[1000, 1000, 1000]")),
        lap(2, "racing", 90000, json::parse("[31000, 0, 29000]")),
        lap(3, "racing", 58500, json::parse("[30500, 28000]")),
        lap(4, "racing", 60000, json::parse("[30500, 29.5, -3, \"x\"]")),
        lap(5, "racing", 60000, json::parse(R"({"1": 100})")),
    };
    // Laps 3 and 4 tie at 30500 in sector 1 and the earlier one keeps it. The out lap's 1000s are
    // ignored. Sector numbers start at 1.
    const std::vector<BestSector> expected = {{id(3), 1, 30500, 3}, {id(3), 2, 28000, 3}, {id(2), 3, 29000, 2}};
    EXPECT_EQ(calculate_best_sectors(laps), expected);
    EXPECT_TRUE(calculate_best_sectors({}).empty());
}

TEST(BestSectors, AStoredTimePastThirtyTwoBitsIsHeldAtItsBound) {
    // Integers outside the 32-bit range are held at the nearest bound instead of wrapping, which
    // would turn this value into 1.
    EXPECT_EQ(sector_time_ms(json(4294967297LL)), std::numeric_limits<std::int32_t>::max());
    EXPECT_EQ(sector_time_ms(json(-4294967297LL)), std::numeric_limits<std::int32_t>::min());
    // A value too large for a signed 64-bit integer is no time at all, not a bounded one.
    EXPECT_EQ(sector_time_ms(json(18446744073709551615ULL)), std::nullopt);
    // A floating-point number is refused even when it is whole.
    EXPECT_EQ(sector_time_ms(json(1.0)), std::nullopt);
}

// The time and the lap id can come from different laps: lap 2 is flagged at 61000, but the time
// reported is lap 1's 60000. Without a flagged racing lap, the id is that of the first lap at the
// best time.
TEST(BestLap, PrefersTheFlaggedRacingLapAndMeasuresTheFastestTime) {
    struct Case {
        const char* name;
        std::vector<LapRow> laps;
        BestLap expected;
    };
    const Case cases[] = {
        {"flag on a slower racing lap", {lap(1, "racing", 60000), lap(2, "racing", 61000, {}, true)}, {60000, id(2)}},
        {"flag on an out lap counts for nothing",
         {lap(1, "out_lap", 50000, {}, true), lap(2, "racing", 61000), lap(3, "racing", 60500)},
         {60500, id(3)}},
        {"first lap at the best time", {lap(1, "racing", 60000), lap(2, "racing", 60000)}, {60000, id(1)}},
        {"zero times are no laps", {lap(1, "racing", 0), lap(2, "in_lap", 40000)}, {}},
        {"no racing lap", {lap(1, "out_lap", 60000)}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(best_lap(c.laps), c.expected) << c.name;
}

// The first value is the racing lap after a formation lap; the second is the last racing lap,
// given only when the list ends with an in lap. For formation, racing, racing, in lap that makes 2
// and 3. Each needs a racing lap to point at.
TEST(FlagLaps, NeedAFormationLapAndAFinalInLap) {
    struct Case {
        const char* name;
        std::vector<const char*> types;
        FlagLaps expected;
    };
    const Case cases[] = {
        {"formation, racing, racing, in lap", {"formation", "racing", "racing", "in_lap"}, {2, 3}},
        {"no formation lap", {"out_lap", "racing", "in_lap"}, {std::nullopt, 2}},
        {"in lap not last", {"formation", "racing", "in_lap", "racing"}, {2, std::nullopt}},
        {"formation without a racing lap", {"formation", "in_lap"}, {}},
        {"only an in lap", {"in_lap"}, {}},
        {"no laps", {}, {}},
    };
    for (const auto& c : cases) {
        std::vector<LapRow> laps;
        // Lap numbers start at 1, so the index is raised by one.
        for (std::size_t i = 0; i < c.types.size(); ++i) laps.push_back(lap(static_cast<std::uint8_t>(i + 1), c.types[i], 60000));
        EXPECT_EQ(flag_laps(laps), c.expected) << c.name;
    }
}

TEST(ShiftLevels, SumThePresentLevelsAndSnapTinyComponentsToZero) {
    struct Case {
        const char* name;
        SessionShiftLevels levels;
        GpsShift expected;
    };
    // The limit is strict: a component below 1e-9 in size becomes zero and 1e-9 itself stays. With
    // no level present the result is a zero shift, not a missing one.
    const Case cases[] = {
        {"levels that cancel", {GpsShift{0.00001, 0}, GpsShift{-0.00001, 0.0000000001}}, {0, 0}},
        {"session level alone", {std::nullopt, GpsShift{0.002, -0.001}}, {0.002, -0.001}},
        {"below 1e-9 is zero", {GpsShift{5e-10, -5e-10}, std::nullopt}, {0, 0}},
        {"2e-9 stays", {GpsShift{2e-9, -2e-9}, std::nullopt}, {2e-9, -2e-9}},
        {"1e-9 itself stays", {GpsShift{1e-9, 0}, std::nullopt}, {1e-9, 0}},
        {"neither level", {}, {0, 0}},
    };
    for (const auto& c : cases) EXPECT_EQ(c.levels.effective(), c.expected) << c.name;
    const auto snapped = SessionShiftLevels{GpsShift{-1e-10, 0}, std::nullopt}.effective();
    // Negative zero compares equal to zero, so the equality checks above could not tell the two
    // apart.
    EXPECT_FALSE(std::signbit(snapped.lat)) << "a snapped component is positive zero";
}

TEST(SessionClass, KnowsTheSixteenCodesExactly) {
    for (const char* code : {"ok", "kz", "dd", "kz2", "mini", "senior", "junior", "t4_mini", "pre_mini", "cs55_rka",
                             "ok_junior", "t4_junior", "t4_senior", "t4_bambino", "t4_senior_168", "other"})
        EXPECT_TRUE(session_class::is_session_class(code)) << code;
    // Codes match whole and with their case; a trailing blank or a bare prefix such as "t4" is
    // refused.
    for (const char* text : {"Senior", "senior ", "", "kz3", "t4"}) EXPECT_FALSE(session_class::is_session_class(text)) << text;
}

TEST(IsoDate, ReadsOnlyWholeCalendarDays) {
    EXPECT_EQ(iso_date::parse("2024-02-29"), (CalendarDate{2024, 2, 29}));
    // "+024-01-05" has the right length, but a sign does not pass for a digit of the year.
    for (const char* text : {"2023-02-29", "2024-1-05", "2024-01-05T00:00", " 2024-01-05", "2024/01/05", "2024-13-01",
                             "+024-01-05", ""})
        EXPECT_EQ(iso_date::parse(text), std::nullopt) << text;
    // The year is padded to four digits and month and day to two.
    EXPECT_EQ(iso_date::format({7, 3, 9}), "0007-03-09");
}

}  // namespace
}  // namespace velmora::session_detail
