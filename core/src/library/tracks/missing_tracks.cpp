/*
 * Gives sessions without a track another chance to get one from the tracks cached in the database.
 * plan compares a digest of the candidate tracks with the state in settings and separates the
 * sessions still to be decided from those already decided over the same tracks. link_one then
 * decides and writes a single session, and finish stores the new state if the candidates are still
 * those of the plan. A decision that fails is logged and stays out of the state, so the next plan
 * offers the session again, while errors of the queries made here go back to the caller.
 */
#include "library/tracks/missing_tracks.hpp"

#include <charconv>
#include <cmath>
#include <tuple>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "base/logging.hpp"
#include "base/sha256.hpp"
#include "library/journal/scope.hpp"
#include "library/tracks/track_decision.hpp"
#include "library/tracks/tracks.hpp"

namespace velmora::library::missing_tracks {
namespace {

std::shared_ptr<spdlog::logger> logger() { return logging::get("velmora::library"); }

// A session qualifies when it is not deleted, has no track, was not set by hand, has no track
// entry in the journal, has no track value in the server image of this account, and has GPS data
// in its summary or its laps. IS NOT is needed because track_confidence may be NULL: NULL <>
// 'manual' is not true in SQL and would drop the row. ?3 narrows the search to one session when it
// is not null.
constexpr std::string_view kSessionsSql =
    "SELECT s.id FROM sessions s WHERE (?3 IS NULL OR s.id = ?3) AND s.deleted_at IS NULL AND s.track_id IS NULL "
    "AND s.track_confidence IS NOT 'manual' "
    "AND NOT EXISTS (SELECT 1 FROM sync_journal j WHERE j.session_id = s.id AND j.group_name = 'track') "
    "AND NOT EXISTS (SELECT 1 FROM sync_server_images i WHERE i.base_url = ?1 AND i.account_user_id = ?2 AND "
    "i.record_type = 'session' AND i.record_id = s.cloud_id AND i.group_name = 'track' AND i.value IS NOT 'null') "
    "AND (json_extract(s.content_summary, '$.first_gps_lat') IS NOT NULL OR EXISTS (SELECT 1 FROM laps l JOIN "
    "lap_telemetry lt ON lt.lap_id = l.id JOIN telemetry_channels c ON c.id = lt.channel_id WHERE l.session_id = "
    "s.id AND c.key = 'gps_lat')) ORDER BY s.id";

// plan and link_one both ask here, so they cannot differ on which sessions qualify. The ids come
// back in ascending order.
db::Result<std::vector<std::string>> sessions_without_track(db::Connection& conn,
                                                            const std::optional<std::string>& only) {
    auto scope = journal::stored_scope(conn, journal::kScopeKey);
    if (!scope) return std::unexpected(scope.error());
    // Without a current scope the last one stands in. If neither is stored, base and user stay
    // null, the comparison with the server images matches no row, and no session is ruled out by
    // them.
    if (!*scope) {
        scope = journal::stored_scope(conn, journal::kLastScopeKey);
        if (!scope) return std::unexpected(scope.error());
    }
    std::optional<std::string> base, user;
    if (*scope) {
        base = (*scope)->base_url;
        user = (*scope)->account_user_id;
    }
    auto rows = conn.query_rows<std::string>(kSessionsSql, base, user, only);
    if (!rows) return std::unexpected(rows.error());
    std::vector<std::string> out;
    for (auto& [id] : *rows) out.push_back(std::move(id));
    return out;
}

// Shortest round-trip text in plain decimal notation: "45.5", "-1", "0.0001".
std::string plain(double v) {
    // Fixed notation gets long for extreme values: the largest double has 309 digits before the
    // point and the smallest ones need more than 320 after it. 400 characters hold them with the
    // sign.
    char buf[400];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    if (ec != std::errc{}) return fmt::format("{}", v);
    return std::string(buf, end);
}

// The value that finish stores under kStateKey: the digest of the candidates, and the ids of the
// sessions that stayed without a track when decided over them.
struct State {
    std::string candidates;
    std::vector<std::string> decided;
};

std::optional<State> read_state(const std::string& text) {
    // Parsing with exceptions off turns broken text into a value that is not an object, so it ends
    // as nullopt like a wrong shape does. A single entry that is not a string discards the whole
    // state. plan then starts from nothing, which costs repeated decisions but loses no session.
    auto v = nlohmann::json::parse(text, nullptr, false);
    if (!v.is_object()) return std::nullopt;
    auto c = v.find("candidates");
    auto d = v.find("decided");
    if (c == v.end() || d == v.end() || !c->is_string() || !d->is_array()) return std::nullopt;
    State s{c->get<std::string>(), {}};
    for (const auto& e : *d) {
        if (!e.is_string()) return std::nullopt;
        s.decided.push_back(e.get<std::string>());
    }
    return s;
}

}  // namespace

// The limits belong to the lower grade: 499 m is high, 500 m is medium and 2000 m is low. NaN
// fails both comparisons and ends as low, which link_one relies on when a decision carries no
// distance.
std::string_view confidence_for(double distance_m) {
    const double d = distance_m / 1000.0;
    if (d < 0.5) return "high";
    if (d >= 0.5 && d < 2.0) return "medium";
    return "low";
}

namespace {

// Hashes one line per track, aliases left out, limited to the given listing pass unless that is
// null. A track A at 45.5, -1 without a footprint gives "A|45.5|-1|||-1|-1|-1|-1". The order by id
// matters, since the same tracks in another order would give another digest. Changing the line
// format makes each stored state out of date, so the sessions are decided once more.
db::Result<std::string> digest_of_candidates(db::Connection& conn, const std::optional<std::string>& pass) {
    auto st = conn.prepare(
        "SELECT id, lat, lon, COALESCE(footprint_state, ''), COALESCE(footprint_points, ''), COALESCE(footprint_lap_m, "
        "-1), COALESCE(footprint_radius_m, -1), COALESCE(footprint_sessions, -1), COALESCE(footprint_single_device, "
        "-1) FROM tracks WHERE alias_of IS NULL AND (?1 IS NULL OR listed_pass = ?1) ORDER BY id");
    if (!st) return std::unexpected(st.error());
    if (auto b = st->bind(pass); !b) return std::unexpected(b.error());
    // Row by row into the hash: the footprints of a large account would otherwise be held
    // twice, as rows and as one text.
    sha256::Hasher hasher;
    bool first = true;
    for (;;) {
        auto row = st->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) break;
        auto id = st->get<std::string>(0);
        auto lat = st->get<double>(1);
        auto lon = st->get<double>(2);
        auto state = st->get<std::string>(3);
        auto lap_m = st->get<double>(5);
        auto radius_m = st->get<double>(6);
        auto sessions = st->get<std::int64_t>(7);
        auto single = st->get<std::int64_t>(8);
        if (!id) return std::unexpected(id.error());
        if (!lat) return std::unexpected(lat.error());
        if (!lon) return std::unexpected(lon.error());
        if (!state) return std::unexpected(state.error());
        if (!lap_m) return std::unexpected(lap_m.error());
        if (!radius_m) return std::unexpected(radius_m.error());
        if (!sessions) return std::unexpected(sessions.error());
        if (!single) return std::unexpected(single.error());
        // This is a view into the current row and not a copy, so it has to be hashed before the
        // next step.
        auto points = st->text_view(4);
        if (!points) return std::unexpected(points.error());
        if (!first) hasher.update(std::string_view("\n"));
        first = false;
        hasher.update(fmt::format("{}|{}|{}|{}|", *id, plain(*lat), plain(*lon), *state));
        hasher.update(*points);
        hasher.update(fmt::format("|{}|{}|{}|{}", plain(*lap_m), plain(*radius_m), *sessions, *single));
    }
    return hasher.finish_hex();
}

// The digest runs over every footprint of the listing, megabytes of text for a large account,
// and every tracks pass asks for it (twice when it decides sessions) while the tracks mostly
// stay as they were. So the connection keeps its last digest in a temporary table of its own,
// which lives and dies with the connection and takes part in its transactions (a rolled-back
// change brings back the digest it emptied along with the rows), and temporary triggers on the
// tracks table empty that table whenever a row is inserted or deleted or a column the digest
// reads is set. The triggers see only this connection's writes, so a kept digest also needs
// the data version (no other connection has committed since) and the schema it was made
// under. With a fault hook set nothing is kept: every statement of the digest meets the hook.
constexpr std::string_view kKeptObjectsSql =
    "SELECT count(*) FROM temp.sqlite_master WHERE (type = 'table' AND name = 'velmora_kept_candidates') OR "
    "(type = 'trigger' AND name IN ('velmora_candidates_inserted', 'velmora_candidates_deleted', "
    "'velmora_candidates_updated'))";
// The table is emptied first: triggers that went missing (the tracks table made anew) may
// have let a change pass.
constexpr std::string_view kKeepSql =
    "CREATE TEMP TABLE IF NOT EXISTS velmora_kept_candidates (listing_pass TEXT, data_version INTEGER NOT NULL, "
    "schema_version INTEGER NOT NULL, digest TEXT NOT NULL);"
    "DELETE FROM temp.velmora_kept_candidates;"
    "CREATE TEMP TRIGGER IF NOT EXISTS velmora_candidates_inserted AFTER INSERT ON main.tracks "
    "BEGIN DELETE FROM velmora_kept_candidates; END;"
    "CREATE TEMP TRIGGER IF NOT EXISTS velmora_candidates_deleted AFTER DELETE ON main.tracks "
    "BEGIN DELETE FROM velmora_kept_candidates; END;"
    "CREATE TEMP TRIGGER IF NOT EXISTS velmora_candidates_updated AFTER UPDATE OF id, lat, lon, alias_of, "
    "listed_pass, footprint_state, footprint_points, footprint_lap_m, footprint_radius_m, footprint_sessions, "
    "footprint_single_device ON main.tracks BEGIN DELETE FROM velmora_kept_candidates; END;";
constexpr std::string_view kMarkSql =
    "SELECT (SELECT data_version FROM pragma_data_version), (SELECT schema_version FROM pragma_schema_version)";

using Mark = std::tuple<std::int64_t, std::int64_t>;

// Whether the triggers and the table are in place, putting them there (empty) if not.
bool keeping(db::Connection& conn) {
    auto objects = conn.query_value<std::int64_t>(kKeptObjectsSql);
    // The table and the three triggers make four. With fewer, or when the count cannot be read,
    // the batch adds what is missing. If that fails too, the caller works without a kept digest.
    if (objects && *objects && **objects == 4) return true;
    return conn.execute_batch(kKeepSql).has_value();
}

// IS, unlike =, lets a null pass match a row kept for a null pass. An error while reading counts
// as nothing kept, so the caller computes the digest.
std::optional<std::string> kept_digest(db::Connection& conn, const std::optional<std::string>& pass,
                                       const Mark& mark) {
    auto digest = conn.query_value<std::string>(
        "SELECT digest FROM temp.velmora_kept_candidates WHERE listing_pass IS ?1 AND data_version = ?2 AND "
        "schema_version = ?3",
        pass, std::get<0>(mark), std::get<1>(mark));
    if (!digest || !*digest) return std::nullopt;
    return std::move(**digest);
}

// Keeps at most one row. Failures are ignored because the caller already holds the right digest
// and the next call can compute it again. If the delete fails, nothing is inserted beside the
// older row.
void keep_digest(db::Connection& conn, const std::optional<std::string>& pass, const Mark& mark,
                 const std::string& digest) {
    if (!conn.execute("DELETE FROM temp.velmora_kept_candidates")) return;
    (void)conn.execute(
        "INSERT INTO temp.velmora_kept_candidates (listing_pass, data_version, schema_version, digest) VALUES (?1, ?2, "
        "?3, ?4)",
        pass, std::get<0>(mark), std::get<1>(mark), digest);
}

}  // namespace

