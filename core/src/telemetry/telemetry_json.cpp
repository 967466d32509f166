/*
 * Appends JSON pieces to the caller's string, leaving escaping and number text to json_text and
 * dates to rfc3339. Nothing is kept between calls, and the commas and brackets around the pieces
 * are the caller's to place. Two helpers serve the same answers: a signed time difference and a
 * size estimate for the output buffer.
 */
#include "telemetry/telemetry_json.hpp"

#include "base/json_text.hpp"
#include "base/rfc3339.hpp"

namespace velmora::telemetry_json {

void append_key(std::string& out, std::string_view key) {
    json_text::append_string(out, key);
    out.push_back(':');
}

void append_number(std::string& out, double value) { json_text::append_double(out, value); }

void append_number(std::string& out, const std::optional<double>& value) {
    if (value) {
        json_text::append_double(out, *value);
    } else {
        out += "null";
    }
}

void append_text(std::string& out, std::string_view text) { json_text::append_string(out, text); }

void append_text_or_null(std::string& out, const std::optional<std::string>& text) {
    if (text) {
        json_text::append_string(out, *text);
    } else {
        out += "null";
    }
}

void append_uuid(std::string& out, const UuidBytes& id) {
    static constexpr char kHex[] = "0123456789abcdef";
    out.push_back('"');
    for (std::size_t i = 0; i < id.size(); ++i) {
        // Hyphens before bytes 4, 6, 8 and 10 give the digit groups 8-4-4-4-12.
        if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
        out.push_back(kHex[id[i] >> 4]);
        out.push_back(kHex[id[i] & 0x0F]);
    }
    out.push_back('"');
}

bool append_time(std::string& out, UtcTime instant) {
    const auto text = rfc3339::format(instant, rfc3339::Fraction::Trimmed, rfc3339::Years::FourDigit);
    if (!text) return false;
    out.push_back('"');
    out += *text;
    out.push_back('"');
    return true;
}

double seconds_between(UtcTime later, UtcTime earlier) {
    std::int64_t seconds = later.seconds - earlier.seconds;
    std::int64_t nanos = static_cast<std::int64_t>(later.nanoseconds) - static_cast<std::int64_t>(earlier.nanoseconds);
    // Moves one second across so that both parts share a sign: 5.1 s minus 3.9 s starts as 2 s and
    // -800000000 ns and becomes 1 s and 200000000 ns.
    if (seconds > 0 && nanos < 0) {
        seconds -= 1;
        nanos += 1'000'000'000;
    } else if (seconds < 0 && nanos > 0) {
        seconds += 1;
        nanos -= 1'000'000'000;
    }
    return static_cast<double>(seconds) + static_cast<double>(nanos) / 1e9;
}

void reserve_for(std::string& out, std::size_t items, std::size_t measured, std::size_t measured_bytes) {
    if (measured == 0 || items <= measured) return;
    const double per_item = static_cast<double>(measured_bytes) / static_cast<double>(measured);
    // A little headroom: later items may carry more channels or longer numbers.
    const double estimate = static_cast<double>(out.size()) + per_item * static_cast<double>(items - measured) * 1.05;
    // If 64 of 10000 items took 12800 bytes, the other 9936 are put at 210 bytes each, about 2.09
    // MB more. The ceiling drops absurd estimates before the cast.
    if (estimate > static_cast<double>(out.capacity()) && estimate < 1e12) out.reserve(static_cast<std::size_t>(estimate));
}

}  // namespace velmora::telemetry_json
