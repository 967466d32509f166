/*
 * Answers one local API request from the library: `dispatch` takes the prefix off the path, splits
 * the query, matches a route and visits it with `Arms`, whose overload for that route type builds
 * the reply. An `Arms` object lives for one request and holds only references to the connection,
 * the request and the parsed query. A failed library read goes out through `Reply::fail`, while
 * the query readers hand back refusals that are already replies. `dispatch_synced_after_unlock`
 * takes the same path but moves the syncs of its commits into a step that runs after the unlock.
 */
#include "seam/dispatch.hpp"

#include <memory>
#include <unordered_set>

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "library/sessions/read.hpp"
#include "library/sessions/read_session_detail.hpp"
#include "library/sessions/session_labels.hpp"
#include "library/sessions/session_list.hpp"
#include "library/tracks/track_lists.hpp"
#include "library/tracks/track_view_prefs.hpp"
#include "base/logging.hpp"
#include "seam/compare_arms.hpp"
#include "seam/people.hpp"
#include "seam/query.hpp"
#include "seam/request_bodies.hpp"
#include "seam/read_arms.hpp"
#include "seam/session_video.hpp"
#include "seam/session_weather.hpp"
#include "seam/setup.hpp"
#include "seam/writes.hpp"
#include "base/text.hpp"
#include "seam/track_log.hpp"
#include "base/uuid.hpp"

namespace velmora::seam {
namespace {

namespace db = library::db;
using nlohmann::json;

constexpr std::string_view kNotAvailable = "Not available on this computer";
constexpr std::string_view kSessionNotFound = "Session not found";

// ---- request bodies

OffsetField offset_of(const Tristate<double>& member) {
    // Absent and null must stay apart, because the shift check takes them as different inputs.
    // `value` is read only once both are ruled out.
    if (member.absent()) return OffsetField::absent();
    if (member.is_null()) return OffsetField::null();
    return OffsetField::number(member.value);
}

// The text of a member that may be absent (none), null (an empty inner value) or a text.
std::optional<std::optional<std::string>> text_of(const Tristate<std::string>& member) {
    if (member.absent()) return std::nullopt;
    // The inner type is spelled out on purpose: returning a bare `std::nullopt` would empty the
    // outer optional, and a null sent to clear a field would look like a field that was not sent.
    if (member.is_null()) return std::optional<std::string>{};
    return std::optional<std::string>{member.value};
}

// ---- track ids

constexpr int kAliasLookups = 32;

void alias_warning(std::string_view message, std::string_view track_id) {
    logging::get("velmora::library::tracks")->warn("{} track_id={}", message, track_id);
}

// The live track an id stands for, following `alias_of`; a chain that loops, ends at a track
// this computer does not hold or runs past 31 steps keeps the given id.
db::Result<std::string> resolve_track_alias(db::Connection& conn, std::string_view track_id) {
    // Keeps the id as it was asked for, since each way of giving up returns it and not the last id
    // reached.
    const std::string given(track_id);
    std::string current = given;
    // The given id is in the set from the start, so a track that is its own alias counts as a
    // cycle on the first lookup.
    std::unordered_set<std::string> seen{given};
    for (int lookup = 1; lookup <= kAliasLookups; ++lookup) {
        // The result has three layers: a failed query, no row for this id, and a row whose
        // `alias_of` is NULL. They mean an error, a track that is not held here, and the live
        // track at the end of the chain.
        auto row = conn.query_row<std::optional<std::string>>("SELECT alias_of FROM tracks WHERE id = ?1", current);
        if (!row) return std::unexpected(row.error());
        if (!*row) {
            // An unknown id that was asked for directly is no broken alias, so it comes back
            // without a warning. With A pointing to B and no row for B, the warning is logged and
            // A is returned.
            if (current != given)
                alias_warning("the target of a track alias is not on this computer; the track keeps its own id", given);
            return given;
        }
        auto& alias = std::get<0>(**row);
        // The normal end: for A to B to C, where C has no alias, the third lookup returns C. A
        // track without an alias returns its own id on the first.
        if (!alias) return current;
        // `insert` reports false for an id already met. For A to B to A, the second lookup finds A
        // in the set and the answer is A. The set takes a copy, so the alias can still be moved
        // out below.
        if (!seen.insert(*alias).second) {
            alias_warning("the aliases of a track form a cycle; the track keeps its own id", given);
            return given;
        }
        current = std::move(*alias);
        // A live track found by the 32nd lookup is still accepted, which allows 31 steps. If that
        // lookup yields one more alias, the search stops here and its target is not read.
        if (lookup == kAliasLookups) {
            alias_warning("the chain of track aliases is too long; the track keeps its own id", given);
            return given;
        }
    }
    return given;
}

json rotation_answer(std::optional<double> rotation) {
    // The key is there in both cases, with null for no rotation, so a client need not tell a
    // missing member from an unset one.
    return {{"rotation_deg", rotation ? json(*rotation) : json(nullptr)}};
}

// ---- the arms

class Arms {
public:
    Arms(db::Connection& conn, const Request& request, const QueryMap& query)
        : conn_(conn), request_(request), query_(query) {}

