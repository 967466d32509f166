/*
 * Keeps cloud weather records in SQLite under a key of base URL, account user and cloud session,
 * and finds the one that belongs to a local session. A page goes through the single-row upsert
 * record by record, and its last step may write the scope's horizon, which is kept in a table of
 * its own. Reading goes the other way: from the local session to its cloud id, then to a stored
 * scope, then to the row under that key. Database errors are passed up unchanged, while an absent
 * session or record is an ordinary answer.
 */
#include "library/sessions/session_weather.hpp"

#include <tuple>

namespace velmora::library::session_weather {
namespace {

// An SQL expression, so it is spliced into the statement text; bound as a parameter it would be
// stored as these literal characters. SQLite evaluates it to UTC with milliseconds, such as
// 2024-05-01T09:30:00.125Z.
constexpr std::string_view kNow = "strftime('%Y-%m-%dT%H:%M:%fZ','now')";

}  // namespace

db::Result<void> store_row(db::Connection& conn, const Scope& scope, const CloudWeather& w) {
    // The update copies every non-key column from the new record, so a value the cloud no longer
    // sends becomes NULL instead of keeping its earlier reading.
    static const std::string sql = std::string(
        "INSERT INTO session_weather (base_url, account_user_id, cloud_session_id, id, ambient_temp, humidity, "
        "barometric_pressure, wind_speed, wind_direction, cloud_cover, precipitation, weather_description, "
        "track_temp_estimate, track_temp_measured, track_condition, rubber_level, source, fetched_at, created_at, "
        "downloaded_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ") +
        std::string(kNow) +
        ") ON CONFLICT (base_url, account_user_id, cloud_session_id) DO UPDATE SET id = excluded.id, ambient_temp = "
        "excluded.ambient_temp, humidity = excluded.humidity, barometric_pressure = excluded.barometric_pressure, "
        "wind_speed = excluded.wind_speed, wind_direction = excluded.wind_direction, cloud_cover = "
        "excluded.cloud_cover, precipitation = excluded.precipitation, weather_description = "
        "excluded.weather_description, track_temp_estimate = excluded.track_temp_estimate, track_temp_measured = "
        "excluded.track_temp_measured, track_condition = excluded.track_condition, rubber_level = "
        "excluded.rubber_level, source = excluded.source, fetched_at = excluded.fetched_at, created_at = "
        "excluded.created_at, downloaded_at = excluded.downloaded_at";
    // Arguments follow the column list, not the struct: session_id is ?3 and id is ?4, though the
    // struct declares id first. downloaded_at takes no argument, so 19 values fill 20 columns.
    auto done = conn.execute(sql, scope.base_url, scope.account_user_id, w.session_id, w.id, w.ambient_temp, w.humidity,
                        w.barometric_pressure, w.wind_speed, w.wind_direction, w.cloud_cover, w.precipitation,
                        w.weather_description, w.track_temp_estimate, w.track_temp_measured, w.track_condition,
                        w.rubber_level, w.source, w.fetched_at, w.created_at);
    if (!done) return std::unexpected(done.error());
    return {};
}

db::Result<PageApplied> apply_page(db::Connection& conn, const Scope& scope, const WeatherPage& page) {
    // The rows and the horizon share this savepoint, so the horizon cannot be kept without the
    // rows it vouches for. The early returns below leave without releasing it.
    auto sp = conn.savepoint("session_weather_page");
    if (!sp) return std::unexpected(sp.error());
    for (const auto& row : page.rows)
        if (auto done = store_row(conn, scope, row); !done) return std::unexpected(done.error());
    // An incomplete page stores its rows but leaves the horizon as it was. A complete page with no
    // rows still moves it.
    if (page.complete) {
        const std::string sql = std::string(
                                    "INSERT INTO session_weather_pull_state (base_url, account_user_id, horizon, "
                                    "pulled_at) VALUES (?1, ?2, ?3, ") +
                                std::string(kNow) +
                                ") ON CONFLICT (base_url, account_user_id) DO UPDATE SET horizon = excluded.horizon, "
                                "pulled_at = excluded.pulled_at";
        if (auto done = conn.execute(sql, scope.base_url, scope.account_user_id, page.horizon); !done)
            return std::unexpected(done.error());
    }
    if (auto released = sp->release(); !released) return std::unexpected(released.error());
    // Counts the records of the page, so two records for one cloud session count as two although
    // the later replaces the earlier.
    return PageApplied{page.rows.size(), page.complete};
}

// Empty until a complete page has been applied for this scope.
db::Result<std::optional<std::string>> pull_horizon(db::Connection& conn, const Scope& scope) {
    return conn.query_value<std::string>(
        "SELECT horizon FROM session_weather_pull_state WHERE base_url = ?1 AND account_user_id = ?2", scope.base_url,
        scope.account_user_id);
}

db::Result<WeatherLookup> read_for_session(db::Connection& conn, std::string_view session_id) {
    using Kind = WeatherLookup::Kind;
    auto session = conn.query_row<std::optional<std::string>, std::optional<std::string>>(
        "SELECT deleted_at, cloud_id FROM sessions WHERE id = ?1", session_id);
    if (!session) return std::unexpected(session.error());
    if (!*session) return WeatherLookup{Kind::NoSession, {}};
    auto& [deleted_at, cloud_id] = **session;
    // Tested before the cloud id, so a deleted session that was never synced answers Deleted, not
    // NotSynced.
    if (deleted_at) return WeatherLookup{Kind::Deleted, {}};
    if (!cloud_id || cloud_id->empty()) return WeatherLookup{Kind::NotSynced, {}};
    auto scope = journal::stored_scope(conn, journal::kScopeKey);
    if (!scope) return std::unexpected(scope.error());
    // The last scope stands in only when no current scope is stored. If the current one merely has
    // no weather for this session, the answer is NoWeather, even where the last scope holds a row.
    if (!*scope) {
        scope = journal::stored_scope(conn, journal::kLastScopeKey);
        if (!scope) return std::unexpected(scope.error());
    }
    if (!*scope) return WeatherLookup{Kind::NoWeather, {}};
    auto row = conn.query_row<std::string, std::optional<double>, std::optional<double>, std::optional<double>,
                              std::optional<double>, std::optional<double>, std::optional<double>,
                              std::optional<double>, std::optional<std::string>, std::optional<double>,
                              std::optional<double>, std::optional<std::string>, std::optional<std::string>,
                              std::string, std::optional<std::string>, std::string>(
        "SELECT id, ambient_temp, humidity, barometric_pressure, wind_speed, wind_direction, cloud_cover, "
        "precipitation, weather_description, track_temp_estimate, track_temp_measured, track_condition, "
        "rubber_level, source, fetched_at, created_at FROM session_weather WHERE base_url = ?1 AND account_user_id = "
        "?2 AND cloud_session_id = ?3",
        (*scope)->base_url, (*scope)->account_user_id, *cloud_id);
    if (!row) return std::unexpected(row.error());
    if (!*row) return WeatherLookup{Kind::NoWeather, {}};
    auto& r = **row;
    // Filled by position, so the SELECT order must follow the struct's members. The cloud id comes
    // from the session instead of the row, which is why column 1, ambient_temp, lands in the third
    // member. Swapping two numeric columns would still compile.
    CloudWeather w{std::get<0>(r),  *cloud_id,       std::get<1>(r),  std::get<2>(r),  std::get<3>(r),
                   std::get<4>(r),  std::get<5>(r),  std::get<6>(r),  std::get<7>(r),  std::get<8>(r),
                   std::get<9>(r),  std::get<10>(r), std::get<11>(r), std::get<12>(r), std::get<13>(r),
                   std::get<14>(r), std::get<15>(r)};
    // Declared key order, as the record is written.
    return WeatherLookup{Kind::Found, nlohmann::ordered_json::parse(record_codec::to_text(w))};
}

// Leaves the scope's horizon untouched.
db::Result<std::int64_t> remove_for_cloud_session(db::Connection& conn, const Scope& scope,
                                                  std::string_view cloud_session_id) {
    if (auto done = conn.execute(
            "DELETE FROM session_weather WHERE base_url = ?1 AND account_user_id = ?2 AND cloud_session_id = ?3",
            scope.base_url, scope.account_user_id, cloud_session_id);
        !done)
        return std::unexpected(done.error());
    // Must directly follow the DELETE, whose row count it reports: 1 when a record was stored, 0
    // when there was none, which is not an error.
    return conn.changes();
}

}  // namespace velmora::library::session_weather
