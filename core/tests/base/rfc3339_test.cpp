/*
 * Compares format and parse with tables of literal texts and instants, and then with each other.
 * An instant is a count of seconds from 1970 plus nanoseconds that count forward, and an
 * OffsetDateTime pairs it with an offset in minutes that moves the wall clock in the text but not
 * the instant. A result of nullopt stands for a refusal, both for a value that has no text and for
 * a text that does not read as a time. The last test sends civil times through from_civil, format
 * and parse in turn.
 */
#include <gtest/gtest.h>

#include "base/rfc3339.hpp"

namespace velmora::rfc3339 {
namespace {

struct FormatCase {
    UtcTime t;
    // Added to UTC to get the wall clock that is written: the epoch with -330 reads 18:30 on the
    // day before.
    std::int32_t offset_minutes;
    const char* millis;   // nullptr: cannot be written
    // Trailing zeros go, and the point with them if nothing is left: 250'000'000 ns gives ".25", 0
    // ns gives no fraction.
    const char* trimmed;
    // The fraction is cut off, not rounded, so one nanosecond before 1970 still reads 23:59:59.
    const char* whole;
};

TEST(Rfc3339, ThreeForms) {
    const FormatCase cases[] = {
        {{0, 0}, 0, "1970-01-01T00:00:00.000Z", "1970-01-01T00:00:00Z", "1970-01-01T00:00:00Z"},
        {{0, 250'000'000}, 0, "1970-01-01T00:00:00.250Z", "1970-01-01T00:00:00.25Z", "1970-01-01T00:00:00Z"},
        {{0, 1}, 0, "1970-01-01T00:00:00.000Z", "1970-01-01T00:00:00.000000001Z", "1970-01-01T00:00:00Z"},
        {{-1, 999'999'999}, 0, "1969-12-31T23:59:59.999Z", "1969-12-31T23:59:59.999999999Z", "1969-12-31T23:59:59Z"},
        {{1'714'557'600, 0}, 120, "2024-05-01T12:00:00.000+02:00", "2024-05-01T12:00:00+02:00", "2024-05-01T12:00:00+02:00"},
        {{0, 0}, -330, "1969-12-31T18:30:00.000-05:30", "1969-12-31T18:30:00-05:30", "1969-12-31T18:30:00-05:30"},
        {UtcTime::min(), 0, "-9999-01-01T00:00:00.000Z", "-9999-01-01T00:00:00Z", "-9999-01-01T00:00:00Z"},
        {UtcTime::max(), 0, "9999-12-31T23:59:59.999Z", "9999-12-31T23:59:59.999999999Z", "9999-12-31T23:59:59Z"},
        {UtcTime::max(), 1, nullptr, nullptr, nullptr},         // the wall clock reads year 10000
        {UtcTime::min(), -1, nullptr, nullptr, nullptr},        // and year -10000
        {{UtcTime::max().seconds + 1, 0}, 0, nullptr, nullptr, nullptr},
        {{0, 0}, 24 * 60, nullptr, nullptr, nullptr},           // no such offset
        {{0, 1'000'000'000}, 0, nullptr, nullptr, nullptr},     // not an instant
    };
    // Turns a null expectation into nullopt, so that a refusal compares like any other result.
    const auto opt = [](const char* s) { return s ? std::optional<std::string>(s) : std::nullopt; };
    for (const auto& c : cases) {
        const OffsetDateTime t{c.t, c.offset_minutes};
        EXPECT_EQ(format(t, Fraction::Millis), opt(c.millis)) << c.millis;
        EXPECT_EQ(format(t, Fraction::Trimmed), opt(c.trimmed)) << c.trimmed;
        EXPECT_EQ(format(t, Fraction::None), opt(c.whole)) << c.whole;
    }
}

TEST(Rfc3339, FourDigitYearsRefuseYearsBeforeZero) {
    const auto year0 = UtcTime::from_civil({{0, 1, 1}, {}});
    ASSERT_TRUE(year0);
    EXPECT_EQ(format(*year0, Fraction::None, Years::FourDigit), "0000-01-01T00:00:00Z");
    // One second before year 0 falls in year -1, which has no four-digit form; the default of
    // format writes it with a sign instead.
    EXPECT_EQ(format(UtcTime{year0->seconds - 1, 0}, Fraction::None, Years::FourDigit), std::nullopt);
    EXPECT_EQ(format(UtcTime{year0->seconds - 1, 0}, Fraction::None), "-0001-12-31T23:59:59Z");
}

struct ParseCase {
    const char* text;
    std::optional<OffsetDateTime> expected;
};

TEST(Rfc3339, Reads) {
    // The expected seconds are UTC, so the offset is subtracted from the wall clock:
    // 00:00:00.5+01:00 is -3600 s plus 500'000'000 ns, and 10:00 at -05:30 lies 5 * 3600 + 1800 s
    // after 10:00Z. The offset is compared too, and -00:00 reads as plain 0.
    const ParseCase cases[] = {
        {"1970-01-01T00:00:00Z", OffsetDateTime{{0, 0}, 0}},
        {"1970-01-01T00:00:00.5+01:00", OffsetDateTime{{-3600, 500'000'000}, 60}},
        {"1970-01-01T00:00:00-00:00", OffsetDateTime{{0, 0}, 0}},
        {"2024-05-01T10:00:00.123456789-05:30", OffsetDateTime{{1'714'557'600 + 5 * 3600 + 1800, 123'456'789}, -330}},
        {"2024-02-29T00:00:00Z", OffsetDateTime{{1'709'164'800, 0}, 0}},
        {"2016-12-31T23:59:60Z", OffsetDateTime{{1'483'228'800, 0}, 0}},  // leap second: the next second
        // Digits past the ninth are dropped, which rounds down, before 1970 too.
        {"1970-01-01T00:00:00.9999999999Z", OffsetDateTime{{0, 999'999'999}, 0}},
        {"1969-12-31T23:59:59.99999999999999999999Z", OffsetDateTime{{-1, 999'999'999}, 0}},
        {"0000-01-01T00:00:00+00:01", OffsetDateTime{{-62'167'219'260, 0}, 1}},  // UTC falls in year -1
        {"1970-01-01t00:00:00Z", std::nullopt},
        {"1970-01-01T00:00:00z", std::nullopt},
        {"1970-01-01 00:00:00Z", std::nullopt},
        {"1970-01-01T00:00:00", std::nullopt},
        {"1970-01-01T00:00:00.Z", std::nullopt},
        {"1970-01-01T00:00Z", std::nullopt},
        {"1970-1-01T00:00:00Z", std::nullopt},
        {"2023-02-29T00:00:00Z", std::nullopt},
        {"2024-13-01T00:00:00Z", std::nullopt},
        {"2024-01-01T24:00:00Z", std::nullopt},
        {"2024-01-01T23:60:00Z", std::nullopt},
        {"2024-01-01T23:59:61Z", std::nullopt},
        {"2024-01-01T00:00:00+24:00", std::nullopt},
        {"2024-01-01T00:00:00+01:60", std::nullopt},
        {"2024-01-01T00:00:00+0100", std::nullopt},
        {"2024-01-01T00:00:00+01", std::nullopt},
        {"2024-01-01T00:00:00Z ", std::nullopt},
        {" 2024-01-01T00:00:00Z", std::nullopt},
        {"+2024-01-01T00:00:00Z", std::nullopt},
        {"-0001-01-01T00:00:00Z", std::nullopt},  // signed years only when asked for
        {"9999-12-31T23:59:59-00:01", std::nullopt},  // past the last instant
        {"9999-12-31T23:59:60Z", std::nullopt},
        {"9999-12-31T23:59:60+00:40", std::nullopt},  // in range as UTC, but its wall clock reads year 10000
        {"2024-01-01T00:00:00ZZ", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse(c.text), c.expected) << c.text;
}

TEST(Rfc3339, RelaxedLettersAlsoReadLowerCaseAndASpace) {
    const OffsetDateTime epoch{{0, 0}, 0};
    for (const char* text : {"1970-01-01t00:00:00Z", "1970-01-01T00:00:00z", "1970-01-01 00:00:00z"}) {
        EXPECT_EQ(parse(text, Years::FourDigit, Letters::Relaxed), epoch) << text;
        EXPECT_EQ(parse(text), std::nullopt) << text;
    }
    // Relaxed still wants exactly one separator, and a z only where a Z could stand: not a second
    // space, not a space in place of the zone, not a z after a numeric offset.
    for (const char* text : {"1970-01-01_00:00:00Z", "1970-01-01  00:00:00Z", "1970-01-01T00:00:00 ", "1970-01-01T00:00:00+00:00z"}) {
        EXPECT_EQ(parse(text, Years::FourDigit, Letters::Relaxed), std::nullopt) << text;
    }
}

// Rounding goes towards the past, not towards zero: 23:59:59.0005 on the last day of 1969 is
// -999.5 ms and gives -1000.
TEST(Rfc3339, MillisecondsRoundDown) {
    const struct {
        const char* text;
        std::optional<std::int64_t> ms;
    } cases[] = {
        {"1970-01-01T00:00:00.001Z", 1},
        {"1970-01-01T00:00:00.0019Z", 1},
        {"1969-12-31T23:59:59.9999Z", -1},          // -0.1 ms is in millisecond -1, not 0
        {"1969-12-31T23:59:59.0005Z", -1000},
        {"1970-01-01T01:00:00+01:00", 0},
        {"1970-01-01T00:00:00.000-00:01", 60'000},
        {"not a time", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_unix_ms(c.text), c.ms) << c.text;
}

TEST(Rfc3339, RoundTripsOverTheWholeRange) {
    const CivilDateTime civils[] = {
        {{-9999, 1, 1}, {0, 0, 0, 0}},     {{-9999, 1, 1}, {0, 0, 0, 1}},  {{-1, 12, 31}, {23, 59, 59, 999'999'999}},
        {{0, 2, 29}, {12, 0, 0, 500'000'000}}, {{1969, 12, 31}, {23, 59, 59, 999'000'000}},
        {{1970, 1, 1}, {0, 0, 0, 0}},      {{2000, 2, 29}, {1, 2, 3, 40}}, {{9999, 12, 31}, {23, 59, 59, 999'999'999}},
    };
    for (const auto& civil : civils) {
        const auto t = UtcTime::from_civil(civil);
        ASSERT_TRUE(t);
        // The offsets cover UTC, one that is not a whole hour, and one that moves the wall clock
        // back half a day.
        for (const std::int32_t offset : {0, 90, -720}) {
            const OffsetDateTime odt{*t, offset};
            const auto text = format(odt, Fraction::Trimmed);
            // For example -9999-01-01 at -720 minutes would read year -10000, and the last instant
            // at +90 would read year 10000.
            if (!text) continue;  // the wall clock left the years
            // The trimmed form keeps all nine digits, so the instant and the offset must both come
            // back unchanged.
            EXPECT_EQ(parse(*text, Years::Signed), odt) << *text;
            const auto ms = format(odt, Fraction::Millis);
            // Whether a time can be written depends on its wall clock and not on the fraction
            // form, so this must succeed where the trimmed form did.
            ASSERT_TRUE(ms);
            const auto back = parse(*ms, Years::Signed);
            ASSERT_TRUE(back) << *ms;
            // Digits below the millisecond are lost in this form, so only the milliseconds are
            // compared: 999'999'999 ns comes back as 999'000'000.
            EXPECT_EQ(back->utc.unix_ms(), t->unix_ms()) << *ms;
        }
    }
    // Year zero is written without a sign, so a signed zero is refused even where signed years are
    // read.
    EXPECT_EQ(parse("-0000-01-01T00:00:00Z", Years::Signed), std::nullopt);
}

}  // namespace
}  // namespace velmora::rfc3339