    Reply operator()(const routes::TrackViewPrefs& r) {
        // The alias is resolved before the read, and the write below does the same, so an old id
        // and the live track it stands for share one preference.
        auto track = resolve_track_alias(conn_, r.track);
        if (!track) return Reply::fail(track.error());
        auto rotation = library::read::track_view_pref(conn_, *track);
        if (!rotation) return Reply::fail(rotation.error());
        return Reply::json(200, rotation_answer(*rotation));
    }

    Reply operator()(const routes::PutTrackViewPrefs& r) {
        const auto body = read_track_view_pref_body(request_.body);
        // The body is read before the database is touched, so a malformed one gets its 400 even
        // when the track id is unknown.
        if (!body) return Reply::error(400, "The rotation value could not be read.");
        const std::optional<double> rotation = body->rotation_deg;
        auto track = resolve_track_alias(conn_, r.track);
        if (!track) return Reply::fail(track.error());
        if (auto done = library::set_track_view_pref(conn_, *track, rotation); !done) return Reply::fail(done.error());
        // The reply repeats the value just written instead of reading it back. A request without a
        // rotation hands none to the library and gets null here.
        return Reply::json(200, rotation_answer(rotation));
    }

    Reply operator()(const routes::SessionList&) {
        auto q = session_list_query(query_, request_.query);
        if (!q) return q.error();
        auto page = library::session_list::session_list(conn_, *q);
        if (!page) return Reply::fail(page.error());
        // The revisions and pilot sources: a few reads for each session of the page, in one batch.
        const library::db::ReadBatch batch(conn_);
        // The batch has to be a named local: it lasts until the reply has been built, while an
        // unnamed temporary would end on its own line, before these reads start.
        return Reply::json(200, writes::with_list_revisions(conn_, library::session_list::page_json(*page)));
    }

    Reply operator()(const routes::SessionFilters&) {
        auto options = library::session_list::session_filter_options(conn_);
        if (!options) return Reply::fail(options.error());
        return Reply::json(200, library::session_list::filter_options_json(*options));
    }

    Reply operator()(const routes::PatchLapGpsShift& r) {
        // This arm writes nothing. A valid request ends in 409 when the session has the lap and in
        // 404 when it does not; body and offsets are checked first, so a malformed adjustment is
        // 400 whatever the ids are.
        const auto body = read_lap_gps_shift_body(request_.body);
        if (!body) return Reply::error(400, "The adjustment could not be read.");
        const auto lat = offset_of(body->gps_offset_lat);
        const auto lon = offset_of(body->gps_offset_lon);
        if (auto shift = gps_shift(lat, lon); !shift) return shift.error();
        auto detail = library::read::session_detail(conn_, r.session);
        if (!detail) return Reply::fail(detail.error());
        if (!*detail) return Reply::error(404, kSessionNotFound);
        for (const auto& lap : (*detail)->laps) {
            // The lap id is compared as text in the form `to_string` gives, so the route's id must
            // have that same form to match.
            if (lap.id.to_string() == r.lap)
                return Reply::error(409, "Per-lap GPS adjustment is no longer available. Adjust the recording instead.");
        }
        return Reply::error(404, "Lap not found");
    }

