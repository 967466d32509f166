/*
 * Turns sync results into text and JSON. A rejection reason and its number become one English
 * sentence tagged with its method, and a reliability record becomes a JSON object with a fixed key
 * order. The two rejection functions switch on the reason and share small helpers that settle
 * number format and singular or plural. to_json copies the sentences already stored in the record
 * and writes method names through method_text, which parse_method reads back. No state is kept
 * between calls.
 */
#include "video/video_sync/reliability.hpp"

#include <charconv>
#include <cmath>
#include <string_view>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace velmora::video_sync {

// These texts go into the JSON and are what parse_method compares against, so changing one also
// changes what can be read back. The switch has no default, which lets a compiler warn about a new
// enumerator; the return after it serves values outside the enum.
std::string_view method_text(SyncMethod m) {
    switch (m) {
        case SyncMethod::Gps: return "gps";
        case SyncMethod::Motion: return "motion";
        case SyncMethod::Landmark: return "landmark";
        case SyncMethod::Manual: return "manual";
    }
    return "manual";
}

// Inverts method_text by trying each method in turn, so the names are spelled in one place. The
// match is exact: "gps" gives Gps, "GPS" gives nothing. A new method must also join this list, or
// its own text will not parse.
std::optional<SyncMethod> parse_method(std::string_view text) {
    for (const SyncMethod m : {SyncMethod::Gps, SyncMethod::Motion, SyncMethod::Landmark, SyncMethod::Manual}) {
        if (method_text(m) == text) return m;
    }
    return std::nullopt;
}

}  // namespace velmora::video_sync

