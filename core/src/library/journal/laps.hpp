#pragma once
// The lap journal. A lap has no id that this computer and the cloud share, and the two may cut
// a session differently; a lap is known on both sides by its lap key (number, time, start
// within the file, the session's lap count). The keys of the cloud's laps are kept per scope,
// matched to the local laps, and the cloud's lap roles are shown on the matched laps.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "library/store/db.hpp"
#include "library/journal/scope.hpp"
#include "base/record_codec.hpp"

namespace velmora::library::journal::laps {

struct FeedLap {
    std::int64_t lap_number = 0;
    std::int64_t lap_time_ms = 0;
    std::optional<std::int64_t> file_start_ms;  // from the start of the session's file
    std::int64_t lap_count = 0;                 // how many laps the session has
    bool operator==(const FeedLap&) const = default;
};

constexpr auto describe_record(record_codec::Tag<FeedLap>) {
    using namespace record_codec;
    return record("FeedLap", required<&FeedLap::lap_number>("lap_number"),
                  required<&FeedLap::lap_time_ms>("lap_time_ms"), optional<&FeedLap::file_start_ms>("file_start_ms"),
                  required<&FeedLap::lap_count>("lap_count"));
}

// {"lap_number", "lap_time_ms", "file_start_ms", "lap_count"} in that order, null for no start.
std::string feed_lap_json(const FeedLap& lap);
std::optional<FeedLap> parse_feed_lap(std::string_view json);

struct CloudLapKey {
    std::string record_id;  // the cloud lap id
    FeedLap key;
    bool operator==(const CloudLapKey&) const = default;
};

struct LocalLap {
    std::string id;  // the local lap id
    FeedLap key;
    bool operator==(const LocalLap&) const = default;
};

// Keeps the key of a cloud lap; the session's other cloud laps with the same lap number or
// from a cut with another lap count are dropped with their images and revisions.
db::Result<void> store_lap_key(db::Connection& conn, const Scope& scope, std::string_view cloud_lap_id,
                               std::string_view session_cloud_id, const FeedLap& key);
db::Result<void> drop_session_lap_keys(db::Connection& conn, const Scope& scope, std::string_view session_cloud_id);
// The session's cloud lap keys by lap number, then cloud lap id.
db::Result<std::vector<CloudLapKey>> session_lap_keys(db::Connection& conn, const Scope& scope,
                                                      std::string_view session_cloud_id);
// The session's local laps in lap-number order, each with its start from its sample times.
db::Result<std::vector<LocalLap>> local_lap_keys(db::Connection& conn, std::string_view session_id);
db::Result<std::optional<FeedLap>> lap_key_of(db::Connection& conn, std::string_view session_id, std::string_view lap_id);
// The cloud lap that the keys match to the local lap; the first in lap-number order wins.
db::Result<std::optional<std::string>> cloud_lap_of(db::Connection& conn, const Scope& scope,
                                                     std::string_view session_cloud_id, std::string_view session_id,
                                                     std::string_view lap_id);
db::Result<std::optional<std::string>> lap_key_session(db::Connection& conn, const Scope& scope,
                                                       std::string_view cloud_lap_id);

// For each cloud key, the index of the local lap it is, or none.
std::vector<std::optional<std::size_t>> match_lap_keys(std::span<const CloudLapKey> cloud, std::span<const LocalLap> local);

}  // namespace velmora::library::journal::laps