db::Result<std::string> candidates_text(db::Connection& conn) {
    auto pass = tracks::current_listing_pass(conn);
    if (!pass) return std::unexpected(pass.error());
    if (conn.has_fault_hook()) return digest_of_candidates(conn, *pass);
    // Read before the digest: a commit of another connection while it runs then leaves a mark
    // that no later call meets.
    std::optional<Mark> mark;
    if (keeping(conn)) {
        auto read = conn.query_row<std::int64_t, std::int64_t>(kMarkSql);
        if (read && *read) mark = **read;
    }
    // Without a mark, because the objects or the two versions were not available, the digest is
    // neither looked up nor kept.
    if (mark)
        if (auto kept = kept_digest(conn, *pass, *mark)) return std::move(*kept);
    auto digest = digest_of_candidates(conn, *pass);
    if (digest && mark) keep_digest(conn, *pass, *mark, *digest);
    return digest;
}

db::Result<std::optional<MissingTrackPlan>> plan(db::Connection& conn) {
    auto candidates = candidates_text(conn);
    if (!candidates) return std::unexpected(candidates.error());
    auto sessions = sessions_without_track(conn, std::nullopt);
    if (!sessions) return std::unexpected(sessions.error());
    auto stored = conn.query_value<std::string>("SELECT value FROM settings WHERE key = ?1", kStateKey);
    if (!stored) return std::unexpected(stored.error());
    // No state and an unreadable state are treated alike.
    const auto state = *stored ? read_state(**stored) : std::nullopt;

    MissingTrackPlan out{*candidates, {}, {}};
    // Earlier decisions count only while the digest is the same. Any other digest sends all the
    // sessions to pending with an empty decided set.
    if (state && state->candidates == *candidates) {
        const std::set<std::string> decided(state->decided.begin(), state->decided.end());
        for (auto& id : *sessions) {
            if (decided.contains(id)) out.decided.insert(std::move(id));
            else out.pending.push_back(std::move(id));
        }
        // With nothing pending the sizes can still differ, because a decided session has been
        // deleted or has got a track since. A state of a, b, c against the sessions a, b gives 2
        // and 3, so a plan without pending sessions is returned and finish can drop c from the
        // state.
        if (out.pending.empty() && out.decided.size() == state->decided.size())
            return std::optional<MissingTrackPlan>{};
        return std::optional<MissingTrackPlan>{std::move(out)};
    }
    out.pending = std::move(*sessions);
    return std::optional<MissingTrackPlan>{std::move(out)};
}

