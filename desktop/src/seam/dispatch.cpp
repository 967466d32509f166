#include "seam/dispatch.hpp"

#include <unordered_set>

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "library/read.hpp"
#include "library/read_session_detail.hpp"
#include "library/session_labels.hpp"
#include "library/session_list.hpp"
#include "library/track_view_prefs.hpp"
#include "base/logging.hpp"
#include "seam/query.hpp"
#include "seam/read_arms.hpp"
#include "seam/track_log.hpp"
#include "base/uuid.hpp"

namespace velmora::seam {
namespace {

namespace db = library::db;
using nlohmann::json;

constexpr std::string_view kNotAvailable = "Not available on this computer";
constexpr std::string_view kSessionNotFound = "Session not found";

// ---- request bodies

// The members of a body that is one JSON object naming each key once; none otherwise.
std::optional<json> object_body(std::string_view body) {
    bool repeated = false;
    std::vector<std::unordered_set<std::string>> keys_at_depth;
    const auto watch = [&](int depth, json::parse_event_t event, json& parsed) {
        const auto d = static_cast<std::size_t>(depth);
        if (event == json::parse_event_t::object_start) {
            if (keys_at_depth.size() <= d + 1) keys_at_depth.resize(d + 2);
            keys_at_depth[d + 1].clear();
        } else if (event == json::parse_event_t::key && d < keys_at_depth.size()) {
            if (!keys_at_depth[d].insert(parsed.get<std::string>()).second) repeated = true;
        }
        return true;
    };
    json value = json::parse(body.begin(), body.end(), watch, /*allow_exceptions=*/false);
    if (value.is_discarded() || repeated || !value.is_object()) return std::nullopt;
    return value;
}

// A member that may be missing, null or a number (an integer or a fraction); none for any
// other type.
std::optional<OffsetField> offset_member(const json& object, std::string_view key) {
    const auto it = object.find(key);
    if (it == object.end()) return OffsetField::absent();
    if (it->is_null()) return OffsetField::null();
    if (it->is_number()) return OffsetField::number(it->get<double>());
    return std::nullopt;
}

// ---- track ids

constexpr int kAliasLookups = 32;

void alias_warning(std::string_view message, std::string_view track_id) {
    log::get("velmora::library::tracks")->warn("{} track_id={}", message, track_id);
}

// The live track an id stands for, following `alias_of`; a chain that loops, ends at a track
// this computer does not hold or runs past 31 steps keeps the given id.
db::Result<std::string> resolve_track_alias(db::Connection& conn, std::string_view track_id) {
    const std::string given(track_id);
    std::string current = given;
    std::unordered_set<std::string> seen{given};
    for (int lookup = 1; lookup <= kAliasLookups; ++lookup) {
        auto row = conn.query_row<std::optional<std::string>>("SELECT alias_of FROM tracks WHERE id = ?1", current);
        if (!row) return std::unexpected(row.error());
        if (!*row) {
            if (current != given)
                alias_warning("the target of a track alias is not on this computer; the track keeps its own id", given);
            return given;
        }
        auto& alias = std::get<0>(**row);
        if (!alias) return current;
        if (!seen.insert(*alias).second) {
            alias_warning("the aliases of a track form a cycle; the track keeps its own id", given);
            return given;
        }
        current = std::move(*alias);
        if (lookup == kAliasLookups) {
            alias_warning("the chain of track aliases is too long; the track keeps its own id", given);
            return given;
        }
    }
    return given;
}

json rotation_answer(std::optional<double> rotation) {
    return {{"rotation_deg", rotation ? json(*rotation) : json(nullptr)}};
}

// ---- the arms

class Arms {
public:
    Arms(db::Connection& conn, const Request& request, const QueryMap& query)
        : conn_(conn), request_(request), query_(query) {}

    Reply operator()(const routes::TrackViewPrefs& r) {
        auto track = resolve_track_alias(conn_, r.track);
        if (!track) return Reply::fail(track.error());
        auto rotation = library::read::track_view_pref(conn_, *track);
        if (!rotation) return Reply::fail(rotation.error());
        return Reply::json(200, rotation_answer(*rotation));
    }

    Reply operator()(const routes::PutTrackViewPrefs& r) {
        const auto body = object_body(request_.body);
        std::optional<double> rotation;
        bool readable = body.has_value();
        if (body) {
            const auto it = body->find("rotation_deg");
            if (it != body->end() && !it->is_null()) {
                if (it->is_number()) rotation = it->get<double>();
                else readable = false;
            }
        }
        if (!readable) return Reply::error(400, "The rotation value could not be read.");
        auto track = resolve_track_alias(conn_, r.track);
        if (!track) return Reply::fail(track.error());
        if (auto done = library::set_track_view_pref(conn_, *track, rotation); !done) return Reply::fail(done.error());
        return Reply::json(200, rotation_answer(rotation));
    }

    Reply operator()(const routes::SessionList&) {
        auto q = session_list_query(query_, request_.query);
        if (!q) return q.error();
        auto page = library::session_list::session_list(conn_, *q);
        if (!page) return Reply::fail(page.error());
        return Reply::json(200, library::session_list::page_json(*page));
    }

    Reply operator()(const routes::SessionFilters&) {
        auto options = library::session_list::session_filter_options(conn_);
        if (!options) return Reply::fail(options.error());
        return Reply::json(200, library::session_list::filter_options_json(*options));
    }

