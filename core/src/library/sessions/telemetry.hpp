#pragma once
// The packed lap channel store: one lap_telemetry row per lap and channel holding the whole
// column as one float blob, and the telemetry_channels registry that gives each channel key
// its id and its fixed precision class.
//
// Every operation runs on the caller's connection (in the import, inside its transaction)
// and ends at the first database error, which it returns.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "library/store/db.hpp"
#include "formats/telemetry_pack.hpp"
#include "base/uuid.hpp"

namespace velmora::library::telemetry {

struct ChannelId {
    std::int64_t id = 0;  // telemetry_channels.id
    bool f8 = false;      // the stored precision class is "f8"
    bool operator==(const ChannelId&) const = default;
};
using ChannelIds = std::map<std::string, ChannelId, std::less<>>;

// Registers every key not yet in the registry and answers each distinct key's id and class.
// A new key takes the class and provenance its name implies; an existing key keeps its
// class for ever and gains a provenance only when it had none.
db::Result<ChannelIds> resolve_channel_ids(db::Connection& conn, std::span<const std::string_view> keys);

// Stores every column of one lap, replacing the lap's earlier rows for the same channels
// (rows of channels the lap no longer carries stay). A lap without rows writes nothing and
// registers no key. Answers the number of columns written. Rows written before a failure
// stay in the caller's transaction.
db::Result<std::size_t> insert_lap_packed(db::Connection& conn, const telemetry_pack::LapChannels& lap);
// The same for the laps of one transaction: `known` holds the keys resolved for its earlier
// laps, which are not registered again, and gains this lap's new ones. Registering a key
// twice in one transaction changes nothing, so the rows are the same as without it.
db::Result<std::size_t> insert_lap_packed(db::Connection& conn, const telemetry_pack::LapChannels& lap,
                                          ChannelIds& known);

// The stored columns of the given laps: "time" always, the other channels only when no
// channel list is given or they are in it (an empty list keeps only "time"). A lap without
// rows, or whose columns decode empty, is left out; a lap asked for twice comes twice.
// Laps come back ordered by their first time value (IEEE total order, a lap without one
// last), laps with equal first times in the order asked. The answer is one snapshot of the
// library. A large read outside a transaction is shared with read-only connections of its
// own on threads of their own; inside the caller's transaction (whose writes only its own
// connection sees) the caller's connection reads alone.
db::Result<std::vector<telemetry_pack::LapChannels>> fetch_lap_channels(
    db::Connection& conn, std::span<const Uuid> lap_ids,
    const std::optional<std::vector<std::string>>& channels = std::nullopt);

}  // namespace velmora::library::telemetry