db::Result<LinkOutcome> link_one(db::Connection& conn, std::string_view session_id) {
    // The plan may be older than the data by now, so the session has to qualify once more before
    // the decision is made.
    auto still = sessions_without_track(conn, std::string(session_id));
    if (!still) return std::unexpected(still.error());
    if (still->empty()) return LinkOutcome::Unchanged;
    auto decided = track_decision::decide_stored_track(conn, session_id);
    if (!decided) {
        logger()->warn("the track of a session without a track could not be decided again session_id={} error={}",
                       session_id, decided.error().text());
        // Returned as an outcome and not as an error, so the caller can go on to the next session.
        return LinkOutcome::Failed;
    }
    if (!decided->track) return LinkOutcome::Unchanged;
    const std::string confidence(confidence_for(decided->distance_m.value_or(std::nan(""))));
    const std::string track_id = decided->track->id.to_string();
    // The conditions are repeated in the update so that a track or a manual choice that arrived
    // since the check is not overwritten. No row is changed then, and the outcome is Unchanged.
    auto n = conn.execute(
        "UPDATE sessions SET track_id = ?1, track_name = ?2, track_confidence = ?3 WHERE id = ?4 AND track_id IS "
        "NULL AND track_confidence IS NOT 'manual'",
        track_id, decided->track->name, confidence, session_id);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return LinkOutcome::Unchanged;
    logger()->info(
        "a session without a track got the track of the decision over the cached tracks session_id={} track_id={} "
        "confidence={}",
        session_id, track_id, confidence);
    return LinkOutcome::Linked;
}

