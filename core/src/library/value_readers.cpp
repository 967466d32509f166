/*
 * Turns stored text into typed values: times, ids, JSON and the string members of a JSON object.
 * Each reader answers with no value when its input does not read, so a caller tests the result
 * instead of catching an exception. Times run through a cursor that moves along the text field by
 * field, and JSON through a parse whose callback watches the nesting.
 */
#include "library/value_readers.hpp"

#include <chrono>
#include <cstdint>

namespace velmora::library {
namespace {

// Walks a text from left to right. pos_ never passes the end, which keeps the subtraction in
// digits from wrapping. take and digits leave it where it was when they fail, so one character can
// be tried after another.
class Cursor {
public:
    explicit Cursor(std::string_view text) : text_(text) {}
    bool at_end() const { return pos_ == text_.size(); }
    std::optional<char> peek() const { return at_end() ? std::nullopt : std::optional(text_[pos_]); }
    bool take(char c) {
        if (peek() != c) return false;
        ++pos_;
        return true;
    }
    // Exactly `count` decimal digits.
    std::optional<int> digits(int count) {
        if (text_.size() - pos_ < static_cast<std::size_t>(count)) return std::nullopt;
        int value = 0;
        for (int i = 0; i < count; ++i) {
            char c = text_[pos_ + static_cast<std::size_t>(i)];
            if (c < '0' || c > '9') return std::nullopt;
            value = value * 10 + (c - '0');
        }
        pos_ += static_cast<std::size_t>(count);
        return value;
    }
    // One or more digits, the first nine as nanoseconds; the rest are cut off.
    std::optional<std::uint32_t> fraction_ns() {
        std::uint32_t ns = 0;
        int seen = 0;
        while (!at_end() && text_[pos_] >= '0' && text_[pos_] <= '9') {
            if (seen < 9) ns = ns * 10 + static_cast<std::uint32_t>(text_[pos_] - '0');
            ++seen;
            ++pos_;
        }
        if (seen == 0) return std::nullopt;
        // Scales a short fraction up to nine places: ".5" gives 5 after one digit, and eight more
        // factors of ten make it 500000000.
        for (int i = seen; i < 9; ++i) ns *= 10;
        return ns;
    }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

// A zone is required: a time without Z or an offset is refused, and so is text left over after the
// zone. Date and clock ranges are checked only once the whole text has been read.
std::optional<UtcTime> parse_rfc3339(std::string_view text) {
    using namespace std::chrono;
    Cursor in(text);
    auto year = in.digits(4);
    if (!year || !in.take('-')) return std::nullopt;
    auto month = in.digits(2);
    if (!month || !in.take('-')) return std::nullopt;
    auto day = in.digits(2);
    if (!day) return std::nullopt;
    if (!in.take('T') && !in.take('t') && !in.take(' ')) return std::nullopt;
    auto hour = in.digits(2);
    if (!hour || !in.take(':')) return std::nullopt;
    auto minute = in.digits(2);
    if (!minute || !in.take(':')) return std::nullopt;
    auto second = in.digits(2);
    if (!second) return std::nullopt;
    std::uint32_t ns = 0;
    if (in.take('.')) {
        auto f = in.fraction_ns();
        if (!f) return std::nullopt;
        ns = *f;
    }
    int offset_s = 0;
    if (!in.take('Z') && !in.take('z')) {
        int sign = in.take('+') ? 1 : in.take('-') ? -1 : 0;
        if (sign == 0) return std::nullopt;
        auto oh = in.digits(2);
        if (!oh || !in.take(':')) return std::nullopt;
        auto om = in.digits(2);
        if (!om || *oh > 23 || *om > 59) return std::nullopt;
        offset_s = sign * (*oh * 3600 + *om * 60);
    }
    if (!in.at_end()) return std::nullopt;

    year_month_day date{std::chrono::year{*year}, std::chrono::month{static_cast<unsigned>(*month)},
                        std::chrono::day{static_cast<unsigned>(*day)}};
    // A leap second (:60) reads as the first second of the next minute.
    if (!date.ok() || *hour > 23 || *minute > 59 || *second > 60) return std::nullopt;
    std::int64_t days = sys_days{date}.time_since_epoch().count();
    // Subtracting the offset gives UTC: 00:30:00 at +02:00 has an offset_s of 7200, and 1800 -
    // 7200 = -5400 puts the time at 22:30 of the day before.
    std::int64_t seconds = days * 86400 + *hour * 3600 + *minute * 60 + *second - offset_s;
    return UtcTime{seconds, ns};
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Counts nesting while a JSON text is parsed, so that a value nested deeper than any
// stored value is refused instead of read.
class DepthLimit {
public:
    static constexpr int kMaxDepth = 128;
    // The parser counts the outermost container as depth 0, so 128 nested levels pass and the
    // 129th sets the flag. The answer is true either way; refusing the text is left to read_json.
    bool operator()(int depth, nlohmann::json::parse_event_t event, nlohmann::json&) {
        if ((event == nlohmann::json::parse_event_t::object_start ||
             event == nlohmann::json::parse_event_t::array_start) &&
            depth >= kMaxDepth)
            *exceeded_ = true;
        return true;
    }
    explicit DepthLimit(bool* exceeded) : exceeded_(exceeded) {}

private:
    // Points at the caller's flag because the parser works on a copy of this object, and a flag
    // kept in here would be lost with the copy.
    bool* exceeded_;
};

}  // namespace

std::optional<UtcTime> read_rfc3339(std::optional<std::string_view> text) {
    if (!text) return std::nullopt;
    return parse_rfc3339(*text);
}

// Gives lower case with dashes whichever accepted form came in, so ids written differently compare
// equal as text.
std::optional<std::string> read_uuid(std::string_view text) {
    std::string_view hex = text;
    if (hex.size() == 45 && hex.starts_with("urn:uuid:")) hex.remove_prefix(9);
    else if (hex.size() == 38 && hex.front() == '{' && hex.back() == '}') hex = hex.substr(1, 36);
    std::string digits;
    if (hex.size() == 36) {
        for (std::size_t i = 0; i < hex.size(); ++i) {
            bool dash_place = i == 8 || i == 13 || i == 18 || i == 23;
            if (dash_place != (hex[i] == '-')) return std::nullopt;
            if (!dash_place) digits.push_back(hex[i]);
        }
    } else if (hex.size() == 32 && hex.size() == text.size()) {
        digits = std::string(hex);
    } else {
        return std::nullopt;
    }
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < digits.size(); ++i) {
        int v = hex_value(digits[i]);
        if (v < 0) return std::nullopt;
        // Counted in digits, not characters: the dash places 8, 13, 18 and 23 less the dashes
        // before them are 8, 12, 16 and 20.
        if (i == 8 || i == 12 || i == 16 || i == 20) out.push_back('-');
        out.push_back("0123456789abcdef"[v]);
    }
    return out;
}

std::optional<nlohmann::json> read_json(std::string_view text) {
    bool too_deep = false;
    nlohmann::json value = nlohmann::json::parse(text, DepthLimit(&too_deep), /*allow_exceptions=*/false);
    if (value.is_discarded() || too_deep) return std::nullopt;
    return value;
}

// A member that is not a string counts as absent, while an empty string comes back as an empty
// string.
std::optional<std::string> metadata_text(const std::optional<nlohmann::json>& metadata, std::string_view key) {
    if (!metadata || !metadata->is_object()) return std::nullopt;
    auto it = metadata->find(key);
    if (it == metadata->end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

}  // namespace velmora::library
