/*
 * Computes a drive around a circle as a function of time and cuts it into laps. The setters only
 * store values, and nothing is cached, so samples() and the lap methods work from the settings at
 * the moment of the call. crossing_times_s() is the common time base: samples() derives the angle
 * from it and logger_laps_shifted() cuts at it. Positions and line() use the same metres per
 * degree, which keeps the crossings on the line.
 */
#include "circuit_session.hpp"

#include <cmath>
#include <cstdio>
#include <numbers>

namespace velmora::test_support {

namespace {
constexpr std::int64_t kStartUnixS = 1'714'550'400;  // 2024-05-01T08:00:00Z
}

CircuitSession& CircuitSession::centre(double lat, double lon) {
    lat_ = lat;
    lon_ = lon;
    return *this;
}
CircuitSession& CircuitSession::radius_m(double r) {
    radius_ = r;
    return *this;
}
CircuitSession& CircuitSession::rate_hz(double hz) {
    rate_ = hz;
    return *this;
}
CircuitSession& CircuitSession::lap_times_s(std::vector<double> seconds) {
    laps_ = std::move(seconds);
    return *this;
}
CircuitSession& CircuitSession::lead_in_s(double seconds) {
    lead_in_ = seconds;
    return *this;
}
CircuitSession& CircuitSession::lead_out_s(double seconds) {
    lead_out_ = seconds;
    return *this;
}
CircuitSession& CircuitSession::extra_channels(std::size_t count) {
    extras_ = count;
    return *this;
}

models::StartFinishLine CircuitSession::line(double width_m) const {
    return {lat_ - radius_ / models::kMetresPerDegree, lon_, 90.0, width_m};
}

double CircuitSession::circumference_m() const { return 2.0 * std::numbers::pi * radius_; }

// One entry more than there are laps: three laps of 60 s after a lead-in of 10 s give 10, 70, 130
// and 190. The result is never empty, so samples() may use front() and back() even without laps.
std::vector<double> CircuitSession::crossing_times_s() const {
    std::vector<double> out;
    double t = lead_in_;
    out.push_back(t);
    for (double lap : laps_) {
        t += lap;
        out.push_back(t);
    }
    return out;
}

std::vector<TelemetryPoint> CircuitSession::samples() const {
    const auto crossings = crossing_times_s();
    const double end = crossings.back() + lead_out_;
    // Without laps the lead-in and lead-out still need a pace, so 60 s a turn stands in.
    const double first_lap = laps_.empty() ? 60.0 : laps_.front();
    const double last_lap = laps_.empty() ? 60.0 : laps_.back();
    const double cos_lat = std::cos(lat_ * models::kDegToRad);
    const double two_pi = 2.0 * std::numbers::pi;

    std::vector<TelemetryPoint> out;
    // The extra one counts the sample at time 0: 180 s at 20 Hz gives 3601 samples, the last at
    // exactly 180 s.
    const auto count = static_cast<std::size_t>(std::floor(end * rate_)) + 1;
    out.reserve(count);
    std::size_t lap = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const double t = static_cast<double>(i) / rate_;
        // The angle past the line, in turns, and the lap's duration for the speed.
        double turns = 0.0;
        double duration = first_lap;
        if (t < crossings.front()) {
            // Negative before the first crossing: 15 s ahead of it, at 60 s a lap, is -0.25 turns,
            // a quarter circle behind the line.
            turns = (t - crossings.front()) / first_lap;
        } else if (t >= crossings.back()) {
            duration = last_lap;
            turns = static_cast<double>(laps_.size()) + (t - crossings.back()) / last_lap;
        } else {
            while (lap + 1 < crossings.size() && t >= crossings[lap + 1]) ++lap;
            // Time only grows, so `lap` never has to go back. A sample exactly on a crossing
            // belongs to the lap that starts there.
            duration = laps_[lap];
            turns = static_cast<double>(lap) + (t - crossings[lap]) / duration;
        }
        const double theta = turns * two_pi;
        const double east = radius_ * std::sin(theta);
        const double north = -radius_ * std::cos(theta);
        // Metres per second times 3.6: a radius of 150 m and a lap of 60 s give about 56.5 km/h.
        const double speed_kmh = circumference_m() / duration * 3.6;

        TelemetryPoint p;
        p.time_s = t;
        // Rounded to whole nanoseconds before the split, so the fraction stays below one second:
        // 1.25 s becomes 1 s and 250,000,000 ns.
        const std::int64_t ns = std::llround(t * 1e9);
        p.timestamp = UtcTime{kStartUnixS + ns / 1'000'000'000, static_cast<std::uint32_t>(ns % 1'000'000'000)};
        p[Slot::GpsLat] = lat_ + north / models::kMetresPerDegree;
        // A degree of longitude is shorter by the cosine of the latitude; without that factor the
        // circle would be an ellipse.
        p[Slot::GpsLon] = lon_ + east / (models::kMetresPerDegree * cos_lat);
        p[Slot::GpsSpeed] = speed_kmh;
        p[Slot::Speed] = speed_kmh;
        p[Slot::Rpm] = 9000.0 + 2000.0 * std::sin(theta * 3.0);
        p[Slot::Throttle] = 50.0 + 50.0 * std::sin(theta * 2.0);
        if (extras_ > 0) {
            p.extras.reserve(extras_);
            for (std::size_t k = 0; k < extras_; ++k) {
                char key[32];
                std::snprintf(key, sizeof key, "ch_%02zu", k);
                p.extras.set(key, static_cast<double>(k) + std::sin(theta));
            }
        }
        out.push_back(std::move(p));
    }
    return out;
}

std::vector<ParsedLap> CircuitSession::logger_laps() const { return logger_laps_shifted(0.0); }

std::vector<ParsedLap> CircuitSession::logger_laps_shifted(double shift_s) const {
    auto bounds = crossing_times_s();
    for (auto& b : bounds) b += shift_s;
    auto all = samples();
    std::vector<ParsedLap> laps;
    // `next` runs on through all segments, so a sample goes into one lap only. The final pass,
    // past the last bound, takes whatever is left.
    std::size_t next = 0;
    double from = all.empty() ? 0.0 : all.front().time_s;
    for (std::size_t b = 0; b <= bounds.size(); ++b) {
        ParsedLap lap;
        const bool last = b == bounds.size();
        const double to = last ? (all.empty() ? 0.0 : all.back().time_s) : bounds[b];
        while (next < all.size() && (last || all[next].time_s < to)) lap.points.push_back(std::move(all[next++]));
        // A segment without samples yields no lap and uses up no number, as with the one before a
        // crossing at time 0.
        if (lap.points.empty()) continue;
        // Taken from the bounds and not from the samples inside them: with the default session
        // shifted by 0.5 s, the first lap is 500 ms and the next 60,000 ms.
        lap.lap_time_ms = std::llround((to - from) * 1000.0);
        lap.lap_number = static_cast<std::uint32_t>(laps.size() + 1);
        laps.push_back(std::move(lap));
        from = to;
    }
    return laps;
}

}  // namespace velmora::test_support
