/*
 * Generates whole logger recordings in memory: an XRK file, an AiM CSV, a generic CSV log and a
 * zip holding a DRK and an RRK. The XRK and the generic CSV take their positions from one circle
 * function, so that place and lap fraction agree. The XRK loop walks through logger time and at
 * each step writes the channel samples, then the GPS fixes that have come due, then a lap record
 * if a lap ends there. The code here draws on no clock or random source.
 */
#include "support/logger_files.hpp"

#include <cmath>
#include <numbers>
#include <vector>

#include <fmt/format.h>

#include "support/aim_csv_builder.hpp"
#include "support/drk_rrk_builder.hpp"
#include "support/navsol_builder.hpp"
#include "support/xrk_builder.hpp"
#include "support/zip_builder.hpp"

namespace velmora::test_support {
namespace {

constexpr const char* kNames[30] = {
    "Engine RPM",  "Water Temp",   "Exhaust Temp", "Lateral Acc",  "Long Acc",      "Throttle Pos",
    "Brake Pressure", "Steering Angle", "Oil Temp", "Oil Press",   "Fuel Press",    "Lambda",
    "Gear",        "Battery",      "Inline Acc",   "Vertical Acc", "Yaw Rate",      "Roll Rate",
    "Pitch Rate",  "Front Susp L", "Front Susp R", "Rear Susp L",  "Rear Susp R",   "Brake Temp FL",
    "Brake Temp FR", "Air Temp",   "Luminosity",   "Wheel Speed",  "Clutch Press",  "Ext Volt"};

// A point on the circle at `fraction` of a lap, starting at its southern point.
struct OnCircle {
    double lat;
    double lon;
    double east_mps;
    double north_mps;
};

// The angle runs anticlockwise from the south, and the velocity is the derivative of the position.
// Fraction 0 is the southern point heading due east; fraction 0.25 is the eastern point heading
// due north.
OnCircle on_circle(double centre_lat, double centre_lon, double radius_m, double fraction, double lap_s) {
    const double angle = 2.0 * std::numbers::pi * fraction;
    // A degree of longitude shrinks with the cosine of the latitude: at 45 degrees it is about
    // 78,700 m, against 111,320 m for a degree of latitude.
    const double m_per_deg_lon = std::cos(centre_lat * std::numbers::pi / 180.0) * 111320.0;
    const double speed = 2.0 * std::numbers::pi * radius_m / lap_s;
    return {centre_lat - radius_m * std::cos(angle) / 111320.0, centre_lon + radius_m * std::sin(angle) / m_per_deg_lon,
            speed * std::cos(angle), speed * std::sin(angle)};
}

}  // namespace

// Both periods in the spec must be above zero, since the loops below advance by them, and `lap_ms`
// must be a multiple of `logger_period_ms` for laps to be written.
ByteVec synthetic_xrk(const SyntheticXrk& spec) {
    XrkBuilder b;
    // Channel indices start at 1 and must match the `c + 1` used when sampling. Long names repeat
    // after 30 channels, while the short names stay distinct.
    for (int c = 0; c < spec.channels; ++c)
        b.channel(ChannelSpec{.index = static_cast<std::uint32_t>(c + 1), .short_name = "C" + std::to_string(c),
                              .long_name = kNames[c % 30], .interval_us = spec.logger_period_ms * 1000});
    b.text("TMD", spec.date).text("TMT", spec.time).text("RCR", spec.racer);
    // The track's point is the southern point of the circle, where `on_circle` puts fraction 0, so
    // each lap starts and ends there.
    b.track(spec.track, spec.centre_lat - spec.radius_m / 111320.0, spec.centre_lon);
    if (spec.serial) b.serial(*spec.serial);
    const double lap_s = spec.lap_ms / 1000.0;
    std::uint32_t next_gps = 0;
    std::uint32_t next_lap_end = spec.lap_ms;
    std::uint32_t last_lap_end = 0;
    for (std::uint32_t t = 0; t < spec.session_ms; t += spec.logger_period_ms) {
        for (int c = 0; c < spec.channels; ++c) {
            // The tens tell the channels apart and the remainder makes a sawtooth of 97 steps:
            // channel 3 at 5000 ms with a 50 ms period gives 1000 + 30 + 100 % 97 = 1033.
            const auto v = static_cast<std::int16_t>(1000 + c * 10 + (t / spec.logger_period_ms) % 97);
            b.sample(t, static_cast<std::uint16_t>(c + 1), i16v(v));
        }
        // Catches up with logger time, so a GPS period shorter than the logger period yields
        // several fixes in one step, and a longer one leaves some steps without a fix.
        while (next_gps <= t) {
            const auto p = on_circle(spec.centre_lat, spec.centre_lon, spec.radius_m,
                                     std::fmod(next_gps / 1000.0, lap_s) / lap_s, lap_s);
            NavFix f;
            f.logger_ms = next_gps;
            f.latitude_deg = p.lat;
            f.longitude_deg = p.lon;
            f.altitude_m = 200.0;
            f.east_mps = p.east_mps;
            f.north_mps = p.north_mps;
            const auto wt = gps_week_time(spec.gps_start_unix_ms + next_gps);
            f.week = wt.week;
            f.time_of_week_ms = wt.time_of_week_ms;
            f.fractional_tow = static_cast<std::int32_t>(next_gps % 1000) * 1000 + 17;
            b.gps(f);
            next_gps += spec.gps_period_ms;
        }
        // Only an exact hit ends a lap. With the defaults this happens at 61000, 122000 and 183000
        // ms, and the last 5 s stay an unfinished lap.
        if (t == next_lap_end) {
            b.lap(next_lap_end - last_lap_end, next_lap_end);
            last_lap_end = next_lap_end;
            next_lap_end += spec.lap_ms;
        }
    }
    return b.bytes();
}

ByteVec synthetic_aim_csv(std::size_t rows) {
    return AimCsvBuilder().kart_channels().rows(rows, 20.0).laps_every(60.0).bytes();
}

// Writes 3 laps of 600 rows, 0.1 s apart, so time runs from 0.0 to 179.9 while position and rpm
// start again with each lap.
ByteVec synthetic_generic_csv() {
    std::vector<std::vector<std::string>> rows;
    const double lap_s = 60.0;
    for (int lap = 1; lap <= 3; ++lap)
        for (int i = 0; i < 600; ++i) {
            const double t = (lap - 1) * lap_s + i * 0.1;
            const auto p = on_circle(50.0, 6.9, 150.0, i / 600.0, lap_s);
            rows.push_back({fmt::format("{:.1f}", t), std::to_string(lap), fmt::format("{:.7f}", p.lat),
                            fmt::format("{:.7f}", p.lon), "56.5", std::to_string(9000 + i)});
        }
    return to_bytes(generic_csv({"time", "lap", "latitude", "longitude", "speed", "rpm"}, rows));
}

ByteVec synthetic_drk_rrk_zip() {
    DrkBuilder drk;
    drk.header("14-07-23 10:31:05").header("Ring_20230714_103105_Kart 3.drk");
    drk.channel({.name = "RPM", .samples = {40000, 40004, 40008, 40012, 40016, 40020, 40024, 40028},
                 .max_value = 12000.0f});
    drk.lap(2000).lap(2000);
    RrkBuilder rrk;
    // The end is included, giving 17 fixes from 0 to 4000 ms, which span the two laps of 2000 ms
    // above.
    for (std::uint32_t t = 0; t <= 4000; t += 250) {
        NavFix f;
        f.logger_ms = t;
        f.latitude_deg = 50.0 + t * 1e-7;
        f.longitude_deg = 6.9;
        f.altitude_m = 300.0;
        f.north_mps = 15.0;
        const auto wt = gps_week_time(1'689'330'000'000 + t);
        f.week = wt.week;
        f.time_of_week_ms = wt.time_of_week_ms;
        f.fractional_tow = static_cast<std::int32_t>(t + 1);
        rrk.fix(f);
    }
    return ZipBuilder()
        .deflated("Ring_20230714_103105_Kart 3.drk", drk.bytes())
        .deflated("Ring_20230714_103105_Kart 3.rrk", rrk.bytes())
        .bytes();
}

}  // namespace velmora::test_support
