/*
 * Assembles the home screen's JSON from one read of the live sessions, newest import first. That
 * single list feeds the pilots' roster, the latest analysed sessions and the recent imports, which
 * differ in how they filter, sort and cut it; the track tiles and the missing-data counts run
 * their own queries. Start times are worked out per row from the GPS start or the session date,
 * and decide the order of the roster and the latest sessions. Any failed read ends the whole
 * answer with its error.
 */
#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "telemetry/dashboard.hpp"  // the peak flags
#include "library/sessions/dashboard.hpp"
#include "library/journal/revisions.hpp"
#include "library/people/people_records.hpp"
#include "library/people/pilot_short_names.hpp"
#include "library/sessions/read.hpp"
#include "library/sessions/session_list.hpp"
#include "base/rfc3339.hpp"
#include "base/sha256.hpp"
#include "base/text.hpp"
#include "base/utc_time.hpp"
#include "base/uuid.hpp"
#include "session/session_detail.hpp"

namespace velmora::library::dashboard {
namespace {

using nlohmann::json;

// Also the bound on telemetry reads per request, as peaks are computed only for the sessions that
// are shown.
constexpr std::size_t kLatestSessions = 10;
constexpr std::size_t kRecentUploads = 8;
constexpr std::int64_t kTrackTiles = 4;

// One live session as the sections share it. The text columns without an optional must not be null
// in the database; the track name is the exception, read as optional and stored as empty text.
struct Row {
    std::string id;
    std::string name;
    std::string session_date;
    std::string created_at;
    std::optional<std::string> gps_start_utc;
    std::optional<std::int64_t> sync_offset_ms;
    std::optional<std::string> pilot;  // none when blank
    std::string import_status;
    std::optional<std::string> original_filename;
    std::optional<std::string> session_type;
    std::string track_name;
    std::optional<std::int64_t> best_lap_ms;
    std::optional<std::string> driver_name;
    std::optional<std::string> driver_short_name;
    std::optional<std::string> label;
    // The logger's own clock of the start ("16:40:05"), as the session list shows it.
    std::optional<std::string> session_time;
};

// Missing text and whitespace alone are the same here.
bool blank(const std::optional<std::string>& s) { return !s || text::trim(*s).empty(); }

// The select list, the type list of query_rows and the tie below must agree on 16 columns in the
// same order. Sessions imported at the same moment come with the higher rowid first. Trashed
// sessions are left out, archived ones are not.
db::Result<std::vector<Row>> dashboard_rows(db::Connection& conn) {
    // The text goes through fmt::format, so a literal brace added to the SQL would have to be
    // doubled.
    const std::string sql = fmt::format(
        "SELECT s.id, s.name, s.session_date, s.created_at, s.gps_start_utc, s.sync_offset_ms, s.pilot,"
        " s.import_status, s.original_filename, s.session_type, COALESCE(t.name, s.track_name),"
        " (SELECT MIN(l.lap_time_ms) FROM laps l WHERE l.session_id = s.id AND l.lap_type = 'racing'"
        "  AND l.is_valid = 1 AND l.lap_time_ms > 0),"
        " {}, {}, s.label, s.metadata"
        " FROM sessions s LEFT JOIN tracks t ON t.id = s.track_id"
        " WHERE s.deleted_at IS NULL ORDER BY s.created_at DESC, s.rowid DESC",
        read::driver_name_expr(), read::driver_short_name_expr());
    auto rows = conn.query_rows<std::string, std::string, std::string, std::string, std::optional<std::string>,
                                std::optional<std::int64_t>, std::optional<std::string>, std::string,
                                std::optional<std::string>, std::optional<std::string>, std::optional<std::string>,
                                std::optional<std::int64_t>, std::optional<std::string>, std::optional<std::string>,
                                std::optional<std::string>, std::optional<std::string>>(sql);
    if (!rows) return std::unexpected(rows.error());
    std::vector<Row> out;
    out.reserve(rows->size());
    for (auto& r : *rows) {
        Row row;
        // Metadata that does not read leaves the clock time empty and keeps the session.
        if (const auto& metadata = std::get<15>(r)) {
            if (auto fields = session_detail::metadata_fields_of_text(*metadata)) row.session_time = std::move(fields->time);
        }
        // Positions 10 and 15 go to std::ignore, which moves nothing out of them, so the track
        // name can still be read from `r` on the next line.
        std::tie(row.id, row.name, row.session_date, row.created_at, row.gps_start_utc, row.sync_offset_ms, row.pilot,
                 row.import_status, row.original_filename, row.session_type, std::ignore, row.best_lap_ms,
                 row.driver_name, row.driver_short_name, row.label, std::ignore) = std::move(r);
        row.track_name = std::get<10>(r).value_or("");
        // From here on, a present pilot has visible text; roster relies on that and does not check
        // again.
        if (blank(row.pilot)) row.pilot.reset();
        out.push_back(std::move(row));
    }
    return out;
}

// gps_start_utc moved by the offset (its own offset kept), else the session date at midnight
// UTC. A start the offset pushes out of the years falls back to the date as well.
std::optional<OffsetDateTime> session_start(const Row& row) {
    if (row.gps_start_utc) {
        if (auto parsed = rfc3339::parse(*row.gps_start_utc)) {
            // A missing offset counts as 0. An offset of 90000 ms moves the start a minute and a
            // half later; only the UTC instant changes, so the text keeps the time zone it was
            // logged with.
            if (auto moved = add_ms(parsed->utc, row.sync_offset_ms.value_or(0))) {
                parsed->utc = *moved;
                return parsed;
            }
        }
    }
    const std::string_view date = row.session_date;
    // The length check comes first, so the fixed positions read here and in `digits` stay inside
    // the text.
    if (date.size() == 10 && date[4] == '-' && date[7] == '-') {
        // Reads n digits as a number and gives none on any other character: "17" goes from 1 to 1
        // * 10 + 7 = 17, while "1x" gives none.
        auto digits = [&](std::size_t from, std::size_t n) -> std::optional<std::int64_t> {
            std::int64_t v = 0;
            for (std::size_t i = from; i < from + n; ++i) {
                if (date[i] < '0' || date[i] > '9') return std::nullopt;
                v = v * 10 + (date[i] - '0');
            }
            return v;
        };
        const auto y = digits(0, 4), m = digits(5, 2), d = digits(8, 2);
        // Digits alone are not enough: month 13 or day 31 of a short month is turned down here,
        // before the day count is worked out.
        if (y && m && d && is_valid_date(*y, static_cast<std::uint32_t>(*m), static_cast<std::uint32_t>(*d))) {
            const auto days = days_from_civil({static_cast<std::int32_t>(*y), static_cast<std::uint32_t>(*m), static_cast<std::uint32_t>(*d)});
            // Day number times seconds per day is midnight UTC: day 2 after the epoch gives
            // 172800. The zone offset is 0.
            return OffsetDateTime{UtcTime{days * 86'400, 0}, 0};
        }
    }
    return std::nullopt;
}

// Null both when there is no start and when the formatter cannot write it, so one odd time does
// not fail the reply.
json start_text(const std::optional<OffsetDateTime>& start) {
    if (!start) return nullptr;
    auto text = rfc3339::format(*start, rfc3339::Fraction::Trimmed, rfc3339::Years::FourDigit);
    return text ? json(*text) : json(nullptr);
}

json text_or_null(const std::optional<std::string>& s) { return s ? json(*s) : json(nullptr); }
// An absent figure is sent as null under its key rather than being left out, so the set of keys
// stays the same.
json number_or_null(const std::optional<double>& v) { return v ? json(*v) : json(nullptr); }

json peaks_json(const peaks::SessionPeaks& p) {
    return {{"rpm_min", number_or_null(p.rpm_min)},         {"rpm_max", number_or_null(p.rpm_max)},
            {"water_min", number_or_null(p.water_min)},     {"water_max", number_or_null(p.water_max)},
            {"egt_min", number_or_null(p.egt_min)},         {"egt_max", number_or_null(p.egt_max)},
            {"speed_max", number_or_null(p.speed_max)},     {"lateral_g_max", number_or_null(p.lateral_g_max)},
            {"braking_g_min", number_or_null(p.braking_g_min)}};
}

// Groups sessions by pilot text, trimmed and in lower case: " Pilot One" and "pilot one" make one
// entry with a count of 2. The name shown is the spelling met first, which is that of the newest
// import given the order of the rows. Sessions without a pilot are skipped; import status plays no
// part.
json roster(const std::vector<Row>& rows) {
    struct Acc {
        std::string key;
        std::string name;
        std::int64_t count = 0;
        std::optional<OffsetDateTime> latest;
    };
    std::vector<Acc> accs;
    std::unordered_map<std::string, std::size_t> by_key;
    for (const auto& row : rows) {
        if (!row.pilot) continue;
        const std::string_view trimmed = text::trim(*row.pilot);
        std::string key = text::to_lower(trimmed);
        // The map stores an index, not a pointer, because `accs` may move its elements as it
        // grows. The key is copied here and moved into `accs` only afterwards.
        auto [it, fresh] = by_key.try_emplace(key, accs.size());
        if (fresh) accs.push_back({std::move(key), std::string(trimmed), 0, std::nullopt});
        Acc& acc = accs[it->second];
        ++acc.count;
        // A session without a usable start still counts, but cannot set the last activity.
        if (auto start = session_start(row); start && (!acc.latest || start->utc > acc.latest->utc)) acc.latest = start;
    }
    // Latest activity first, pilots without a known start last, and the key for ties. Keys are
    // unique, so the order is the same on each request even though the sort is not stable.
    std::ranges::sort(accs, [](const Acc& a, const Acc& b) {
        if (a.latest && b.latest && a.latest->utc != b.latest->utc) return a.latest->utc > b.latest->utc;
        if (a.latest.has_value() != b.latest.has_value()) return a.latest.has_value();
        return a.key < b.key;
    });
    json out = json::array();
    for (const auto& acc : accs) {
        out.push_back({{"driver_id", roster_driver_id(acc.key)},
                       {"name", acc.name},
                       {"nationalities", json::array()},
                       {"photo_url", nullptr},
                       {"session_count", acc.count},
                       {"last_active", start_text(acc.latest)}});
    }
    return out;
}

// Takes the sessions whose import is ready, newest start first. This can differ from import order:
// an old recording imported today sorts by when it was driven.
db::Result<json> latest_sessions(db::Connection& conn, const std::vector<Row>& rows,
                                 const comparison::ShortNameMap& short_names) {
    // Holds pointers into `rows`, so the vector must not change while this list is in use.
    std::vector<std::pair<const Row*, std::optional<OffsetDateTime>>> ready;
    for (const auto& row : rows) {
        if (row.import_status == "ready") ready.emplace_back(&row, session_start(row));
    }
    // Sessions without a start go last. The sort is stable, so equal starts, and sessions without
    // one, keep the newest import first.
    std::ranges::stable_sort(ready, [](const auto& a, const auto& b) {
        if (a.second && b.second) return a.second->utc > b.second->utc;
        return a.second.has_value() && !b.second.has_value();
    });
    json out = json::array();
    for (std::size_t i = 0; i < ready.size() && i < kLatestSessions; ++i) {
        const Row& row = *ready[i].first;
        // Reads the telemetry of the session's racing laps, the costly part of the loop. A failure
        // here fails the whole dashboard, not just this entry.
        auto figures = session_peaks(conn, row.id);
        if (!figures) return std::unexpected(figures.error());
        const auto flags = ::velmora::dashboard::peak_flags(*figures);
        auto flag = [](const std::optional<std::string_view>& f) { return f ? json(std::string(*f)) : json(nullptr); };
        // A time outside the 32-bit signed range is sent as null instead of being cut: 61200
        // passes, 2147483648 does not.
        const bool best_fits = row.best_lap_ms && *row.best_lap_ms >= std::numeric_limits<std::int32_t>::min() &&
                               *row.best_lap_ms <= std::numeric_limits<std::int32_t>::max();
        out.push_back({{"session_id", row.id},
                       {"name", row.name},
                       {"driver_name", text_or_null(people::shown_driver_name(row.driver_name, row.pilot))},
                       {"driver_short_name", text_or_null(comparison::short_name_for(
                                                 short_names, row.driver_short_name, row.driver_name, row.pilot))},
                       {"kart_name", nullptr},
                       {"started_at", start_text(ready[i].second)},
                       {"session_date", row.session_date},
                       {"session_time", text_or_null(row.session_time)},
                       {"best_lap_ms", best_fits ? json(*row.best_lap_ms) : json(nullptr)},
                       {"peaks", peaks_json(*figures)},
                       {"rpm_min_flag", flag(flags.rpm_min_flag)},
                       {"rpm_max_flag", flag(flags.rpm_max_flag)},
                       {"egt_max_flag", flag(flags.egt_max_flag)},
                       {"weather", nullptr},
                       {"session_type", text_or_null(row.session_type)},
                       {"track_name", row.track_name},
                       {"label", text_or_null(row.label)}});
    }
    return out;
}

// Relies on the rows being newest import first and takes the front of the list. Import status is
// shown, not filtered, so imports that are not ready appear as well.
json recently_uploaded(const std::vector<Row>& rows) {
    json out = json::array();
    for (std::size_t i = 0; i < rows.size() && i < kRecentUploads; ++i) {
        const Row& row = rows[i];
        out.push_back({{"session_id", row.id},
                       {"name", row.name},
                       {"import_status", row.import_status},
                       {"original_filename", text_or_null(row.original_filename)},
                       {"created_at", row.created_at}});
    }
    return out;
}

// The inner join drops tracks without a session. Unlike the other sections, archived sessions do
// not count here, so a track driven only in archived ones has no tile. Tracks last visited on the
// same date are ordered by name.
db::Result<json> track_tiles(db::Connection& conn) {
    auto rows = conn.query_rows<std::string, std::string, double, double, std::int64_t, std::optional<std::string>>(
        "SELECT t.id, t.name, t.lat, t.lon, COUNT(DISTINCT s.id), MAX(s.session_date) AS last_visited"
        " FROM tracks t JOIN sessions s ON s.track_id = t.id"
        " WHERE s.deleted_at IS NULL AND s.archived_at IS NULL"
        " GROUP BY t.id ORDER BY last_visited DESC, t.name LIMIT ?1",
        kTrackTiles);
    if (!rows) return std::unexpected(rows.error());
    json out = json::array();
    for (auto& [id, name, lat, lon, count, last] : *rows) {
        out.push_back({{"id", id},
                       {"name", name},
                       {"lat", lat},
                       {"lon", lon},
                       {"session_count", count},
                       {"last_visited", text_or_null(last)}});
    }
    return out;
}

}  // namespace

// The id follows from the key alone, so a pilot keeps it from one request to the next with nothing
// stored. Callers must pass the key as roster forms it, trimmed and in lower case, or the id
// differs.
std::string roster_driver_id(std::string_view pilot_key) {
    const auto digest = sha256::digest("pilot:" + std::string(pilot_key));
    Uuid id;
    // The digest has 32 bytes and the id takes the first 16 as they are; no version or variant
    // bits are set.
    std::copy_n(digest.begin(), id.bytes.size(), id.bytes.begin());
    return id.to_string();
}

db::Result<std::optional<std::string>> local_session_for_cloud_id(db::Connection& conn, std::string_view cloud_id) {
    auto sessions = journal::session_of_cloud_id(conn, cloud_id);
    if (!sessions) return std::unexpected(sessions.error());
    for (auto& session : *sessions) {
        // Several sessions can carry the same cloud id; the first one outside the trash is the
        // answer, in the order the lookup returns them.
        if (!session.in_trash) return std::optional<std::string>(std::move(session.id));
    }
    return std::optional<std::string>{};
}

// Everything that can fail is read before the reply is put together, so an error never leaves a
// half-built answer.
db::Result<json> dashboard(db::Connection& conn) {
    auto rows = dashboard_rows(conn);
    if (!rows) return std::unexpected(rows.error());
    auto short_names = comparison::pilot_short_names(conn);
    if (!short_names) return std::unexpected(short_names.error());
    auto counts = session_list::unassigned_counts(conn);
    if (!counts) return std::unexpected(counts.error());
    // Only reads the rows, as do the sections below, so the same list can serve all of them.
    json pilots = roster(*rows);
    auto latest = latest_sessions(conn, *rows, *short_names);
    if (!latest) return std::unexpected(latest.error());
    auto tracks = track_tiles(conn);
    if (!tracks) return std::unexpected(tracks.error());

    // The counts come from the library; the empty lists and the zero are fixed values that keep
    // the shape of the reply.
    json attention = {{"open_anomalies", json::array()},
                      {"alert_lines", json::array()},
                      {"sessions_needing_grouping", 0},
                      {"sessions_missing_driver", counts->without_driver},
                      {"sessions_missing_weather", counts->without_weather}};
    json bands = {{"last_outing", nullptr},
                  {"attention", std::move(attention)},
                  {"fleet_health", json::array()},
                  {"roster", std::move(pilots)}};
    // In these initializers a list of key and value pairs becomes an object. The double braces
    // after "hero" matter: with a single pair of braces the two strings would become an array.
    return json{{"variant", "team_telemetry"},
                {"hero", {{"kind", "onboarding"}}},
                {"pinned_alert", nullptr},
                {"bands", std::move(bands)},
                {"latest_sessions", std::move(*latest)},
                {"recently_uploaded", recently_uploaded(*rows)},
                {"engine_temp_curves", json::array()},
                {"tracks", std::move(*tracks)}};
}

}  // namespace velmora::library::dashboard
