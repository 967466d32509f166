/*
 * Simulates one drive around a closed circuit and samples it twice, as a session logger and as an
 * action camera would record it. simulate produces position, velocity, acceleration and yaw rate
 * at 1 kHz; make_synthetic reads them at each device's own times and adds noise, so both sides
 * share the same motion and differ by a known offset and clock rate. synthetic_chapters then
 * encodes the camera side as MP4 files with one metadata sample per second. It needs the spec that
 * the recording was made with, because it finds readings by their rates.
 */
#include "support/synthetic_video.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <stdexcept>

#include <fmt/format.h>

#include "base/numeric.hpp"
#include "base/utc_time.hpp"

namespace velmora::test_support {

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kG = 9.81;
// The origin of the flat metre plane on the globe; x counts east and y north from here.
constexpr double kLat0 = 45.6;
constexpr double kLon0 = 9.28;
constexpr double kSimRate = 1000;  // the drive is simulated at 1 kHz

// A closed circuit of about 1.1 km with fast and slow parts.
std::array<double, 2> circuit(double th) {
    // Whole multiples of the angle make the curve close after 2 pi, which is one lap. Angle 0 lies
    // at (220, 0), angle pi at (-140, 0).
    return {180 * std::cos(th) + 40 * std::cos(2 * th) + 15 * std::sin(3 * th),
            90 * std::sin(th) + 25 * std::sin(2 * th)};
}

// Frequency is in hertz and phase in radians; the amplitude has the unit of whatever the wave is
// added to.
struct Wave {
    double amplitude, frequency, phase;
};

double waves(const std::vector<Wave>& w, double t) {
    double s = 0;
    for (const Wave& x : w) s += x.amplitude * std::sin(2 * kPi * x.frequency * t + x.phase);
    return s;
}

// Each wave gets an equal share of the total, so the sum stays within plus or minus total: 6 waves
// of 0.12 get 0.02 each. The braces fix the order of the draws, frequency before phase.
std::vector<Wave> random_waves(std::mt19937& rng, int n, double total, double f_lo, double f_hi) {
    std::uniform_real_distribution<double> f(f_lo, f_hi), ph(0, 2 * kPi);
    std::vector<Wave> w;
    for (int i = 0; i < n; ++i) w.push_back({total / n, f(rng), ph(rng)});
    return w;
}

// The drive at 1 kHz over the session.
struct Drive {
    // Metres east and north with their derivatives, and radians for the angles. The vectors have
    // equal length, and sample k belongs to time k / rate.
    std::vector<double> x, y, vx, vy, ax, ay, heading, yaw_rate;  // heading clockwise from north
    // Session times in seconds, the first being 0.
    std::vector<double> lap_starts;
    // Extra forward acceleration that body_accel adds; it does not move the simulated position.
    std::vector<Wave> bumps;
    double rate = kSimRate;

