/*
 * Gathers the evidence for a track decision and turns a link into a track of the library. Both
 * entry points take one path: find a first GPS fix, read the cached tracks near it, build a
 * session shape only when one of those tracks has a footprint, then pass the three to `decide`.
 * They differ in their source: one takes laps already parsed in memory, the other the session's
 * row and its lap channels. A database error ends the path and goes back to the caller as it is.
 */
#include "library/tracks/track_decision.hpp"

#include <cmath>
#include <string>
#include <vector>

#include <spdlog/spdlog.h>

#include "library/store/value_readers.hpp"
#include "base/logging.hpp"
#include "library/sessions/telemetry.hpp"

namespace velmora::library::track_decision {
namespace {

using track_identity::Candidate;
using CandidateList = std::vector<tracks::ImportCandidate>;

// Decides whether a session shape is worth building: without a footprint among the candidates
// there is nothing to hold it against.
bool any_footprint(const CandidateList& candidates) {
    for (const auto& c : candidates)
        if (c.candidate.footprint) return true;
    return false;
}

std::string fix_text(const std::optional<models::LatLon>& fix) {
    if (!fix) return "none";
    return fmt::format("({}, {})", fix->lat, fix->lon);
}

// No fix gives an empty list, not an error, so a decision is still made and logged.
db::Result<CandidateList> candidates_near(db::Connection& conn, const std::optional<models::LatLon>& fix) {
    if (!fix) return CandidateList{};
    return tracks::import_candidates(conn, fix->lat, fix->lon);
}

// Steps shared by both decisions once the fix, the candidates and the shape are known.
db::Result<TrackDecisionResult> decide(db::Connection& conn, std::optional<models::LatLon> fix,
                                       const CandidateList& candidates,
                                       const std::optional<track_identity::SessionShape>& shape) {
    std::vector<Candidate> evidence;
    evidence.reserve(candidates.size());
    for (const auto& c : candidates) evidence.push_back(c.candidate);
    const auto explained = track_identity::decide_explained(fix, shape, evidence);
    logging::get("velmora::library::import")
        ->debug("a track decision over the cached tracks decision={} case={} first_fix={} candidates={}",
                track_identity::decision_text(explained.decision), track_identity::rule_text(explained.rule),
                fix_text(fix), candidates.size());

    // A decision other than a link leaves here with the fix and the decision but no track and no
    // distance.
    TrackDecisionResult result{fix, std::nullopt, std::nullopt, explained};
    const auto* link = std::get_if<track_identity::Link>(&explained.decision);
    if (!link) return result;
    // Aliases are followed before the lookup, so the track returned can be another than the one
    // the link names.
    auto live_id = tracks::resolve_track_alias(conn, link->track_id.to_string());
    if (!live_id) return std::unexpected(live_id.error());
    const auto live_uuid = uuid::parse(*live_id);
    // A live track that is also a candidate needs no further query. An id that does not parse as a
    // UUID matches none and is read by its text below.
    for (const auto& c : candidates)
        if (live_uuid && c.candidate.id == *live_uuid) {
            result.track = c.track;
            break;
        }
    // An alias can lead to a track outside the candidates. If the library has no row for it
    // either, `track` and `distance_m` both stay empty.
    if (!result.track) {
        auto stored = tracks::local_track(conn, *live_id);
        if (!stored) return std::unexpected(stored.error());
        result.track = std::move(*stored);
    }
    if (result.track) result.distance_m = link->distance_m;
    return result;
}

std::vector<models::LatLon> lap_fixes(const telemetry_pack::LapChannels& lap) {
    std::vector<models::LatLon> out;
    const auto lat = lap.columns.find("gps_lat");
    const auto lon = lap.columns.find("gps_lon");
    if (lat == lap.columns.end() || lon == lap.columns.end()) return out;
    // Latitudes and longitudes pair up by index, so a longer column loses its tail: 100 latitudes
    // with 98 longitudes give at most 98 fixes.
    const std::size_t n = std::min(lat->second.size(), lon->second.size());
    for (std::size_t i = 0; i < n; ++i)
        if (track_identity::usable_position(lat->second[i], lon->second[i])) out.push_back({lat->second[i], lon->second[i]});
    return out;
}

}  // namespace

db::Result<TrackDecisionResult> import_track_decision(db::Connection& conn,
                                                      std::optional<models::LatLon> fingerprint_fix,
                                                      const TelemetryData& parsed) {
    const auto fix = track_identity::import_first_fix(fingerprint_fix, parsed.laps);
    auto candidates = candidates_near(conn, fix);
    if (!candidates) return std::unexpected(candidates.error());
    std::optional<track_identity::SessionShape> shape;
    if (any_footprint(*candidates)) {
        const auto laps = track_identity::shape_laps_from_parsed(parsed.laps, track_identity::racing_flags(parsed.laps));
        shape = track_identity::SessionShape::from_laps(laps);
    }
    return decide(conn, fix, *candidates, shape);
}

db::Result<TrackDecisionResult> decide_stored_track(db::Connection& conn, std::string_view session_id) {
    auto summary_text = conn.query_value<std::optional<std::string>>(
        "SELECT content_summary FROM sessions WHERE id = ?1", session_id);
    if (!summary_text) return std::unexpected(summary_text.error());
    std::optional<models::LatLon> summary_fix;
    // The outer optional is empty without a row, the inner one for a NULL column. Either case,
    // like unreadable JSON or a position that is not numeric, only leaves `summary_fix` empty, and
    // the fix is then sought in the laps.
    if (*summary_text && **summary_text) {
        if (const auto summary = read_json(***summary_text); summary && summary->is_object()) {
            const auto lat = summary->find("first_gps_lat");
            const auto lon = summary->find("first_gps_lon");
            if (lat != summary->end() && lon != summary->end() && lat->is_number() && lon->is_number()) {
                const double la = lat->get<double>();
                const double lo = lon->get<double>();
                if (track_identity::usable_position(la, lo)) summary_fix = models::LatLon{la, lo};
            }
        }
    }

    auto rows = conn.query_rows<std::string, std::string, bool>(
        "SELECT id, COALESCE(lap_type, ''), COALESCE(is_valid, 0) FROM laps WHERE session_id = ?1 ORDER BY "
        "lap_number",
        session_id);
    if (!rows) return std::unexpected(rows.error());
    std::vector<track_identity::StoredLapRow> laps;
    std::vector<Uuid> ids;
    for (auto& [id, type, valid] : *rows) {
        // The id is parsed before it is moved away. A lap whose id does not parse stays in `laps`,
        // but no channels are fetched for it.
        const auto parsed = uuid::parse(id);
        laps.push_back({std::move(id), std::move(type), valid});
        if (parsed) ids.push_back(*parsed);
    }
    static const std::optional<std::vector<std::string>> kKeys{std::vector<std::string>{"gps_lat", "gps_lon"}};
    auto channels = telemetry::fetch_lap_channels(conn, ids, kKeys);
    if (!channels) return std::unexpected(channels.error());

    // The fetched laps come back in time order; the fixes are taken in lap-number order.
    std::vector<models::LatLon> first_laps, all_laps;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        // With a summary fix the first three ids are enough. The index counts ids, not laps with
        // data: if lap 2 of laps 1 to 10 has no channels, only laps 1 and 3 give fixes.
        if (summary_fix && i >= 3) break;
        for (const auto& c : *channels) {
            if (c.lap_id != ids[i].bytes) continue;
            const auto fixes = lap_fixes(c);
            auto& into = summary_fix ? first_laps : all_laps;
            into.insert(into.end(), fixes.begin(), fixes.end());
            break;
        }
    }
    const auto fix = track_identity::stored_first_fix(summary_fix, first_laps, all_laps);

    auto candidates = candidates_near(conn, fix);
    if (!candidates) return std::unexpected(candidates.error());
    std::optional<track_identity::SessionShape> shape;
    if (any_footprint(*candidates)) {
        // The flags are worked out against `*channels` and applied to the same list, so its order
        // must not change between the two calls.
        const auto keep = track_identity::stored_keep_flags(laps, *channels);
        shape = track_identity::SessionShape::from_laps(track_identity::stored_shape_laps(*channels, keep));
    }
    return decide(conn, fix, *candidates, shape);
}

}  // namespace velmora::library::track_decision
