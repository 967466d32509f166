#pragma once
// What the day list of the track log derives from its readings: the time a reading is shown
// at, the days a deleted reading has left in the log's trash, and the display order.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace velmora::track_log {

inline constexpr std::int64_t kTrashDays = 30;

// The person's time when it reads, else the entry time; canonical text or none.
std::optional<std::string> reading_time(const nlohmann::json& facts, const nlohmann::json& time);

// Each input {"delete_from_ms", "facts", "id", "time"} with a non-empty text id becomes
// {"days_left", "id", "reading_time"}: readings with a time first, by reading time, entry
// time and id; then the others by id.
nlohmann::json entries_view(const nlohmann::json& inputs, std::int64_t now_ms);

// The same for inputs read straight from the stored columns: the facts' entry time, and the
// time group's person time when that group is set. Answers the views in display order, each
// naming its input by position.
struct ViewInput {
    std::string_view id;
    std::optional<std::int64_t> delete_from_ms;
    const std::optional<std::string>* entered_at = nullptr;
    const std::optional<std::string>* person_time = nullptr;
};
struct View {
    std::size_t input = 0;
    std::optional<std::int64_t> days_left;
    std::optional<std::string> reading_time;
};
std::vector<View> entries_view_of(std::span<const ViewInput> inputs, std::int64_t now_ms);

}  // namespace velmora::track_log
