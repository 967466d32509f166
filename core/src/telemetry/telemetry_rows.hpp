#pragma once
// A lap's packed channels as rows: the row form that lap telemetry, session telemetry and
// comparisons work on, the flat form of the lap telemetry answer, and that answer itself.
// Nothing here fails: missing or inconsistent columns give fewer rows or none.
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "formats/telemetry_data.hpp"
#include "formats/telemetry_pack.hpp"
#include "base/utc_time.hpp"
#include "base/uuid_bytes.hpp"

namespace velmora::telemetry_rows {

// The channel keys registered for a session (its session_channels rows).
using ChannelSet = std::set<std::string, std::less<>>;

// Numbers by channel key. Rows built from one lap share one key list (unique keys in
// ascending byte order) and keep only their values, one per key, NaN where the key has no
// value at the row; a value itself is never NaN, but may be infinite.
class ChannelValues {
public:
    using Keys = std::shared_ptr<const std::vector<std::string>>;

    ChannelValues() = default;
    // `keys` sorted and unique, `values` one per key.
    ChannelValues(Keys keys, std::vector<double> values);
    // From loose entries: a later entry replaces an earlier one of the same key, NaN values
    // are left out.
    static ChannelValues of(std::vector<std::pair<std::string, double>> entries);

    // True when no key holds a value: the channel object is absent.
    bool empty() const;
    std::size_t size() const;
    std::optional<double> get(std::string_view key) const;
    // Calls f(key, value) for every key that holds a value, in key order.
    template <class F>
    void for_each(F&& f) const {
        if (!keys_) return;
        for (std::size_t i = 0; i < values_.size(); ++i) {
            if (!std::isnan(values_[i])) f(std::string_view((*keys_)[i]), values_[i]);
        }
    }
    const Keys& keys() const { return keys_; }
    std::span<const double> values() const { return values_; }
    // The same keys hold the same values (keys without a value do not count).
    bool operator==(const ChannelValues& other) const;

private:
    Keys keys_;
    std::vector<double> values_;
};

// Writes channel values as JSON members, `"key":number` for every key with a value in key
// order, each key list escaped once for all the rows that share it.
class ChannelValuesWriter {
public:
    // With `after_other_members`, every member is preceded by a comma; otherwise the members
    // are separated by commas.
    void append(std::string& out, const ChannelValues& values, bool after_other_members);
    // The most bytes `write` takes for these values.
    std::size_t bound(const ChannelValues& values);
    // The members of `append` written at `at`, which has room for bound(values); answers the
    // end of the text.
    char* write(char* at, const ChannelValues& values, bool after_other_members);

private:
    struct MemberTexts {
        std::vector<std::string> keys;  // `"key":`, one per key of the list
        std::size_t total = 0;          // their bytes together
    };
    const MemberTexts& texts_for(const ChannelValues& values);

    std::unordered_map<const void*, MemberTexts> member_texts_;
};

// One row of one lap.
struct TelemetryRowHybrid {
    // The 16 standard channels, indexed by Slot: absent where the column is missing or NaN.
    std::array<std::optional<double>, kSlotCount> slots{};
    UtcTime time;
    // Every other channel of the lap with a finite value at this row; empty when none has.
    ChannelValues extra;
    UuidBytes lap_id{};

    const std::optional<double>& operator[](Slot s) const { return slots[static_cast<std::size_t>(s)]; }
    std::optional<double>& operator[](Slot s) { return slots[static_cast<std::size_t>(s)]; }
};

// The rows at every position 0 .. row_count − 1.
std::vector<TelemetryRowHybrid> to_hybrid_rows(const telemetry_pack::LapChannels& lap);
// One row per position below row_count, in the order given (a position may repeat). A lap
// whose "time" column does not hold exactly row_count entries has no rows at all.
std::vector<TelemetryRowHybrid> to_hybrid_rows_at(const telemetry_pack::LapChannels& lap,
                                                  std::span<const std::size_t> positions);

// The channel object of a session telemetry row: the row's extra channels, and each of the
// eleven non-GPS standard channels that is registered and finite at the row. Empty means
// absent.
ChannelValues hybrid_to_full_channels_json(const TelemetryRowHybrid& row, const ChannelSet& registered);

// One row as the lap telemetry answer sends it.
struct FlatTelemetryPoint {
    UtcTime time;
    UuidBytes lap_id{};
    std::optional<double> gps_lat, gps_lon, gps_speed, gps_heading, gps_altitude;
    // The eleven non-GPS standard channels the row holds, then its extra channels; "speed"
    // takes the GPS speed when the row has no speed of its own.
    ChannelValues channels;

    static FlatTelemetryPoint from(TelemetryRowHybrid&& row);
};

struct LapTelemetryResponse {
    UuidBytes lap_id{};
    bool downsampled = false;
    std::vector<FlatTelemetryPoint> data;
    std::size_t point_count() const { return data.size(); }
};

// Every row of the lap in sample order (none without channels); with a downsample of 2 or
// more only rows 0, n, 2n, ... Any other downsample keeps every row and is not
// "downsampled".
LapTelemetryResponse lap_telemetry_response(const UuidBytes& lap_id, const telemetry_pack::LapChannels* lap,
                                            std::optional<std::int32_t> downsample);

// {"lap_id", "point_count", "downsampled", "data": [{"time", "lap_id", "gps_lat", "gps_lon",
// "gps_speed", "gps_heading", "gps_altitude", then the channels by key}]}, compact; numbers
// that are not finite and absent values are null. None when a row's time has a year outside
// 0000..9999, which RFC 3339 cannot write: the whole answer fails.
std::optional<std::string> to_json_text(const LapTelemetryResponse& response);

}  // namespace velmora::telemetry_rows
