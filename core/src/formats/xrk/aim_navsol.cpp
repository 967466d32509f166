#include "formats/xrk/aim_navsol.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "base/le_bytes.hpp"
#include "base/numeric.hpp"

namespace velmora::aim_navsol {

namespace {

constexpr double kA = 6378137.0;
constexpr double kB = 6356752.314245184;
constexpr double kE2 = 0.00669437999014;
constexpr double kEp2B = 42841.311513304936;  // e'^2 x b
constexpr double kE2A = 42697.672707171565;   // e^2 x a
constexpr double kDegPerRad = 57.29577951308232;
constexpr std::int64_t kWeekMs = 604'800'000;
constexpr std::int64_t kGpsEpochUnixMs = 315'964'782'000;  // 1980-01-06 less 18 leap seconds

// The solution is decoded in stages, each ending in a library call (atan2, sincos) whose
// argument the stage before computed. One record's calls form a chain, each waiting for the
// one before; a batch of records runs stage by stage, so that calls of different records,
// independent of each other, overlap in the processor. Both paths use these same steps, so a
// record decodes to the same bits either way.

struct Position {
    double x, y, z, p;
};

[[gnu::always_inline]] inline Position load_position(const std::uint8_t* r) {
    Position q;
    q.x = le_bytes::load_i32(r + 16) / 100.0;
    q.y = le_bytes::load_i32(r + 20) / 100.0;
    q.z = le_bytes::load_i32(r + 24) / 100.0;
    // Magnitudes here stay far from overflow, so a plain square root serves for hypot.
    q.p = std::sqrt(q.x * q.x + q.y * q.y);
    return q;
}

[[gnu::always_inline]] inline double reduced_latitude(const Position& q) { return std::atan2(q.z * kA, q.p * kB); }

[[gnu::always_inline]] inline double geodetic_latitude(const Position& q, double st, double ct) {
    return std::atan2(q.z + kEp2B * st * st * st, q.p - kE2A * ct * ct * ct);
}

// The rest of the record from the geodetic latitude `phi` (with its sine and cosine) and the
// longitude `lambda`; whether the solution is plausible.
[[gnu::always_inline]] inline bool finish_fix(const std::uint8_t* r, const Position& q, double phi, double lambda,
                                              double sphi, double cphi, NavSolFix& fix) {
    using le_bytes::load_i32;
    using le_bytes::load_u16;
    using le_bytes::load_u32;
    const std::uint32_t tow = load_u32(r + 4);
    const std::uint16_t week = load_u16(r + 12);
    fix.time_valid = tow < kWeekMs && week >= 1000 && week < 4000;
    fix.gps_time_ms = static_cast<std::int64_t>(week) * kWeekMs + tow + kGpsEpochUnixMs;
    fix.device_time_s = load_u32(r) / 1000.0;

    const double x = q.x, y = q.y, p = q.p;
    fix.latitude_deg = phi * kDegPerRad;
    fix.longitude_deg = lambda * kDegPerRad;
    fix.altitude_m = p / cphi - kA / std::sqrt(1.0 - kE2 * sphi * sphi);

    const double vx = load_i32(r + 32) / 100.0;
    const double vy = load_i32(r + 36) / 100.0;
    const double vz = load_i32(r + 40) / 100.0;
    // The sines and cosines of the solution's own angles: the same values, within rounding, as
    // recomputing them from the degrees, at a fraction of the cost.
    const double slat = sphi, clat = cphi;
    const double slon = p > 0.0 ? y / p : 0.0;
    const double clon = p > 0.0 ? x / p : 1.0;
    const double east = clon * vy - slon * vx;
    const double north = -slat * clon * vx - slat * slon * vy + clat * vz;
    const double up = clat * clon * vx + clat * slon * vy + slat * vz;
    const double horizontal = std::sqrt(east * east + north * north);
    fix.speed_kmh = std::sqrt(vx * vx + vy * vy + vz * vz) * 3.6;
    fix.heading_deg = horizontal > 2.220446049250313e-16 ? std::atan2(east, north) * kDegPerRad : 0.0;
    fix.slope_deg = std::atan2(up, horizontal) * kDegPerRad;
    fix.position_accuracy = load_u32(r + 28) / 10.0;
    fix.speed_accuracy = load_u32(r + 44) / 100.0;
    fix.satellites = r[51];

    const bool finite = std::isfinite(fix.latitude_deg) && std::isfinite(fix.longitude_deg) &&
                        std::isfinite(fix.altitude_m) && std::isfinite(fix.speed_kmh) &&
                        std::isfinite(fix.heading_deg) && std::isfinite(fix.slope_deg) &&
                        std::isfinite(fix.position_accuracy) && std::isfinite(fix.speed_accuracy);
    if (!finite) return false;
    if (std::abs(fix.longitude_deg) > 180.0 || std::abs(fix.latitude_deg) > 90.0) return false;
    if (fix.altitude_m < -1000.0 || fix.altitude_m > 20000.0) return false;
    if (fix.speed_kmh < 0.0 || fix.speed_kmh > 500.0) return false;
    if (std::abs(fix.heading_deg) > 180.0 || std::abs(fix.slope_deg) > 90.0) return false;
    if (fix.position_accuracy > 100000.0 || fix.satellites > 64 || fix.speed_accuracy > 1000.0) return false;
    return true;
}

// Whether the record at `r` (at least 52 bytes) holds a plausible solution, decoded into `fix`.
[[gnu::always_inline]] inline bool decode_into(const std::uint8_t* r, NavSolFix& fix) {
    const Position q = load_position(r);
    const double theta = reduced_latitude(q);
    const double phi = geodetic_latitude(q, std::sin(theta), std::cos(theta));
    const double lambda = std::atan2(q.y, q.x);
    return finish_fix(r, q, phi, lambda, std::sin(phi), std::cos(phi), fix);
}

[[gnu::always_inline]] inline void fill_sample(const NavSolFix& fix, GpsSample& s) {
    s.latitude = fix.latitude_deg;
    s.longitude = fix.longitude_deg;
    s.speed = fix.speed_kmh;
    s.altitude = fix.altitude_m;
    s.heading = fix.heading_deg;
    if (fix.time_valid) s.gps_time_ms = fix.gps_time_ms;
    // Resolved once: a recording holds tens of thousands of fixes. Written in key order.
    static const ExtrasKey kNsat("gps_nsat"), kPosAccuracy("gps_posaccuracy"), kSlope("gps_slope"),
        kSpdAccuracy("gps_spdaccuracy");
    s.extras.reserve(4);
    s.extras.append_in_order(kNsat, static_cast<double>(fix.satellites));
    s.extras.append_in_order(kPosAccuracy, fix.position_accuracy);
    s.extras.append_in_order(kSlope, fix.slope_deg);
    s.extras.append_in_order(kSpdAccuracy, fix.speed_accuracy);
    s.device_time_s = fix.device_time_s;
}

}  // namespace

std::optional<NavSolFix> decode_nav_sol(std::span<const std::uint8_t> record) {
    if (record.size() < kNavSolRecordBytes) return std::nullopt;
    NavSolFix fix;
    if (!decode_into(record.data(), fix)) return std::nullopt;
    return fix;
}

GpsSample gps_sample_from(const NavSolFix& fix) {
    GpsSample s;
    fill_sample(fix, s);
    return s;
}

void append_gps_samples(std::span<const std::span<const std::uint8_t>> records, std::vector<GpsSample>& out) {
    constexpr std::size_t kBatch = 16;
    const std::uint8_t* r[kBatch];
    Position q[kBatch];
    double a[kBatch], b[kBatch], c[kBatch], lambda[kBatch];
    for (std::size_t b0 = 0; b0 < records.size(); b0 += kBatch) {
        const std::size_t b1 = std::min(records.size(), b0 + kBatch);
        std::size_t m = 0;
        for (std::size_t k = b0; k < b1; ++k) {
            if (records[k].size() >= kNavSolRecordBytes) r[m++] = records[k].data();
        }
        for (std::size_t i = 0; i < m; ++i) q[i] = load_position(r[i]);
        for (std::size_t i = 0; i < m; ++i) a[i] = reduced_latitude(q[i]);  // theta
        for (std::size_t i = 0; i < m; ++i) lambda[i] = std::atan2(q[i].y, q[i].x);
        for (std::size_t i = 0; i < m; ++i) {
            const double st = std::sin(a[i]);
            const double ct = std::cos(a[i]);
            b[i] = st;
            c[i] = ct;
        }
        for (std::size_t i = 0; i < m; ++i) a[i] = geodetic_latitude(q[i], b[i], c[i]);  // phi
        for (std::size_t i = 0; i < m; ++i) {
            const double sphi = std::sin(a[i]);
            const double cphi = std::cos(a[i]);
            b[i] = sphi;
            c[i] = cphi;
        }
        for (std::size_t i = 0; i < m; ++i) {
            NavSolFix fix;
            if (finish_fix(r[i], q[i], a[i], lambda[i], b[i], c[i], fix)) fill_sample(fix, out.emplace_back());
        }
    }
}

TimeBase classify_time_base(std::span<const std::int32_t> fractional_times) {
    const std::uint64_t n = fractional_times.size();
    if (n == 0) return TimeBase::None;
    std::uint64_t non_zero = 0;
    // Only whether d x 10 < n counts, so the distinct values are gathered up to ceil(n / 10)
    // and no further: a live recording, nearly all distinct, then hashes a tenth of its fixes.
    const std::uint64_t enough = (n + 9) / 10;
    std::unordered_set<std::int32_t> distinct;
    distinct.reserve(static_cast<std::size_t>(enough));
    for (std::int32_t v : fractional_times) {
        if (v == 0) continue;
        ++non_zero;
        if (distinct.size() < enough) distinct.insert(v);
    }
    const std::uint64_t d = distinct.size();
    if (non_zero * 10 < n * 9 || d * 10 < n) return TimeBase::Synthesized;
    return TimeBase::Live;
}

std::vector<std::int64_t> clock_offsets_ms(std::span<const GpsSample> fixes) {
    std::vector<std::int64_t> out;
    out.reserve(fixes.size());
    for (const auto& f : fixes) {
        if (!f.gps_time_ms) continue;
        auto device_ms = numeric::round_half_away_to_i64(f.device_time_s * 1000.0);
        if (!device_ms) continue;
        std::int64_t offset = 0;
        if (__builtin_sub_overflow(*f.gps_time_ms, *device_ms, &offset)) continue;
        out.push_back(offset);
    }
    return out;
}

std::optional<std::int64_t> median_clock_offset_ms(std::span<const GpsSample> fixes) {
    auto offsets = clock_offsets_ms(fixes);
    if (offsets.empty()) return std::nullopt;
    const auto mid = offsets.begin() + static_cast<std::ptrdiff_t>(offsets.size() / 2);
    std::nth_element(offsets.begin(), mid, offsets.end());
    return *mid;
}

std::optional<UtcTime> gps_start_utc(std::span<const GpsSample> fixes) {
    auto median = median_clock_offset_ms(fixes);
    if (!median || !UtcTime::from_unix_ms(*median).in_range()) return std::nullopt;
    return UtcTime::from_unix_ms(*median);
}

}  // namespace velmora::aim_navsol