namespace velmora::video_sync::reliability {

namespace {

// Here these limits word the sentences; no check in this file compares against them. As ints they
// print without decimals, as in "less than 300 s".
constexpr int kDopLimit = 2;
constexpr int kTrackLimitM = 3;
constexpr int kLapsRequired = 2;
constexpr int kMinOverlapS = 300;
constexpr int kWindowsNeeded = 2;

std::string one(double v) { return fmt::format("{:.1f}", v); }

// Exact comparison, so 1 takes the singular while 0 and 1.5 take the plural.
bool is_one(double n) { return n == 1.0; }

}  // namespace

// Fixed notation can be long: the smallest positive double needs 326 characters, zeros included,
// which the 400 bytes hold. to_chars writes no terminating zero, so the string is built from the
// end pointer it returns.
std::string plain_number(double v) {
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
    char buf[400];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    return std::string(buf, r.ptr);
}

// The reason decides the unit of value and whether it is printed at all. TooFewLaps with value 1
// reads "1 lap has a usable GPS offset, but 2 laps are required", with value 0 "0 laps have".
Rejection gps_rejection(const GpsRejection& r) {
    std::string s;
    switch (r.reason) {
        case GpsReason::NoGps: s = "GoPro GPS not used: this recording has no GPS data."; break;
        case GpsReason::NoGoodFix: s = fmt::format("GoPro GPS not used: no sample with a 3D fix and a DOP under {}.", kDopLimit); break;
        case GpsReason::InvalidNumbers:
            s = fmt::format("GoPro GPS not used: {} {} {} invalid numeric values.", plain_number(r.value), is_one(r.value) ? "sample" : "samples",
                            is_one(r.value) ? "has" : "have");
            break;
        case GpsReason::SessionGpsInvalid: s = "GoPro GPS not used: the session GPS data is invalid."; break;
        case GpsReason::RecordingInvalid: s = "GoPro GPS not used: the recording duration or frame rate is invalid."; break;
        case GpsReason::TooLarge: s = "GoPro GPS not used: the recording or session is too large for automatic GPS sync."; break;
        case GpsReason::TimesOutOfOrder: s = "GoPro GPS not used: the camera GPS sample times are not in order."; break;
        case GpsReason::TimingInvalid: s = "GoPro GPS not used: the GPS timing calculation is invalid."; break;
        case GpsReason::Gap: s = "GoPro GPS not used: a gap of " + one(r.value) + " s in the samples."; break;
        case GpsReason::JumpsOrRepeats: s = "GoPro GPS not used: " + plain_number(r.value) + " positions jump or repeat."; break;
        case GpsReason::OffTrack:
            s = fmt::format("GoPro GPS not used: {}% of positions more than {} m from the track.", plain_number(r.value), kTrackLimitM);
            break;
        case GpsReason::MedianDistance: s = "GoPro GPS not used: the median distance to the track is " + one(r.value) + " m."; break;
        case GpsReason::LapScatter: s = "GoPro GPS not used: the lap offsets scatter by " + one(r.value) + " frames."; break;
        case GpsReason::TooFewLaps:
            s = fmt::format("GoPro GPS not used: {} {} {} a usable GPS offset, but {} laps are required.", plain_number(r.value),
                            is_one(r.value) ? "lap" : "laps", is_one(r.value) ? "has" : "have", kLapsRequired);
            break;
        case GpsReason::NoSessionGpsTime: s = "GoPro GPS not used: the session has no GPS time."; break;
        case GpsReason::OutsideSession: s = "GoPro GPS not used: the camera's GPS time lies outside the session."; break;
        case GpsReason::EdgeOfWindow: s = "GoPro GPS not used: the best offset lies at the edge of the search window."; break;
    }
    return {SyncMethod::Gps, s};
}

// Works like gps_rejection. ShortOverlap with 250.5 reads "overlap for 250.5 s, less than 300 s";
// the peak ratio alone gets two decimals.
Rejection motion_rejection(const MotionRejection& r) {
    std::string s;
    switch (r.reason) {
        case MotionReason::NoMotion: s = "Motion not used: the video carries no motion data."; break;
        case MotionReason::Invalid: s = "Motion not used: the recording, motion data, or session data is invalid."; break;
        case MotionReason::TooLong: s = "Motion not used: the recording or session is too long for automatic motion sync."; break;
        case MotionReason::ShortOverlap:
            s = fmt::format("Motion not used: the video and the session overlap for {} s, less than {} s.", plain_number(r.value),
                            kMinOverlapS);
            break;
        case MotionReason::Disagree: s = "Motion not used: the two signals disagree by " + one(r.value) + " frames."; break;
        case MotionReason::Scatter: s = "Motion not used: the offset scatters by " + one(r.value) + " frames over the video."; break;
        case MotionReason::Unclear: s = fmt::format("Motion not used: the match is not clear (peak ratio {:.2f}).", r.value); break;
        case MotionReason::FewWindows:
            s = fmt::format("Motion not used: {} {} of the video produced an offset, fewer than the {} needed to check the offset over "
                            "the video.",
                            plain_number(r.value), is_one(r.value) ? "part" : "parts", kWindowsNeeded);
            break;
    }
    return {SyncMethod::Motion, s};
}

namespace {

using nlohmann::ordered_json;

// JSON has no NaN or infinity, so such a value becomes null while the tree is built and a reader
// of the tree sees the same as a reader of the dumped text.
ordered_json number(double v) { return std::isfinite(v) ? ordered_json(v) : ordered_json(nullptr); }

ordered_json gps_json(const GpsEvidence& e) {
    // ordered_json keeps insertion order, so the order of these assignments is the order of the
    // keys in the output.
    ordered_json j = ordered_json::object();
    j["samples"] = e.samples;
    j["used"] = e.used;
    j["dop_max"] = number(e.dop_max);
    j["longest_gap_s"] = number(e.longest_gap_s);
    j["jumps"] = e.jumps;
    j["repeats"] = e.repeats;
    j["median_track_m"] = number(e.median_track_m);
    j["p99_track_m"] = number(e.p99_track_m);
    j["lap_count"] = e.lap_count;
    j["lap_offset_scatter_frames"] = number(e.lap_offset_scatter_frames);
    j["coarse_offset_s"] = number(e.coarse_offset_s);
    j["offset_s"] = number(e.offset_s);
    return j;
}

std::optional<ordered_json> motion_json(const MotionEvidence& e) {
    ordered_json j = ordered_json::object();
    j["overlap_s"] = number(e.overlap_s);
    // Three outcomes: a finite ratio is stored as a number, positive infinity as the text
    // "unbounded", and NaN or negative infinity fails both tests and gives no object.
    // signal::best_peak returns positive infinity when no rival score is positive, so that value
    // is a legitimate result and must not turn into null.
    if (std::isfinite(e.peak_ratio)) {
        j["peak_ratio"] = e.peak_ratio;
    } else if (e.peak_ratio > 0) {
        j["peak_ratio"] = "unbounded";
    } else {
        return std::nullopt;
    }
    j["accel_offset_s"] = number(e.accel_offset_s);
    j["course_offset_s"] = number(e.course_offset_s);
    j["agreement_frames"] = number(e.agreement_frames);
    j["windows"] = e.windows;
    j["window_scatter_frames"] = number(e.window_scatter_frames);
    j["drift_frames"] = number(e.drift_frames);
    return j;
}

}  // namespace

std::optional<nlohmann::ordered_json> to_json(const Reliability& r) {
    ordered_json j = ordered_json::object();
    j["method"] = std::string(method_text(r.method));
    j["frame_rate"] = number(r.frame_rate);
    j["gps"] = r.gps ? gps_json(*r.gps) : ordered_json(nullptr);
    if (r.motion) {
        auto m = motion_json(*r.motion);
        // A motion part without a JSON form voids the whole record, so the caller never gets one
        // that merely looks as if motion was not tried.
        if (!m) return std::nullopt;
        j["motion"] = std::move(*m);
    } else {
        j["motion"] = nullptr;
    }
    // Null has two sources here: no combination value, or one that is not finite.
    j["combination_frames"] = r.combination_frames ? number(*r.combination_frames) : ordered_json(nullptr);
    ordered_json rejected = ordered_json::array();
    for (const Rejection& x : r.rejected) {
        ordered_json one_rejection = ordered_json::object();
        one_rejection["method"] = std::string(method_text(x.method));
        one_rejection["sentence"] = x.sentence;
        rejected.push_back(std::move(one_rejection));
    }
    j["rejected"] = std::move(rejected);
    return j;
}

}  // namespace velmora::video_sync::reliability
