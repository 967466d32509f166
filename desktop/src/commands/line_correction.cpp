/*
 * Turns the landmarks and line marks a user sets on a recording's video into a corrected
 * start/finish line, which can be previewed, saved as a draft or queued as a proposal. The facts
 * are loaded from the library, the draft is checked against them and a preview is computed;
 * reading, previewing, saving and submitting share these steps. Each command takes the library
 * lock first and holds it until it returns, and the helpers that are given a connection take no
 * lock themselves. A submission computes the preview afresh, accepts it only if it equals the one
 * the caller expects, and then does its writes in one transaction. A failed match or measurement
 * travels inside the preview as text, while invalid input fails the command.
 */
#include "commands/line_correction.hpp"

#include <algorithm>
#include <cmath>

#include "app/dispatcher.hpp"
#include "base/rfc3339.hpp"
#include "base/text.hpp"
#include "base/uuid.hpp"
#include "commands/common/take.hpp"
#include "library/sessions/read_gps.hpp"
#include "library/store/library.hpp"
#include "library/video/video.hpp"
#include "session/session_detail.hpp"

namespace velmora::commands::line_correction {
namespace {

namespace store = ::velmora::library::line_correction;
using Json = nlohmann::ordered_json;

// Answered both when the lock cannot be taken and when it is taken but holds no library.
constexpr std::string_view kLibraryLock = "library lock";
constexpr std::string_view kNoRecording = "This recording is not in the library.";
constexpr std::string_view kNoSession = "This session is not in the library.";
constexpr std::string_view kBadTrackId = "This session's track id is invalid. Refresh the track facts.";
constexpr std::string_view kNoGps = "Correction unavailable: this session has no local GPS telemetry.";
constexpr std::string_view kChanged =
    "Source telemetry or track facts changed after this preview. Refresh the preview, review the line again, then "
    "submit.";
constexpr std::string_view kNeedSync = "Match at least two independent landmarks before submitting.";
constexpr std::string_view kNeedLine = "Mark the painted line on at least 3 distinct laps before submitting.";
constexpr std::string_view kNeedTrack = "Assign this session to a track before submitting a correction.";
constexpr std::string_view kBadCloudId = "This session's cloud id is invalid. Sync the session again before submitting.";
constexpr std::string_view kBadTrim =
    "The trim must start at or after the beginning, end after it starts, and end at or before the end of the "
    "recording.";

std::unexpected<std::string> fail(std::string_view text) { return std::unexpected(std::string(text)); }

// The reference is to the caller's clock or the system clock; nothing is copied, so a clock set in
// Services must outlive the commands that use it.
const Clock& clock_of(const Services& s) { return s.clock ? *s.clock : system_clock(); }

// The keys error and remote_state are written even without a value, as null, so the reply has the
// same shape for every proposal.
Json status_value(const store::LineProposalRecord& r) {
    Json out = Json::object();
    out["id"] = r.id.to_string();
    out["state"] = r.sync_state;
    out["error"] = r.sync_error ? Json(*r.sync_error) : Json(nullptr);
    out["remote_state"] = r.remote_state ? Json(*r.remote_state) : Json(nullptr);
    return out;
}


// Each call makes a new id and reads the clock, so two calls with the same inputs give different
// evidence. A preview uses its evidence only for validation and drops it; a submission builds its
// own and queues that one.
std::expected<store::LineProposalEvidence, std::string> build_evidence(const CorrectionInputs& inputs,
                                                                       const LandmarkSync& sync,
                                                                       const LineMeasurement& measurement,
                                                                       double rotation_deg, const Clock& clock) {
    store::LineProposalEvidence e;
    e.id = uuid::v4();
    const auto now = rfc3339::format(clock.now_utc(), rfc3339::Fraction::Trimmed, rfc3339::Years::FourDigit);
    if (!now) return std::unexpected("could not timestamp the proposal: the time cannot be written as RFC 3339");
    e.created_at = *now;
    e.filenames = inputs.filenames;
    e.duration_s = inputs.duration_s;
    e.line = measurement.line;
    e.method = "landmark";
    e.reliability = sync;
    e.marks = measurement.marks;
    e.spread_m = measurement.spread_m;
    e.distance_from_current_m = measurement.distance_from_current_m;
    // The shift is carried along as a fact beside the line. Nothing here adds it to the line's
    // coordinates.
    e.gps_shift = inputs.gps_shift;
    // The heading in measurement.line has already been turned by this angle in compute_preview.
    // The angle is recorded next to it and must not be applied to the line a second time.
    e.rotation_deg = rotation_deg;
    return e;
}

// Builds the reply shared by reading and saving, from what is stored now. The caller must hold the
// library lock, because the draft, the facts and the latest proposal are read in separate steps.
std::expected<Json, std::string> state_impl(::velmora::library::Library& lib, std::string_view recording_id,
                                            std::string_view session_id, const Services& services) {
    auto& conn = lib.connection();
    auto stored = store::draft(conn, recording_id, session_id);
    if (!stored) return std::unexpected(stored.error().text());
    // Without a stored draft the preview is computed for a default one, so a session nobody has
    // corrected yet still gets a full reply and not an error.
    const CorrectionDraft d = stored->value_or(CorrectionDraft{});
    auto inputs = load_correction_inputs(conn, recording_id, session_id);
    if (!inputs) return std::unexpected(inputs.error());
    // An error here means the draft or a fact is invalid and fails the whole reply. Missing GPS
    // data or too few landmarks are no such error: they come back as text inside the preview.
    auto preview = compute_preview(*inputs, d, clock_of(services));
    if (!preview) return std::unexpected(preview.error());
    auto latest = store::latest_proposal(conn, std::string(recording_id), session_id);
    if (!latest) return std::unexpected(latest.error().text());
    Json out = Json::object();
    out["draft"] = draft_value(d);
    out["preview"] = preview_value(*preview);
    out["proposal"] = *latest ? status_value(**latest) : Json(nullptr);
    return out;
}

}  // namespace

std::expected<CorrectionDraft, std::string> read_draft(const nlohmann::json& value) {
    auto r = record_codec::from_value<CorrectionDraft>(value);
    if (!r) return std::unexpected(r.error().text());
    return std::move(*r);
}

// Reads the preview the caller expects a submission to reproduce, and brings its track id to the
// same text form that compute_preview writes.
std::expected<LineCorrectionPreview, std::string> read_preview(const nlohmann::json& value) {
    auto r = record_codec::from_value<LineCorrectionPreview>(value);
    if (!r) return std::unexpected(r.error().text());
    if (r->track_id) {
        auto id = uuid::parse(*r->track_id);
        if (!id) return std::unexpected("UUID parsing failed: `" + *r->track_id + "` is not a UUID in any of its text forms");
        // The submission compares previews as written values, so the id's spelling matters: an
        // upper-case id would otherwise differ from the same id computed here and the submission
        // would be refused as changed.
        r->track_id = id->to_string();
    }
    return std::move(*r);
}

// A missing argument and an explicit null both mean that no trim is wanted. A value that is
// present but malformed is an error and is not taken as none.
std::expected<std::optional<CorrectionTrim>, std::string> read_trim(const nlohmann::json* value) {
    if (!value || value->is_null()) return std::optional<CorrectionTrim>{};
    auto r = record_codec::from_value<CorrectionTrim>(*value);
    if (!r) return std::unexpected(r.error().text());
    return std::optional<CorrectionTrim>{*r};
}

// Goes through the codec's text and parses it into ordered JSON, so the reply has the codec's
// fields in the order the codec writes them.
Json preview_value(const LineCorrectionPreview& preview) {
    return Json::parse(record_codec::to_text(preview));
}

Json draft_value(const CorrectionDraft& draft) { return Json::parse(store::draft_json(draft)); }

std::optional<store::ProposalSubmitter> submitter_of(const std::optional<SignedInAccount>& account) {
    if (!account) return std::nullopt;
    // Blanks go first, because a blank after the last slash would hide it from the loop below. A
    // base of "/" alone ends up empty and so gives no submitter.
    std::string_view base = text::trim(account->base_url);
    while (!base.empty() && base.back() == '/') base.remove_suffix(1);
    if (base.empty() || account->user_id.empty()) return std::nullopt;
    return store::ProposalSubmitter{account->user_id, std::string(base)};
}

std::string chapter_basename(std::string_view name) {
    // The last component, "." components and trailing separators left aside; ".." names none.
    std::string_view last;
    // Only "/" separates components, so a backslash stays part of the name. "a/b/./" gives "b".
    for (auto part : text::split(name, '/')) {
        if (part.empty() || part == ".") continue;
        last = part;
    }
    // With nothing usable the whole input is returned: "a/.." stays "a/..", and an empty name
    // stays empty.
    if (last.empty() || last == "..") return std::string(name);
    return std::string(last);
}

double turned_heading(double heading_deg, double rotation_deg) {
    // fmod keeps the sign of its first operand, so a negative sum needs the full turn added: 350 +
    // 20 gives 10, while 5 - 30 gives -25 and then 335.
    double h = std::fmod(heading_deg + rotation_deg, 360.0);
    if (h < 0.0) h += 360.0;
    // A tiny negative remainder such as -1e-20 rounds to exactly 360.0 when 360 is added. It is
    // folded to 0 to keep the upper bound exclusive.
    if (h >= 360.0) h = 0.0;
    return h;
}

// Gathers the facts with several separate queries, so the caller must keep the library locked
// throughout; a submission also calls it inside its transaction. A missing track, line or cloud id
// is not an error and leaves its field empty, while a missing recording or session is one.
std::expected<CorrectionInputs, std::string> load_correction_inputs(::velmora::library::db::Connection& conn,
                                                                    std::string_view recording_id,
                                                                    std::string_view session_id) {
    auto recording = ::velmora::library::video::recording(conn, recording_id);
    if (!recording) return std::unexpected(recording.error().text());
    if (!*recording) return fail(kNoRecording);

    using O = std::optional<double>;
    // The left join keeps a session that has no track, with every track column null. The twelve
    // columns, the template types and the names bound below must stay in the same order: ten of
    // them are the same type, so a swapped pair would still compile.
    auto row = conn.query_row<std::optional<std::string>, std::optional<std::string>, O, O, O, O, O, O, O, O, O, O>(
        "SELECT s.track_id, s.cloud_id, t.start_finish_lat, t.start_finish_lon, t.start_finish_heading_deg, "
        "t.start_finish_width_m, t.lat, t.lon, t.gps_shift_lat, t.gps_shift_lon, s.gps_offset_lat, s.gps_offset_lon "
        "FROM sessions s LEFT JOIN tracks t ON t.id = s.track_id WHERE s.id = ?1 AND s.deleted_at IS NULL",
        session_id);
    if (!row) return std::unexpected(row.error().message);
    if (!*row) return fail(kNoSession);
    const auto& [track_id, cloud_id, sf_lat, sf_lon, sf_heading, sf_width, lat, lon, shift_lat, shift_lon, off_lat,
                 off_lon] = **row;

    auto source = ::velmora::library::read::fetch_gps_track(conn, session_id);
    if (!source) return std::unexpected(source.error().text());
    if (!*source) return fail(kNoSession);
    auto chapters = ::velmora::library::video::chapters(conn, recording_id);
    if (!chapters) return std::unexpected(chapters.error().text());

    CorrectionInputs in;
    // A line needs all four of its values; with one of them null the track counts as having no
    // line.
    if (sf_lat && sf_lon && sf_heading && sf_width) in.line = models::StartFinishLine{*sf_lat, *sf_lon, *sf_heading, *sf_width};
    if (lat && lon) in.track_position = models::LatLon{*lat, *lon};
    // A level with either half missing is absent. A level that is complete but not finite counts
    // as present with a zero shift, which is a different input to effective() than an absent
    // level.
    const auto level = [](const O& a, const O& b) -> std::optional<session_detail::GpsShift> {
        if (!a || !b) return std::nullopt;
        if (!std::isfinite(*a) || !std::isfinite(*b)) return session_detail::GpsShift{0.0, 0.0};
        return session_detail::GpsShift{*a, *b};
    };
    // The track's shift is given first and the session's own offset second; swapping them would
    // exchange the two levels.
    const auto effective = session_detail::SessionShiftLevels{level(shift_lat, shift_lon), level(off_lat, off_lon)}.effective();
    in.gps_shift = gps_shift::GpsShift{effective.lat, effective.lon};
    // The loop runs over a data member of a temporary, whose lifetime the range-for extends to the
    // end of the loop. The source is moved from here and must not be read afterwards.
    for (const auto& p : ::velmora::library::read::gps_track_response(std::move(**source)).points)
        in.gps_track.push_back({p.elapsed_s, p.lat, p.lon, static_cast<std::int32_t>(p.lap_number)});
    for (const auto& c : *chapters) in.filenames.push_back(chapter_basename(c.original_filename));
    in.track_id = track_id;
    in.cloud_id = cloud_id;
    in.duration_s = (*recording)->duration_s;
    return in;
}

// Checks ranges only and does not ask for enough marks to compute a line, so an unfinished or
// empty draft passes and can be saved. The first failing check gives the message.
std::expected<void, std::string> validate_draft(const CorrectionDraft& draft, double d) {
    if (!std::isfinite(d) || d <= 0.0) return fail("The recording must have a finite, positive duration.");
    // Written as a negated comparison so that a NaN angle is refused too. The small excess over 30
    // lets rounding pass: 30.000000001 is accepted, 30.1 is not.
    if (!(std::abs(draft.rotation_deg) <= 30.00000001))
        return fail("Turn the line at most 30° from square to the driving direction.");
    if (draft.landmarks.size() > 20) return fail("Keep at most 20 independent landmark references.");
    // Both ends belong to the recording: for 60 s, the times 0 and 60 pass and 60.001 does not.
    const auto in_recording = [d](double t) { return std::isfinite(t) && t >= 0.0 && t <= d; };
    for (const auto& l : draft.landmarks) {
        if (l.lap_number < 1) return fail("Each landmark must name a positive lap number.");
        if (!in_recording(l.video_s)) return fail("Each landmark frame must be inside the recording.");
        if (!std::isfinite(l.lat) || std::abs(l.lat) > 90.0 || !std::isfinite(l.lon) || std::abs(l.lon) > 180.0)
            return fail("Each landmark must have valid map coordinates.");
    }
    for (const auto& m : draft.line_marks) {
        if (m.lap_number < 1) return fail("Each line mark must name a positive lap number.");
        if (!in_recording(m.video_s)) return fail("Each line frame must be inside the recording.");
    }
    return {};
}

// Has two ways to fail. An invalid draft, a malformed track id or evidence that cannot be
// timestamped is returned as an error. A failed match or measurement is put into sync_error or
// line_error of a preview that is itself a success. A session without a track still gets a
// preview; only submitting demands one.
std::expected<LineCorrectionPreview, std::string> compute_preview(const CorrectionInputs& inputs,
                                                                  const CorrectionDraft& draft, const Clock& clock) {
    if (auto ok = validate_draft(draft, inputs.duration_s); !ok) return std::unexpected(ok.error());
    LineCorrectionPreview out;
    if (inputs.track_id) {
        auto id = uuid::parse(*inputs.track_id);
        if (!id) return fail(kBadTrackId);
        out.track_id = id->to_string();
    }
    // Checked after the draft and track id, so those errors are reported even for a session
    // without GPS points.
    if (inputs.gps_track.empty()) {
        out.sync_error = std::string(kNoGps);
        return out;
    }
    auto sync = video_sync::landmark::match_landmarks(inputs.gps_track, draft.landmarks, inputs.duration_s);
    if (!sync) {
        out.sync_error = sync.error();
        return out;
    }
    // Set before the line is measured, so a preview with a line_error still carries the successful
    // match.
    out.sync = *sync;
    auto measured =
        start_line_measure::measure_line(inputs.gps_track, *sync, draft.line_marks, inputs.line, inputs.duration_s);
    if (!measured) {
        out.line_error = measured.error();
        return out;
    }
    // The turn is applied after measuring and before the evidence is built, so validation and the
    // preview both see the final heading: 350 turned by 15 becomes 5. The spread and the distance
    // from the current line stay as measured.
    measured->line.heading_deg = turned_heading(measured->line.heading_deg, draft.rotation_deg);
    auto evidence = build_evidence(inputs, *sync, *measured, draft.rotation_deg, clock);
    if (!evidence) return std::unexpected(evidence.error());
    // The session's cloud id plays no part in a preview, so a default Uuid fills its place in the
    // payload. A submission validates again with the real id where there is one.
    auto checked = store::validate_proposal_envelope(evidence->payload(Uuid{}), inputs.track_position);
    if (!checked) {
        out.line_error = checked.error();
        return out;
    }
    // Reached only when every check has passed, so a preview from here never has both a
    // measurement and a line_error.
    out.measurement = std::move(*measured);
    return out;
}

std::expected<CorrectionTrim, std::string> validate_trim(::velmora::library::db::Connection& conn, std::string_view recording_id,
                                                         double s, double e) {
    auto recording = ::velmora::library::video::recording(conn, recording_id);
    if (!recording) return std::unexpected(recording.error().text());
    if (!*recording) return fail(kNoRecording);
    auto chapters = ::velmora::library::video::chapters(conn, recording_id);
    if (!chapters) return std::unexpected(chapters.error().text());
    // The recording's own duration counts only when there are no chapters. Otherwise the end is
    // the latest chapter end, so chapters at 0 lasting 600 and at 600 lasting 300 give 900. A
    // chapter whose end is NaN is skipped.
    double end = (*recording)->duration_s;
    if (!chapters->empty()) {
        end = 0.0;
        for (const auto& c : *chapters) {
            const double chapter_end = c.offset_s + c.duration_s;
            if (!std::isnan(chapter_end)) end = std::max(end, chapter_end);
        }
    }
    // Written as a negated conjunction so that a NaN start or end is refused. An end up to a
    // microsecond late is accepted and cut back: with 900 s, an end of 900.0000005 is kept as 900.
    if (!(s >= 0.0 && s < e && e <= end + 1e-6)) return fail(kBadTrim);
    return CorrectionTrim{s, std::min(e, end)};
}

std::expected<Json, std::string> get_line_correction(app::AppLibrary& lib, std::string_view recording_id,
                                                     std::string_view session_id, const Services& services) {
    auto guard = lib.lock();
    // The first test covers a failed lock and the second a lock without a library. Only after both
    // may the guard be dereferenced down to the library.
    if (!guard || !**guard) return fail(kLibraryLock);
    return state_impl(***guard, recording_id, session_id, services);
}

std::expected<Json, std::string> save_line_correction(app::AppLibrary& lib, std::string_view recording_id,
                                                      std::string_view session_id, const CorrectionDraft& draft,
                                                      const Services& services) {
    auto guard = lib.lock();
    if (!guard || !**guard) return fail(kLibraryLock);
    auto& store_lib = ***guard;
    auto inputs = load_correction_inputs(store_lib.connection(), recording_id, session_id);
    if (!inputs) return std::unexpected(inputs.error());
    // The draft is checked against the recording's duration before anything is written, so a
    // refused draft leaves the stored one as it was.
    if (auto ok = validate_draft(draft, inputs->duration_s); !ok) return std::unexpected(ok.error());
    if (auto saved = store::save_draft(store_lib.connection(), recording_id, session_id, draft); !saved)
        return std::unexpected(saved.error().text());
    // The reply is read back from the store, so it shows the draft as saved, with its preview and
    // the latest proposal.
    return state_impl(store_lib, recording_id, session_id, services);
}

// Computes from the draft it is given and stores nothing, so a caller can repeat it while marks
// are being moved.
std::expected<LineCorrectionPreview, std::string> preview_line_correction(app::AppLibrary& lib,
                                                                          std::string_view recording_id,
                                                                          std::string_view session_id,
                                                                          const CorrectionDraft& draft,
                                                                          const Services& services) {
    auto guard = lib.lock();
    if (!guard || !**guard) return fail(kLibraryLock);
    auto inputs = load_correction_inputs((***guard).connection(), recording_id, session_id);
    if (!inputs) return std::unexpected(inputs.error());
    return compute_preview(*inputs, draft, clock_of(services));
}

// All reads and checks come first and all writes after them, inside one transaction that is
// committed last. Each earlier return leaves it uncommitted, so a failure in a late step does not
// keep the draft, trim or alignment without the proposal.
std::expected<Json, std::string> submit_line_correction(app::AppLibrary& lib, std::string_view recording_id,
                                                        std::string_view session_id, const CorrectionDraft& draft,
                                                        const LineCorrectionPreview& expected_preview,
                                                        const std::optional<CorrectionTrim>& trim,
                                                        const Services& services) {
    auto guard = lib.lock();
    if (!guard || !**guard) return fail(kLibraryLock);
    auto& store_lib = ***guard;
    auto& conn = store_lib.connection();
    // Asked under the library lock but before the transaction opens. Nobody being signed in does
    // not refuse the submission: the proposal is queued without a submitter.
    const auto submitter = submitter_of(services.signed_in ? services.signed_in() : std::nullopt);

    auto tx = store_lib.transaction();
    if (!tx) return std::unexpected(tx.error().text());
    // Loaded inside the transaction, so the facts that are compared are the ones the writes below
    // rest on.
    auto inputs = load_correction_inputs(conn, recording_id, session_id);
    if (!inputs) return std::unexpected(inputs.error());
    auto preview = compute_preview(*inputs, draft, clock_of(services));
    if (!preview) return std::unexpected(preview.error());
    // Both written by the same writer, then compared as values: exact numbers, -0 equal to 0.
    if (nlohmann::json::parse(record_codec::to_text(*preview)) !=
        nlohmann::json::parse(record_codec::to_text(expected_preview)))
        return fail(kChanged);
    // compute_preview sets an error text wherever it leaves the sync or the measurement out, so
    // the general messages are fallbacks. The order reports the first missing step: match, then
    // line, then track.
    if (!preview->sync) return fail(preview->sync_error.value_or(std::string(kNeedSync)));
    if (!preview->measurement) return fail(preview->line_error.value_or(std::string(kNeedLine)));
    if (!preview->track_id) return fail(kNeedTrack);
    // Dereferenced without a test because compute_preview wrote this text from a parsed id.
    const Uuid track = *uuid::parse(*preview->track_id);
    // A session without a cloud id may be submitted and stays without one in the queue. An id that
    // is present but malformed stops the submission.
    std::optional<Uuid> source_cloud_id;
    if (inputs->cloud_id) {
        source_cloud_id = uuid::parse(*inputs->cloud_id);
        if (!source_cloud_id) return fail(kBadCloudId);
    }
    std::optional<CorrectionTrim> kept;
    if (trim) {
        auto t = validate_trim(conn, recording_id, trim->start_s, trim->end_s);
        if (!t) return std::unexpected(t.error());
        kept = *t;
    }
    // This is the evidence that is queued. It is validated once more because its payload can now
    // carry the session's cloud id, which the preview's did not.
    auto evidence =
        build_evidence(*inputs, *preview->sync, *preview->measurement, draft.rotation_deg, clock_of(services));
    if (!evidence) return std::unexpected(evidence.error());
    if (auto ok = store::validate_proposal_envelope(evidence->payload(source_cloud_id.value_or(Uuid{})),
                                                    inputs->track_position);
        !ok)
        return std::unexpected(ok.error());
    if (auto saved = store::save_draft(conn, recording_id, session_id, draft); !saved)
        return std::unexpected(saved.error().text());
    // Stores the checked trim, with its end cut back to the recording. Without a trim argument the
    // stored trim is left alone.
    if (kept) {
        if (auto set = ::velmora::library::video::set_trim(conn, recording_id, kept->start_s, kept->end_s); !set)
            return std::unexpected(set.error().text());
    }
    const nlohmann::json reliability = record_codec::to_value(*preview->sync);
    // The matched anchors become the alignment of this recording and session. The confirmation
    // below names the same pair, so it has to follow this write.
    if (auto aligned = ::velmora::library::video::upsert_alignment_with(conn, recording_id, session_id, preview->sync->anchors,
                                                             "landmark", std::nullopt, reliability);
        !aligned)
        return std::unexpected(aligned.error().text());
    if (auto confirmed = ::velmora::library::video::confirm_alignment(conn, recording_id, session_id, "desktop"); !confirmed)
        return std::unexpected(confirmed.error().text());
    auto queued =
        store::queue_proposal(conn, recording_id, session_id, track, source_cloud_id, *evidence, submitter);
    if (!queued) return std::unexpected(queued.error().text());
    if (auto committed = tx->commit(); !committed) return std::unexpected(committed.error().message);
    // Built only after the commit, so a caller never gets the id of a proposal that was not kept.
    Json out = Json::object();
    out["proposal_id"] = queued->id.to_string();
    out["state"] = queued->sync_state;
    return out;
}

namespace {

// The argument objects as the page wrote them: read once more from their text, only to find a
// key named twice inside a record, which the parsed arguments no longer show.
struct DraftArg {
    // Names just the one argument to be checked; the wrappers serve duplicate_key and their values
    // are never used.
    CorrectionDraft draft;
};
struct PreviewArg {
    LineCorrectionPreview expected;
};
struct TrimArg {
    std::optional<CorrectionTrim> trim;
};
constexpr auto describe_record(record_codec::Tag<DraftArg>) {
    using namespace record_codec;
    return record("arguments", required<&DraftArg::draft>("draft"));
}
constexpr auto describe_record(record_codec::Tag<PreviewArg>) {
    using namespace record_codec;
    return record("arguments", required<&PreviewArg::expected>("expectedPreview"));
}
constexpr auto describe_record(record_codec::Tag<TrimArg>) {
    using namespace record_codec;
    return record("arguments", optional<&TrimArg::trim>("trim"));
}

// Returns the codec's message if the raw arguments repeat a field, and nothing otherwise. Other
// read errors are ignored here, because the normal argument readers report them. Empty raw text
// means there is nothing to check.
template <class Wrapper>
std::optional<std::string> duplicate_key(const std::string& raw) {
    if (raw.empty()) return std::nullopt;
    auto read = record_codec::from_text<Wrapper>(raw);
    // The error is recognised by the start of its message, so rewording that message in the codec
    // would silently switch this check off.
    if (!read && read.error().message.starts_with("duplicate field")) return read.error().message;
    return std::nullopt;
}

}  // namespace

// Each handler keeps its own copy of services, but the clock in it is only a pointer and must live
// as long as the dispatcher can call the handlers.
void add_line_correction_commands(app::Dispatcher& d, Services services) {
    using app::CommandResult;
    using app::Invocation;
    // Runs a reader on one argument and names the argument and command in its error, as in
    // "invalid args `draft` for command `save_line_correction`: ...". The result type follows from
    // the reader, so one lambda serves drafts and previews. A repeated key is reported before the
    // reader runs, since the parsed value no longer shows it.
    const auto record_arg = [](const char* command, const char* key, auto read, const nlohmann::json& raw,
                               const std::optional<std::string>& duplicate)
        -> std::expected<typename decltype(read(raw))::value_type, std::string> {
        if (duplicate)
            return std::unexpected(std::string("invalid args `") + key + "` for command `" + command + "`: " + *duplicate);
        auto r = read(raw);
        if (!r) return std::unexpected(std::string("invalid args `") + key + "` for command `" + command + "`: " + r.error());
        return std::move(*r);
    };

    d.add("get_line_correction", [services](Invocation& inv) -> CommandResult {
        VELMORA_TAKE(lib, inv.shell<app::AppLibrary>("lib"));
        VELMORA_TAKE(recording, inv.arg<std::string>("recordingId"));
        VELMORA_TAKE(session, inv.arg<std::string>("sessionId"));
        return get_line_correction(*lib, recording, session, services);
    });
    d.add("preview_line_correction", [services, record_arg](Invocation& inv) -> CommandResult {
        VELMORA_TAKE(lib, inv.shell<app::AppLibrary>("lib"));
        VELMORA_TAKE(recording, inv.arg<std::string>("recordingId"));
        VELMORA_TAKE(session, inv.arg<std::string>("sessionId"));
        VELMORA_TAKE(raw, inv.arg<nlohmann::json>("draft"));
        VELMORA_TAKE(draft, record_arg("preview_line_correction", "draft", read_draft, raw, duplicate_key<DraftArg>(inv.raw_args())));
        auto p = preview_line_correction(*lib, recording, session, draft, services);
        if (!p) return std::unexpected(p.error());
        // The preview is still a typed record here and has to be converted, while the other three
        // functions already return JSON.
        return preview_value(*p);
    });
    d.add("save_line_correction", [services, record_arg](Invocation& inv) -> CommandResult {
        VELMORA_TAKE(lib, inv.shell<app::AppLibrary>("lib"));
        VELMORA_TAKE(recording, inv.arg<std::string>("recordingId"));
        VELMORA_TAKE(session, inv.arg<std::string>("sessionId"));
        VELMORA_TAKE(raw, inv.arg<nlohmann::json>("draft"));
        VELMORA_TAKE(draft, record_arg("save_line_correction", "draft", read_draft, raw, duplicate_key<DraftArg>(inv.raw_args())));
        return save_line_correction(*lib, recording, session, draft, services);
    });
    d.add("submit_line_correction", [services, record_arg](Invocation& inv) -> CommandResult {
        VELMORA_TAKE(lib, inv.shell<app::AppLibrary>("lib"));
        VELMORA_TAKE(recording, inv.arg<std::string>("recordingId"));
        VELMORA_TAKE(session, inv.arg<std::string>("sessionId"));
        VELMORA_TAKE(raw_draft, inv.arg<nlohmann::json>("draft"));
        VELMORA_TAKE(draft, record_arg("submit_line_correction", "draft", read_draft, raw_draft, duplicate_key<DraftArg>(inv.raw_args())));
        VELMORA_TAKE(raw_preview, inv.arg<nlohmann::json>("expectedPreview"));
        VELMORA_TAKE(expected, record_arg("submit_line_correction", "expectedPreview", read_preview, raw_preview,
                                              duplicate_key<PreviewArg>(inv.raw_args())));
        VELMORA_TAKE(raw_trim, inv.arg<std::optional<nlohmann::json>>("trim"));
        // The trim may be absent, so it does not go through record_arg; the same order, repeated
        // key first and then the reader, and the same error wording are kept by hand.
        if (auto duplicate = duplicate_key<TrimArg>(inv.raw_args()))
            return std::unexpected("invalid args `trim` for command `submit_line_correction`: " + *duplicate);
        // A null pointer stands for an absent argument, which read_trim answers with no trim.
        auto trim = read_trim(raw_trim ? &*raw_trim : nullptr);
        if (!trim) return std::unexpected("invalid args `trim` for command `submit_line_correction`: " + trim.error());
        return submit_line_correction(*lib, recording, session, draft, expected, *trim, services);
    });
}


}  // namespace velmora::commands::line_correction
