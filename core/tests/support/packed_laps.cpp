/*
 * Builds lap channels column by column, either from values a test supplies or as a synthetic
 * session on a circular track. The session is computed from the row number alone: a row gives the
 * time, the time gives the angle on the circle, and the angle gives each channel's curve, to which
 * hashed noise is added. The same settings therefore give the same data on each run, and
 * neighbouring laps join without a jump.
 */
#include "packed_laps.hpp"

#include <cmath>
#include <numbers>

namespace velmora::test_support {

// Bytes 6 and 8 carry the version 4 and variant bits. The low 48 bits of `n` fill the last six
// bytes, highest first, so 258 ends in 01 02; higher bits are dropped.
UuidBytes lap_uuid(std::uint64_t n) {
    UuidBytes id{};
    id[6] = 0x40;
    id[8] = 0x80;
    for (int i = 0; i < 6; ++i) id[15 - i] = static_cast<std::uint8_t>(n >> (8 * i));
    return id;
}

// A repeated key keeps its last values. Column lengths are not compared with the row count, so the
// caller must supply equal ones.
telemetry_pack::LapChannels packed_lap(const UuidBytes& id,
                                       std::initializer_list<std::pair<std::string, std::vector<double>>> columns) {
    telemetry_pack::LapChannels lap;
    lap.lap_id = id;
    for (const auto& [key, values] : columns) lap.columns[key] = values;
    lap.row_count = lap.time().size();
    return lap;
}

namespace {

// Sensor noise in [-1, 1): every channel jitters on its own, as logged channels do.
double jitter(std::uint64_t row, std::uint64_t channel) {
    // Unsigned arithmetic wraps on overflow, which the mixing relies on.
    std::uint64_t x = row * 0x9E3779B97F4A7C15ull + channel * 0xD1B54A32D192ED03ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    x ^= x >> 31;
    // The shift leaves 53 bits, a value below 2^53; dividing by 2^52 gives [0, 2), and subtracting
    // 1 centres it.
    return static_cast<double>(x >> 11) / 4503599627370496.0 - 1.0;  // 2^52
}

enum class Kind { Lat, Lon, Speed, Rpm, Distance, Other };

}  // namespace

std::vector<telemetry_pack::LapChannels> synthetic_laps(const SyntheticSession& s) {
    constexpr double kLat = 45.0, kLon = 7.0, kRadiusM = 150.0;
    const double two_pi = 2.0 * std::numbers::pi;
    const auto total = static_cast<std::size_t>(std::llround(s.duration_s * s.rate_hz));
    // With the defaults this is 1200 of 36000 rows, so 30 laps. It must not round to zero, or the
    // lap loop would not advance.
    const auto per_lap = static_cast<std::size_t>(std::llround(s.lap_s * s.rate_hz));
    const double speed_ms = two_pi * kRadiusM / s.lap_s;
    const double lon_scale = kRadiusM / (111320.0 * std::cos(kLat * std::numbers::pi / 180.0));

    static const std::pair<const char*, Kind> kNamed[] = {
        {"gps_lat", Kind::Lat},     {"gps_lon", Kind::Lon},        {"gps_speed", Kind::Speed},
        {"speed", Kind::Speed},     {"rpm", Kind::Rpm},            {"throttle", Kind::Other},
        {"brake", Kind::Other},     {"lat_g", Kind::Other},        {"lon_g", Kind::Other},
        {"water_temp", Kind::Other}, {"egt", Kind::Other},         {"distance", Kind::Distance}};
    std::vector<std::pair<std::string, Kind>> keys;
    for (const auto& [k, kind] : kNamed) {
        // Fewer than 12 channels cut the named list short, in this order; the default 30 adds
        // "ch_00" to "ch_17" below.
        if (keys.size() < s.channels) keys.emplace_back(k, kind);
    }
    for (std::size_t i = 0; keys.size() < s.channels; ++i) {
        keys.emplace_back(std::string("ch_") + (i < 10 ? "0" : "") + std::to_string(i), Kind::Other);
    }

    std::vector<telemetry_pack::LapChannels> laps;
    for (std::size_t first = 0, n = 1; first < total; first += per_lap, ++n) {
        // The last lap takes what is left: 100 s at 20 Hz in 60 s laps gives 1200 and then 800
        // rows.
        const std::size_t rows = std::min(per_lap, total - first);
        telemetry_pack::LapChannels lap;
        lap.lap_id = lap_uuid(n);
        lap.row_count = rows;
        auto& time = lap.columns["time"];
        time.resize(rows);
        for (std::size_t r = 0; r < rows; ++r) time[r] = s.start_unix_s + static_cast<double>(first + r) / s.rate_hz;
        for (std::size_t k = 0; k < keys.size(); ++k) {
            auto& column = lap.columns[keys[k].first];
            column.resize(rows);
            for (std::size_t r = 0; r < rows; ++r) {
                // Counts from the start of the session, not of the lap, so distance keeps growing
                // across laps.
                const std::size_t row = first + r;
                const double t = static_cast<double>(row) / s.rate_hz;
                const double a = two_pi * t / s.lap_s;
                const double noise = jitter(row, k);
                double v = 0.0;
                switch (keys[k].second) {
                    case Kind::Lat: v = kLat - std::cos(a) * kRadiusM / 111320.0 + noise * 2e-6; break;
                    case Kind::Lon: v = kLon + std::sin(a) * lon_scale + noise * 2e-6; break;
                    case Kind::Speed: v = speed_ms * 3.6 * (1.0 + 0.1 * std::sin(a * 7.0)) + noise * 0.5; break;
                    case Kind::Rpm: v = 11000.0 + 2000.0 * std::sin(a * 7.0) + noise * 40.0; break;
                    case Kind::Distance: v = speed_ms * t; break;
                    case Kind::Other:
                        // The channel number sets both frequency and phase: channel 5 swings once
                        // per lap with phase 5, channel 6 twice with phase 6.
                        v = 50.0 * std::sin(a * static_cast<double>(k % 5 + 1) + static_cast<double>(k)) + noise * 2.0;
                        break;
                }
                column[r] = v;
            }
        }
        laps.push_back(std::move(lap));
    }
    return laps;
}

}  // namespace velmora::test_support
