/*
 * Finds the time offset that lines a camera recording up with a kart session by correlating the
 * motion both recorded. Readings go onto a common 50 Hz grid, become horizontal acceleration and
 * turn rate, and are then cropped, band-passed and normalised before correlation. The acceleration
 * peak supplies the offset; the turn-rate peak, taken without regard to sign, has to agree with it
 * within a few frames. Short windows of the acceleration signal are then matched near that offset
 * to measure scatter and drift. Each stage relies on the checks before it, and the first one that
 * fails returns a rejection with a reason and, where there is one, the measured figure.
 */
#include "video/video_sync/motion.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

#include "base/numeric.hpp"
#include "video/video_sync/signal.hpp"

namespace velmora::video_sync::motion {

namespace {

using reliability::MotionReason;
using reliability::MotionRejection;

constexpr std::size_t kMinReadings = 100;
constexpr double kMaxRecordingS = 5000;
constexpr double kMaxSessionS = 20000;
// Seconds of shared time. It limits the span lengths before any series is built, and later limits
// each candidate lag.
constexpr double kMinOverlapS = 300;
constexpr double kGrid = 50;
constexpr double kCameraRate = 200;
constexpr double kLowHz = 0.2;
constexpr double kHighHz = 5.0;
constexpr double kPeakSeparationS = 1.0;
constexpr double kMinPeakRatio = 1.5;
constexpr double kMinCourseSpeed = 15;
constexpr double kMaxDisagreeFrames = 2;
// Window sizes are in samples of the 50 Hz grid, so a window is 60 s long and starts 30 s after
// the previous one. Changing kGrid changes both durations.
constexpr std::size_t kWindow = 3000;
constexpr std::size_t kWindowStep = 1500;
constexpr double kWindowRangeS = 3;
constexpr std::size_t kMinWindows = 2;
constexpr double kMaxScatterFrames = 1;
// Slack in seconds for comparing times, so that rounding doesn't reject a span lying exactly on a
// limit.
constexpr double kTolerance = 1e-9;
constexpr double kRadToDeg = 57.29577951308232;
constexpr double kMetresPerDegree = 111320.0;
constexpr double kDegToRad = 0.017453292519943295;
constexpr double kPi = 3.141592653589793;
// Largest sample count we build a series of.
constexpr double kMaxCount = 1e9;

MotionRejection reject(MotionReason r, double value = 0) { return {r, value}; }

struct Axes {
    std::vector<double> x, y, z;
};

Axes resample_axes(std::span<const Reading> r, double start, double rate, std::size_t n) {
    std::vector<double> t(r.size()), x(r.size()), y(r.size()), z(r.size());
    for (std::size_t i = 0; i < r.size(); ++i) {
        t[i] = r[i].time_s;
        x[i] = r[i].x;
        y[i] = r[i].y;
        z[i] = r[i].z;
    }
    return {signal::resample(t, x, n, start, rate), signal::resample(t, y, n, start, rate),
            signal::resample(t, z, n, start, rate)};
}

// A centred moving average over h samples each side, shortened at the ends.
std::vector<double> moving_average(const std::vector<double>& v, std::size_t h) {
    const std::size_t n = v.size();
    std::vector<double> prefix(n + 1, 0.0);
    for (std::size_t i = 0; i < n; ++i) prefix[i + 1] = prefix[i] + v[i];
    std::vector<double> out(n);
    for (std::size_t k = 0; k < n; ++k) {
        const std::size_t lo = k >= h ? k - h : 0;
        const std::size_t hi = std::min(n - 1, k + h);
        out[k] = (prefix[hi + 1] - prefix[lo]) / static_cast<double>(hi - lo + 1);
    }
    return out;
}

// Unit gravity direction per sample (g itself where |g| is 0 or not finite).
std::vector<std::array<double, 3>> gravity(const Axes& a, double rate) {
    const auto h = static_cast<std::size_t>(numeric::round_saturating<std::int64_t>(2 * rate) / 2);
    const auto gx = moving_average(a.x, h);
    const auto gy = moving_average(a.y, h);
    const auto gz = moving_average(a.z, h);
    std::vector<std::array<double, 3>> u(gx.size());
    for (std::size_t k = 0; k < gx.size(); ++k) {
        double len = std::sqrt(gx[k] * gx[k] + gy[k] * gy[k] + gz[k] * gz[k]);
        if (len == 0 || !std::isfinite(len)) len = 1;
        u[k] = {gx[k] / len, gy[k] / len, gz[k] / len};
    }
    return u;
}

std::vector<Reading> readings_of(std::span<const gpmf::Sample3> s) {
    std::vector<Reading> r(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) r[i] = {s[i].time_s, s[i].x, s[i].y, s[i].z};
    return r;
}

std::vector<Reading> readings_of(std::span<const AccelSample> s) {
    std::vector<Reading> r(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) r[i] = {s[i].time_s, s[i].x, s[i].y, s[i].z};
    return r;
}

// Seconds on the source's own clock: camera spans and session spans are comparable only after an
// offset is added to the camera's.
struct Span {
    double start = 0;
    double end = 0;
};

// From the first time to the last plus the last step; none when the step is negative or not
// finite or the span ends before it starts.
template <typename T>
std::optional<Span> span_of(std::span<const T> r, std::optional<double> cap) {
    const double first = r.front().time_s;
    const double last = r.back().time_s;
    const double step = r.size() >= 2 ? last - r[r.size() - 2].time_s : 0.0;
    if (!std::isfinite(step) || step < 0) return std::nullopt;
    double end = last + step;
    if (cap) end = std::min(end, *cap);
    if (!(end >= first)) return std::nullopt;
    return Span{first, end};
}

bool finite3(double x, double y, double z) { return std::isfinite(x) && std::isfinite(y) && std::isfinite(z); }

template <typename T>
bool rising(std::span<const T> r) {
    for (std::size_t i = 1; i < r.size(); ++i) {
        if (r[i].time_s < r[i - 1].time_s) return false;
    }
    return true;
}

// First grid sample at or after t, so 1.01 s gives ceil(50.5) = 51. The small subtraction, worth a
// nanosecond, keeps a time that rounding pushed just above a grid point from moving to the next
// one.
std::size_t grid_index(double t) {
    return static_cast<std::size_t>(std::max(std::ceil(t * kGrid - 5e-8), 0.0));
}

// The first field is the grid index of values[0]; without it, lags between two cropped series
// could not be turned back into clock offsets.
struct Prepared {
    std::vector<double> values;
    std::size_t first = 0;
};

// Crops before filtering, so samples outside the span don't influence the result. An empty crop or
// one running past the series gives none.
std::optional<Prepared> prepare(const std::vector<double>& series, Span span) {
    const std::size_t i0 = grid_index(span.start);
    const std::size_t i1 = grid_index(span.end);
    if (i1 <= i0 || i1 > series.size()) return std::nullopt;
    const std::span<const double> part(series.data() + i0, i1 - i0);
    return Prepared{signal::normalise(signal::band_pass(part, kGrid, kLowHz, kHighHz)), i0};
}

// The offset is added to camera time to get session time. Video 0–600 and session 100–1000 at
// offset 50 give min(650, 1000) − max(50, 100) = 550 s. A negative result means the spans are
// apart.
double overlap_at(Span video, Span session, double offset) {
    return std::min(video.end + offset, session.end) - std::max(video.start + offset, session.start);
}

struct PairPeak {
    double lag_s = 0;
    double score = 0;
    double ratio = 0;
};

// The best peak of session against camera, over the lags at which the spans overlap enough.
std::optional<PairPeak> pair_peak(const Prepared& sess, const Prepared& cam, Span video, Span session, bool absolute) {
    signal::Correlation c = signal::xcorr(sess.values, cam.values, kGrid, kMinOverlapS);
    // Correlation lags count from the start of each cropped array. If the session crop begins at
    // index 100 and the camera crop at 50, 1 s has to be added to get the offset between the
    // clocks.
    const double shift = (static_cast<double>(sess.first) - static_cast<double>(cam.first)) / kGrid;
    signal::Correlation kept;
    for (std::size_t i = 0; i < c.lags_s.size(); ++i) {
        const double lag = c.lags_s[i] + shift;
        if (overlap_at(video, session, lag) + kTolerance >= kMinOverlapS) {
            kept.lags_s.push_back(lag);
            // With absolute set, a strong negative correlation counts as a match, so a turn signal
            // of opposite sign still finds its lag.
            kept.scores.push_back(absolute ? std::fabs(c.scores[i]) : c.scores[i]);
        }
    }
    const auto peak = signal::best_peak(kept, kPeakSeparationS);
    // The overlap is tested again at the returned lag, so the limit holds even if that lag isn't
    // one of the kept ones.
    if (!peak || !(overlap_at(video, session, peak->lag_s) + kTolerance >= kMinOverlapS)) return std::nullopt;
    return PairPeak{peak->lag_s, peak->score, peak->ratio};
}

// An empty list gives 0, because the division happens only inside the loop.
double mean_of(const std::vector<double>& v) {
    double s = 0;
    for (const double x : v) s += x / static_cast<double>(v.size());
    return s;
}

}  // namespace

// Removes the part of each reading along gravity and returns the length of the rest. With gravity
// along z, (3, 4, 10) becomes (3, 4, 0) and gives 5. A length has no direction, so camera and
// session sensors may be mounted at different angles.
std::vector<double> horizontal_magnitude(std::span<const Reading> readings, double start_s, double rate_hz,
                                         std::size_t count) {
    const Axes a = resample_axes(readings, start_s, rate_hz, count);
    const auto u = gravity(a, rate_hz);
    std::vector<double> out(count);
    for (std::size_t k = 0; k < count; ++k) {
        const double m = a.x[k] * u[k][0] + a.y[k] * u[k][1] + a.z[k] * u[k][2];
        const double px = a.x[k] - m * u[k][0];
        const double py = a.y[k] - m * u[k][1];
        const double pz = a.z[k] - m * u[k][2];
        out[k] = std::sqrt(px * px + py * py + pz * pz);
    }
    return out;
}

// Projects the gyro onto the accelerometer's gravity direction, so both sensors must use the same
// axes. A resting accelerometer reads upwards, and positive rotation about an upward axis is
// anticlockwise, hence the minus sign. Input in rad/s comes out in deg/s.
std::vector<double> yaw_rate_cw(std::span<const Reading> accel, std::span<const Reading> gyro, double start_s,
                                double rate_hz, std::size_t count) {
    const Axes a = resample_axes(accel, start_s, rate_hz, count);
    const auto u = gravity(a, rate_hz);
    const Axes g = resample_axes(gyro, start_s, rate_hz, count);
    std::vector<double> out(count);
    for (std::size_t k = 0; k < count; ++k) {
        out[k] = -(g.x[k] * u[k][0] + g.y[k] * u[k][1] + g.z[k] * u[k][2]) * kRadToDeg;
    }
    return out;
}

// Turn rate in deg/s, clockwise positive like yaw_rate_cw, from the change in direction between
// successive resampled positions. The first and last samples stay 0 because they lack a heading on
// one side.
std::vector<double> course_rate(std::span<const SessionPoint> points, double start_s, double rate_hz,
                                std::size_t count) {
    std::vector<double> out(count, 0.0);
    if (points.empty() || count == 0) return out;
    const double lat0 = points.front().lat;
    const double lon0 = points.front().lon;
    // Positions become metres on a flat plane around the first point; a degree of longitude
    // shrinks with the cosine of latitude.
    const double cos0 = std::cos(lat0 * kDegToRad);
    std::vector<double> t(points.size()), x(points.size()), y(points.size()), v(points.size());
    for (std::size_t i = 0; i < points.size(); ++i) {
        t[i] = points[i].time_s;
        x[i] = (points[i].lon - lon0) * kMetresPerDegree * cos0;
        y[i] = (points[i].lat - lat0) * kMetresPerDegree;
        // A missing speed counts as 0, which pulls the resampled speed below the threshold and
        // tends to silence the turn rate there.
        v[i] = points[i].speed.value_or(0.0);
    }
    const auto rx = signal::resample(t, x, count, start_s, rate_hz);
    const auto ry = signal::resample(t, y, count, start_s, rate_hz);
    const auto rv = signal::resample(t, v, count, start_s, rate_hz);
    std::vector<double> heading(count, 0.0);
    // East comes first in atan2, so 0 is north and angles grow clockwise. heading[k] describes the
    // step from k − 1 to k.
    for (std::size_t k = 1; k < count; ++k) heading[k] = std::atan2(rx[k] - rx[k - 1], ry[k] - ry[k - 1]);
    for (std::size_t k = 1; k + 1 < count; ++k) {
        // Slow samples keep a rate of 0, since position noise dominates the heading when the kart
        // hardly moves.
        if (rv[k] < kMinCourseSpeed) continue;
        // Wrapped to the shorter way round: going from 179° to −179° is −358° before wrapping and
        // +2° after, or 100 deg/s at 50 Hz.
        double d = heading[k + 1] - heading[k];
        while (d > kPi) d -= 2 * kPi;
        while (d < -kPi) d += 2 * kPi;
        out[k] = d * rate_hz * kRadToDeg;
    }
    return out;
}

std::variant<MotionResult, reliability::MotionRejection> motion_sync(const CameraInput& camera,
                                                                     const SessionSignals& session) {
    // 1.
    if (camera.accel.size() < kMinReadings || camera.gyro.size() < kMinReadings ||
        session.accel.size() < kMinReadings || session.points.size() < 2) {
        return reject(MotionReason::NoMotion);
    }
    // 2.
    if (!(std::isfinite(camera.duration_s) && camera.duration_s > 0 && std::isfinite(camera.frame_rate) &&
          camera.frame_rate > 0)) {
        return reject(MotionReason::Invalid);
    }
    // 3.
    for (const auto* list : {&camera.accel, &camera.gyro}) {
        for (const auto& s : *list) {
            // Finiteness is checked for the whole list before its order, because rising cannot
            // detect NaN.
            if (!finite3(s.x, s.y, s.z) || !std::isfinite(s.time_s)) return reject(MotionReason::Invalid);
        }
        if (!rising(std::span(*list)) || list->front().time_s < 0) return reject(MotionReason::Invalid);
    }
    for (const auto& s : session.accel) {
        if (!finite3(s.x, s.y, s.z) || !std::isfinite(s.time_s)) return reject(MotionReason::Invalid);
    }
    if (!rising(std::span(session.accel))) return reject(MotionReason::Invalid);
    for (const auto& p : session.points) {
        const bool ok = std::isfinite(p.time_s) && p.time_s >= 0 && std::isfinite(p.lat) && std::isfinite(p.lon) &&
                        std::fabs(p.lat) <= 90 && std::fabs(p.lon) <= 180 &&
                        (!p.speed || (std::isfinite(*p.speed) && *p.speed >= 0));
        if (!ok) return reject(MotionReason::Invalid);
    }
    if (!rising(std::span(session.points))) return reject(MotionReason::Invalid);
    // 4.
    if (camera.duration_s > kMaxRecordingS || camera.duration_s * kCameraRate > kMaxCount) {
        return reject(MotionReason::TooLong);
    }
    // 5.
    const auto accel_span = span_of(std::span(camera.accel), camera.duration_s);
    const auto gyro_span = span_of(std::span(camera.gyro), camera.duration_s);
    const auto session_accel_span = span_of(std::span(session.accel), std::nullopt);
    const auto gps_span = span_of(std::span(session.points), std::nullopt);
    if (!accel_span || !gyro_span || !session_accel_span || !gps_span) return reject(MotionReason::Invalid);
    // Both camera signals must exist at a moment for it to count, so the span is their
    // intersection; the session's is built the same way.
    const Span video{std::max(accel_span->start, gyro_span->start), std::min(accel_span->end, gyro_span->end)};
    const Span sess{std::max(session_accel_span->start, gps_span->start),
                    std::min(session_accel_span->end, gps_span->end)};
    // 6.
    if (!std::isfinite(video.end) || !(video.end > 0)) return reject(MotionReason::Invalid);
    if (video.end > kMaxRecordingS || video.end * kCameraRate > kMaxCount) return reject(MotionReason::TooLong);
    if (!(sess.end > 0)) return reject(MotionReason::Invalid);
    if (sess.end > kMaxSessionS || sess.end * kGrid > kMaxCount) return reject(MotionReason::TooLong);
    // 7.
    const double figure = std::min(std::max(video.end - video.start, 0.0), std::max(sess.end - sess.start, 0.0));
    if (figure < kMinOverlapS) return reject(MotionReason::ShortOverlap, figure);

    // 8.
    const auto cam_accel = readings_of(std::span(camera.accel));
    const auto cam_gyro = readings_of(std::span(camera.gyro));
    const auto fine_count = static_cast<std::size_t>(std::ceil(video.end * kCameraRate - 2e-7));
    // Starting 7.5 ms early puts the first four 200 Hz samples at −7.5, −2.5, 2.5 and 7.5 ms, so
    // their average is centred on 0 and each later group on its own 50 Hz grid time.
    const auto fine = horizontal_magnitude(cam_accel, -0.0075, kCameraRate, fine_count);
    std::vector<double> camera_accel;
    camera_accel.reserve(fine.size() / 4 + 1);
    for (std::size_t i = 0; i < fine.size(); i += 4) {
        const std::size_t end = std::min(fine.size(), i + 4);
        double sum = 0;
        for (std::size_t j = i; j < end; ++j) sum += fine[j];
        // The last group may hold fewer than four samples, so it is divided by its real size.
        camera_accel.push_back(sum / static_cast<double>(end - i));
    }
    // Taking the count from camera_accel keeps both camera series the same length on the same
    // grid.
    const auto camera_turn = yaw_rate_cw(cam_accel, cam_gyro, 0, kGrid, camera_accel.size());
    // Must round as grid_index does, otherwise prepare could find the span's end beyond the series
    // and reject it.
    const auto session_count = static_cast<std::size_t>(std::ceil(sess.end * kGrid - 5e-8));
    const auto session_accel = horizontal_magnitude(readings_of(std::span(session.accel)), 0, kGrid, session_count);
    const auto session_turn = course_rate(session.points, 0, kGrid, session_count);

    // 9, 10.
    const auto prep_session_accel = prepare(session_accel, sess);
    const auto prep_camera_accel = prepare(camera_accel, video);
    if (!prep_session_accel || !prep_camera_accel) return reject(MotionReason::ShortOverlap, figure);
    const auto accel_peak = pair_peak(*prep_session_accel, *prep_camera_accel, video, sess, false);
    if (!accel_peak) return reject(MotionReason::ShortOverlap, figure);
    if (!std::isfinite(accel_peak->lag_s) || !std::isfinite(accel_peak->score) || !(accel_peak->score > 0) ||
        std::isnan(accel_peak->ratio) || accel_peak->ratio < kMinPeakRatio) {
        return reject(MotionReason::Unclear, accel_peak->ratio);
    }
    const double accel_offset = accel_peak->lag_s;

    // 11.
    const auto prep_session_turn = prepare(session_turn, sess);
    const auto prep_camera_turn = prepare(camera_turn, video);
    if (!prep_session_turn || !prep_camera_turn) return reject(MotionReason::ShortOverlap, figure);
    const auto turn_peak = pair_peak(*prep_session_turn, *prep_camera_turn, video, sess, true);
    if (!turn_peak) return reject(MotionReason::ShortOverlap, figure);
    // Unlike the acceleration peak, this one has no minimum ratio; the agreement test below
    // decides whether it counts.
    if (!std::isfinite(turn_peak->lag_s) || !std::isfinite(turn_peak->score) || !(turn_peak->score > 0) ||
        std::isnan(turn_peak->ratio)) {
        return reject(MotionReason::Unclear, turn_peak->ratio);
    }
    const double course_offset = turn_peak->lag_s;

    // 12.
    const double agreement = camera.frame_rate * std::fabs(accel_offset - course_offset);
    if (agreement > kMaxDisagreeFrames) return reject(MotionReason::Disagree, agreement);

    // 13.
    if (camera_accel.size() < kWindow) return reject(MotionReason::FewWindows, 0);
    const Prepared& pcam = *prep_camera_accel;
    const Prepared& psess = *prep_session_accel;
    const double index_shift = static_cast<double>(psess.first) - static_cast<double>(pcam.first);
    struct WindowOffset {
        double start_s, end_s, offset_s;
    };
    std::vector<WindowOffset> windows;
    for (std::size_t a = 0; a + kWindow <= camera_accel.size(); a += kWindowStep) {
        const double w0 = static_cast<double>(a) / kGrid;
        const double w1 = static_cast<double>(a + kWindow) / kGrid;
        // Only windows lying wholly inside the video span are used. The index test also keeps the
        // unsigned a − pcam.first below from wrapping.
        if (w0 < video.start - kTolerance || w1 > video.end + kTolerance || a < pcam.first) continue;
        // The offset may move at most 3 s from the global one, and the shifted window must stay
        // inside the session.
        const double lo = std::max(sess.start - w0, accel_offset - kWindowRangeS);
        const double hi = std::min(sess.end - w1, accel_offset + kWindowRangeS);
        if (!(lo <= hi)) continue;
        // Rounds inwards so that whole-sample lags stay within the range. With lo = 2.01 s and
        // index_shift = 40, 60.5 becomes 61, which maps back to (61 + 40) / 50 = 2.02 s.
        const double lag_lo = std::ceil(lo * kGrid - index_shift);
        const double lag_hi = std::floor(hi * kGrid - index_shift);
        if (!(lag_lo <= lag_hi)) continue;
        const auto peak = signal::window_peak(psess.values, pcam.values, static_cast<std::int64_t>(a - pcam.first),
                                              kWindow, static_cast<std::int64_t>(lag_lo),
                                              static_cast<std::int64_t>(lag_hi), kGrid);
        if (!peak) continue;
        const double offset = peak->first + index_shift / kGrid;
        if (!(offset >= lo && offset <= hi) || !std::isfinite(offset) || !std::isfinite(peak->second) ||
            !(peak->second > 0)) {
            continue;
        }
        if (w0 + offset < sess.start - kTolerance || w1 + offset > sess.end + kTolerance) continue;
        windows.push_back({w0, w1, offset});
    }
    // 14.
    if (windows.size() < kMinWindows) return reject(MotionReason::FewWindows, static_cast<double>(windows.size()));
    // 15.
    std::vector<double> offsets;
    for (const auto& w : windows) offsets.push_back(w.offset_s);
    const double mean = mean_of(offsets);
    double squares = 0;
    for (const double o : offsets) squares += (o - mean) * (o - mean);
    // Standard deviation in frames, dividing by the number of windows. Offsets of 10.00 and 10.02
    // s deviate by 0.01 s, which is 0.3 frames at 30 fps.
    const double scatter = std::sqrt(squares / static_cast<double>(offsets.size())) * camera.frame_rate;
    // Written as a negated comparison so that a NaN scatter is rejected as well.
    if (!(scatter < kMaxScatterFrames)) return reject(MotionReason::Scatter, scatter);

    // 16.
    std::vector<double> early, late;
    for (const auto& w : windows) {
        // In a 600 s recording, early windows start before 150 s and late ones end after 450 s;
        // those in between count only towards the scatter.
        if (w.start_s < 0.25 * camera.duration_s) early.push_back(w.offset_s);
        if (w.end_s > 0.75 * camera.duration_s) late.push_back(w.offset_s);
    }
    MotionResult r;
    r.offset_s = accel_offset;
    // With no window near an end, the global offset stands in for it, so the drift is 0 when both
    // ends are missing.
    r.start_offset_s = early.empty() ? accel_offset : mean_of(early);
    r.end_offset_s = late.empty() ? accel_offset : mean_of(late);
    MotionEvidence& ev = r.evidence;
    ev.overlap_s = std::max(overlap_at(video, sess, accel_offset), 0.0);
    ev.peak_ratio = accel_peak->ratio;
    ev.accel_offset_s = accel_offset;
    ev.course_offset_s = course_offset;
    ev.agreement_frames = agreement;
    ev.windows = windows.size();
    ev.window_scatter_frames = scatter;
    // Drift is only reported here; it does not cause a rejection.
    ev.drift_frames = std::fabs(r.end_offset_s - r.start_offset_s) * camera.frame_rate;
    return r;
}

}  // namespace velmora::video_sync::motion
