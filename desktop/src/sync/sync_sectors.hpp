#pragma once
// The sector definitions of the account's own tracks and of the tracks live sessions use:
// the user's definition goes to `sectors`, the track's default to `shared_sectors`, for the
// track and every local track that stands for it in this account, one savepoint per track.
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "analysis/sectors.hpp"
#include "app/state.hpp"
#include "auth/cloud_state.hpp"
#include "base/uuid.hpp"
#include "library/store/db.hpp"
#include "sync/cloud_client.hpp"
#include "sync/sync_tracks.hpp"

namespace velmora::sync_sectors {

inline constexpr std::string_view kTarget = "velmora_desktop::sync_sectors";

struct Keep {
    bool operator==(const Keep&) const = default;
};
// A definition, none (the cloud answered null), or keep what is stored.
using Definition = std::optional<sectors::SectorDefinitionResponse>;
using ReadResult = std::variant<Definition, Keep>;

struct SectorsCounts {
    std::uint64_t with_sectors = 0;
    std::uint64_t with_shared = 0;
};

std::expected<SectorsCounts, std::string> sectors_down(const std::vector<Uuid>& own_read, app::AppLibrary& library,
                                                       const sync::PassClient& client, auth::CloudState& cloud,
                                                       const auth::CloudSession& captured,
                                                       const sync_tracks::StillCurrent& still_current);

// `own_read`, then the live tracks of live sessions that are UUIDs, each once.
std::expected<std::vector<Uuid>, std::string> track_ids(app::AppLibrary& library, const std::vector<Uuid>& own_read);

// One route ("sectors" or "sectors/default"); fails only with "stopped" or "unauthorized".
std::expected<ReadResult, std::string> read_definition(const sync::PassClient& client, const Uuid& track_id,
                                                       std::string_view route, std::chrono::milliseconds timeout,
                                                       const sync_tracks::StillCurrent& still_current);

// An answer's parsed value: an object is read as a definition (a key given twice counts
// once, the last value), null is none, anything else keeps what is stored.
ReadResult read_answer(std::string_view track_id, const nlohmann::json& value);

// Whether the update of `sectors` matched a row. `shared` keep leaves `shared_sectors`.
std::expected<bool, std::string> write_track(library::db::Connection& conn, std::string_view track_id, const Definition& user,
                                             const ReadResult& shared);

std::expected<std::vector<std::string>, std::string> linked_local_tracks(library::db::Connection& conn,
                                                                         const sync_tracks::LinkScope& scope,
                                                                         std::string_view track_id);

std::expected<std::uint64_t, std::string> tracks_with_shared(app::AppLibrary& library);

}  // namespace velmora::sync_sectors
