#pragma once
// Clock measurements of the cloud's time against this computer's clocks, one per boot.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "library/store/db.hpp"
#include "base/record_codec.hpp"

namespace velmora::library::journal {

struct Measurement {
    std::int64_t server_ms = 0;  // the cloud's clock, ms since 1970 UTC
    std::int64_t wall_ms = 0;    // this computer's wall clock at the same moment
    std::optional<std::int64_t> monotonic_ms;
    std::optional<std::string> boot_id;
    bool operator==(const Measurement&) const = default;
};

constexpr auto describe_record(record_codec::Tag<Measurement>) {
    using namespace record_codec;
    return record("Measurement", required<&Measurement::server_ms>("server_ms"),
                  required<&Measurement::wall_ms>("wall_ms"), optional<&Measurement::monotonic_ms>("monotonic_ms"),
                  optional<&Measurement::boot_id>("boot_id"));
}

// At most this many boots keep a measurement.
inline constexpr std::int64_t kKeptMeasurements = 20;

// The stored measurement of `boot_id`; without one, or when that boot has none, the newest
// measurement of any boot; none when there is no measurement at all.
db::Result<std::optional<Measurement>> measurement_for(db::Connection& conn, std::optional<std::string_view> boot_id);

// Replaces the measurement of its boot (one without a boot id is kept under ''), making it
// the newest, then drops all but the 20 newest.
db::Result<void> store_measurement(db::Connection& conn, const Measurement& measurement);

}  // namespace velmora::library::journal
