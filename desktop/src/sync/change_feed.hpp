#pragma once
// The change-feed pull: the cloud's changes of the account come down page by page from the
// horizon of the last complete pull and go to the journal; then the waiting server images
// that can now be shown are shown.
#include <cstdint>
#include <optional>
#include <string>

#include "app/state.hpp"
#include "library/exchange/pull_kinds.hpp"
#include "server/server_check.hpp"
#include "sync/cloud_client.hpp"
#include "sync/upload_stages.hpp"

namespace velmora::sync_journal {

struct PullSummary {
    std::optional<std::string> error;
    std::uint64_t pages = 0;
    std::uint64_t records = 0;
    std::uint64_t shown_changed = 0;
    std::uint64_t purged = 0;
    std::uint64_t tracks_shown = 0;
    std::uint64_t links_shown = 0;
    bool complete = false;
    bool routes_missing = false;
    bool unauthorized = false;
    bool stopped = false;
    bool offline = false;
    bool operator==(const PullSummary&) const = default;
};

inline constexpr std::uint64_t kFeedRequestLimit = 10'000;

// The query of one page request after "/sync/changes?": the cloud's tokens percent-encoded
// where they would break the query, "kinds=" always.
std::string changes_query(const std::optional<std::string>& horizon, const std::optional<std::string>& page,
                          std::string_view kinds_query);

library::exchange::OfferedKinds offered_of(const server_check::OfferedKinds& offered);

// Waits for the server check's verdict on the base URL, asks the offered kinds and pulls.
PullSummary pull_changes(app::AppLibrary& library, const sync::PassClient& client,
                         const sync::CurrentSessionTest& current);

PullSummary pull_changes_offered(const library::exchange::OfferedKinds& offered, app::AppLibrary& library,
                                 const sync::PassClient& client, const sync::CurrentSessionTest& current);

}  // namespace velmora::sync_journal
