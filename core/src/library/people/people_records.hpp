#pragma once
// The people records as the library keeps them, each in one account scope: drivers, kart
// profiles and dated weight readings; their single reads and lists, the name shown for a
// session's driver, and the waiting session edits that name a driver or kart profile.
// Nothing here writes.
//
// A driver's height, weights, date of birth, photo link and biography are sensitive: they
// leave the library only through `shown_driver` and `shown_reading`, which blank what the
// driver's privacy rules do not let the front end see.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "session/driver_privacy.hpp"
#include "library/store/db.hpp"
#include "library/people/people.hpp"
#include "library/journal/scope.hpp"

namespace velmora::library::people {

using journal::Scope;

struct LocalDriver {
    std::string id;
    std::optional<std::string> cloud_id;
    std::string base_url;
    std::string account_user_id;
    std::string name;
    std::string first_name;
    std::optional<std::string> middle_names;
    std::optional<std::string> last_name;
    std::optional<std::string> short_name;
    std::string short_name_source;  // "manual" or "auto"
    bool archived = false;
    bool listed = false;
    std::string downloaded_at;
    std::vector<std::string> nationalities;  // empty when the stored text is no array of texts
    std::optional<std::string> license_type;
    std::optional<std::string> date_of_birth;  // "YYYY-MM-DD"
    std::optional<std::int64_t> height_cm;
    std::optional<std::string> photo_url;
    std::optional<std::string> bio;
    std::optional<std::string> created_at;
    std::optional<std::string> refused;
    std::optional<std::string> age_group;
    std::optional<std::string> guardian_confirmed_at;
    bool operator==(const LocalDriver&) const = default;

    // The cloud's shape of a driver (keys in byte order); the latest weight stays null here.
    nlohmann::json to_cloud_json() const;
    // The same, with a blank own short name taken from `codes` (keyed by the trimmed,
    // lower-cased name) when it holds one.
    nlohmann::json to_cloud_json_with_codes(const std::unordered_map<std::string, std::string>& codes) const;
};

struct LocalKartProfile {
    std::string id;
    std::optional<std::string> cloud_id;
    std::string base_url;
    std::string account_user_id;
    std::string name;
    std::optional<std::string> chassis;
    std::optional<std::string> engine;
    std::optional<std::string> kart_class;  // column `class`
    std::optional<std::string> engine_class;
    bool listed = false;
    std::string downloaded_at;
    std::optional<nlohmann::json> tires;  // none when NULL or not JSON
    std::optional<std::string> notes;
    std::optional<std::string> engine_make;
    std::optional<std::string> engine_model;
    std::optional<std::string> engine_serial;
    std::optional<std::string> chassis_make;
    std::optional<std::string> chassis_model;
    std::optional<std::int64_t> chassis_year;
    std::optional<std::string> chassis_serial;
    std::optional<std::string> created_at;
    std::optional<std::string> refused;
    bool operator==(const LocalKartProfile&) const = default;

    nlohmann::json to_cloud_json() const;
};

struct LocalReading {
    std::string id;
    std::optional<std::string> cloud_id;
    std::string base_url;
    std::string account_user_id;
    std::string driver_id;
    std::string recorded_on;  // "YYYY-MM-DD"
    std::optional<double> weight_kg;
    bool deleted = false;
    std::string created_at;
    std::optional<std::string> refused;
    bool operator==(const LocalReading&) const = default;

    nlohmann::json to_cloud_json() const;
};

// Single rows by local id in the scope, whatever their flags.
db::Result<std::optional<LocalDriver>> driver(db::Connection& conn, const Scope& scope, std::string_view id);
db::Result<std::optional<LocalKartProfile>> kart_profile(db::Connection& conn, const Scope& scope, std::string_view id);
db::Result<std::optional<LocalReading>> reading(db::Connection& conn, const Scope& scope, std::string_view id);
// Deleted and refused readings are found too.
db::Result<std::optional<LocalReading>> reading_on(db::Connection& conn, const Scope& scope,
                                                   std::string_view driver_id, std::string_view date);

struct LatestWeight {
    double weight_kg = 0.0;
    std::string recorded_on;
    bool operator==(const LatestWeight&) const = default;
};
// The newest reading that counts (not deleted, not refused, with a weight).
db::Result<std::optional<LatestWeight>> latest_weight(db::Connection& conn, const Scope& scope,
                                                      std::string_view driver_id);
// The same for every driver of the scope at once, by driver id (drivers without one left out).
db::Result<std::unordered_map<std::string, LatestWeight>> latest_weights(db::Connection& conn, const Scope& scope);

// Listed and not refused (kart profiles also not deleted), by name then id.
db::Result<std::vector<LocalDriver>> listed_drivers(db::Connection& conn, const Scope& scope);
db::Result<std::vector<LocalKartProfile>> listed_kart_profiles(db::Connection& conn, const Scope& scope);
// The readings that count, oldest first.
db::Result<std::vector<LocalReading>> driver_readings(db::Connection& conn, const Scope& scope,
                                                      std::string_view driver_id);

// The first text that is not blank, as given (untrimmed).
std::optional<std::string> shown_driver_name(const std::optional<std::string>& first,
                                             const std::optional<std::string>& second);

// The edit ids of the waiting session edits of group `record_type` ("driver",
// "kart_profile") whose value names the record `key` in the scope, in journal order.
db::Result<std::vector<std::string>> pending_edits_naming(db::Connection& conn, const Scope& scope,
                                                          std::string_view record_type, std::string_view key);

// ---- what leaves the library

// The facts the privacy rules need, from the stored driver.
driver_privacy::PrivacyFacts privacy_facts(const LocalDriver& driver, const CalendarDate& today, bool details_hidden);

// The driver with what may not be shown set to none: height and date of birth unless body
// values are shown, photo link and biography unless they are.
LocalDriver shown_driver(LocalDriver driver, const driver_privacy::Visibility& visibility);
// The reading without its weight unless body values are shown.
LocalReading shown_reading(LocalReading reading, const driver_privacy::Visibility& visibility);

}  // namespace velmora::library::people
