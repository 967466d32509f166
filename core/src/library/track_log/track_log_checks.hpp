#pragma once
// The pure checks of the track log: what a reading is, the rules a new reading and an edit of
// one of its groups must pass, the canonical time and day texts, the refusal sentences and the
// content hash by which a repeated write is recognised. Nothing here touches a database or a
// clock; the caller hands in the current wall-clock time.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json_fwd.hpp>

namespace velmora::track_log {

// A reading breaks a rule: a fixed code and the sentence the user sees.
struct Refusal {
    std::string code;
    std::string sentence;
    static Refusal of(std::string_view code);
    bool operator==(const Refusal&) const = default;
};

// The reading or change uses a feature that this release does not take.
struct NeedsNewerRelease {
    bool operator==(const NeedsNewerRelease&) const = default;
};

using Rejection = std::variant<Refusal, NeedsNewerRelease>;

// The sentence of a refusal code; an unknown code gets the sentence of "group_invalid".
std::string sentence_of(std::string_view code);

inline constexpr std::int64_t kDayMs = 86'400'000;
inline constexpr std::int64_t kDayLimit = 2000;
inline constexpr std::size_t kEditSizeLimit = 102'400;

// RFC 3339 text with its offset, in ms since 1970, rounded toward minus infinity.
std::optional<std::int64_t> time_ms(std::string_view text);
std::optional<std::int64_t> json_time_ms(const nlohmann::json& value);  // none unless a text
// "YYYY-MM-DDTHH:MM:SS.mmmZ" in UTC; none outside the years -9999..9999.
std::optional<std::string> canonical_time_text(std::int64_t ms);

// Exactly 10 bytes, a real date, 2020-01-01 or later.
bool day_reads(std::string_view text);
std::optional<Refusal> check_day_count(std::int64_t count);

struct Person {
    std::string name;  // trimmed
    std::string role;  // "driver", "mechanic" or "other"
    bool operator==(const Person&) const = default;
};
std::expected<Person, Refusal> check_person(std::string_view name, std::string_view role);
std::expected<std::string, Refusal> check_name(std::string_view name);
std::optional<Refusal> check_role(std::string_view role);

// Lower-case hex SHA-256 of {"device_id": device, "edit": {"body": body, "id": id or null}} in
// canonical compact JSON (keys in byte order).
std::string body_hash(std::string_view device_id, const std::optional<std::string>& id, const nlohmann::json& body);

struct DaySpan {
    std::int64_t start_ms = 0;
    std::int64_t end_ms = 0;
};
// The day of the facts at their offset; none when the day does not read.
std::optional<DaySpan> day_span(const nlohmann::json& facts);

nlohmann::json without_person_keys(const nlohmann::json& object);
nlohmann::json without_results(const nlohmann::json& value);

// The checked new reading; every group in canonical form.
struct CheckedCreate {
    nlohmann::json facts;
    nlohmann::json values;
    nlohmann::json time;
    nlohmann::json confirm;
    nlohmann::json tag;
    // {"confirm", "facts", "pair": null, "place": null, "tag", "time", "values"}
    nlohmann::json to_value() const;
    std::string day() const;
};

std::expected<CheckedCreate, Rejection> check_create(const nlohmann::json& value, std::int64_t now_ms);

// The group checks shared by creation and edits.
std::expected<nlohmann::json, Refusal> check_facts(const nlohmann::json& facts, std::int64_t now_ms);
std::expected<nlohmann::json, Refusal> check_values(const nlohmann::json& values);
std::expected<nlohmann::json, Refusal> check_value(const nlohmann::json& value);
std::expected<nlohmann::json, Refusal> check_time(const nlohmann::json* group, const nlohmann::json& facts);
std::expected<nlohmann::json, Refusal> check_confirm(const nlohmann::json* group, const nlohmann::json& facts,
                                                     std::int64_t now_ms);
std::expected<nlohmann::json, Refusal> check_tag(const nlohmann::json* group);

// Edits of one group.
std::optional<Refusal> route_never_takes(std::string_view group);
bool stale_base(const nlohmann::json& current_stamp, const nlohmann::json& base_stamp);
std::optional<Refusal> check_edit_size(const nlohmann::json& value);
std::expected<nlohmann::json, Rejection> check_edit(std::string_view group, const nlohmann::json& value,
                                                    const nlohmann::json& facts, std::int64_t now_ms);

}  // namespace velmora::track_log
