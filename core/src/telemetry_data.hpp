#pragma once
// The parsed logger file that every reader returns and the import consumes.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lap_type.hpp"
#include "utc_time.hpp"

namespace velmora {

// How far a recording's GPS time can be trusted (stored as its text).
enum class TimeBase : std::uint8_t { Live = 0, Synthesized = 1, None = 2 };
std::string_view time_base_text(TimeBase base);
std::optional<TimeBase> time_base_from_text(std::string_view text);

// The 16 standard channel slots, in their fixed order; their names are also channel keys.
enum class Slot : std::uint8_t {
    GpsLat, GpsLon, GpsSpeed, GpsHeading, GpsAltitude, Speed, Rpm, Throttle, Brake, Steering,
    LatG, LonG, WaterTemp, Egt, Cht, OilTemp,
};
inline constexpr std::size_t kSlotCount = 16;
inline constexpr std::array<std::string_view, kSlotCount> kSlotKeys{
    "gps_lat", "gps_lon", "gps_speed", "gps_heading", "gps_altitude", "speed", "rpm", "throttle",
    "brake", "steering", "lat_g", "lon_g", "water_temp", "egt", "cht", "oil_temp",
};
std::string_view slot_key(Slot slot);
std::optional<Slot> slot_from_key(std::string_view key);

// The alternative spellings readers fold into a standard slot ("latacc" -> lat_g, ...).
// Readers decide the order in which they try a spelling against the slot's own key.
std::optional<Slot> folded_slot(std::string_view key);

// Further channel values of one instant, by channel key. Kept as a small vector sorted by
// key: points carry a handful of extras each and a map node per value would dominate memory.
class Extras {
public:
    using Entry = std::pair<std::string, double>;
    void set(std::string_view key, double value);  // replaces an existing value
    // Appends an entry whose key sorts after every key present (the caller's guarantee):
    // readers that write a point's extras in key order skip the search of set().
    void append_in_order(std::string_view key, double value);
    std::optional<double> get(std::string_view key) const;
    bool contains(std::string_view key) const;
    bool erase(std::string_view key);
    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    void reserve(std::size_t n) { entries_.reserve(n); }
    auto begin() const { return entries_.begin(); }
    auto end() const { return entries_.end(); }
    bool operator==(const Extras&) const = default;

private:
    std::vector<Entry> entries_;
};

// One sample instant.
struct TelemetryPoint {
    std::array<std::optional<double>, kSlotCount> slots{};
    UtcTime timestamp;  // absolute time as the reader can give it
    Extras extras;
    double time_s = 0.0;  // seconds since the recording's zero: the time axis of every consumer

    std::optional<double>& operator[](Slot s) { return slots[static_cast<std::size_t>(s)]; }
    const std::optional<double>& operator[](Slot s) const { return slots[static_cast<std::size_t>(s)]; }
    // A slot by its key, else an extras value by that key.
    std::optional<double> value(std::string_view key) const;
};

struct ParsedLap {
    std::vector<TelemetryPoint> points;
    std::optional<std::vector<std::int64_t>> sector_times;  // ms
    std::int64_t lap_time_ms = 0;
    std::uint32_t lap_number = 0;  // 1-based within the file
    bool is_best_lap = false;
    std::optional<LapType> lap_type;  // preset role; readers leave it unset
};

struct ChannelInfo {
    std::string channel_key;
    std::string original_name;
    std::string unit;  // possibly empty; stored as NULL when empty
    bool operator==(const ChannelInfo&) const = default;
};

// The file's header block.
struct SessionMetadata {
    std::optional<double> duration;  // seconds
    std::vector<double> beacon_markers;
    std::vector<std::string> segment_times;
    std::optional<std::string> format;
    std::optional<std::string> session;
    std::optional<std::string> vehicle;
    std::optional<std::string> racer;
    std::optional<std::string> device_id;
    std::optional<std::string> championship;
    std::optional<std::string> comment;
    std::optional<std::string> date;  // verbatim
    std::optional<std::string> time;  // verbatim
    std::optional<std::uint32_t> sample_rate;
};

struct TelemetryData {
    std::optional<SessionMetadata> metadata;
    std::vector<ParsedLap> laps;  // in order; never re-sorted after the reader
    std::vector<ChannelInfo> channels;
    std::optional<std::string> session_name;
    std::optional<std::string> track_name;
    std::optional<UtcTime> gps_start_utc;  // the moment at which time_s read zero
    std::optional<CalendarDate> session_date;
    TimeBase time_base = TimeBase::None;
};

}  // namespace velmora
