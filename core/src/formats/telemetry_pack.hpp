#pragma once
// The packed channels of one lap: one column of doubles per channel key, all indexed by the
// same row (sample) number, NaN marking a row without a value; and the byte form in which
// the store keeps each column.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "formats/telemetry_data.hpp"
#include "base/utc_time.hpp"
#include "base/uuid_bytes.hpp"

namespace velmora::telemetry_pack {

using Columns = std::map<std::string, std::vector<double>, std::less<>>;

struct LapChannels {
    Columns columns;
    UuidBytes lap_id{};
    std::uint64_t row_count = 0;

    // The "time" column (seconds since the Unix epoch), empty when the lap has none.
    std::span<const double> time() const;
    // None when the key has no column, the row lies past that column's end, or the entry is
    // NaN. Columns read back from the store may differ in length; every read checks.
    std::optional<double> value(std::string_view key, std::size_t row) const;
};

// Packs one lap's samples: a "time" column of every sample's instant, and one column per
// channel with at least one finite value. Absent, NaN and infinite values stay gaps. An
// extra whose key is "time" or a slot key writes into that column after the slot.
LapChannels pack_lap(const UuidBytes& lap_id, std::span<const TelemetryPoint> samples);

// The instant as seconds since the Unix epoch: whole nanoseconds as a double, over 1e9.
double packed_time_s(const UtcTime& instant);

// The instant of a packed time: rounded to whole microseconds, halves away from zero; NaN
// reads as 0; anything outside years -9999..9999 gives the epoch itself.
UtcTime epoch_to_odt(double seconds);

// How a key's column is stored. The class is chosen when a key is first registered; after
// that the stored class decides.
enum class PrecisionClass : std::uint8_t { F4, F8 };
std::string_view precision_class_text(PrecisionClass c);  // "f4", "f8"
PrecisionClass precision_class_for_key(std::string_view key);
// "gps_derived" for the channels computed from GPS by the readers, else none.
std::optional<std::string_view> provenance_for_key(std::string_view key);

// Little-endian IEEE-754 binary64 values, 8 bytes each, nothing around them.
std::vector<std::uint8_t> encode_f8(std::span<const double> values);
// Little-endian binary32, rounded to nearest; finite values beyond its range become an
// infinity of their sign, NaN stays NaN.
std::vector<std::uint8_t> encode_f4(std::span<const double> values);
// A trailing part shorter than one value is ignored.
std::vector<double> decode_f8(std::span<const std::uint8_t> bytes);
std::vector<double> decode_f4(std::span<const std::uint8_t> bytes);

// One column as its lap_telemetry row holds it: exactly one of the blobs is set.
struct StoredColumn {
    std::optional<std::vector<std::uint8_t>> values_f4;
    std::optional<std::vector<std::uint8_t>> values_f8;
};
// Written by the stored class text: "f8" fills values_f8, any other class values_f4.
StoredColumn encode_stored(std::string_view class_text, std::span<const double> values);
// Read by the stored class text: "f8" reads values_f8, any other class values_f4; an absent
// (NULL) blob gives an empty column.
std::vector<double> decode_stored(std::string_view class_text,
                                  std::optional<std::span<const std::uint8_t>> values_f4,
                                  std::optional<std::span<const std::uint8_t>> values_f8);
// The same into `column`, replacing what it held; memory it already has is reused when it is
// enough, so a column can be allocated on one thread and filled on another.
void decode_stored_into(std::string_view class_text, std::optional<std::span<const std::uint8_t>> values_f4,
                        std::optional<std::span<const std::uint8_t>> values_f8, std::vector<double>& column);

}  // namespace velmora::telemetry_pack