    Reply operator()(const routes::PatchLapGpsShift& r) {
        const auto body = object_body(request_.body);
        const Reply unreadable = Reply::error(400, "The adjustment could not be read.");
        if (!body) return unreadable;
        for (const auto& [key, value] : body->items())
            if (key != "gps_offset_lat" && key != "gps_offset_lon") return unreadable;
        const auto lat = offset_member(*body, "gps_offset_lat");
        const auto lon = offset_member(*body, "gps_offset_lon");
        if (!lat || !lon) return unreadable;
        if (auto shift = gps_shift(*lat, *lon); !shift) return shift.error();
        auto detail = library::read::session_detail(conn_, r.session);
        if (!detail) return Reply::fail(detail.error());
        if (!*detail) return Reply::error(404, kSessionNotFound);
        for (const auto& lap : (*detail)->laps) {
            if (lap.id.to_string() == r.lap)
                return Reply::error(409, "Per-lap GPS adjustment is no longer available. Adjust the recording instead.");
        }
        return Reply::error(404, "Lap not found");
    }

    Reply operator()(const routes::LabelSuggestions&) {
        std::optional<std::string> session;
        if (const auto text = query_text(query_, "session_id")) {
            const auto id = uuid::parse(*text);
            if (!id) return Reply::error(400, "Invalid query value for session_id.");
            session = id->to_string();
        }
        auto reply = library::session_labels::label_suggestions(conn_, session);
        if (!reply) return Reply::fail(reply.error());
        if (!*reply) return Reply::error(404, kSessionNotFound);
        return Reply::json(200, library::session_labels::reply_json(**reply));
    }

    Reply operator()(const routes::SessionDetail& r) {
        auto detail = library::read::session_detail(conn_, r.session);
        if (!detail) return Reply::fail(detail.error());
        if (!*detail) return Reply::error(404, kSessionNotFound);
        return Reply::json(200, library::read::detail_json(**detail));
    }

    Reply operator()(const routes::SessionChannels& r) {
        auto channels = library::read::session_channels(conn_, r.session);
        if (!channels) return Reply::fail(channels.error());
        if (!*channels) return Reply::error(404, kSessionNotFound);
        return Reply::json(200, library::read::channels_json(**channels));
    }

    Reply operator()(const routes::SessionTelemetry& r) { return arms::session_telemetry(conn_, r.session, query_); }
    Reply operator()(const routes::LapTelemetry& r) { return arms::lap_telemetry(conn_, r.lap, query_); }
    Reply operator()(const routes::Dashboard&) { return arms::dashboard(conn_); }
    Reply operator()(const routes::TrackInfo& r) { return arms::track_read(conn_, r.track, arms::TrackRead::Info); }
    Reply operator()(const routes::TrackTrace& r) { return arms::track_read(conn_, r.track, arms::TrackRead::Trace); }
    Reply operator()(const routes::TrackCorners& r) {
        return arms::track_read(conn_, r.track, arms::TrackRead::Corners);
    }
    Reply operator()(const routes::SessionGpsTrack& r) { return arms::session_gps_track(conn_, r.session); }
    Reply operator()(const routes::SessionPeaks& r) { return arms::session_peaks(conn_, r.session); }
    Reply operator()(const routes::SessionSectors& r) { return arms::session_sectors(conn_, r.session); }
    Reply operator()(const routes::SessionTheoreticalBest& r) {
        return arms::session_theoretical_best(conn_, r.session);
    }
    Reply operator()(const routes::LapStats& r) { return arms::lap_stats(conn_, r.lap); }
    Reply operator()(const routes::TrackSectors& r) { return arms::track_sectors(conn_, r.track, false); }
    Reply operator()(const routes::TrackDefaultSectors& r) { return arms::track_sectors(conn_, r.track, true); }

    Reply operator()(const routes::DriverInputs&) {
        return Reply::error(400, "Available after this session has synced to the cloud.");
    }

    Reply operator()(const routes::TrackLogEntries&) { return track_log::day_entries(conn_, clock(), query_); }
    Reply operator()(const routes::AddTrackLogEntry&) { return track_log::create_entry(conn_, clock(), request_.body); }
    Reply operator()(const routes::PatchTrackLogEntry& r) {
        return track_log::edit_entry(conn_, clock(), r.entry, request_.body);
    }
    Reply operator()(const routes::TrackLogPerson&) { return track_log::read_person(conn_); }
    Reply operator()(const routes::PutTrackLogPerson&) { return track_log::save_person(conn_, request_.body); }
    Reply operator()(const routes::ForgetLateChanges& r) { return track_log::forget_late_changes(conn_, r.day); }

    // Every other route answers as an unmatched request of its method until its arm is built.
    template <class Route>
    Reply operator()(const Route&) {
        return fixed_reply(request_);
    }

private:
    static const clock_reading::Source& clock() {
        static const clock_reading::SystemSource source;
        return source;
    }

    db::Connection& conn_;
    const Request& request_;
    const QueryMap& query_;
};

}  // namespace

Reply dispatch(library::Library& library, const Request& request) {
    const auto rest = rest_after_prefix(request.path);
    if (!rest) return Reply::error(404, kNotAvailable);
    const QueryMap query = query_pairs(request.query);
    const routes::Route route = routes::match_route(request.method, *rest);
    Arms arms(library.connection(), request, query);
    return std::visit(arms, route);
}

}  // namespace velmora::seam
