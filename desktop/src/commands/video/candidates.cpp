/*
 * Finds the sessions that may belong to a recording, by calendar day or by overlap in time.
 * Session facts are read from the library and given a start in UTC, paired with the listed rows,
 * filtered and ranked against the recording's span, and returned as records that turn into JSON.
 * Calendar days and clock times without a zone are read in this computer's time zone, so the same
 * library can give other candidates on a computer set to another zone.
 */
#include "commands/video/candidates.hpp"

#include <cmath>
#include <ctime>

#include <fmt/format.h>

#include "base/rfc3339.hpp"
#include "library/sessions/read.hpp"
#include "library/sessions/sessions.hpp"
#include "library/store/library.hpp"
#include "session/session_detail.hpp"
#include "track/track_timezone.hpp"

namespace velmora::commands::video {
namespace {

// A failed read and an SQL NULL both come out as no value, so one bad optional column does not end
// the whole listing.
std::optional<std::string> opt_text(const ::velmora::library::db::Statement& st, int col) {
    auto v = st.get<std::optional<std::string>>(col);
    return v ? *v : std::nullopt;
}

std::optional<double> opt_real(const ::velmora::library::db::Statement& st, int col) {
    auto v = st.get<std::optional<double>>(col);
    return v ? *v : std::nullopt;
}

std::optional<LatLon> position(std::optional<double> lat, std::optional<double> lon) {
    if (!lat || !lon) return std::nullopt;
    return LatLon{*lat, *lon};
}

std::optional<std::string> utc_text(const OffsetDateTime& t) {
    return rfc3339::format(t.utc, rfc3339::Fraction::Millis, rfc3339::Years::FourDigit);
}

}  // namespace

// The track's position goes first; the device's start position is tried when the track has none or
// when no zone is found there.
std::optional<std::string> zone_for(const std::optional<LatLon>& track, const std::optional<LatLon>& device_start) {
    if (track)
        if (auto z = track_timezone::at_coordinates(track->lat, track->lon)) return std::string(*z);
    if (device_start)
        if (auto z = track_timezone::at_coordinates(device_start->lat, device_start->lon)) return std::string(*z);
    return std::nullopt;
}

// Missing and non-finite values become null instead of dropping the key, so the keys added after
// the row's own are the same for every record.
nlohmann::ordered_json CandidateRecord::to_value() const {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    common::write_video_session_row(out, row);
    out["overlap_s"] = std::isfinite(overlap_s) ? nlohmann::ordered_json(overlap_s) : nlohmann::ordered_json(nullptr);
    out["offset_s"] = offset_s && std::isfinite(*offset_s) ? nlohmann::ordered_json(*offset_s) : nullptr;
    out["length_s"] = std::isfinite(length_s) ? nlohmann::ordered_json(length_s) : nlohmann::ordered_json(nullptr);
    out["same_driver"] = same_driver;
    out["start_known"] = start_known;
    out["zone"] = zone ? nlohmann::ordered_json(*zone) : nullptr;
    out["gps_start_utc"] = gps_start_utc ? nlohmann::ordered_json(*gps_start_utc) : nullptr;
    out["start_utc"] = start_utc ? nlohmann::ordered_json(*start_utc) : nullptr;
    out["track_city"] = track_city ? nlohmann::ordered_json(*track_city) : nullptr;
    out["driver"] = driver ? nlohmann::ordered_json(*driver) : nullptr;
    return out;
}

// `at` throws on an absent key, so each name listed must be written by `to_value` or by
// `write_video_session_row` within it. The list also sets the key order of the result.
nlohmann::ordered_json CandidateRecord::planned_value() const {
    const auto full = to_value();
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    for (const char* key : {"id", "track_name", "track_city", "track_short_name", "session_date", "session_time",
                            "overlap_s", "offset_s", "length_s", "same_driver", "start_known", "zone",
                            "gps_start_utc", "start_utc", "driver", "device_id"})
        out[key] = full.at(key);
    return out;
}

// Moves the GPS start by the sync correction, with a missing one counting as 0: 10:00:00.000 with
// -1500 ms gives 09:59:58.500. The zone offset of the text is kept. There is no result if the text
// is absent, does not parse or cannot be moved.
std::optional<OffsetDateTime> corrected_gps_start(const std::optional<std::string>& gps_start,
                                                  std::optional<std::int64_t> sync_offset_ms) {
    if (!gps_start) return std::nullopt;
    auto parsed = rfc3339::parse(*gps_start);
    if (!parsed) return std::nullopt;
    auto moved = add_ms(parsed->utc, sync_offset_ms.value_or(0));
    if (!moved) return std::nullopt;
    return OffsetDateTime{*moved, parsed->offset_minutes};
}

// Gives the local offset from UTC in seconds at that moment, daylight time included; UTC+2 gives
// 7200. What cannot be worked out, or lies 26 hours or more from UTC, gives 0, so callers then
// work in UTC.
std::int32_t local_offset_at(UtcTime t) {
    const auto secs = static_cast<std::time_t>(t.seconds);
    // Catches a moment that does not fit a narrower `time_t` and would convert to a wrong time.
    if (static_cast<std::int64_t>(secs) != t.seconds) return 0;
    std::tm local{};
    if (!::localtime_r(&secs, &local)) return 0;
    const long off = local.tm_gmtoff;
    if (off <= -93600 || off >= 93600) return 0;
    return static_cast<std::int32_t>(off);
}

CalendarDate local_date_at(UtcTime t) {
    const std::int32_t off = local_offset_at(t);
    // The offset is whole seconds; the civil date only needs whole minutes of it unless a
    // zone has an odd historical offset, so the seconds are applied before.
    auto shifted = add_seconds(t, off);
    // The offset is already added, so the time is split with offset 0: 23:30 UTC at +7200 s
    // becomes 01:30 and yields the next day. If the shift fails, the UTC date is used.
    if (auto civil = to_civil(shifted.value_or(t), 0)) return civil->date;
    return CalendarDate{};
}

// Falls back to today when the text is absent or does not parse.
CalendarDate local_day(const std::optional<std::string>& text) {
    if (text)
        if (auto parsed = rfc3339::parse(*text)) return local_date_at(parsed->utc);
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return local_date_at(UtcTime::from_unix_ms(std::chrono::duration_cast<std::chrono::milliseconds>(now).count()));
}

// Prefers the GPS start and turns to the device's date and clock when that is absent or
// unreadable. A GPS start counts as known with a sync offset, even one of 0, or with the fidelity
// `gps`; a clock start never does. An empty result means neither source gave a time.
SessionStart session_start(const std::optional<std::string>& gps_start, std::optional<std::int64_t> sync_offset_ms,
                           const std::optional<std::string>& fidelity, std::string_view session_date,
                           const std::optional<std::string>& metadata_time) {
    if (auto corrected = corrected_gps_start(gps_start, sync_offset_ms))
        return {corrected, sync_offset_ms.has_value() || fidelity == std::optional<std::string>("gps")};
    std::optional<std::string_view> clock;
    if (metadata_time) clock = *metadata_time;
    const auto wall = session_detail::device_clock_start(session_date, clock);
    if (!wall) return {};
    auto as_utc = rfc3339::parse(*wall + "Z");
    if (!as_utc) return {};
    // The offset depends on the UTC moment still being sought, so it is looked up twice. Say
    // clocks go from +1 h to +2 h at 01:00 UTC and the wall time is 01:30. Read as UTC it gives
    // 7200 s, hence 23:30 UTC; there the offset is 3600 s, so the start is 00:30 UTC, which is
    // 01:30 local.
    const std::int32_t o1 = local_offset_at(as_utc->utc);
    auto at_o1 = add_seconds(as_utc->utc, -o1);
    if (!at_o1) return {};
    const std::int32_t o2 = local_offset_at(*at_o1);
    auto start = add_seconds(as_utc->utc, -o2);
    if (!start) return {};
    return {OffsetDateTime{*start, o2 / 60}, false};
}

// Reads one entry per session not marked deleted, or just the one asked for; an id that is not
// found gives an empty map. An unreadable id or date fails the whole read.
std::expected<std::map<std::string, SessionMatch>, std::string> read_session_matches(
    ::velmora::library::Library& lib, std::optional<std::string_view> session_id) {
    // Columns are read below by position, so this order and those indexes must change together;
    // the driver expression is column 5. The left join keeps sessions without a track, and the lap
    // sum is a subquery so that laps do not multiply the rows.
    const std::string sql = fmt::format(
        "SELECT s.id, s.session_date, s.metadata, s.gps_start_utc, s.pilot, {}, (SELECT COALESCE(SUM(l.lap_time_ms), 0) "
        "FROM laps l WHERE l.session_id = s.id), t.lat, t.lon, s.device_start_lat, s.device_start_lon, "
        "s.sync_offset_ms, s.time_sync_fidelity, t.city FROM sessions s LEFT JOIN tracks t ON t.id = s.track_id "
        "WHERE s.deleted_at IS NULL AND (?1 IS NULL OR s.id = ?1)",
        ::velmora::library::read::driver_name_expr());
    auto& conn = lib.connection();
    auto st = conn.prepare(sql);
    if (!st) return std::unexpected(st.error().text());
    std::optional<std::string> id;
    if (session_id) id = std::string(*session_id);
    // No id binds as NULL, which turns the filter off.
    if (auto b = st->bind(id); !b) return std::unexpected(b.error().text());
    std::map<std::string, SessionMatch> out;
    while (true) {
        auto more = st->step();
        if (!more) return std::unexpected(more.error().text());
        if (!*more) break;
        auto sid = st->get<std::string>(0);
        auto date = st->get<std::string>(1);
        if (!sid) return std::unexpected(sid.error().text());
        if (!date) return std::unexpected(date.error().text());
        SessionMatch m;
        m.session_date = *date;
        if (auto meta = opt_text(*st, 2))
            if (auto fields = session_detail::metadata_fields_of_text(*meta)) m.metadata_time = fields->time;
        m.gps_start_utc = opt_text(*st, 3);
        m.pilot = opt_text(*st, 4);
        m.driver = opt_text(*st, 5);
        auto laps = st->get<std::int64_t>(6);
        const double total_ms = laps ? static_cast<double>(*laps) : 0.0;
        // The length is the sum of the lap times: 95000 and 97000 ms give 192.0 s. An unreadable
        // or negative sum gives 0.
        m.length_s = total_ms < 0 ? 0.0 : total_ms / 1000.0;
        m.track_position = position(opt_real(*st, 7), opt_real(*st, 8));
        m.device_start_position = position(opt_real(*st, 9), opt_real(*st, 10));
        if (auto off = st->get<std::optional<std::int64_t>>(11)) m.sync_offset_ms = *off;
        m.time_sync_fidelity = opt_text(*st, 12);
        m.track_city = opt_text(*st, 13);
        if (auto c = corrected_gps_start(m.gps_start_utc, m.sync_offset_ms)) m.corrected_gps_start = utc_text(*c);
        const auto start =
            session_start(m.gps_start_utc, m.sync_offset_ms, m.time_sync_fidelity, m.session_date, m.metadata_time);
        m.start = start.start;
        m.start_known = start.start_known;
        out.emplace(std::move(*sid), std::move(m));
    }
    return out;
}

// Pairs rows with matches by id, in the order of `list_sessions`; a row without a match is left
// out.
std::expected<std::vector<SessionPair>, std::string> sessions_for_matching(::velmora::library::Library& lib) {
    auto matches = read_session_matches(lib, std::nullopt);
    if (!matches) return std::unexpected(matches.error());
    auto rows = ::velmora::library::sessions::list_sessions(lib.connection());
    if (!rows) return std::unexpected(rows.error().text());
    std::vector<SessionPair> out;
    for (auto& row : *rows) {
        auto it = matches->find(row.id);
        if (it == matches->end()) continue;
        out.emplace_back(std::move(row), it->second);
    }
    return out;
}

std::vector<CandidateRecord> candidates_for(const std::vector<SessionPair>& pairs, const video_match::Span& span,
                                            const std::optional<std::string>& driver_name) {
    const CalendarDate day = local_date_at(span.start.utc);
    // Padded with zeros to compare as text with `session_date`, so month 7 must read 07.
    const std::string day_text = fmt::format("{:04}-{:02}-{:02}", day.year, day.month, day.day);
    std::vector<const SessionPair*> kept;
    std::vector<video_match::SessionCandidate> inputs;
    for (const auto& pair : pairs) {
        const auto& m = pair.second;
        std::optional<video_match::Span> session_span;
        if (m.start) session_span = video_match::Span{*m.start, m.length_s};
        const bool same_day = pair.first.session_date == day_text;
        const bool overlaps = session_span && video_match::overlap_s(*session_span, span) > 0;
        // A session without a start can still be kept by its date alone. The overlap must be above
        // 0 s, so spans that only touch do not count.
        if (!same_day && !overlaps) continue;
        kept.push_back(&pair);
        video_match::SessionCandidate c;
        c.span = session_span;
        c.session_id = pair.first.id;
        if (m.driver) c.driver = *m.driver;
        c.start_known = m.start_known;
        inputs.push_back(c);
    }
    std::optional<std::string_view> driver;
    if (driver_name) driver = *driver_name;
    const auto ranked = video_match::rank(span, driver, inputs);
    // Leads from the ranked ids back to the full rows, while the output keeps the ranking's order.
    // The keys and pointers refer into `pairs`, which must stay unchanged until the loop ends.
    std::map<std::string_view, const SessionPair*> by_id;
    for (const auto* p : kept) by_id.emplace(p->first.id, p);
    std::vector<CandidateRecord> out;
    for (const auto& r : ranked) {
        auto it = by_id.find(r.session_id);
        if (it == by_id.end()) continue;
        const auto& [row, m] = *it->second;
        CandidateRecord c;
        c.row = row;
        c.overlap_s = r.overlap_s;
        c.offset_s = r.offset_s;
        c.length_s = r.length_s;
        c.same_driver = r.same_driver;
        c.start_known = r.start_known;
        c.zone = zone_for(m.track_position, m.device_start_position);
        c.gps_start_utc = m.gps_start_utc;
        if (m.start) c.start_utc = utc_text(*m.start);
        c.track_city = m.track_city;
        c.driver = m.driver;
        out.push_back(std::move(c));
    }
    return out;
}

}  // namespace velmora::commands::video
