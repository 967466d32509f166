/*
 * Converts between instants with a UTC offset and RFC 3339 text. Writing shifts the instant to
 * wall time and appends zero-padded fields; reading walks the text once from left to right, builds
 * the wall time and takes the offset off last. Both directions report failure as an empty optional
 * and keep no state between calls. The UtcTime overload of format and parse_unix_ms are thin
 * layers over these two paths.
 */
#include "base/rfc3339.hpp"

#include "base/text.hpp"

namespace velmora::rfc3339 {

namespace {

// 1439 minutes. The hour and minute checks in parse give the same bound, so an offset that was
// read can be written again.
constexpr std::int32_t kMaxOffsetMinutes = 23 * 60 + 59;

// Fills the buffer from the last digit back, so short values get leading zeros: 7 at width 2 gives
// "07". Digits beyond `width` are dropped, and `width` must not exceed the buffer's 10.
void put_digits(std::string& out, std::uint32_t value, int width) {
    char buf[10];
    for (int i = width - 1; i >= 0; --i) {
        buf[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    out.append(buf, static_cast<std::size_t>(width));
}

// Reads exactly `width` ASCII digits at `pos`.
std::optional<std::uint32_t> digits(std::string_view s, std::size_t pos, std::size_t width) {
    if (pos + width > s.size()) return std::nullopt;
    std::uint32_t v = 0;
    for (std::size_t i = pos; i < pos + width; ++i) {
        if (!text::is_ascii_digit(s[i])) return std::nullopt;
        v = v * 10 + static_cast<std::uint32_t>(s[i] - '0');
    }
    return v;
}

// False past the end, which lets parse probe any position without checking the length first.
bool at(std::string_view s, std::size_t pos, char c) { return pos < s.size() && s[pos] == c; }

bool at_separator(std::string_view s, std::size_t pos, Letters letters) {
    return at(s, pos, 'T') || (letters == Letters::Relaxed && (at(s, pos, 't') || at(s, pos, ' ')));
}

bool at_zulu(std::string_view s, std::size_t pos, Letters letters) {
    return at(s, pos, 'Z') || (letters == Letters::Relaxed && at(s, pos, 'z'));
}

}  // namespace

std::optional<std::string> format(const OffsetDateTime& t, Fraction fraction, Years years) {
    // Checked before the offset is used; the bound also keeps the negation further down from
    // overflowing.
    if (t.offset_minutes < -kMaxOffsetMinutes || t.offset_minutes > kMaxOffsetMinutes || !t.utc.in_range())
        return std::nullopt;
    const auto civil = to_civil(t.utc, t.offset_minutes);
    if (!civil) return std::nullopt;
    const std::int32_t year = civil->date.year;
    // The year tested is the wall clock's: an instant at the very start of year 0 with offset
    // -01:00 falls in year -1 and is refused.
    if (years == Years::FourDigit && year < 0) return std::nullopt;

    std::string out;
    out.reserve(40);
    if (year < 0) out.push_back('-');
    put_digits(out, static_cast<std::uint32_t>(year < 0 ? -year : year), 4);
    out.push_back('-');
    put_digits(out, civil->date.month, 2);
    out.push_back('-');
    put_digits(out, civil->date.day, 2);
    out.push_back('T');
    put_digits(out, civil->time.hour, 2);
    out.push_back(':');
    put_digits(out, civil->time.minute, 2);
    out.push_back(':');
    put_digits(out, civil->time.second, 2);

    const std::uint32_t ns = civil->time.nanosecond;
    if (fraction == Fraction::Millis) {
        out.push_back('.');
        put_digits(out, ns / 1'000'000, 3);
    } else if (fraction == Fraction::Trimmed && ns != 0) {
        // Each zero removed also takes one from the width, which keeps the leading zeros:
        // 5'000'000 ns becomes 5 at width 3, ".005". The loop ends only because `ns` is not zero.
        std::uint32_t value = ns;
        int width = 9;
        while (value % 10 == 0) {
            value /= 10;
            --width;
        }
        out.push_back('.');
        put_digits(out, value, width);
    }

    if (t.offset_minutes == 0) {
        out.push_back('Z');
    } else {
        // The sign is written apart, so -90 splits into 1 and 30 and gives "-01:30".
        const std::int32_t m = t.offset_minutes < 0 ? -t.offset_minutes : t.offset_minutes;
        out.push_back(t.offset_minutes < 0 ? '-' : '+');
        put_digits(out, static_cast<std::uint32_t>(m / 60), 2);
        out.push_back(':');
        put_digits(out, static_cast<std::uint32_t>(m % 60), 2);
    }
    return out;
}

std::optional<std::string> format(UtcTime t, Fraction fraction, Years years) {
    return format(OffsetDateTime{t, 0}, fraction, years);
}

std::optional<OffsetDateTime> parse(std::string_view s, Years years, Letters letters) {
    std::size_t p = 0;
    bool negative_year = false;
    if (years == Years::Signed && at(s, 0, '-')) {
        negative_year = true;
        p = 1;
    }
    const auto year = digits(s, p, 4);
    // "-0000" is refused, so year 0 has one spelling.
    if (!year || (negative_year && *year == 0)) return std::nullopt;
    p += 4;
    if (!at(s, p, '-')) return std::nullopt;
    const auto month = digits(s, p + 1, 2);
    if (!month || !at(s, p + 3, '-')) return std::nullopt;
    const auto day = digits(s, p + 4, 2);
    if (!day || !at_separator(s, p + 6, letters)) return std::nullopt;
    p += 7;
    const auto hour = digits(s, p, 2);
    if (!hour || !at(s, p + 2, ':')) return std::nullopt;
    const auto minute = digits(s, p + 3, 2);
    if (!minute || !at(s, p + 5, ':')) return std::nullopt;
    const auto second = digits(s, p + 6, 2);
    if (!second) return std::nullopt;
    p += 8;

    std::uint32_t nanos = 0;
    if (at(s, p, '.')) {
        ++p;
        const std::size_t first = p;
        // The weight of the first digit, a tenth of a second in nanoseconds: ".25" adds
        // 200'000'000 and 50'000'000.
        std::uint32_t scale = 100'000'000;
        while (p < s.size() && text::is_ascii_digit(s[p])) {
            nanos += static_cast<std::uint32_t>(s[p] - '0') * scale;  // digits past the ninth add 0
            scale /= 10;
            ++p;
        }
        // A point needs at least one digit after it.
        if (p == first) return std::nullopt;
    }

    std::int32_t offset = 0;
    if (at_zulu(s, p, letters)) {
        ++p;
    } else if (at(s, p, '+') || at(s, p, '-')) {
        const bool minus = s[p] == '-';
        const auto oh = digits(s, p + 1, 2);
        if (!oh || !at(s, p + 3, ':')) return std::nullopt;
        const auto om = digits(s, p + 4, 2);
        if (!om || *oh > 23 || *om > 59) return std::nullopt;
        offset = static_cast<std::int32_t>(*oh * 60 + *om) * (minus ? -1 : 1);
        p += 6;
    } else {
        return std::nullopt;
    }
    if (p != s.size()) return std::nullopt;

    // A leap second is folded into the next second: the instant stays ordered and its
    // milliseconds are those the following second starts with.
    const bool leap = *second == 60;
    // from_civil gets second 59 for a leap second, and the step below adds the missing one:
    // 23:59:60.5 becomes 00:00:00.5 of the next day.
    const CivilDateTime civil{
        CalendarDate{static_cast<std::int32_t>(*year) * (negative_year ? -1 : 1), *month, *day},
        TimeOfDay{*hour, *minute, leap ? 59 : *second, nanos}};
    auto wall = UtcTime::from_civil(civil);
    if (wall && leap) wall = add_seconds(*wall, 1);  // the wall clock, too, must stay inside the years
    if (!wall) return std::nullopt;
    // Wall time is ahead of UTC by the offset, so it is subtracted: 10:00 at +02:00 gives 08:00
    // UTC.
    const auto utc = add_seconds(*wall, static_cast<std::int64_t>(-offset) * 60);
    if (!utc) return std::nullopt;
    return OffsetDateTime{*utc, offset};
}

std::optional<std::int64_t> parse_unix_ms(std::string_view text) {
    // Uses parse's defaults, so signed years and lowercase letters give none.
    const auto t = parse(text);
    if (!t) return std::nullopt;
    return t->utc.unix_ms();
}

}  // namespace velmora::rfc3339
