/*
 * Turns a fix given as latitude, longitude, altitude and local velocity into the binary record of
 * a GPS receiver. Position and velocity are both converted to earth-centred axes and rounded to
 * whole centimetres, then written in a fixed field order. The week and time of week come from the
 * caller, who can get them from `gps_week_time`.
 */
#include "support/navsol_builder.hpp"

#include <cmath>
#include <numbers>

namespace velmora::test_support {

namespace {
constexpr double kSemiMajor = 6378137.0;
constexpr double kFlattening = 1.0 / 298.257223563;
constexpr double kEcc2 = kFlattening * (2.0 - kFlattening);
constexpr std::int64_t kGpsEpochMs = 315964800000;  // 1980-01-06T00:00:00Z
constexpr std::int64_t kLeapMs = 18000;

std::int32_t to_cm(double m) { return static_cast<std::int32_t>(std::llround(m * 100.0)); }
}  // namespace

Ecef geodetic_to_ecef(double latitude_deg, double longitude_deg, double altitude_m) {
    const double phi = latitude_deg * std::numbers::pi / 180.0;
    const double lam = longitude_deg * std::numbers::pi / 180.0;
    // Radius of curvature at this latitude; it equals the semi-major axis at the equator and grows
    // towards the poles.
    const double n = kSemiMajor / std::sqrt(1.0 - kEcc2 * std::sin(phi) * std::sin(phi));
    return Ecef{(n + altitude_m) * std::cos(phi) * std::cos(lam), (n + altitude_m) * std::cos(phi) * std::sin(lam),
                (n * (1.0 - kEcc2) + altitude_m) * std::sin(phi)};
}

GpsWeekTime gps_week_time(std::int64_t unix_ms) {
    // GPS time does not insert leap seconds, so it runs ahead of UTC by a fixed 18 s here.
    // 1714989600000 gives week 2313 and 122418000 ms. Times before the 1980 epoch do not fit the
    // unsigned results.
    const std::int64_t gps_ms = unix_ms - kGpsEpochMs + kLeapMs;
    const std::int64_t week_ms = 7LL * 86400 * 1000;
    return GpsWeekTime{static_cast<std::uint16_t>(gps_ms / week_ms), static_cast<std::uint32_t>(gps_ms % week_ms)};
}

ByteVec nav_record(const NavFix& fix, std::size_t length) {
    const Ecef pos = geodetic_to_ecef(fix.latitude_deg, fix.longitude_deg, fix.altitude_m);
    const double phi = fix.latitude_deg * std::numbers::pi / 180.0;
    const double lam = fix.longitude_deg * std::numbers::pi / 180.0;
    // ENU -> ECEF rotation.
    const double vx = -std::sin(lam) * fix.east_mps - std::sin(phi) * std::cos(lam) * fix.north_mps +
                      std::cos(phi) * std::cos(lam) * fix.up_mps;
    const double vy = std::cos(lam) * fix.east_mps - std::sin(phi) * std::sin(lam) * fix.north_mps +
                      std::cos(phi) * std::sin(lam) * fix.up_mps;
    const double vz = std::cos(phi) * fix.north_mps + std::sin(phi) * fix.up_mps;
    ByteWriter w;
    w.u32(fix.logger_ms)
        .u32(fix.time_of_week_ms)
        .i32(fix.fractional_tow)
        .u16(fix.week)
        .u8(fix.fix_type)
        .u8(fix.flags)
        .i32(to_cm(pos.x))
        .i32(to_cm(pos.y))
        .i32(to_cm(pos.z))
        .u32(fix.position_accuracy_raw)
        .i32(to_cm(vx))
        .i32(to_cm(vy))
        .i32(to_cm(vz))
        .u32(fix.speed_accuracy_raw)
        .u8(0)
        .u8(0)
        .u8(0)
        .u8(fix.satellites);
    ByteVec out = w.take();
    // The fields above take 52 bytes; a greater length adds zeros and a smaller one cuts the last
    // fields off.
    out.resize(length, 0);
    return out;
}

}  // namespace velmora::test_support
