/*
 * Runs one library read per route and maps its outcome to a reply. Most reads nest two results: an
 * error becomes the logged 500 of Reply::fail, and an empty value inside a success becomes a 404.
 * Query parameters are checked before the library is touched, so a bad one gets its 400 even for
 * an unknown id. The telemetry and GPS arms fetch their source with the connection and pass a
 * closure to Reply::shaped_after_unlock, which builds the text from that source alone.
 */
#include "seam/read_arms.hpp"

#include <memory>
#include <utility>
#include <variant>

#include "library/sessions/dashboard.hpp"
#include "library/sessions/read_gps.hpp"
#include "library/tracks/read_sectors.hpp"
#include "library/sessions/read_telemetry.hpp"
#include "library/tracks/track_library.hpp"
#include "library/tracks/tracks.hpp"

namespace velmora::seam::arms {
namespace {

constexpr std::string_view kSessionNotFound = "Session not found";
constexpr std::string_view kLapNotFound = "Lap not found";
constexpr std::string_view kTrackNotFound = "Track not found in this computer\u2019s cache";

}  // namespace

Reply dashboard(library::db::Connection& conn) {
    auto value = library::dashboard::dashboard(conn);
    if (!value) return Reply::fail(value.error());
    // Guarded because assigning by key throws on a JSON value such as an array.
    if (value->is_object()) (*value)["cloud_tiles"] = false;
    return Reply::json(200, *value);
}

Reply session_telemetry(library::db::Connection& conn, std::string_view session, const QueryMap& query) {
    auto window = time_window(query);
    if (!window) return window.error();
    library::read::SessionTelemetryQuery q;
    if (*window) q.window = session_telemetry::Window{(*window)->from_s, (*window)->to_s};
    // Only the exact text "all" sets this. A missing key or another word leaves it false and is
    // not refused.
    q.all_roles = query_text(query, "roles") == std::optional<std::string_view>("all");
    auto downsample = query_i32(query, "downsample");
    if (!downsample) return downsample.error();
    q.downsample = *downsample;
    auto source = library::read::fetch_session_telemetry(conn, session, q.all_roles);
    if (!source) return Reply::fail(source.error());
    if (!*source) return Reply::error(404, kSessionNotFound);
    // The source is moved to the heap and shared with the closure, which outlives this call.
    // Copying the closure then copies a pointer and not the telemetry.
    auto held = std::make_shared<library::read::SessionTelemetrySource>(std::move(**source));
    // The closure must not capture conn or the string views of the parameters: it runs after the
    // lock is released, when they may no longer be usable.
    return Reply::shaped_after_unlock([held, q] {
        // Moving out of the source saves a copy but makes the closure good for one run only.
        return Reply::json_text(200, library::read::session_telemetry_text(std::move(*held), q));
    });
}

Reply lap_telemetry(library::db::Connection& conn, std::string_view lap, const QueryMap& query) {
    auto downsample = query_i32(query, "downsample");
    if (!downsample) return downsample.error();
    auto source = library::read::fetch_lap_telemetry(conn, lap);
    if (!source) return Reply::fail(source.error());
    if (!*source) return Reply::error(404, kLapNotFound);
    auto held = std::make_shared<library::read::LapTelemetrySource>(std::move(**source));
    return Reply::shaped_after_unlock([held, step = *downsample] {
        // Unlike the session text, this step can itself fail, so a 500 may still arise after the
        // unlock. The source is passed without a move.
        auto text = library::read::lap_telemetry_text(*held, step);
        if (!text) return Reply::fail(text.error());
        return Reply::json_text(200, std::move(*text));
    });
}

Reply session_gps_track(library::db::Connection& conn, std::string_view session) {
    auto source = library::read::fetch_gps_track(conn, session);
    if (!source) return Reply::fail(source.error());
    if (!*source) return Reply::error(404, kSessionNotFound);
    // Same ownership as for the telemetry: the points are moved out when the text is built, so
    // this closure also runs once.
    auto held = std::make_shared<library::read::GpsTrackSource>(std::move(**source));
    return Reply::shaped_after_unlock(
        [held] { return Reply::json_text(200, library::read::gps_track_text(std::move(*held))); });
}

Reply session_peaks(library::db::Connection& conn, std::string_view session) {
    auto reply = library::dashboard::session_peaks_read(conn, session);
    if (!reply) return Reply::fail(reply.error());
    if (!*reply) return Reply::error(404, kSessionNotFound);
    return Reply::json_text(200, library::dashboard::to_json_text(**reply));
}

Reply session_sectors(library::db::Connection& conn, std::string_view session) {
    auto reply = library::read::session_sectors(conn, session);
    if (!reply) return Reply::fail(reply.error());
    if (!*reply) return Reply::error(404, kSessionNotFound);
    return Reply::json_text(200, library::read::to_json_text(**reply));
}

Reply session_theoretical_best(library::db::Connection& conn, std::string_view session) {
    namespace read = library::read;
    auto outcome = read::session_theoretical_best(conn, session);
    if (!outcome) return Reply::fail(outcome.error());
    // One overload for each outcome of the read. std::visit needs a match for every alternative,
    // so an outcome added to the variant without one stops the build. A missing session is a 404,
    // while a session that exists but lacks a track, sector definitions or enough data is a 400.
    struct Answer {
        Reply operator()(const read::NoSession&) const { return Reply::error(404, kSessionNotFound); }
        Reply operator()(const read::NoTrack&) const { return Reply::error(400, "Session has no track assigned"); }
        Reply operator()(const read::NoSectorDefinitions&) const {
            return Reply::error(400, "No sector definitions for this track");
        }
        Reply operator()(const read::NotEnoughData&) const { return Reply::error(400, sectors::kNoTheoreticalBest); }
        Reply operator()(const sectors::TheoreticalBest& best) const {
            return Reply::json_text(200, read::to_json_text(best));
        }
    };
    return std::visit(Answer{}, *outcome);
}

Reply lap_stats(library::db::Connection& conn, std::string_view lap) {
    auto stats = library::read::lap_stats(conn, lap);
    if (!stats) return Reply::fail(stats.error());
    if (!*stats) return Reply::error(404, kLapNotFound);
    return Reply::json_text(200, library::read::to_json_text(**stats));
}

Reply track_sectors(library::db::Connection& conn, std::string_view track, bool shared) {
    // Both routes go through track_read and so share its alias step and its 404.
    return track_read(conn, track, shared ? TrackRead::SharedSectors : TrackRead::Sectors);
}

Reply track_read(library::db::Connection& conn, std::string_view track, TrackRead read) {
    namespace tl = library::track_library;
    // Comes first so that each read below gets the resolved id. Passing the path's id on instead
    // would miss tracks asked for by an alias.
    auto resolved = library::tracks::resolve_track_alias(conn, track);
    if (!resolved) return Reply::fail(resolved.error());
    // A lambda called on the spot, so that value is initialised once from the chosen read. Its
    // return type is deduced, which requires all five reads to return the same type.
    auto value = [&] {
        switch (read) {
            case TrackRead::Info: return tl::info(conn, *resolved);
            case TrackRead::Trace: return tl::trace(conn, *resolved);
            case TrackRead::Corners: return tl::corners(conn, *resolved);
            case TrackRead::Sectors: return tl::sectors(conn, *resolved);
            // Leaves the switch for the return below it, which gives the lambda a result on every
            // path.
            case TrackRead::SharedSectors: break;
        }
        return tl::shared_sectors(conn, *resolved);
    }();
    if (!value) return Reply::fail(value.error());
    if (!*value) return Reply::error(404, kTrackNotFound);
    return Reply::json(200, **value);
}

}  // namespace velmora::seam::arms
