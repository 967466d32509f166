/*
 * Turns the library's rows for recordings, chapters, trims and alignments into the values the
 * video screens receive, and those values into JSON. summary() is the shared core: the list, the
 * detail, the matches and the attached recordings of a session all embed its result, and it takes
 * its linked sessions from linked_sessions(), which reads each session through
 * linked_session_facts(). Matching runs both ways: recording_detail_impl looks for sessions that
 * fit one recording, recordings_for_session_impl for recordings that fit one session. A failed
 * library read ends the whole call with an error text; only the coverage of a video status is left
 * empty instead.
 */
#include "commands/video/recordings.hpp"

#include <algorithm>
#include <cmath>

#include "base/rfc3339.hpp"
#include "library/sessions/device_assignments.hpp"
#include "library/store/library.hpp"
#include "seam/media.hpp"
#include "library/video/video_state.hpp"
#include "session/session_detail.hpp"

namespace velmora::commands::video {
namespace {

using OJ = nlohmann::ordered_json;

OJ text_or_null(const std::optional<std::string>& t) { return t ? OJ(*t) : OJ(nullptr); }
// NaN and the infinities have no JSON form, so they become an explicit null here and the reader
// has to expect null in number fields.
OJ number(double v) { return std::isfinite(v) ? OJ(v) : OJ(nullptr); }

}  // namespace

// The ordered JSON type keeps the keys in the order they are set here. An absent text becomes null
// instead of a missing key, so the set of keys is the same for every session.
OJ LinkedSession::to_value() const {
    OJ out = OJ::object();
    out["session_id"] = session_id;
    out["track_name"] = track_name;
    out["track_city"] = text_or_null(track_city);
    out["track_short_name"] = text_or_null(track_short_name);
    out["session_date"] = session_date;
    out["session_time"] = text_or_null(session_time);
    out["gps_start_utc"] = text_or_null(gps_start_utc);
    out["zone"] = text_or_null(zone);
    out["confirmed"] = confirmed;
    out["anchors"] = anchors;
    return out;
}

// RecordingMatch::to_value adds its own keys to this object, so a key added here also appears
// there and must not share a name with overlap_s, offset_s or same_driver.
OJ RecordingSummary::to_value() const {
    OJ out = OJ::object();
    out["id"] = id;
    out["camera_model"] = camera_model;
    out["camera_serial"] = text_or_null(camera_serial);
    out["recorded_at"] = text_or_null(recorded_at);
    out["duration_s"] = number(duration_s);
    out["size_bytes"] = size_bytes;
    out["on_disk"] = on_disk;
    out["chapter_count"] = chapter_count;
    out["chapter_names"] = chapter_names;
    out["sessions"] = sessions;
    OJ linked = OJ::array();
    for (const auto& l : linked_sessions) linked.push_back(l.to_value());
    out["linked_sessions"] = std::move(linked);
    return out;
}

// The chapters and alignments are already JSON, built by recording_detail_impl with their nulls in
// place; only the recording and the candidates are still converted here.
OJ RecordingDetail::to_value() const {
    OJ out = OJ::object();
    out["recording"] = recording.to_value();
    out["frame_rate"] = number(frame_rate);
    out["chapters"] = chapters;
    out["trim_start_s"] = number(trim_start_s);
    out["trim_end_s"] = number(trim_end_s);
    out["alignments"] = alignments;
    OJ list = OJ::array();
    for (const auto& c : candidates) list.push_back(c.to_value());
    out["candidates"] = std::move(list);
    out["driver_name"] = text_or_null(driver_name);
    return out;
}

std::string library_error_text(::velmora::library::LibraryError error) { return error.text(); }

// The left join keeps a session that has no track: its row still comes back, with null for the
// city, the track position and the short name. The query does not look at deleted_at, so a session
// marked as deleted still gives its facts, unlike in session_video_statuses_impl.
std::expected<std::optional<LinkedSessionFacts>, std::string> linked_session_facts(::velmora::library::db::Connection& conn,
                                                                                   std::string_view session_id) {
    auto st = conn.prepare(
        "SELECT s.track_name, t.city, s.session_date, s.metadata, s.gps_start_utc, t.lat, t.lon, s.device_start_lat, "
        "s.device_start_lon, t.short_name FROM sessions s LEFT JOIN tracks t ON t.id = s.track_id WHERE s.id = ?1");
    if (!st) return std::unexpected(st.error().message);
    if (auto b = st->bind(session_id); !b) return std::unexpected(b.error().message);
    auto row = st->step();
    if (!row) return std::unexpected(row.error().message);
    if (!*row) return std::optional<LinkedSessionFacts>{};
    LinkedSessionFacts f;
    auto track = st->get<std::string>(0);
    auto city = st->get<std::optional<std::string>>(1);
    auto date = st->get<std::string>(2);
    auto meta = st->get<std::optional<std::string>>(3);
    auto gps = st->get<std::optional<std::string>>(4);
    auto lat = st->get<std::optional<double>>(5);
    auto lon = st->get<std::optional<double>>(6);
    auto dlat = st->get<std::optional<double>>(7);
    auto dlon = st->get<std::optional<double>>(8);
    auto short_name = st->get<std::optional<std::string>>(9);
    // At least one column has an error inside this block, so the loop always returns, with the
    // first error in the order of the list. After the block every column holds a value and can be
    // dereferenced.
    if (!track || !city || !date || !meta || !gps || !lat || !lon || !dlat || !dlon || !short_name) {
        for (const ::velmora::library::LibraryError* e :
             {track ? nullptr : &track.error(), date ? nullptr : &date.error(), city ? nullptr : &city.error(),
              meta ? nullptr : &meta.error(), gps ? nullptr : &gps.error(), lat ? nullptr : &lat.error(),
              lon ? nullptr : &lon.error(), dlat ? nullptr : &dlat.error(), dlon ? nullptr : &dlon.error(),
              short_name ? nullptr : &short_name.error()})
            if (e) return std::unexpected(e->message);
    }
    f.track_name = *track;
    f.track_city = *city;
    f.session_date = *date;
    // Missing metadata, or metadata whose fields cannot be read, leaves the session time empty and
    // is not an error.
    if (*meta)
        if (auto fields = session_detail::metadata_fields_of_text(**meta)) f.session_time = fields->time;
    f.gps_start_utc = *gps;
    // A position counts only with both its coordinates; a latitude without a longitude is dropped.
    // The track's and the device's positions are handed over separately, and zone_for makes one
    // zone of them.
    std::optional<LatLon> track_pos, device_pos;
    if (*lat && *lon) track_pos = LatLon{**lat, **lon};
    if (*dlat && *dlon) device_pos = LatLon{**dlat, **dlon};
    f.zone = zone_for(track_pos, device_pos);
    f.track_short_name = *short_name;
    return std::optional<LinkedSessionFacts>{std::move(f)};
}

// Turns a missing row into an error, so that a caller which needs the recording has one failure
// path for both cases.
std::expected<::velmora::library::video::RecordingRow, std::string> require_recording(::velmora::library::Library& lib,
                                                                           std::string_view recording_id) {
    auto rec = ::velmora::library::video::recording(lib.connection(), recording_id);
    if (!rec) return std::unexpected(library_error_text(rec.error()));
    if (!*rec) return std::unexpected(std::string("no such recording"));
    return std::move(**rec);
}

// Gives one entry for each alignment of the recording, in the order described at the sort below.
// The confirmed flag and the anchor count come from the alignment, the other fields from the
// session.
std::expected<std::vector<LinkedSession>, std::string> linked_sessions(::velmora::library::Library& lib,
                                                                       std::string_view recording_id) {
    auto aligned = ::velmora::library::video::alignments_for_recording(lib.connection(), recording_id);
    if (!aligned) return std::unexpected(library_error_text(aligned.error()));
    // The device clock start is needed only for sorting, so it travels beside the entry and is
    // dropped when the result is built.
    struct Keyed {
        LinkedSession entry;
        std::optional<std::string> clock_start;
    };
    std::vector<Keyed> list;
    for (const auto& a : *aligned) {
        auto facts = linked_session_facts(lib.connection(), a.session_id);
        if (!facts) return std::unexpected(facts.error());
        // An alignment may name a session that has no row; it is skipped, so the result can be
        // shorter than the list of alignments.
        if (!*facts) continue;
        const auto& f = **facts;
        Keyed k;
        k.entry = LinkedSession{a.session_id,    f.track_name,    f.track_city, f.track_short_name,
                                f.session_date,  f.session_time,  f.gps_start_utc, f.zone,
                                a.confirmed_at.has_value(), a.anchors.size()};
        std::optional<std::string_view> clock;
        if (f.session_time) clock = *f.session_time;
        k.clock_start = session_detail::device_clock_start(f.session_date, clock);
        list.push_back(std::move(k));
    }
    // Sorts by date, then by device clock start, then by GPS start. For one date, the clock starts
    // "b", none and "a" come out as "a", "b", none. Entries equal in all three keep the order of
    // the alignments, because the sort is stable.
    std::stable_sort(list.begin(), list.end(), [](const Keyed& a, const Keyed& b) {
        if (a.entry.session_date != b.entry.session_date) return a.entry.session_date < b.entry.session_date;
        // An empty optional compares as less than any value, so without this step the sessions
        // with no clock start would come first instead of last. The GPS comparison below has no
        // such step: there, a session without a GPS start precedes one that has it.
        const bool a_none = !a.clock_start, b_none = !b.clock_start;
        if (a_none != b_none) return !a_none;
        if (a.clock_start != b.clock_start) return a.clock_start < b.clock_start;
        return a.entry.gps_start_utc < b.entry.gps_start_utc;
    });
    std::vector<LinkedSession> out;
    for (auto& k : list) out.push_back(std::move(k.entry));
    return out;
}

// Gathers everything a recording's card needs with separate reads by its id. The alignments are
// read here for the plain session ids and again inside linked_sessions(); `sessions` keeps every
// aligned id, while `linked_sessions` has only those whose session row exists.
std::expected<RecordingSummary, std::string> summary(::velmora::library::Library& lib, const ::velmora::library::video::RecordingRow& rec) {
    auto chapters = ::velmora::library::video::chapters(lib.connection(), rec.id);
    if (!chapters) return std::unexpected(library_error_text(chapters.error()));
    auto aligned = ::velmora::library::video::alignments_for_recording(lib.connection(), rec.id);
    if (!aligned) return std::unexpected(library_error_text(aligned.error()));
    auto linked = linked_sessions(lib, rec.id);
    if (!linked) return std::unexpected(linked.error());
    RecordingSummary s;
    s.id = rec.id;
    // A recording without a stored model is shown as "camera", which is why this field is not
    // optional while the serial number is.
    s.camera_model = rec.camera_model.value_or("camera");
    s.camera_serial = rec.camera_serial;
    s.recorded_at = rec.recorded_at;
    s.duration_s = rec.duration_s;
    s.size_bytes = rec.size_bytes;
    // all_of is true for an empty range, so the check for empty is needed: without it a recording
    // with no chapter rows would count as on disk. With three chapters of which two are on disk
    // the result is false.
    s.on_disk = !chapters->empty() &&
                std::all_of(chapters->begin(), chapters->end(), [](const auto& c) { return c.on_disk; });
    s.chapter_count = chapters->size();
    for (const auto& c : *chapters) s.chapter_names.push_back(c.original_filename);
    for (const auto& a : *aligned) s.sessions.push_back(a.session_id);
    s.linked_sessions = std::move(*linked);
    return s;
}

// Keeps the library's own order of recordings. Each one costs the several reads of summary(), and
// the first that fails fails the whole list.
std::expected<std::vector<RecordingSummary>, std::string> list_recordings_impl(::velmora::library::Library& lib) {
    auto recs = ::velmora::library::video::list_recordings(lib.connection());
    if (!recs) return std::unexpected(library_error_text(recs.error()));
    std::vector<RecordingSummary> out;
    for (const auto& r : *recs) {
        auto s = summary(lib, r);
        if (!s) return std::unexpected(s.error());
        out.push_back(std::move(*s));
    }
    return out;
}

// Collects chapters, trim, alignments, driver and candidates. The driver has to be found before
// the candidates, because candidates_for compares the sessions with it.
std::expected<RecordingDetail, std::string> recording_detail_impl(::velmora::library::Library& lib,
                                                                  std::string_view recording_id) {
    auto rec = require_recording(lib, recording_id);
    if (!rec) return std::unexpected(rec.error());
    auto& conn = lib.connection();
    auto chapters = ::velmora::library::video::chapters(conn, rec->id);
    if (!chapters) return std::unexpected(library_error_text(chapters.error()));
    RecordingDetail d;
    double chapters_end = 0;
    for (const auto& c : *chapters) {
        OJ e = OJ::object();
        e["chapter_no"] = c.chapter_no;
        // The page gets an address only for a chapter that has a path and is marked as on disk;
        // otherwise it gets null and can still place the chapter by its start and duration.
        e["url"] = c.library_path && c.on_disk ? OJ(seam::media::media_url_for(*c.library_path)) : OJ(nullptr);
        e["start_s"] = number(c.offset_s);
        e["duration_s"] = number(c.duration_s);
        e["on_disk"] = c.on_disk;
        d.chapters.push_back(std::move(e));
        // Tracks the latest end among the chapters, whatever their order. Chapters starting at 0
        // and 700 s that last 700 and 500 s give 1200.
        chapters_end = std::max(chapters_end, c.offset_s + c.duration_s);
    }
    // With no chapter rows the recording's own duration stands in, or the default trim below would
    // end at 0.
    if (chapters->empty()) chapters_end = rec->duration_s;
    auto trim = ::velmora::library::video::trim(conn, rec->id);
    if (!trim) return std::unexpected(library_error_text(trim.error()));
    // Without a stored trim the range is the whole recording, from 0 to the end worked out above.
    d.trim_start_s = *trim ? (*trim)->trim_start_s : 0.0;
    d.trim_end_s = *trim ? (*trim)->trim_end_s : chapters_end;
    auto aligned = ::velmora::library::video::alignments_for_recording(conn, rec->id);
    if (!aligned) return std::unexpected(library_error_text(aligned.error()));
    for (const auto& a : *aligned) {
        OJ e = OJ::object();
        e["session_id"] = a.session_id;
        OJ anchors = OJ::array();
        for (const auto& an : a.anchors) {
            OJ p = OJ::object();
            p["elapsed_s"] = number(an.elapsed_s);
            p["video_s"] = number(an.video_s);
            anchors.push_back(std::move(p));
        }
        e["anchors"] = std::move(anchors);
        e["method"] = a.method;
        e["confirmed_at"] = text_or_null(a.confirmed_at);
        // The stored value is written out as text and parsed again, which gives it the ordered
        // JSON type of this entry.
        e["reliability"] = a.reliability ? OJ::parse(a.reliability->dump()) : OJ(nullptr);
        d.alignments.push_back(std::move(e));
    }
    // A recording without a time gets neither a driver nor candidates, since both depend on when
    // it was made.
    if (rec->recorded_at) {
        const CalendarDate day = local_day(rec->recorded_at);
        // Cameras are assigned to drivers by serial number and day, so the same camera can give
        // another driver on another day. No assignment leaves the driver empty and is not an
        // error.
        if (rec->camera_serial) {
            auto assigned = ::velmora::library::assignment_for(conn, ::velmora::library::kDeviceCamera, *rec->camera_serial, day);
            if (!assigned) return std::unexpected(library_error_text(assigned.error()));
            if (*assigned) d.driver_name = (*assigned)->driver_name;
        }
        // A time that does not parse yields no candidates, but the detail is still returned.
        if (auto start = rfc3339::parse(*rec->recorded_at)) {
            auto pairs = sessions_for_matching(lib);
            if (!pairs) return std::unexpected(pairs.error());
            d.candidates = candidates_for(*pairs, video_match::Span{*start, rec->duration_s}, d.driver_name);
        }
    }
    auto s = summary(lib, *rec);
    if (!s) return std::unexpected(s.error());
    d.recording = std::move(*s);
    d.frame_rate = rec->frame_rate;
    return d;
}

// Starts from the recording's own object and adds to it, so the result is flat;
// SessionRecording::to_value nests the recording under a key of its own.
OJ RecordingMatch::to_value() const {
    OJ out = recording.to_value();
    out["overlap_s"] = number(overlap_s);
    out["offset_s"] = offset_s ? number(*offset_s) : OJ(nullptr);
    out["same_driver"] = same_driver;
    return out;
}

OJ SessionRecording::to_value() const {
    OJ out = OJ::object();
    out["recording"] = recording.to_value();
    out["confirmed"] = confirmed;
    out["anchors"] = anchors;
    return out;
}

OJ SessionVideoStatus::to_value() const {
    OJ out = OJ::object();
    out["session_id"] = session_id;
    out["kind"] = kind;
    out["recording_id"] = recording_id;
    out["on_disk"] = on_disk;
    out["synced_count"] = synced_count;
    out["coverage"] = text_or_null(coverage);
    return out;
}

// Offers recordings that could belong to the session. Those already aligned with it and those not
// wholly on disk are left out, and the rest are ranked by time and driver through
// video_match::rank, with the recordings in the role of its session candidates.
std::expected<std::vector<RecordingMatch>, std::string> recordings_for_session_impl(::velmora::library::Library& lib,
                                                                                    std::string_view session_id) {
    auto matches = read_session_matches(lib, session_id);
    if (!matches) return std::unexpected(matches.error());
    auto found = matches->find(std::string(session_id));
    if (found == matches->end()) return std::unexpected(std::string("Session not found"));
    const SessionMatch& session = found->second;
    auto recs = ::velmora::library::video::list_recordings(lib.connection());
    if (!recs) return std::unexpected(library_error_text(recs.error()));
    // What is kept of a recording until the ranking. The span stays empty when its time is missing
    // or does not parse, and then the driver stays empty too.
    struct Kept {
        RecordingSummary summary;
        std::optional<video_match::Span> span;
        std::optional<std::string> driver;
    };
    std::vector<Kept> kept;
    for (const auto& r : *recs) {
        auto s = summary(lib, r);
        if (!s) return std::unexpected(s.error());
        if (!s->on_disk || std::find(s->sessions.begin(), s->sessions.end(), session_id) != s->sessions.end()) continue;
        Kept k{std::move(*s), std::nullopt, std::nullopt};
        if (r.recorded_at)
            if (auto start = rfc3339::parse(*r.recorded_at)) {
                k.span = video_match::Span{*start, r.duration_s};
                if (r.camera_serial) {
                    // The day comes from the parsed start, so this lookup can only happen inside
                    // the block where parsing succeeded.
                    auto assigned = ::velmora::library::assignment_for(lib.connection(), ::velmora::library::kDeviceCamera,
                                                                       *r.camera_serial, local_date_at(start->utc));
                    if (!assigned) return std::unexpected(library_error_text(assigned.error()));
                    if (*assigned) k.driver = (*assigned)->driver_name;
                }
            }
        kept.push_back(std::move(k));
    }
    std::optional<std::string_view> session_driver;
    if (session.driver) session_driver = *session.driver;
    std::vector<RecordingMatch> out;
    // A session without a start cannot be compared in time. Every kept recording is then returned
    // in the library's order, with an overlap of 0 and no offset, and only the driver is compared.
    if (!session.start) {
        for (auto& k : kept) {
            std::optional<std::string_view> d;
            // The view points into k.driver, which stays where it is while k.summary is moved out
            // in the next line.
            if (k.driver) d = *k.driver;
            out.push_back({std::move(k.summary), 0, std::nullopt, video_match::same_driver(session_driver, d)});
        }
        return out;
    }
    std::vector<video_match::SessionCandidate> inputs;
    for (const auto& k : kept) {
        video_match::SessionCandidate c;
        c.span = k.span;
        // The recording's id goes into the session_id field, and the lookup after the ranking uses
        // it to get back to the recording.
        c.session_id = k.summary.id;
        if (k.driver) c.driver = *k.driver;
        inputs.push_back(c);
    }
    const auto ranked = video_match::rank(video_match::Span{*session.start, session.length_s}, session_driver, inputs);
    std::map<std::string, RecordingSummary> by_id;
    // The summaries are moved out of `kept` only now, because the inputs above still read their
    // ids. The map copies the id as its key before it moves the summary that holds it.
    for (auto& k : kept) by_id.emplace(k.summary.id, std::move(k.summary));
    // The output follows the order of the ranking. A recording that the ranking does not return is
    // not in the result either.
    for (const auto& r : ranked) {
        auto it = by_id.find(r.session_id);
        if (it == by_id.end()) continue;  // each recording once
        out.push_back({std::move(it->second), r.overlap_s, r.offset_s, r.same_driver});
        by_id.erase(it);
    }
    return out;
}

// Lists the recordings already aligned with the session, including those whose files are not on
// disk; the flag in the summary tells them apart. The confirmed flag and the anchors are those of
// the alignment with this session, not of others the recording may have.
std::expected<std::vector<SessionRecording>, std::string> session_recordings_impl(::velmora::library::Library& lib,
                                                                                  std::string_view session_id) {
    auto pairs = ::velmora::library::video::recordings_for_session(lib.connection(), session_id);
    if (!pairs) return std::unexpected(library_error_text(pairs.error()));
    std::vector<SessionRecording> out;
    for (const auto& [alignment, rec] : *pairs) {
        auto s = summary(lib, rec);
        if (!s) return std::unexpected(s.error());
        out.push_back({std::move(*s), alignment.confirmed_at.has_value(), alignment.anchors.size()});
    }
    return out;
}

// Gives one status for each session that has an alignment and is not deleted, ordered by session
// id. A session without alignments has no entry.
std::expected<std::vector<SessionVideoStatus>, std::string> session_video_statuses_impl(
    ::velmora::library::Library& lib) {
    auto& conn = lib.connection();
    // Ranks the alignments of each session and keeps the first: confirmed before unconfirmed, then
    // the latest confirmation, the latest update and the lowest recording id. COUNT skips nulls,
    // so it counts the confirmed ones only: with A confirmed, B confirmed later and C unconfirmed,
    // B is picked and the count is 2. The EXISTS pair applies the same rule for on_disk as
    // summary(): at least one chapter, and none of them off disk.
    auto rows = conn.query_rows<std::string, std::string, std::int64_t, std::int64_t>(
        "WITH ranked AS (SELECT a.session_id, a.recording_id, ROW_NUMBER() OVER (PARTITION BY a.session_id ORDER BY "
        "(a.confirmed_at IS NULL), a.confirmed_at DESC, a.updated_at DESC, a.recording_id) AS pick, "
        "COUNT(a.confirmed_at) OVER (PARTITION BY a.session_id) AS synced_count FROM alignments a JOIN sessions s ON "
        "s.id = a.session_id WHERE s.deleted_at IS NULL) SELECT session_id, recording_id, synced_count, "
        "(EXISTS (SELECT 1 FROM recording_chapters c WHERE c.recording_id = ranked.recording_id) AND NOT EXISTS "
        "(SELECT 1 FROM recording_chapters c WHERE c.recording_id = ranked.recording_id AND c.on_disk = 0)) AS on_disk "
        "FROM ranked WHERE pick = 1 ORDER BY session_id");
    if (!rows) return std::unexpected(rows.error().message);
    std::vector<SessionVideoStatus> out;
    for (const auto& [sid, rid, count, on_disk] : *rows) {
        SessionVideoStatus s;
        s.session_id = sid;
        s.recording_id = rid;
        // Confirmed alignments rank first, so a count above 0 also means that the picked recording
        // is a confirmed one.
        s.kind = count > 0 ? "synced" : "attached";
        // The count is a 64-bit number in the query and a 32-bit one in the status; it is held
        // within range here so that the cast cannot wrap.
        s.synced_count = count > 4294967295LL ? 4294967295u : static_cast<std::uint32_t>(std::max<std::int64_t>(count, 0));
        s.on_disk = on_disk != 0;
        if (s.kind == "synced") {
            // A failed read or an absent state leaves the coverage empty, and the remaining
            // sessions are still listed.
            auto state = ::velmora::library::video::recording_video_state(conn, sid, rid);
            if (state && *state) {
                // The state's numeric value is the index, so these names must follow the order of
                // its enum: 0 is none, 1 partial, 2 full. A state added to the enum needs a name
                // here.
                static constexpr const char* kNames[] = {"none", "partial", "full"};
                s.coverage = kNames[static_cast<int>(**state)];
            }
        }
        out.push_back(std::move(s));
    }
    return out;
}

}  // namespace velmora::commands::video
