/*
 * Turns the Date header of a cloud answer into a measurement that pairs the server's time with
 * this computer's clocks, and keeps the latest one in a process-wide slot behind a lock.
 * note_answer reads the clocks, checks and parses the header, and replaces the slot only when each
 * step worked; last_measurement hands out a copy. The date parser splits on blanks and checks the
 * fields one by one.
 */
#include "clock/cloud_clock.hpp"

#include <array>
#include <charconv>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include "base/poisonable.hpp"
#include "base/utc_time.hpp"

namespace velmora::clock {
namespace {

// The static is built on first use, and that first use is thread-safe. An empty optional means no
// answer has been measured yet.
Poisonable<std::optional<Measurement>>& last() {
    static Poisonable<std::optional<Measurement>> value;
    return value;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::vector<std::string_view> pieces(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && is_blank(text[i])) ++i;
        const std::size_t start = i;
        while (i < text.size() && !is_blank(text[i])) ++i;
        if (i > start) out.push_back(text.substr(start, i - start));
    }
    return out;
}

// Decimal digits with an optional leading "+" (and "-" when signed), nothing else.
template <typename T>
std::optional<T> read_number(std::string_view text, bool allow_minus) {
    if (text.empty()) return std::nullopt;
    bool negative = false;
    if (text.front() == '+' || (allow_minus && text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    std::int64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
        // Stopping just past 2^32 keeps value * 10 inside 64 bits however long the run of digits
        // is. The exact range of T is checked below, after the sign is applied.
        if (value > 4'294'967'296) return std::nullopt;
    }
    if (negative) value = -value;
    if (value < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
        value > static_cast<std::int64_t>(std::numeric_limits<T>::max()))
        return std::nullopt;
    return static_cast<T>(value);
}

}  // namespace

Reading reading() { return clock_reading::system_source().reading(); }

library::journal::TimeEvidence evidence(const Reading& r) {
    return library::journal::TimeEvidence{r.wall_ms, r.monotonic_ms, r.boot_id, std::nullopt};
}

std::optional<std::int64_t> parse_http_date(std::string_view text) {
    const auto p = pieces(text);
    if (p.size() != 6) return std::nullopt;
    if (p[5] != "GMT" && p[5] != "UTC") return std::nullopt;
    static constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::uint32_t month = 0;
    for (std::size_t i = 0; i < kMonths.size(); ++i)
        if (p[2] == kMonths[i]) month = static_cast<std::uint32_t>(i + 1);
    if (month == 0) return std::nullopt;
    const auto year = read_number<std::int32_t>(p[3], true);
    if (!year || *year < kMinYear || *year > kMaxYear) return std::nullopt;
    // Reading into eight bits refuses a day such as 300 instead of letting it wrap round to 44.
    const auto day = read_number<std::uint8_t>(p[1], false);
    if (!day || !is_valid_date(*year, month, *day)) return std::nullopt;
    std::array<std::uint8_t, 3> hms{};
    std::string_view rest = p[4];
    // "08:49:37" gives 8, 49 and 37 in turn; "08:49" runs out of colons at i = 1 and is refused.
    for (std::size_t i = 0; i < 3; ++i) {
        const auto colon = rest.find(':');
        const auto part = read_number<std::uint8_t>(rest.substr(0, colon), false);
        if (!part) return std::nullopt;
        hms[i] = *part;
        if (colon == std::string_view::npos) {
            if (i < 2) return std::nullopt;
            rest = {};
        } else {
            rest = rest.substr(colon + 1);
        }
    }
    if (hms[0] > 23 || hms[1] > 59 || hms[2] > 59) return std::nullopt;
    const std::int64_t days = days_from_civil(CalendarDate{*year, month, *day});
    // For 08:49:37 the part within the day is 28'800 + 2'940 + 37 = 31'777 seconds. days is 64
    // bits wide, so the milliseconds do not overflow.
    return (days * 86'400 + hms[0] * 3'600 + hms[1] * 60 + hms[2]) * 1'000;
}

void note_answer(const http::Headers& headers) { note_answer(headers, clock_reading::system_source()); }

void note_answer(const http::Headers& headers, const clock_reading::Source& source) {
    // Read before any parsing, so that the local clocks stay close to the moment the answer came.
    const Reading now = source.reading();
    const auto date = headers.find("date");
    if (date == headers.end()) return;
    // As unsigned char, a byte of 128 or more counts as above 126 and is refused, not taken for a
    // negative number.
    for (const unsigned char c : date->second)
        if (c != '\t' && (c < 32 || c > 126)) return;
    const auto server_ms = parse_http_date(date->second);
    if (!server_ms) return;
    // The header counts whole seconds, so the server's moment lies somewhere in the second after
    // it; adding 500 ms takes the middle of that second.
    auto guard = last().lock();
    if (!guard) return;
    **guard = Measurement{*server_ms + 500, now.wall_ms, now.monotonic_ms, now.boot_id};
}

std::optional<Measurement> last_measurement() {
    auto guard = last().lock();
    if (!guard) return std::nullopt;
    return **guard;
}

void reset_for_tests() {
    if (auto guard = last().lock()) (**guard).reset();
}

}  // namespace velmora::clock