    std::size_t index(double t) const {
        const double i = std::clamp(std::round(t * rate), 0.0, static_cast<double>(x.size() - 1));
        return static_cast<std::size_t>(i);
    }
    // Linear between the simulated samples.
    double at(const std::vector<double>& v, double t) const {
        // Times before or after the drive take the first or last sample instead of reading outside
        // the vector. At 1 kHz, t = 1.2345 falls at position 1234.5, halfway between samples 1234
        // and 1235.
        const double pos = std::clamp(t * rate, 0.0, static_cast<double>(v.size() - 1));
        const auto i = static_cast<std::size_t>(std::floor(pos));
        // The last sample has no successor to interpolate towards.
        if (i + 1 >= v.size()) return v.back();
        const double f = pos - static_cast<double>(i);
        return v[i] + f * (v[i + 1] - v[i]);
    }
};

// Steps the angle through time first, then derives positions, velocities, accelerations and yaw
// rate in that order, as each pass reads neighbours from the one before.
Drive simulate(double length_s, std::mt19937& rng) {
    Drive d;
    // Two samples more than the length needs, so that the end of the drive still has a neighbour.
    const auto n = static_cast<std::size_t>(std::ceil(length_s * kSimRate)) + 2;
    const double dt = 1.0 / kSimRate;
    // The driver's pace varies slowly from lap to lap, so no two laps look alike.
    const auto pace = random_waves(rng, 6, 0.12, 0.004, 0.04);
    d.bumps = random_waves(rng, 30, 1.5, 0.3, 4.0);
    double th = 0;
    std::vector<double> thetas(n);
    for (std::size_t k = 0; k < n; ++k) {
        thetas[k] = th;
        const double t = static_cast<double>(k) * dt;
        const auto p0 = circuit(th);
        const auto p1 = circuit(th + 1e-6);
        // Metres travelled per radian at this angle, which varies around the circuit; it turns the
        // wanted speed into an angle step.
        const double ds_dth = std::hypot(p1[0] - p0[0], p1[1] - p0[1]) / 1e-6;
        // The sine terms depend on the place and repeat each lap, the pace depends on time.
        // Together they keep the speed between about 11 and 28 m/s, so the angle keeps growing and
        // the kart does not stop or turn back.
        const double v = 19.0 * (1 + 0.22 * std::sin(2 * th + 0.4) + 0.1 * std::sin(5 * th)) * (1 + waves(pace, t));
        const double next = th + v / ds_dth * dt;
        // A lap starts when the count of whole turns goes up. The time noted is that of the sample
        // just before the crossing, so it is at most 1 ms early.
        if (std::floor(next / (2 * kPi)) > std::floor(th / (2 * kPi)) || k == 0) d.lap_starts.push_back(t);
        th = next;
    }
    d.x.resize(n);
    d.y.resize(n);
    for (std::size_t k = 0; k < n; ++k) {
        const auto p = circuit(thetas[k]);
        d.x[k] = p[0];
        d.y[k] = p[1];
    }
    d.vx.resize(n);
    d.vy.resize(n);
    d.ax.resize(n);
    d.ay.resize(n);
    d.heading.resize(n);
    d.yaw_rate.resize(n);
    for (std::size_t k = 0; k < n; ++k) {
        // Central differences over 2 ms inside the drive; the first and last sample have one
        // neighbour and use 1 ms, which is why the span is computed each time.
        const std::size_t a = k == 0 ? 0 : k - 1;
        const std::size_t b = k + 1 == n ? k : k + 1;
        const double span = static_cast<double>(b - a) * dt;
        d.vx[k] = (d.x[b] - d.x[a]) / span;
        d.vy[k] = (d.y[b] - d.y[a]) / span;
    }
    double unwrapped = 0;
    for (std::size_t k = 0; k < n; ++k) {
        const std::size_t a = k == 0 ? 0 : k - 1;
        const std::size_t b = k + 1 == n ? k : k + 1;
        const double span = static_cast<double>(b - a) * dt;
        d.ax[k] = (d.vx[b] - d.vx[a]) / span;
        d.ay[k] = (d.vy[b] - d.vy[a]) / span;
        // East comes first in atan2, which gives an angle clockwise from north: driving east
        // yields pi / 2.
        const double h = std::atan2(d.vx[k], d.vy[k]);
        if (k > 0) {
            // The heading jumps by 2 pi where it passes south. Going from 3.1 to -3.1 is a step of
            // -6.2, brought back to about +0.08; without this the yaw rate would spike there.
            double step = h - d.heading[k - 1];
            while (step > kPi) step -= 2 * kPi;
            while (step < -kPi) step += 2 * kPi;
            unwrapped += step;
        } else {
            unwrapped = h;
        }
        d.heading[k] = h;
        d.yaw_rate[k] = unwrapped;  // turned into a rate below
    }
    // A separate vector is needed, because each difference reads the previous entry, which writing
    // in place would already have replaced.
    std::vector<double> rate(n);
    for (std::size_t k = 0; k < n; ++k) {
        const std::size_t a = k == 0 ? 0 : k - 1;
        const std::size_t b = k + 1 == n ? k : k + 1;
        rate[k] = (d.yaw_rate[b] - d.yaw_rate[a]) / (static_cast<double>(b - a) * dt);
    }
    d.yaw_rate = std::move(rate);
    return d;
}

// The body-frame horizontal acceleration (forward, right) at session time t, bumps included.
std::array<double, 2> body_accel(const Drive& d, double t) {
    const double ax = d.at(d.ax, t);
    const double ay = d.at(d.ay, t);
    const double h = d.at(d.heading, t);
    // Projects the acceleration on the direction of travel (sin h, cos h), and below on its
    // right-hand normal (cos h, -sin h). Heading east, forward is ax and right is -ay.
    const double forward = ax * std::sin(h) + ay * std::cos(h) + waves(d.bumps, t);
    const double right = ax * std::cos(h) - ay * std::sin(h);
    return {forward, right};
}

std::array<double, 2> lat_lon(double x, double y) {
    // One degree of latitude is taken as 111320 m, so 1113.2 m north adds 0.01 degrees. A degree
    // of longitude is shorter by the cosine of the latitude, taken at the origin for all points,
    // which is close enough over a few hundred metres.
    return {kLat0 + y / 111320.0, kLon0 + x / (111320.0 * std::cos(kLat0 * kPi / 180))};
}

// Writes yymmddhhmmss.sss: 1700000038.02 becomes 231114221358.020. The fraction is split off first
// because the calendar conversion gets whole seconds.
std::string gpsu_text(double utc_s) {
    const double whole = std::floor(utc_s);
    const auto civil = to_civil(UtcTime{static_cast<std::int64_t>(whole), 0});
    if (!civil) throw std::runtime_error("GPS time outside the calendar");
    const double seconds = civil->time.second + (utc_s - whole);
    return fmt::format("{:02}{:02}{:02}{:02}{:02}{:06.3f}", civil->date.year % 100, civil->date.month, civil->date.day,
                       civil->time.hour, civil->time.minute, seconds);
}

std::int16_t to_i16(double v) { return numeric::round_saturating<std::int16_t>(v); }
std::int32_t to_i32(double v) { return numeric::round_saturating<std::int32_t>(v); }

}  // namespace

