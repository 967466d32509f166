/*
 * Turns local drivers, kart profiles and weight readings into JSON objects with a fixed set of
 * keys, with null for absent optional values. The methods of the records work from their own
 * fields and what is passed in; drivers_to_cloud_json reads the short-name codes and newest
 * weights from the database and lays them over those objects. A failed query ends the whole list
 * with an error rather than a partial answer.
 */
#include "library/people/people_json.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <utility>

#include "base/text.hpp"
#include "library/people/pilot_short_names.hpp"

namespace velmora::library::people {
namespace {

using nlohmann::json;

json text_or_null(const std::optional<std::string>& v) { return v ? json(*v) : json(nullptr); }
json int_or_null(const std::optional<std::int64_t>& v) { return v ? json(*v) : json(nullptr); }
// JSON has no number for NaN or infinity, so these become null just like a missing value.
json number_or_null(const std::optional<double>& v) {
    return v && std::isfinite(*v) ? json(*v) : json(nullptr);
}

// Text of spaces alone counts as blank, so such a short name is filled in like a missing one.
bool is_blank(const std::optional<std::string>& v) { return !v || text::trim(*v).empty(); }

}  // namespace

std::string_view auto_source() { return "auto"; }

json LocalDriver::to_cloud_json() const {
    json out = json::object();
    out["id"] = id;
    out["user_id"] = account_user_id;
    out["name"] = name;
    out["first_name"] = first_name;
    out["middle_names"] = text_or_null(middle_names);
    out["last_name"] = text_or_null(last_name);
    out["nationalities"] = json(nationalities);
    out["license_type"] = text_or_null(license_type);
    out["date_of_birth"] = text_or_null(date_of_birth);
    out["height_cm"] = int_or_null(height_cm);
    out["photo_url"] = text_or_null(photo_url);
    out["bio"] = text_or_null(bio);
    out["age_group"] = text_or_null(age_group);
    out["guardian_confirmed_at"] = text_or_null(guardian_confirmed_at);
    out["attributes"] = json::object();
    out["short_name"] = text_or_null(short_name);
    out["short_name_source"] = short_name_source;
    // The weight keys are set to null so that they are present in the object;
    // drivers_to_cloud_json overwrites them when the driver has a reading.
    out["latest_weight_kg"] = nullptr;
    out["latest_weight_on"] = nullptr;
    // A record without a creation time shows its download time instead.
    out["created_at"] = created_at ? *created_at : downloaded_at;
    out["updated_at"] = downloaded_at;
    return out;
}

json LocalDriver::to_cloud_json_with_codes(const std::unordered_map<std::string, std::string>& codes) const {
    json out = to_cloud_json();
    if (is_blank(short_name)) {
        // The codes are looked up by trimmed lower-case name, so " Driver One " is sought as
        // "driver one". Without a match the value from to_cloud_json stays, and short_name_source
        // is not changed in either case.
        const auto it = codes.find(text::to_lower(text::trim(name)));
        if (it != codes.end()) out["short_name"] = it->second;
    }
    return out;
}

json LocalKartProfile::to_cloud_json() const {
    json out = json::object();
    out["id"] = id;
    out["user_id"] = account_user_id;
    out["name"] = name;
    out["chassis"] = text_or_null(chassis);
    out["engine"] = text_or_null(engine);
    out["class"] = text_or_null(kart_class);
    out["engine_class"] = text_or_null(engine_class);
    out["tires"] = tires ? *tires : json(nullptr);
    out["notes"] = text_or_null(notes);
    out["engine_make"] = text_or_null(engine_make);
    out["engine_model"] = text_or_null(engine_model);
    out["engine_serial"] = text_or_null(engine_serial);
    // The hour keys are null for each profile, whatever its other fields hold.
    out["engine_hours_total"] = nullptr;
    out["engine_hours_since_rebuild"] = nullptr;
    out["chassis_make"] = text_or_null(chassis_make);
    out["chassis_model"] = text_or_null(chassis_model);
    out["chassis_year"] = int_or_null(chassis_year);
    out["chassis_serial"] = text_or_null(chassis_serial);
    out["chassis_hours"] = nullptr;
    out["created_at"] = created_at ? *created_at : downloaded_at;
    out["updated_at"] = downloaded_at;
    return out;
}

json LocalReading::to_cloud_json() const {
    json out = json::object();
    out["id"] = id;
    out["driver_id"] = driver_id;
    out["recorded_on"] = recorded_on;
    out["weight_kg"] = number_or_null(weight_kg);
    out["created_at"] = created_at;
    return out;
}

db::Result<std::vector<json>> drivers_to_cloud_json(db::Connection& conn, const std::vector<LocalDriver>& drivers) {
    // One blank short name is enough to load the codes for the whole list. An empty list counts as
    // all named and loads none.
    const bool all_named = std::ranges::all_of(drivers, [](const LocalDriver& d) { return !is_blank(d.short_name); });
    const auto codes = all_named ? db::Result<comparison::ShortNameMap>(comparison::ShortNameMap{})
                                 : comparison::pilot_short_names(conn);
    if (!codes) return std::unexpected(codes.error());
    // A list reads the newest weights of a scope in one query rather than one per driver.
    std::vector<std::pair<Scope, std::unordered_map<std::string, LatestWeight>>> weights;
    // Finds a driver's newest weight. A single driver is asked for directly; in a longer list the
    // first driver of a scope loads that scope's weights and the later ones reuse them, so 40
    // drivers of one account need one load.
    const auto newest = [&](const LocalDriver& d) -> db::Result<std::optional<LatestWeight>> {
        Scope scope{d.base_url, d.account_user_id};
        if (drivers.size() == 1) return latest_weight(conn, scope, d.id);
        auto at = std::ranges::find_if(weights, [&](const auto& w) { return w.first == scope; });
        if (at == weights.end()) {
            auto all = latest_weights(conn, scope);
            if (!all) return std::unexpected(all.error());
            weights.emplace_back(std::move(scope), std::move(*all));
            // Adding an element can move the vector's storage and invalidate iterators, so the
            // position is taken anew. The scope may be moved from above because its last use, the
            // query, is over.
            at = std::prev(weights.end());
        }
        const auto it = at->second.find(d.id);
        // A driver without a reading is not in the map and yields none, which leaves both weight
        // keys null.
        return it == at->second.end() ? std::nullopt : std::optional<LatestWeight>(it->second);
    };
    std::vector<json> out;
    out.reserve(drivers.size());
    for (const auto& d : drivers) {
        json object = d.to_cloud_json_with_codes(*codes);
        auto latest = newest(d);
        if (!latest) return std::unexpected(latest.error());
        if (*latest) {
            object["latest_weight_kg"] = number_or_null((*latest)->weight_kg);
            object["latest_weight_on"] = (*latest)->recorded_on;
        }
        out.push_back(std::move(object));
    }
    return out;
}

}  // namespace velmora::library::people
