#pragma once
// The corners of the account's own tracks: one request per track, the answer's array stored
// on the track's row. A read that fails, or an answer that is no list, keeps what is stored.
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "app/state.hpp"
#include "auth/cloud_state.hpp"
#include "base/uuid.hpp"
#include "sync/cloud_client.hpp"
#include "sync/sync_tracks.hpp"

namespace velmora::sync_corners {

inline constexpr std::string_view kTarget = "velmora_desktop::sync_corners";

// The number of tracks whose corners were written to an existing row, or why the pass ended.
std::expected<std::uint64_t, std::string> corners_down_impl(const std::vector<Uuid>& own_read,
                                                            app::AppLibrary& library,
                                                            const sync::PassClient& client,
                                                            auth::CloudState& cloud,
                                                            const auth::CloudSession& captured,
                                                            const sync_tracks::StillCurrent& still_current);

}  // namespace velmora::sync_corners
