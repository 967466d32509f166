#pragma once
// The cloud's measured weather of sessions: one row per cloud session and account scope,
// filled page by page from the cloud's weather feed or from one answer about one session,
// and read back for a local session. Values are kept exactly as the cloud sends them.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/record_codec.hpp"
#include "library/journal/scope.hpp"
#include "library/store/db.hpp"

namespace velmora::library::session_weather {

using journal::Scope;

struct CloudWeather {
    std::string id;
    std::string session_id;  // the cloud's id of the session
    std::optional<double> ambient_temp;
    std::optional<double> humidity;
    std::optional<double> barometric_pressure;
    std::optional<double> wind_speed;
    std::optional<double> wind_direction;
    std::optional<double> cloud_cover;
    std::optional<double> precipitation;
    std::optional<std::string> weather_description;
    std::optional<double> track_temp_estimate;
    std::optional<double> track_temp_measured;
    std::optional<std::string> track_condition;
    std::optional<std::string> rubber_level;
    std::string source;
    std::optional<std::string> fetched_at;
    std::string created_at;
    bool operator==(const CloudWeather&) const = default;
};

constexpr auto describe_record(record_codec::Tag<CloudWeather>) {
    using namespace record_codec;
    using W = CloudWeather;
    return record("CloudWeather", required<&W::id>("id"), required<&W::session_id>("session_id"),
                  optional<&W::ambient_temp>("ambient_temp"), optional<&W::humidity>("humidity"),
                  optional<&W::barometric_pressure>("barometric_pressure"), optional<&W::wind_speed>("wind_speed"),
                  optional<&W::wind_direction>("wind_direction"), optional<&W::cloud_cover>("cloud_cover"),
                  optional<&W::precipitation>("precipitation"),
                  optional<&W::weather_description>("weather_description"),
                  optional<&W::track_temp_estimate>("track_temp_estimate"),
                  optional<&W::track_temp_measured>("track_temp_measured"),
                  optional<&W::track_condition>("track_condition"), optional<&W::rubber_level>("rubber_level"),
                  required<&W::source>("source"), optional<&W::fetched_at>("fetched_at"),
                  required<&W::created_at>("created_at"));
}

struct WeatherPage {
    std::vector<CloudWeather> rows;
    std::string horizon;
    std::optional<std::string> next_page;
    bool complete = false;
};

constexpr auto describe_record(record_codec::Tag<WeatherPage>) {
    using namespace record_codec;
    using P = WeatherPage;
    return record("WeatherPage", defaulted<&P::rows>("rows"), required<&P::horizon>("horizon"),
                  optional<&P::next_page>("next_page"), defaulted<&P::complete>("complete"));
}

// The weather of a local session.
struct WeatherLookup {
    enum class Kind { NoSession, Deleted, NotSynced, Found, NoWeather };
    Kind kind = Kind::NoSession;
    nlohmann::ordered_json weather;  // Found: the CloudWeather form
};

// Stores the record, replacing an earlier one of the same cloud session and scope.
db::Result<void> store_row(db::Connection& conn, const Scope& scope, const CloudWeather& weather);

struct PageApplied {
    std::size_t rows = 0;
    bool complete = false;
};

// Stores all of the page or none of it; a complete page also moves the scope's horizon.
db::Result<PageApplied> apply_page(db::Connection& conn, const Scope& scope, const WeatherPage& page);

db::Result<std::optional<std::string>> pull_horizon(db::Connection& conn, const Scope& scope);

// In the signed-in scope, else the last one.
db::Result<WeatherLookup> read_for_session(db::Connection& conn, std::string_view session_id);

db::Result<std::int64_t> remove_for_cloud_session(db::Connection& conn, const Scope& scope,
                                                  std::string_view cloud_session_id);

}  // namespace velmora::library::session_weather
