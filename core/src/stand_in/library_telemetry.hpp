#pragma once
// Stand-in until the packed lap channel store lands in main, with its names and contract:
// one lap_telemetry row per lap and channel, the channel registry in telemetry_channels.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "library/db.hpp"
#include "telemetry_pack.hpp"
#include "uuid.hpp"

namespace velmora::library::telemetry {

// Key -> (registry id, stored as f8).
db::Result<std::map<std::string, std::pair<std::int64_t, bool>, std::less<>>> resolve_channel_ids(
    db::Connection& conn, std::span<const std::string> keys);

// A lap without samples writes nothing and registers no key.
db::Result<void> insert_lap_packed(db::Connection& conn, const telemetry_pack::LapChannels& lap);

// At most one entry per requested id that has stored channels, sorted stably by the first
// "time" value; "time" is always kept, other keys only when listed (all without a list).
db::Result<std::vector<telemetry_pack::LapChannels>> fetch_lap_channels(
    db::Connection& conn, std::span<const Uuid> lap_ids, std::optional<std::span<const std::string>> keys);

}  // namespace velmora::library::telemetry