    Reply operator()(const routes::LabelSuggestions&) {
        std::optional<std::string> session;
        // The session is optional here: without the parameter the library is asked with no
        // session, but a value that is not a UUID is refused, not ignored. A valid one is passed
        // on in its canonical form.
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
        // The outer test is for a failed read and the inner one for a session that was not found.
        // Their order matters, since the inner optional may only be looked at when the read
        // succeeded.
        if (!detail) return Reply::fail(detail.error());
        if (!*detail) return Reply::error(404, kSessionNotFound);
        return Reply::json(200, writes::with_detail_revision(conn_, r.session, library::read::detail_json(**detail)));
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
    Reply operator()(const routes::TracksMine&) { return list_reply(library::track_library::mine(conn_)); }
    Reply operator()(const routes::TracksKnown&) { return list_reply(library::track_library::known(conn_)); }
    Reply operator()(const routes::TrackSearch&) {
        const std::string q(query_text(query_, "q").value_or(""));
        // 20 when absent; a negative number asks for nothing.
        const auto limit = query_i32(query_, "limit");
        // A limit that cannot be read is refused with the reader's own reply, while an absent one
        // passes this test as an empty optional and gets its default on the next line.
        if (!limit) return limit.error();
        const std::int32_t n = limit->value_or(20);
        // The negative case is taken out before the cast: -5 becomes 0, whereas a direct cast to
        // 64 unsigned bits would turn it into 18446744073709551611 and ask for nearly everything.
        return list_reply(library::track_library::search(conn_, q, n < 0 ? 0 : static_cast<std::uint64_t>(n)));
    }
    Reply operator()(const routes::TrackInfo& r) { return arms::track_read(conn_, r.track, arms::TrackRead::Info); }
    Reply operator()(const routes::TrackTrace& r) { return arms::track_read(conn_, r.track, arms::TrackRead::Trace); }
    Reply operator()(const routes::TrackCorners& r) {
        return arms::track_read(conn_, r.track, arms::TrackRead::Corners);
    }
    Reply operator()(const routes::SessionGpsTrack& r) { return arms::session_gps_track(conn_, r.session); }
    Reply operator()(const routes::SessionVideo& r) { return arms::session_video(conn_, r.session); }
    Reply operator()(const routes::SessionPeaks& r) { return arms::session_peaks(conn_, r.session); }
    Reply operator()(const routes::SessionSectors& r) { return arms::session_sectors(conn_, r.session); }
    Reply operator()(const routes::SessionTheoreticalBest& r) {
        return arms::session_theoretical_best(conn_, r.session);
    }
    Reply operator()(const routes::LapStats& r) { return arms::lap_stats(conn_, r.lap); }
    // This arm and the next one use the same read, and only the last argument tells them apart.
    Reply operator()(const routes::TrackSectors& r) { return arms::track_sectors(conn_, r.track, false); }
    Reply operator()(const routes::TrackDefaultSectors& r) { return arms::track_sectors(conn_, r.track, true); }

    // ---- session writes

    Reply operator()(const routes::PatchSession& r) { return patch_session(r.session); }
    Reply operator()(const routes::PatchLapType& r) {
        return writes::set_lap_type(conn_, r.session, r.lap, request_.body);
    }
    Reply operator()(const routes::PatchSessionClass& r) { return writes::set_class(conn_, r.session, request_.body); }
    Reply operator()(const routes::PatchSessionType& r) {
        return writes::set_session_type(conn_, r.session, request_.body);
    }
    Reply operator()(const routes::PatchSessionTrack& r) { return writes::set_track(conn_, r.session, request_.body); }
    Reply operator()(const routes::PatchSessionLabel& r) { return writes::set_label(conn_, r.session, request_.body); }
    // The wanted state comes from the matched route, and the request body is not read.
    Reply operator()(const routes::SetSessionArchived& r) { return writes::set_archived(conn_, r.session, r.archived); }
    Reply operator()(const routes::BulkAssignClass&) { return writes::bulk_assign_class(conn_, request_.body); }
    Reply operator()(const routes::BulkAssignSessionType&) {
        return writes::bulk_assign_session_type(conn_, request_.body);
    }
    Reply operator()(const routes::BulkAssignTrack&) { return writes::bulk_assign_track(conn_, request_.body); }
    Reply operator()(const routes::BulkAssignPilot&) { return writes::bulk_assign_pilot(conn_, request_.body); }
    Reply operator()(const routes::BulkAssignWeather&) { return writes::bulk_assign_weather(conn_, request_.body); }
    Reply operator()(const routes::BulkAssignLabel&) { return writes::bulk_assign_label(conn_, request_.body); }
    Reply operator()(const routes::SessionTrash&) { return writes::trash(conn_); }
    Reply operator()(const routes::DeleteSession& r) {
        // The base revision travels in the query, not in the body, and is passed on as none when
        // the parameter is absent.
        return writes::move_to_trash(conn_, r.session, query_text(query_, "base_revision"));
    }
    Reply operator()(const routes::RestoreSession& r) { return writes::restore_from_trash(conn_, r.session); }

    // ---- set-up sheets and weather

    Reply operator()(const routes::TireMakes&) { return setup::tire_makes(conn_); }
    Reply operator()(const routes::AddTireMake&) { return setup::choose_tire_make(conn_, request_.body); }
    Reply operator()(const routes::SetupFields&) { return setup::setup_fields(conn_); }
    Reply operator()(const routes::SessionSetup& r) { return setup::session_setup(conn_, r.session); }
    Reply operator()(const routes::PutSessionSetup& r) {
        return setup::save_session_setup(conn_, r.session, request_.body);
    }
    Reply operator()(const routes::SessionWeather& r) { return session_weather::local_weather(conn_, r.session); }

    // ---- lap comparison

    Reply operator()(const routes::CompareSessions&) { return arms::compare_sessions(conn_, query_); }
    Reply operator()(const routes::CompareTelemetry&) {
        return arms::compare_telemetry(conn_, request_.query, query_);
    }
    Reply operator()(const routes::CompareDelta&) { return arms::compare_delta(conn_, request_.query, query_); }
    Reply operator()(const routes::ComparePair&) { return arms::compare_pair(conn_, query_); }
    Reply operator()(const routes::CompareContext&) { return arms::compare_context(conn_, request_.query, query_); }

    Reply operator()(const routes::DriverInputs&) {
        // The answer is fixed: neither the session nor the library is looked at.
        return Reply::error(400, "Available after this session has synced to the cloud.");
    }

    // People: drivers, kart profiles, age answers, weight readings and session links.
    Reply operator()(const routes::Drivers&) { return people::drivers(conn_); }
    Reply operator()(const routes::Driver& r) { return people::driver(conn_, r.driver); }
    Reply operator()(const routes::DriverDetailsState&) { return people::details_state(conn_); }
    Reply operator()(const routes::KartProfiles&) { return people::kart_profiles(conn_); }
    Reply operator()(const routes::KartProfile& r) { return people::kart_profile(conn_, r.profile); }
    Reply operator()(const routes::DriverWeights& r) { return people::weight_readings(conn_, r.driver); }
    Reply operator()(const routes::PatchDriver& r) {
        return people::patch_person(conn_, r.driver, request_.body, people::Kind::Driver);
    }
    Reply operator()(const routes::PatchKartProfile& r) {
        return people::patch_person(conn_, r.profile, request_.body, people::Kind::KartProfile);
    }
    Reply operator()(const routes::DriverAgeAnswers&) { return people::record_age_answers(conn_, request_.body); }
    Reply operator()(const routes::BackfillDriversFromPilots&) { return people::backfill_from_pilots(conn_); }
    Reply operator()(const routes::CreateDriver&) {
        return people::create_person(conn_, request_.body, people::Kind::Driver);
    }
    Reply operator()(const routes::CreateKartProfile&) {
        return people::create_person(conn_, request_.body, people::Kind::KartProfile);
    }
    // Drivers have a delete function of their own, while kart profiles use the general one with
    // their kind. Creating and patching share one function for both kinds.
    Reply operator()(const routes::DeleteDriver& r) { return people::delete_driver(conn_, r.driver); }
    Reply operator()(const routes::DeleteKartProfile& r) {
        return people::delete_person(conn_, r.profile, people::Kind::KartProfile);
    }
    Reply operator()(const routes::AddDriverWeight& r) {
        return people::add_weight_reading(conn_, r.driver, request_.body);
    }
    Reply operator()(const routes::DeleteDriverWeight& r) {
        return people::delete_weight_reading(conn_, r.driver, r.reading);
    }
    Reply operator()(const routes::PutSessionDriver& r) {
        return people::set_session_driver(conn_, r.session, request_.body);
    }
    Reply operator()(const routes::BulkAssignDriver&) { return people::bulk_assign_driver(conn_, request_.body); }
    Reply operator()(const routes::BulkAssignKartProfile&) {
        return people::bulk_assign_kart_profile(conn_, request_.body);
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
        // Overload resolution prefers an exact plain overload to this template. Adding an arm for
        // a route type is therefore enough to take it over, and a route type without one still
        // compiles and lands here.
        return fixed_reply(request_);
    }

private:
    // The general patch: every field it names is written in one transaction, so a field
    // refused after another was written leaves nothing of the request behind.
    Reply patch_session(const std::string& session) {
        const auto body = read_session_gps_shift_body(request_.body);
        if (!body) {
            // Two failures are told apart: text that `read_body` cannot read is a 400, while an
            // empty body, or one that reads but does not fit this patch, gets the fixed reply.
            if (!request_.body.empty() && !read_body(request_.body))
                return Reply::error(400, "The adjustment could not be read.");
            return fixed_reply(request_);
        }
        const auto weather = text_of(body->weather);
        const auto kart_profile = text_of(body->kart_profile_id);
        // Weather text and offsets are checked before the savepoint is opened, so a refusal here
        // has nothing to undo. A null weather has no text to check and is passed on later as none.
        if (weather && *weather) {
            if (auto ok = writes::parse_weather(**weather); !ok) return ok.error();
        }
        // A null counts as present, so sending null offsets still reaches the shift check. `shift`
        // can then stay empty while `offsets` is true, which stands for a clearing.
        const bool offsets = !body->gps_offset_lat.absent() || !body->gps_offset_lon.absent();
        std::optional<session_detail::GpsShift> shift;
        if (offsets) {
            auto checked = gps_shift(offset_of(body->gps_offset_lat), offset_of(body->gps_offset_lon));
            if (!checked) return checked.error();
            shift = *checked;
        }
        const bool racer = body->racer.has_value();
        // A patch that names none of these fields writes nothing and is answered with the stored
        // offsets, or with 404 for a missing session.
        if (!offsets && !racer && !weather && !kart_profile) return gps_shift_answer(session, std::nullopt);

        auto sp = conn_.savepoint("session_patch");
        if (!sp) return Reply::fail(sp.error());
        // Every refusal after this point must go through `undo`, or earlier edits of the request
        // would not be rolled back here. The result of the rollback is dropped so that the client
        // gets the first failure.
        const auto undo = [&](Reply reply) {
            (void)sp->rollback();
            return reply;
        };
        // Each part stays null unless its field was named, and the merging below relies on that.
        json weather_part, pilot_part, kart_part, answer;
        if (kart_profile) {
            auto part = people::set_session_kart_profile(conn_, session, *kart_profile);
            if (!part) return undo(part.error());
            kart_part = std::move(*part);
        }
        if (weather) {
            std::optional<std::string_view> text;
            if (*weather) text = **weather;
            auto part = writes::edit_weather(conn_, session, text);
            if (!part) return undo(part.error());
            weather_part = std::move(*part);
        }
        if (racer) {
            auto part = writes::edit_pilot(conn_, session, *body->racer);
            if (!part) return undo(part.error());
            pilot_part = std::move(*part);
        }
        if (offsets) {
            // Both offsets are recorded as one edit: a shift of 1.5 and -2.0 becomes {"lat": 1.5,
            // "lon": -2.0}, and a clearing becomes null.
            const json value = shift ? json{{"lat", shift->lat}, {"lon", shift->lon}} : json(nullptr);
            if (auto done = writes::record_session_edit(conn_, session, "gps_offset", value); !done)
                return undo(done.error());
            // Called after the edit and before the release, on the same connection, so the session
            // is read again with the edit in place. An error here still undoes the whole patch.
            Reply d = gps_shift_answer(session, Recorded{shift});
            if (d.status != 200) return undo(std::move(d));
            // The helper returns a finished reply, so its body is parsed back into an object to
            // let further members be added.
            answer = json::parse(d.body);
            // Iterating over a null JSON value yields nothing, so a request without weather needs
            // no test of its own.
            for (auto& [k, v] : weather_part.items()) answer[k] = v;
        } else if (racer) {
            answer = std::move(pilot_part);
            for (auto& [k, v] : weather_part.items()) answer[k] = v;
        } else {
            answer = std::move(weather_part);
        }
        if (!kart_part.is_null()) {
            // When only the kart profile was named, `answer` was taken from the null weather part.
            // Making it an object ensures that the reply is one even if the kart part has no
            // members.
            if (answer.is_null()) answer = json::object();
            for (auto& [k, v] : kart_part.items()) answer[k] = v;
        }
        // The edits are kept only once the savepoint is released, so success is not reported
        // before this has worked.
        if (auto released = sp->release(); !released) return Reply::fail(released.error());
        return Reply::json(200, answer);
    }

    // {"gps_offset_lat", "gps_offset_lon", "gps_shift_effective"}: the offsets just recorded
    // (`recorded`), or the stored ones when none were; a missing session is 404 only then.
    struct Recorded {
        // The struct adds a level that a plain optional lacks: no `Recorded` means nothing was
        // written, and a `Recorded` with an empty shift means the offsets were cleared.
        std::optional<session_detail::GpsShift> shift;  // none for a clearing
    };
    Reply gps_shift_answer(const std::string& session, const std::optional<Recorded>& recorded) {
        auto detail = library::read::session_detail(conn_, session);
        if (!detail) return Reply::fail(detail.error());
        const auto number_or_null = [](std::optional<double> v) { return v ? json(*v) : json(nullptr); };
        json out = json::object();
        if (recorded) {
            out["gps_offset_lat"] = recorded->shift ? json(recorded->shift->lat) : json(nullptr);
            out["gps_offset_lon"] = recorded->shift ? json(recorded->shift->lon) : json(nullptr);
            // The offsets come from the request, but the effective shift comes from the session as
            // read again. If the session is missing, this member is null and the status stays 200.
            out["gps_shift_effective"] = *detail ? library::read::shift_json((*detail)->gps_shift_effective) : json(nullptr);
            return Reply::json(200, out);
        }
        if (!*detail) return Reply::error(404, kSessionNotFound);
        out["gps_offset_lat"] = number_or_null((*detail)->gps_offset_lat);
        out["gps_offset_lon"] = number_or_null((*detail)->gps_offset_lon);
        out["gps_shift_effective"] = library::read::shift_json((*detail)->gps_shift_effective);
        return Reply::json(200, out);
    }

    static Reply list_reply(const db::Result<nlohmann::json>& list) {
        if (!list) return Reply::fail(list.error());
        return Reply::json(200, *list);
    }

    static const clock_reading::Source& clock() {
        // Built once, on the first call, and kept until the program ends, so the reference handed
        // to the track log functions stays valid beyond this `Arms` object.
        static const clock_reading::SystemSource source;
        return source;
    }

    // These are borrowed, so the connection, request and query map must outlive the object.
    // `dispatch` ensures it by keeping its map in a local declared before the arms.
    db::Connection& conn_;
    const Request& request_;
    const QueryMap& query_;
};

}  // namespace

Reply dispatch(library::Library& library, const Request& request) {
    const auto rest = rest_after_prefix(request.path);
    // A path without the prefix is refused before route matching, whatever its method is.
    if (!rest) return Reply::error(404, kNotAvailable);
    const QueryMap query = query_pairs(request.query);
    const routes::Route route = routes::match_route(request.method, *rest);
    Arms arms(library.connection(), request, query);
    // The visit calls the overload for the route type that matched, with the ids taken from the
    // path inside that object.
    return std::visit(arms, route);
}

Reply dispatch_synced_after_unlock(library::Library& library, const Request& request) {
    // The deferral has to start before the dispatch, because the commits it covers happen there,
    // and `finish` may only collect what is due once the dispatch has returned.
    library::db::CommitSyncs syncs = library.connection().defer_commit_syncs();
    Reply reply = dispatch(library, request);
    const library::db::CommitSyncs::Due due = syncs.finish();
    // With no sync due, the reply goes back untouched, along with any later step it carries.
    if (!due.pending()) return reply;
    auto answer = std::make_shared<Reply>(std::move(reply));
    // The step runs after this function has returned, so it captures by value. The reply sits
    // behind a shared pointer because captures are const in this lambda, yet it must be moved out.
    // It is meant for a single run, since a second would find the reply emptied.
    return Reply::shaped_after_unlock([due, answer]() -> Reply {
        // The sync comes before the reply's own later step. If it fails, the client gets that
        // failure even when the dispatch had answered 200, so success is not claimed for a commit
        // that was not synced.
        if (auto synced = due.run(); !synced) return Reply::fail(synced.error());
        if (answer->after_unlock) {
            // The step is moved into a local before the call, so it no longer depends on the
            // stored reply while it runs.
            const auto step = std::move(answer->after_unlock);
            return step();
        }
        return std::move(*answer);
    });
}

}  // namespace velmora::seam