db::Result<void> finish(db::Connection& conn, const MissingTrackPlan& plan,
                        const std::vector<std::pair<std::string, LinkOutcome>>& outcomes) {
    auto candidates = candidates_text(conn);
    if (!candidates) return std::unexpected(candidates.error());
    // The tracks changed while the sessions were being decided, so the outcomes cannot be tied to
    // one digest. The old state stays as it is, and a plan over the new tracks takes the sessions
    // up again.
    if (*candidates != plan.candidates) return {};
    std::set<std::string> decided = plan.decided;
    // Only Unchanged is remembered. A linked session has a track and no longer qualifies, and a
    // failed one has to be tried again.
    for (const auto& [id, outcome] : outcomes)
        if (outcome == LinkOutcome::Unchanged) decided.insert(id);
    nlohmann::ordered_json state = nlohmann::ordered_json::object();
    state["candidates"] = plan.candidates;
    state["decided"] = nlohmann::ordered_json(std::vector<std::string>(decided.begin(), decided.end()));
    auto n = conn.execute(
        "INSERT INTO settings (key, value) VALUES (?1, ?2) ON CONFLICT(key) DO UPDATE SET value = excluded.value",
        kStateKey, state.dump());
    if (!n) return std::unexpected(n.error());
    return {};
}

}  // namespace velmora::library::missing_tracks
