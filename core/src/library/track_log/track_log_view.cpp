/*
 * Builds the display rows of the day list from stored readings, by two routes: one takes and gives
 * JSON, the other takes typed columns and gives positions. Both routes skip a reading with an
 * empty id, work out its days left against the caller's now_ms, choose the time to show, and put
 * it in a timed or an untimed list. The two lists are sorted apart and joined, timed ones first.
 * The days rule is one shared function, but the choice of time and the sort rules are written out
 * in both routes, so a change to one belongs in the other too.
 */
#include "library/track_log/track_log_view.hpp"

#include <algorithm>
#include <limits>
#include <vector>

#include <nlohmann/json.hpp>

#include "library/track_log/track_log_checks.hpp"

namespace velmora::track_log {
namespace {

using nlohmann::json;

// The pointer leads into the object, so it lasts only as long as that object stays alive and
// unchanged. A key that holds JSON null still gives a pointer; only a missing key or a non-object
// gives none.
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
    // Unsigned comes first because the JSON library counts unsigned numbers as integers too, and
    // reading 9223372036854775808 as signed would wrap to a negative time. Fractions and texts
    // give none.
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
std::int64_t days_left_from(std::int64_t from, std::int64_t now_ms) {
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    std::int64_t end = 0;
    // The added span is positive, so this sum can only overflow upwards.
    if (__builtin_add_overflow(from, kTrashDays * kDayMs, &end)) end = kMax;
    std::int64_t remaining = 0;
    // Taking away a negative now can only pass the top of the range, and a positive one only the
    // bottom, so the sign of now_ms picks the limit.
    if (__builtin_sub_overflow(end, now_ms, &remaining)) remaining = now_ms < 0 ? kMax : kMin;
    if (remaining <= 0) return 0;
    const std::int64_t days = remaining / kDayMs + (remaining % kDayMs != 0 ? 1 : 0);
    // A delete time ahead of now would give more than the full term: five days ahead makes 35,
    // shown as 30.
    return std::min(days, kTrashDays);
}

// JSON null means no readable delete time, while 0 means the term has run out.
json days_left(const json* delete_from, std::int64_t now_ms) {
    const auto from = int64_of(delete_from);
    if (!from) return nullptr;
    return days_left_from(*from, now_ms);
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
            // With a named null, both arms of the conditionals below are references, so neither
            // group is copied, and lookups in it find nothing.
            static const json kNull = nullptr;
            const json& facts = member(input, "facts") ? *member(input, "facts") : kNull;
            const json& time = member(input, "time") ? *member(input, "time") : kNull;
            json view = json::object();
            view["days_left"] = days_left(member(input, "delete_from_ms"), now_ms);
            view["id"] = *id;
            const auto entered = time_of(facts, "entered_at");
            const auto text = reading_time(facts, time);
            // The text is read back so that the sort key is the moment the row shows.
            const auto reading = text ? time_ms(std::string_view(*text)) : std::nullopt;
            // A person's time alone is not enough: without a readable entry time the row goes to
            // the untimed list and shows null.
            if (entered && reading) {
                view["reading_time"] = *text;
                timed.push_back(Timed{*reading, *entered, id->get<std::string>(), std::move(view)});
            } else {
                view["reading_time"] = nullptr;
                untimed.emplace_back(id->get<std::string>(), std::move(view));
            }
        }
    }
    // Ids are not checked for duplicates here; a stable sort leaves equal readings in input order.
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

std::vector<View> entries_view_of(std::span<const ViewInput> inputs, std::int64_t now_ms) {
    struct Ordered {
        std::int64_t reading_ms;
        std::int64_t entered_ms;
        std::string_view id;
        View view;
    };
    std::vector<Ordered> timed;
    std::vector<Ordered> untimed;
    timed.reserve(inputs.size());
    // A null pointer and an empty optional both count as no time.
    const auto ms_of = [](const std::optional<std::string>* text) {
        return text != nullptr && *text ? time_ms(std::string_view(**text)) : std::nullopt;
    };
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        const ViewInput& input = inputs[i];
        if (input.id.empty()) continue;
        View view;
        // The position counts skipped inputs too: for the ids "" and "b", the one view has input
        // 1.
        view.input = i;
        if (input.delete_from_ms) view.days_left = days_left_from(*input.delete_from_ms, now_ms);
        const auto entered = ms_of(input.entered_at);
        const auto person = ms_of(input.person_time);
        std::optional<std::string> text;
        if (person)
            text = canonical_time_text(*person);
        else if (entered)
            text = canonical_time_text(*entered);
        const auto reading = text ? time_ms(std::string_view(*text)) : std::nullopt;
        if (entered && reading) {
            view.reading_time = std::move(text);
            timed.push_back(Ordered{*reading, *entered, input.id, std::move(view)});
        } else {
            // The zeros are fillers; the untimed sort looks at the id alone.
            untimed.push_back(Ordered{0, 0, input.id, std::move(view)});
        }
    }
    // Ids are unique, so these orders are total and need no stable sort.
    std::sort(timed.begin(), timed.end(), [](const Ordered& a, const Ordered& b) {
        if (a.reading_ms != b.reading_ms) return a.reading_ms < b.reading_ms;
        if (a.entered_ms != b.entered_ms) return a.entered_ms < b.entered_ms;
        return a.id < b.id;
    });
    std::sort(untimed.begin(), untimed.end(), [](const Ordered& a, const Ordered& b) { return a.id < b.id; });
    std::vector<View> out;
    out.reserve(timed.size() + untimed.size());
    for (auto& t : timed) out.push_back(std::move(t.view));
    for (auto& u : untimed) out.push_back(std::move(u.view));
    return out;
}

}  // namespace velmora::track_log