// All random values come from one generator in a fixed sequence of stages, so an added draw
// changes everything after it for the same seed, and tests tuned to those values may shift.
SyntheticRecording make_synthetic(const SyntheticSpec& spec) {
    std::mt19937 rng(spec.seed);
    // One second beyond the session, so that sampling near its end does not meet the clamp in
    // Drive::at.
    const Drive d = simulate(spec.session_s + 1, rng);
    std::normal_distribution<double> unit(0.0, 1.0);
    SyntheticRecording r;

    auto& s = r.session;
    s.gps_zero_utc_s = spec.zero_utc_s;
    s.lap_starts_s = d.lap_starts;
    const auto session_n = static_cast<std::size_t>(std::floor(spec.session_s * spec.session_rate_hz));
    for (std::size_t k = 0; k < session_n; ++k) {
        const double t = static_cast<double>(k) / spec.session_rate_hz;
        const auto ll = lat_lon(d.at(d.x, t), d.at(d.y, t));
        const double speed = std::hypot(d.at(d.vx, t), d.at(d.vy, t)) * 3.6;  // km/h, as loggers give it
        s.points.push_back({t, ll[0], ll[1], speed});
        const auto a = body_accel(d, t);
        // The logger side is in g, with 1 g on the vertical axis at rest; the camera side below
        // stays in m/s².
        s.accel.push_back({t, (a[0] + spec.accel_noise * unit(rng)) / kG, (a[1] + spec.accel_noise * unit(rng)) / kG,
                           1.0 + spec.accel_noise * unit(rng) / kG});
    }

    auto& c = r.camera;
    c.duration_s = spec.video_s;
    c.frame_rate = spec.frame_rate;
    const auto imu_n = static_cast<std::size_t>(std::floor(spec.video_s * spec.camera_imu_rate_hz));
    for (std::size_t k = 0; k < imu_n; ++k) {
        const double v = static_cast<double>(k) / spec.camera_imu_rate_hz;
        // The relation the synchronisation has to recover. With the default offset, video second
        // 10 is session second 47.42; a clock rate of 1.0001 would put video second 400 at 437.46
        // instead of 437.42.
        const double t = spec.offset_s + v * spec.clock_rate;
        const auto a = body_accel(d, t);
        c.accel.push_back({v, a[0] + spec.accel_noise * unit(rng), a[1] + spec.accel_noise * unit(rng),
                           kG + spec.accel_noise * unit(rng)});
        // The heading grows clockwise, so the sign is turned and a left-hand bend reads positive
        // on z.
        c.gyro.push_back({v, spec.gyro_noise * unit(rng), spec.gyro_noise * unit(rng),
                          -d.at(d.yaw_rate, t) + spec.gyro_noise * unit(rng)});
    }
    // GPS error drifts slowly, as a receiver's does, with a little white noise on top.
    const auto drift_x = random_waves(rng, 8, spec.gps_noise_m, 0.01, 0.2);
    const auto drift_y = random_waves(rng, 8, spec.gps_noise_m, 0.01, 0.2);
    const auto gps_n = static_cast<std::size_t>(std::floor(spec.video_s * spec.camera_gps_rate_hz));
    for (std::size_t j = 0; j < gps_n; ++j) {
        const double v = static_cast<double>(j) / spec.camera_gps_rate_hz;
        const double t = spec.offset_s + v * spec.clock_rate;
        // The error is added in metres, before the conversion to degrees, so it has the same size
        // in both directions.
        const auto ll = lat_lon(d.at(d.x, t) + waves(drift_x, t) + 0.03 * unit(rng),
                                d.at(d.y, t) + waves(drift_y, t) + 0.03 * unit(rng));
        gpmf::GoProFix f;
        f.time_s = v;
        f.lat = ll[0];
        f.lon = ll[1];
        f.speed = std::hypot(d.at(d.vx, t), d.at(d.vy, t));
        f.precision = 1.2;
        f.fix = 3;
        // True UTC of the moment plus the camera's clock error, so an alignment by UTC alone is
        // off by that error.
        f.utc_s = spec.zero_utc_s + t + spec.camera_clock_error_s;
        c.gps.push_back(f);
    }
    return r;
}

