#pragma once
// The cloud's answer about one of its sessions (GET "/sessions/{id}"), as the review of a
// possible duplicate reads it for its side-by-side card.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/record_codec.hpp"

namespace velmora::commands::sync {

// The state of the cloud's copy of a file when the answer does not say.
std::string import_status_ready();

struct CloudLap {
    std::optional<std::string> id;
    std::int64_t lap_time_ms = 0;
    bool operator==(const CloudLap&) const = default;
};

constexpr auto describe_record(record_codec::Tag<CloudLap>) {
    using namespace record_codec;
    return record("CloudLap", optional<&CloudLap::id>("id"), required<&CloudLap::lap_time_ms>("lap_time_ms"));
}

struct CloudSessionDetail {
    std::optional<std::string> original_filename;
    std::optional<std::string> driver_name;
    std::optional<std::string> racer;
    std::optional<std::string> session_date;
    std::optional<std::string> session_time;
    std::optional<double> duration_secs;
    std::string import_status = import_status_ready();
    std::optional<std::string> best_lap_id;  // kept as given: it may name no lap
    std::vector<CloudLap> laps;
    bool operator==(const CloudSessionDetail&) const = default;
};

constexpr auto describe_record(record_codec::Tag<CloudSessionDetail>) {
    using namespace record_codec;
    return record("CloudSessionDetail", optional<&CloudSessionDetail::original_filename>("original_filename"),
                  optional<&CloudSessionDetail::driver_name>("driver_name"),
                  optional<&CloudSessionDetail::racer>("racer"),
                  optional<&CloudSessionDetail::session_date>("session_date"),
                  optional<&CloudSessionDetail::session_time>("session_time"),
                  optional<&CloudSessionDetail::duration_secs>("duration_secs"),
                  defaulted_to<&CloudSessionDetail::import_status, &import_status_ready>("import_status"),
                  optional<&CloudSessionDetail::best_lap_id>("best_lap_id"),
                  required<&CloudSessionDetail::laps>("laps"));
}

// The whole answer or nothing: a reading error fails it, with no partial lap list.
std::expected<CloudSessionDetail, record_codec::Error> read_cloud_session_detail(std::string_view body);

}  // namespace velmora::commands::sync
