#include "library/track_log/track_log_view.hpp"

#include <algorithm>
#include <limits>
#include <vector>

#include <nlohmann/json.hpp>

#include "library/track_log/track_log_checks.hpp"

namespace velmora::track_log {
namespace {

using nlohmann::json;

const json* member(const json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

std::optional<std::int64_t> time_of(const json& object, const char* key) {
    const json* v = member(object, key);
    return v ? json_time_ms(*v) : std::nullopt;
}

std::optional<std::int64_t> int64_of(const json* v) {
    if (v == nullptr) return std::nullopt;
    if (v->is_number_unsigned()) {
        const auto u = v->get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    if (v->is_number_integer()) return v->get<std::int64_t>();
    return std::nullopt;
}

// Whole days left, rounded up and capped at the trash's 30; the sums saturate, since a
// stored time may lie anywhere in the 64-bit range.
json days_left(const json* delete_from, std::int64_t now_ms) {
    const auto from = int64_of(delete_from);
    if (!from) return nullptr;
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    std::int64_t end = 0;
    if (__builtin_add_overflow(*from, kTrashDays * kDayMs, &end)) end = kMax;
    std::int64_t remaining = 0;
    if (__builtin_sub_overflow(end, now_ms, &remaining)) remaining = now_ms < 0 ? kMax : kMin;
    if (remaining <= 0) return 0;
    const std::int64_t days = remaining / kDayMs + (remaining % kDayMs != 0 ? 1 : 0);
    return std::min(days, kTrashDays);
}

struct Timed {
    std::int64_t reading_ms;
    std::int64_t entered_ms;
    std::string id;
    json view;
};

}  // namespace

std::optional<std::string> reading_time(const json& facts, const json& time) {
    if (const auto person = time_of(time, "person_time")) return canonical_time_text(*person);
    if (const auto entered = time_of(facts, "entered_at")) return canonical_time_text(*entered);
    return std::nullopt;
}

json entries_view(const json& inputs, std::int64_t now_ms) {
    std::vector<Timed> timed;
    std::vector<std::pair<std::string, json>> untimed;
    if (inputs.is_array()) {
        for (const auto& input : inputs) {
            const json* id = member(input, "id");
            if (id == nullptr || !id->is_string() || id->get_ref<const std::string&>().empty()) continue;
            static const json kNull = nullptr;
            const json& facts = member(input, "facts") ? *member(input, "facts") : kNull;
            const json& time = member(input, "time") ? *member(input, "time") : kNull;
            json view = json::object();
            view["days_left"] = days_left(member(input, "delete_from_ms"), now_ms);
            view["id"] = *id;
            const auto entered = time_of(facts, "entered_at");
            const auto text = reading_time(facts, time);
            const auto reading = text ? time_ms(std::string_view(*text)) : std::nullopt;
            if (entered && reading) {
                view["reading_time"] = *text;
                timed.push_back(Timed{*reading, *entered, id->get<std::string>(), std::move(view)});
            } else {
                view["reading_time"] = nullptr;
                untimed.emplace_back(id->get<std::string>(), std::move(view));
            }
        }
    }
    std::stable_sort(timed.begin(), timed.end(), [](const Timed& a, const Timed& b) {
        if (a.reading_ms != b.reading_ms) return a.reading_ms < b.reading_ms;
        if (a.entered_ms != b.entered_ms) return a.entered_ms < b.entered_ms;
        return a.id < b.id;
    });
    std::stable_sort(untimed.begin(), untimed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    json out = json::array();
    for (auto& t : timed) out.push_back(std::move(t.view));
    for (auto& [_, view] : untimed) out.push_back(std::move(view));
    return out;
}

}  // namespace velmora::track_log
