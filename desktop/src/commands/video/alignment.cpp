/*
 * Pairs a video recording with a session through anchors, points that tie session time to video
 * time, and keeps these and the recording's trim in the library. An estimate goes from library
 * rows to `EstimateInputs`, then to motion read from the chapter files, then to JSON, and stores
 * nothing itself. The other operations write one change and return the recording's detail as read
 * back afterwards. The handlers at the end parse arguments and hold the library lock around the
 * `_impl` functions.
 */
#include "commands/video/alignment.hpp"

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "app/dispatcher.hpp"
#include "app/shared_values.hpp"
#include "base/record_codec.hpp"
#include "commands/common/take.hpp"
#include "library/store/settings.hpp"
#include "commands/video/pictures.hpp"
#include "log/desktop_log.hpp"
#include "library/sessions/read_gps.hpp"
#include "track/alignment.hpp"
#include "video/gpmf.hpp"
#include "video/video_sync/estimate.hpp"
#include "video/video_sync/reliability.hpp"

namespace velmora::commands::video {
namespace {

namespace store = ::velmora::library::video;
using app::CommandResult;
using app::Invocation;
using OJ = nlohmann::ordered_json;
constexpr std::string_view kTarget = "velmora_desktop::commands::video";
constexpr std::uint64_t kTelemetryBudget = 134217728;

// Takes the latest chapter end, not the sum of durations, so gaps between chapters count: 600 s at
// 0 and 300 s at 610 give 910. No chapters give 0, and `fmax` passes over a NaN end because it
// returns the other operand.
double recording_length(const std::vector<store::ChapterRow>& chapters) {
    double length = 0;
    for (const auto& c : chapters) length = std::fmax(length, c.offset_s + c.duration_s);
    return length;
}

// JSON has no number for a non-finite time, so it becomes null; the anchor stays in the list and
// the count matches the input.
OJ anchors_json(const std::vector<store::Anchor>& anchors) {
    OJ list = OJ::array();
    for (const auto& a : anchors) {
        OJ o;
        o["elapsed_s"] = std::isfinite(a.elapsed_s) ? OJ(a.elapsed_s) : OJ(nullptr);
        o["video_s"] = std::isfinite(a.video_s) ? OJ(a.video_s) : OJ(nullptr);
        list.push_back(std::move(o));
    }
    return list;
}

// Looks for `motion.peak_ratio` in a value that may have any shape. A missing key or a wrong type
// gives no confidence rather than an error; a `peak_ratio` of 4.2 gives 4.2.
std::optional<double> motion_confidence(const std::optional<nlohmann::json>& reliability) {
    if (!reliability || !reliability->is_object()) return std::nullopt;
    auto motion = reliability->find("motion");
    if (motion == reliability->end() || !motion->is_object()) return std::nullopt;
    auto ratio = motion->find("peak_ratio");
    if (ratio == motion->end()) return std::nullopt;
    if (ratio->is_number()) {
        const double v = ratio->get<double>();
        if (std::isfinite(v)) return v;
        return std::nullopt;
    }
    // JSON cannot hold infinity, so the text `unbounded` stands for it and is turned back into a
    // number here.
    if (ratio->is_string() && ratio->get<std::string>() == "unbounded") return std::numeric_limits<double>::infinity();
    return std::nullopt;
}

// The start-finish picture shows the old alignment's moment; it goes with that alignment.
void drop_start_finish_picture(const app::VideoPictures& pictures, std::string_view recording_id,
                               std::string_view session_id) {
    if (!pictures.usable) return;
    // A failed removal is only logged, because the alignment change is already stored by then and
    // is still reported as done.
    if (auto gone = remove_pictures_impl(pictures.folder, recording_id, std::string(session_id)); !gone)
        desktop_log::warn(kTarget, "the start-finish picture was not removed",
                          {{"recording", recording_id}, {"session", session_id}, {"error", gone.error()}});
}

// Runs `step` on the open library and turns its detail into JSON while `guard` is still held. A
// failed lock and a library that is not open give the same message.
template <class F>
CommandResult with_lock(app::AppLibrary& lib, F&& step) {
    auto guard = lib.lock();
    if (!guard || !**guard) return std::unexpected(std::string(kLibraryNotAvailable));
    auto detail = step(***guard);
    if (!detail) return std::unexpected(detail.error());
    return detail->to_value();
}

}  // namespace

// Copies what the estimate needs out of the library, so the caller can release the lock before the
// slow part. It fails when the recording or the session is not found, or when no chapter file is
// on this computer.
std::expected<EstimateInputs, std::string> estimate_alignment_inputs_impl(::velmora::library::Library& lib,
                                                                          std::string_view recording_id,
                                                                          std::string_view session_id) {
    auto rec = require_recording(lib, recording_id);
    if (!rec) return std::unexpected(rec.error());
    auto chapters = store::chapters(lib.connection(), recording_id);
    if (!chapters) return std::unexpected(library_error_text(chapters.error()));
    EstimateInputs in;
    // Chapters missing on disk are skipped, but the others keep their own offset, so a gap does
    // not move later samples. One file is enough to go on.
    for (const auto& c : *chapters)
        if (c.on_disk && c.library_path) in.files.emplace_back(*c.library_path, c.offset_s);
    if (in.files.empty()) return std::unexpected(std::string("The video files are not on this computer."));
    auto signals = ::velmora::library::read::sync_signals(lib.connection(), session_id);
    if (!signals) return std::unexpected(library_error_text(signals.error()));
    // The outer value tells whether the query worked, the inner one whether the session exists.
    if (!*signals) return std::unexpected(std::string("This session is not in the library."));
    in.signals.gps_zero_utc_s = (*signals)->gps_zero;
    for (const auto& p : (*signals)->points) in.signals.points.push_back({p.t, p.lat, p.lon, p.speed});
    for (const auto& a : (*signals)->motion) in.signals.accel.push_back({a.t, a.x, a.y, a.z});
    in.signals.lap_starts_s = (*signals)->lap_starts;
    // Taken over all chapters, also those skipped above, so it is the length of the whole
    // recording and not of the files at hand.
    in.duration_s = recording_length(*chapters);
    in.frame_rate = rec->frame_rate;
    return in;
}

// Joins the samples of all chapter files on the recording's timeline. Sample times count from the
// start of their own file, so 3.5 s in a chapter that starts at 600 s becomes 603.5 s. One
// unreadable chapter fails the whole call, with its path in the message.
std::expected<video_sync::CameraInput, std::string> camera_input_from_chapters(const EstimateInputs& inputs) {
    // One budget for all chapters: a long or damaged recording cannot exhaust memory.
    gpmf::MotionBudget budget{kTelemetryBudget, kTelemetryBudget};
    video_sync::CameraInput camera;
    for (const auto& [path, offset] : inputs.files) {
        auto motion = gpmf::read_gopro_motion_with_budget(std::filesystem::path(path), budget);
        if (!motion) return std::unexpected(fmt::format("{}: {}", path, motion.error().text()));
        for (auto s : motion->accel) {
            s.time_s += offset;
            camera.accel.push_back(s);
        }
        for (auto s : motion->gyro) {
            s.time_s += offset;
            camera.gyro.push_back(s);
        }
        for (auto f : motion->gps) {
            f.time_s += offset;
            camera.gps.push_back(f);
        }
        camera.frame_skips += motion->frame_skips;
    }
    camera.duration_s = inputs.duration_s;
    camera.frame_rate = inputs.frame_rate;
    return camera;
}

// Returns the same four keys whether or not a method was chosen. With no choice the anchors are
// empty and the method and reliability are null, but the sentences are still passed on; this
// counts as success, not as an error.
std::expected<nlohmann::ordered_json, std::string> estimate_from_inputs(const EstimateInputs& inputs) {
    auto camera = camera_input_from_chapters(inputs);
    if (!camera) return std::unexpected(camera.error());
    const auto outcome = video_sync::estimate(*camera, inputs.signals);
    OJ sentences = OJ::array();
    for (const auto& s : outcome.sentences()) sentences.push_back(s);
    OJ out;
    if (!outcome.chosen) {
        out["anchors"] = OJ::array();
        out["method"] = nullptr;
        out["reliability"] = nullptr;
        out["sentences"] = std::move(sentences);
        return out;
    }
    auto reliability = video_sync::reliability::to_json(outcome.reliability);
    if (!reliability)
        return std::unexpected(
            std::string("The sync reliability could not be encoded: a motion peak ratio has no JSON form"));
    out["anchors"] = anchors_json(outcome.anchors);
    out["method"] = std::string(video_sync::method_text(*outcome.chosen));
    out["reliability"] = std::move(*reliability);
    out["sentences"] = std::move(sentences);
    return out;
}

// All checks come before the upsert, so a refused alignment leaves the stored one as it was.
std::expected<RecordingDetail, std::string> set_alignment_impl(::velmora::library::Library& lib,
                                                               std::string_view recording_id,
                                                               std::string_view session_id,
                                                               const std::vector<store::Anchor>& anchors,
                                                               std::string_view method,
                                                               const std::optional<nlohmann::json>& reliability) {
    if (auto rec = require_recording(lib, recording_id); !rec) return std::unexpected(rec.error());
    if (anchors.empty()) return std::unexpected(std::string("An alignment needs at least one sync point."));
    // The method is stored as text, so only these four spellings get through, lower case included.
    if (method != "gps" && method != "motion" && method != "landmark" && method != "manual")
        return std::unexpected(std::string("Unknown sync method."));
    // Here a returned value means a fault, and it is the message for the caller.
    if (auto bad = alignment::validate_anchors(anchors)) return std::unexpected(*bad);
    if (method == "manual" && reliability)
        return std::unexpected(std::string("A manual alignment cannot carry a reliability score."));
    // Only the motion method stores a confidence; for the others it stays empty even if their
    // reliability holds a motion part. A motion alignment with no usable ratio is stored without
    // one too.
    const std::optional<double> confidence = method == "motion" ? motion_confidence(reliability) : std::nullopt;
    auto stored = store::upsert_alignment_with(lib.connection(), recording_id, session_id, anchors, method, confidence,
                                               reliability);
    if (!stored) return std::unexpected(library_error_text(stored.error()));
    desktop_log::info(kTarget, "alignment set",
                      {{"recording", recording_id}, {"session", session_id}, {"method", method}, {"anchors", anchors.size()}});
    return recording_detail_impl(lib, recording_id);
}

// Checks the anchors already stored, since the caller names only the recording and the session. If
// no alignment matches, the loop finds nothing to refuse and the outcome is left to
// `store::confirm_alignment`.
std::expected<RecordingDetail, std::string> confirm_alignment_impl(::velmora::library::Library& lib,
                                                                   std::string_view recording_id,
                                                                   std::string_view session_id) {
    auto alignments = store::alignments_for_recording(lib.connection(), recording_id);
    if (!alignments) return std::unexpected(library_error_text(alignments.error()));
    for (const auto& a : *alignments)
        if (a.session_id == session_id && a.anchors.empty())
            return std::unexpected(std::string("An alignment needs at least one sync point."));
    auto device = ::velmora::library::device_id(lib.connection());
    if (!device) return std::unexpected(library_error_text(device.error()));
    if (auto confirmed = store::confirm_alignment(lib.connection(), recording_id, session_id, *device); !confirmed)
        return std::unexpected(library_error_text(confirmed.error()));
    desktop_log::info(kTarget, "alignment confirmed", {{"recording", recording_id}, {"session", session_id}});
    return recording_detail_impl(lib, recording_id);
}

std::expected<RecordingDetail, std::string> unlink_alignment_impl(::velmora::library::Library& lib,
                                                                  std::string_view recording_id,
                                                                  std::string_view session_id) {
    if (auto deleted = store::delete_alignment(lib.connection(), recording_id, session_id); !deleted)
        return std::unexpected(library_error_text(deleted.error()));
    desktop_log::info(kTarget, "alignment unlinked", {{"recording", recording_id}, {"session", session_id}});
    return recording_detail_impl(lib, recording_id);
}

// Checks the trim against the chapters' span, or against the recording's own duration when it has
// no chapters. For a length of 60 s, 10 to 60.0000005 passes and is stored as 10 to 60, while 10
// to 61 is refused.
std::expected<RecordingDetail, std::string> set_trim_impl(::velmora::library::Library& lib, std::string_view recording_id,
                                                          double start_s, double end_s) {
    auto rec = require_recording(lib, recording_id);
    if (!rec) return std::unexpected(rec.error());
    auto chapters = store::chapters(lib.connection(), recording_id);
    if (!chapters) return std::unexpected(library_error_text(chapters.error()));
    const double length = chapters->empty() ? rec->duration_s : recording_length(*chapters);
    // Written as one negated condition so that a NaN, which fails these comparisons, is refused.
    // The small allowance lets through an end that lies past the length by a rounding error.
    if (!(start_s >= 0 && end_s > start_s && end_s <= length + 0.000001))
        return std::unexpected(std::string("The trim must start at or after the beginning, end after it starts, and end "
                                           "at or before the end of the recording."));
    // Cuts the allowance off again, so the end handed to the store is not past the length.
    if (auto stored = store::set_trim(lib.connection(), recording_id, start_s, std::fmin(end_s, length)); !stored)
        return std::unexpected(library_error_text(stored.error()));
    return recording_detail_impl(lib, recording_id);
}

// Registers the commands under the names and argument keys their callers must use. Each handler
// takes its arguments before it locks the library, so a bad call does not hold the lock.
void add_alignment_commands(app::Dispatcher& d) {
    d.add("estimate_alignment", [](Invocation& inv) -> CommandResult {
        VELMORA_TAKE(lib, inv.shell<app::AppLibrary>("lib"));
        VELMORA_TAKE(recording_id, inv.arg<std::string>("recordingId"));
        VELMORA_TAKE(session_id, inv.arg<std::string>("sessionId"));
        // Declared outside the block so the result outlives the lock; the error it starts with is
        // replaced before it is read.
        std::expected<EstimateInputs, std::string> inputs = std::unexpected(std::string());
        {
            auto guard = lib->lock();
            if (!guard || !**guard) return std::unexpected(std::string(kLibraryNotAvailable));
            inputs = estimate_alignment_inputs_impl(***guard, recording_id, session_id);
        }
        // The chapter files are read and the estimate runs without the lock: it can take seconds.
        if (!inputs) return std::unexpected(inputs.error());
        auto estimate = estimate_from_inputs(*inputs);
        if (!estimate) return std::unexpected(estimate.error());
        // A null method is logged as `none`, because calling `get` for a string on a null value
        // would throw.
        desktop_log::info(kTarget, "alignment estimated",
                          {{"recording", recording_id}, {"session", session_id},
                           {"method", (*estimate)["method"].is_null() ? std::string("none")
                                                                      : (*estimate)["method"].get<std::string>()},
                           {"anchors", (*estimate)["anchors"].size()}});
        return *estimate;
    });

    d.add("set_alignment", [](Invocation& inv) -> CommandResult {
        VELMORA_TAKE(pictures, inv.shell<app::VideoPictures>("pictures"));
        VELMORA_TAKE(lib, inv.shell<app::AppLibrary>("lib"));
        VELMORA_TAKE(recording_id, inv.arg<std::string>("recordingId"));
        VELMORA_TAKE(session_id, inv.arg<std::string>("sessionId"));
        VELMORA_TAKE(anchors_value, inv.arg<nlohmann::json>("anchors"));
        VELMORA_TAKE(method, inv.arg<std::optional<std::string>>("method"));
        VELMORA_TAKE(reliability_value, inv.arg<std::optional<nlohmann::json>>("reliability"));
        // Decoded before the lock is taken; a malformed list is answered as an argument error with
        // the reason.
        auto anchors = record_codec::from_value<std::vector<store::Anchor>>(anchors_value);
        if (!anchors)
            return std::unexpected(fmt::format("invalid args `anchors` for command `set_alignment`: {}", anchors.error().text()));
        if (!method) return std::unexpected(std::string("The sync method is required."));
        std::optional<nlohmann::json> reliability;
        // A JSON null counts as no reliability, so a manual alignment may be sent with
        // `reliability` null and still pass the check in `set_alignment_impl`.
        if (reliability_value && !reliability_value->is_null()) reliability = *reliability_value;
        return with_lock(*lib, [&](::velmora::library::Library& l) {
            auto detail = set_alignment_impl(l, recording_id, session_id, *anchors, *method, reliability);
            // The picture goes only after the new alignment is stored; a refused one leaves the
            // old alignment and its picture together.
            if (detail) drop_start_finish_picture(*pictures, recording_id, session_id);
            return detail;
        });
    });

    d.add("confirm_alignment", [](Invocation& inv) -> CommandResult {
        VELMORA_TAKE(lib, inv.shell<app::AppLibrary>("lib"));
        VELMORA_TAKE(recording_id, inv.arg<std::string>("recordingId"));
        VELMORA_TAKE(session_id, inv.arg<std::string>("sessionId"));
        // No picture is dropped here, since this handler passes no new anchors that could make it
        // out of date.
        return with_lock(*lib, [&](::velmora::library::Library& l) {
            return confirm_alignment_impl(l, recording_id, session_id);
        });
    });

    d.add("unlink_alignment", [](Invocation& inv) -> CommandResult {
        VELMORA_TAKE(pictures, inv.shell<app::VideoPictures>("pictures"));
        VELMORA_TAKE(lib, inv.shell<app::AppLibrary>("lib"));
        VELMORA_TAKE(recording_id, inv.arg<std::string>("recordingId"));
        VELMORA_TAKE(session_id, inv.arg<std::string>("sessionId"));
        return with_lock(*lib, [&](::velmora::library::Library& l) {
            auto detail = unlink_alignment_impl(l, recording_id, session_id);
            if (detail) drop_start_finish_picture(*pictures, recording_id, session_id);
            return detail;
        });
    });

    d.add("set_trim", [](Invocation& inv) -> CommandResult {
        VELMORA_TAKE(lib, inv.shell<app::AppLibrary>("lib"));
        VELMORA_TAKE(recording_id, inv.arg<std::string>("recordingId"));
        VELMORA_TAKE(start_s, inv.arg<double>("startS"));
        VELMORA_TAKE(end_s, inv.arg<double>("endS"));
        return with_lock(*lib, [&](::velmora::library::Library& l) { return set_trim_impl(l, recording_id, start_s, end_s); });
    });
}

}  // namespace velmora::commands::video
