/*
 * Derives the repeatable operation id and the send time of a held choice. The three op_id_of_parts
 * overloads share one template, and later_than_last reads both its times through ms_of, so it
 * compares milliseconds and not texts.
 */
#include "library/store/held_choice.hpp"

#include "base/time_text.hpp"
#include "library/store/value_readers.hpp"
#include "base/uuid.hpp"

namespace velmora::library::held_choice {
namespace {

constexpr std::int64_t kHourMs = 3'600'000;
// 9999-12-31T23:59:59.999Z, the last time the library's time texts can show.
constexpr std::int64_t kLastWritableMs = 253'402'300'799'999;

template <class Parts>
std::string op_id(const Parts& parts) {
    std::string joined;
    bool first = true;
    for (const auto& part : parts) {
        // A flag rather than joined.empty(), because the first part may be empty: "" and "a" must
        // join to "\na", not "a".
        if (!first) joined.push_back('\n');
        first = false;
        joined.append(part);
    }
    return uuid::v8_from_sha256(joined).to_string();
}

}  // namespace

std::string op_id_of_parts(std::span<const std::string_view> parts) { return op_id(parts); }
std::string op_id_of_parts(std::span<const std::string> parts) { return op_id(parts); }
std::string op_id_of_parts(std::initializer_list<std::string_view> parts) { return op_id(parts); }

std::optional<std::int64_t> ms_of(std::string_view text) {
    auto time = read_rfc3339(text);
    if (!time) return std::nullopt;
    return time->unix_ms();
}

// If last is 5 ms ahead of now, the answer is now plus 6 ms; if it is two hours ahead, or
// unreadable, the answer is now. At the last writable millisecond the time stays put, as one more
// could not be shown.
std::string later_than_last(std::optional<std::string_view> last, std::string_view now) {
    auto now_ms = ms_of(now);
    if (!now_ms) return std::string(now);
    std::int64_t chosen = *now_ms;
    if (last) {
        // Both lie within years -9999..9999, so the difference cannot overflow.
        if (auto last_ms = ms_of(*last); last_ms && *last_ms - *now_ms >= 0 && *last_ms - *now_ms <= kHourMs)
            chosen = *last_ms < kLastWritableMs ? *last_ms + 1 : *last_ms;
    }
    return time_text::ms_to_rfc3339(chosen);
}

}  // namespace velmora::library::held_choice