// Chapters take consecutive stretches of the recording. Lengths and rates should be whole numbers,
// since a metadata sample covers one second and holds a whole count of readings.
std::vector<Bytes> synthetic_chapters(const SyntheticRecording& r, const SyntheticSpec& spec,
                                      const std::vector<double>& chapter_lengths_s) {
    std::vector<Bytes> files;
    double chapter_start = 0;
    const auto& c = r.camera;
    const auto per_second_imu = static_cast<std::size_t>(spec.camera_imu_rate_hz);
    const auto per_second_gps = static_cast<std::size_t>(spec.camera_gps_rate_hz);
    for (const double length : chapter_lengths_s) {
        Mp4Spec m;
        m.meta = true;
        m.timescale = 1000;
        m.duration = static_cast<std::uint64_t>(std::llround(length * 1000));
        m.video_timescale = 90000;
        m.video_duration = static_cast<std::uint64_t>(std::llround(length * 90000));
        // One run of equal frames: 200 s at 30 frames per second give 6000 frames of 3000 ticks.
        m.video_stts = {{static_cast<std::uint32_t>(std::llround(length * spec.frame_rate)),
                         static_cast<std::uint32_t>(std::llround(90000 / spec.frame_rate))}};
        m.firm = Bytes{'H', '2', '2', '.', '0', '1'};
        m.came = Bytes(16, 0xAB);
        const auto seconds = static_cast<std::size_t>(std::llround(length));
        // Index of the chapter's first reading in the whole recording; a chapter starting at 200 s
        // begins at reading 40000 with 200 Hz.
        const auto first_imu = static_cast<std::size_t>(std::llround(chapter_start * spec.camera_imu_rate_hz));
        const auto first_gps = static_cast<std::size_t>(std::llround(chapter_start * spec.camera_gps_rate_hz));
        for (std::size_t k = 0; k < seconds; ++k) {
            std::vector<std::array<std::int16_t, 3>> accel, gyro;
            for (std::size_t i = 0; i < per_second_imu; ++i) {
                const std::size_t at = first_imu + k * per_second_imu + i;
                // Past the end of the recording a sample gets fewer readings, or none.
                if (at >= c.accel.size()) break;
                // The factors 100 and 1000 must equal the scal16 values written below, by which a
                // reader divides. In 16 bits they leave room for about 327 m/s² and 32 rad/s;
                // gravity is stored as 981.
                accel.push_back({to_i16(c.accel[at].x * 100), to_i16(c.accel[at].y * 100), to_i16(c.accel[at].z * 100)});
                gyro.push_back({to_i16(c.gyro[at].x * 1000), to_i16(c.gyro[at].y * 1000), to_i16(c.gyro[at].z * 1000)});
            }
            std::vector<std::array<std::int32_t, 5>> fixes;
            std::string gpsu;
            for (std::size_t j = 0; j < per_second_gps; ++j) {
                const std::size_t at = first_gps + k * per_second_gps + j;
                if (at >= c.gps.size()) break;
                const auto& f = c.gps[at];
                // One UTC text per sample, that of its first fix; the fix must carry a UTC time.
                if (j == 0) gpsu = gpsu_text(*f.utc_s);
                // Latitude, longitude, altitude (a constant 250 m), ground speed and 3D speed, in
                // the order of the five divisors passed to scal below.
                fixes.push_back({to_i32(f.lat * 1e7), to_i32(f.lon * 1e7), 250000, to_i32(f.speed * 1000),
                                 to_i32(f.speed * 100)});
            }
            GpmfWriter accl, gyro_stream, gps;
            accl.text("STNM", "Accelerometer").text("SIUN", "m/s2").scal16({100}).triples("ACCL", accel);
            gyro_stream.text("STNM", "Gyroscope").text("SIUN", "rad/s").scal16({1000}).triples("GYRO", gyro);
            gps.u32("GPSF", 3).text("GPSU", gpsu).u16("GPSP", 120).scal({10000000, 10000000, 1000, 1000, 100}).gps5(fixes);
            m.samples.push_back({gpmf_device({accl, gyro_stream, gps}), 1000});
        }
        files.push_back(build_mp4(m));
        chapter_start += length;
    }
    return files;
}

}  // namespace velmora::test_support
