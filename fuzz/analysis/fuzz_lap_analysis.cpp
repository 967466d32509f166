// Runs every lap computation over arbitrary samples: NaN, infinities, repeated and
// backward times, positions at (0, 0) and degenerate lines must never crash or invoke
// undefined behaviour (the sanitizers watch the casts from doubles).
//
// Input: a line as four little-endian doubles (lat, lon, heading_deg, width_m), then
// samples of 33 bytes each: a flag byte (1: a new lap starts here, 2: the sample has
// gps_lat/gps_lon, 4: it has gps_speed, 8: it has rpm) and four doubles (time_s, lat, lon,
// value for speed and rpm).
#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstdint>
#include <vector>

#include "analysis/lap_classifier.hpp"
#include "analysis/lap_cut.hpp"
#include "analysis/lap_identity.hpp"
#include "analysis/lap_stats.hpp"
#include "analysis/lap_validity.hpp"
#include "base/le_bytes.hpp"
#include "analysis/peaks.hpp"
#include "analysis/race_structure.hpp"
#include "analysis/sectors.hpp"
#include "analysis/session_type_classifier.hpp"
#include "formats/telemetry_pack.hpp"

namespace {

using namespace velmora;

// Takes the eight bytes as a bit pattern, not as a number to convert, so every double can come
// out, NaN and infinities included. The caller must have checked that eight bytes are there.
double read_f64le(const std::uint8_t* p) { return std::bit_cast<double>(le_bytes::load_u64(p)); }

// One flag byte plus four doubles of 8 bytes: 1 + 32 = 33. The reads below rest on this layout,
// with the doubles at offsets 1, 9, 17 and 25.
constexpr std::size_t kRecord = 33;
constexpr std::size_t kMaxSamples = 4096;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 32) return 0;
    const models::StartFinishLine line{read_f64le(data), read_f64le(data + 8), read_f64le(data + 16),
                                       read_f64le(data + 24)};
    std::vector<ParsedLap> laps;
    // A trailing piece shorter than a record is dropped: with 100 bytes, samples start at 32 and
    // 65, and the last two bytes go unread. Samples start at 32 + 33k, so at / kRecord is k, and
    // the cap lets through at most 4096.
    for (std::size_t at = 32; at + kRecord <= size && at / kRecord < kMaxSamples; at += kRecord) {
        const std::uint8_t flags = data[at];
        // The first sample opens a lap even without its flag, so back() below has a lap to return
        // and no lap starts out empty. Lap numbers count from 1.
        if (laps.empty() || (flags & 1)) {
            laps.emplace_back();
            laps.back().lap_number = static_cast<std::uint32_t>(laps.size());
        }
        TelemetryPoint p;
        p.time_s = read_f64le(data + at + 1);
        p.timestamp = telemetry_pack::epoch_to_odt(p.time_s);
        if (flags & 2) {
            p[Slot::GpsLat] = read_f64le(data + at + 9);
            p[Slot::GpsLon] = read_f64le(data + at + 17);
        }
        const double value = read_f64le(data + at + 25);
        if (flags & 4) p[Slot::GpsSpeed] = value;
        if (flags & 8) p[Slot::Rpm] = value;
        laps.back().points.push_back(std::move(p));
    }
    for (auto& lap : laps) {
        if (lap.points.empty()) continue;
        const double span = (lap.points.back().time_s - lap.points.front().time_s) * 1000.0;
        // Casting a NaN or a double outside the int64 range is undefined, so such spans become 0;
        // the 1e15 bound lies well inside that range. Times of 10.0 and 72.5 give 62500 ms, and
        // backward times give a negative lap time.
        lap.lap_time_ms = std::isfinite(span) && std::fabs(span) < 1e15 ? static_cast<std::int64_t>(span) : 0;
    }

    (void)models::validate_start_finish_line_bounds(line, models::LatLon{line.lat, line.lon});
    (void)lap_cut::plan_recut(line, laps);
    // The recut works on a copy, so a call without a result leaves laps as read. With a result,
    // everything below runs on the recut laps.
    auto copy = laps;
    if (auto cut = lap_cut::recut_laps_owned(line, copy)) laps = std::move(cut->laps);

    std::vector<lap_classifier::LapTime> times;
    std::vector<std::int32_t> ms;
    std::vector<race_structure::RaceLap> race;
    std::vector<lap_validity::ValidityLap> validity;
    std::vector<telemetry_pack::LapChannels> packed;
    std::vector<lap_identity::LapTimeWindow> windows;
    for (const auto& lap : laps) {
        // A lap time can come near 1e15 ms, far beyond int32, so it is clamped before it is
        // narrowed.
        const auto t = static_cast<std::int32_t>(std::clamp<std::int64_t>(lap.lap_time_ms, INT32_MIN, INT32_MAX));
        times.push_back({static_cast<std::int32_t>(lap.lap_number), t});
        ms.push_back(t);
        race.push_back(race_structure::race_lap_from(lap.points, static_cast<std::int32_t>(lap.lap_number), t));
        validity.push_back(lap_validity::validity_lap_from(lap.points, lap.lap_time_ms));
        packed.push_back(telemetry_pack::pack_lap(UuidBytes{}, lap.points));
        if (!lap.points.empty()) windows.push_back({lap.points.front().time_s, lap.points.back().time_s});

        std::vector<sectors::LapGps> gps;
        std::vector<models::LatLon> reference;
        for (const auto& p : lap.points) {
            gps.push_back({p[Slot::GpsLat], p[Slot::GpsLon], p.timestamp});
            // The reference line takes only samples with both coordinates, as reading an empty
            // optional is undefined; gps keeps each sample, gaps included.
            if (p[Slot::GpsLat] && p[Slot::GpsLon]) reference.push_back({*p[Slot::GpsLat], *p[Slot::GpsLon]});
        }
        const std::vector<models::SectorBoundary> boundaries{{line.lat, line.lon, line.heading_deg}};
        (void)sectors::compute_lap_sectors(gps, boundaries, t);
        (void)sectors::generate_auto_sectors(reference, 3);

        const auto& columns = packed.back();
        for (const auto& [key, values] : columns.columns) {
            (void)telemetry_pack::decode_f4(telemetry_pack::encode_f4(values));
            (void)telemetry_pack::decode_f8(telemetry_pack::encode_f8(values));
        }
        const auto stats = lap_stats::lap_channel_stats(columns, {{"throttle", "%"}});
        (void)lap_stats::lap_stats_response(UuidBytes{}, stats, std::nullopt);
    }
    (void)lap_classifier::classify_laps(times);
    (void)session_type_classifier::guess_session_type(ms, laps.empty() ? 0.0 : laps.front().points.size() * 0.05);
    (void)race_structure::detect_race_structure(race);
    (void)lap_validity::compute_validity(validity);
    (void)peaks::session_peaks_from_laps(packed);
    const auto starts = lap_identity::lap_starts_ms(windows);
    std::vector<lap_identity::LapWindow> cut_windows;
    // The size check keeps the index inside ms, with 0 as the length when there is no entry.
    for (std::size_t i = 0; i < starts.size(); ++i) cut_windows.push_back({starts[i], ms.size() > i ? ms[i] : 0});
    (void)lap_identity::map_laps(cut_windows, cut_windows);
    return 0;
}
