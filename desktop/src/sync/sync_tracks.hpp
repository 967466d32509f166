#pragma once
// The tracks pass: reads the account's own tracks, their neighbours and the tracks that
// earlier neighbours were merged into, stores them in one transaction with their identity
// and name facts, the listing and the per-account links, links the sessions that still have
// no track, and then brings down the corners and sector definitions of the own tracks.
//
// Every request is awaited before the next; the library lock is held only around library
// steps, never across a request.
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "app/state.hpp"
#include "auth/cloud_state.hpp"
#include "base/uuid.hpp"
#include "library/journal/scope.hpp"
#include "library/store/db.hpp"
#include "library/tracks/track_listing.hpp"
#include "library/tracks/tracks.hpp"
#include "sync/cloud_client.hpp"

namespace velmora::sync_tracks {

inline constexpr std::string_view kTarget = "velmora_desktop::sync_tracks";
inline constexpr std::string_view kStopped = "stopped";
inline constexpr std::string_view kUnauthorized = "unauthorized";
inline constexpr std::string_view kPoisoned = "the library lock was poisoned";
// A track's facts answer, footprint included: a footprint of a hundred thousand points fits.
inline constexpr std::size_t kTrackInfoCap = std::size_t{4} << 20;  // 4 MiB

// True while the session captured at the start of the pass is still the current one.
using StillCurrent = std::function<bool()>;

struct TrackNameFacts {
    std::optional<std::string> short_name;
    std::optional<std::string> name_state;
    std::optional<std::string> osm_next_try_at;
    std::optional<bool> name_admin_set;
    bool operator==(const TrackNameFacts&) const = default;
};

struct TrackRead {
    library::tracks::LocalTrack track;
    library::tracks::TrackIdentityFacts identity;
    TrackNameFacts names;
    bool has_line = false;
    bool has_shift = false;
    bool points_as_stored = false;  // the footprint's points are the stored points text it was given
};

// What the library looked like to a connection: its own row changes so far (total_changes,
// which counts those of rolled-back transactions too), the data version (another connection's
// commit changes it) and the schema version. The same mark twice, outside a transaction, means
// that no row of the library changed in between.
using LibraryMark = std::tuple<std::int64_t, std::int64_t, std::int64_t>;
struct TrackSkipped {};
using TrackFetch = std::variant<TrackRead, TrackSkipped>;

struct TracksDownSummary {
    std::uint64_t fetched = 0;
    std::uint64_t with_line = 0;
    std::uint64_t with_shift = 0;
    std::uint64_t skipped = 0;
    std::uint64_t with_corners = 0;
    std::uint64_t with_sectors = 0;
    std::uint64_t with_shared = 0;
    std::uint64_t neighbours = 0;
    bool operator==(const TracksDownSummary&) const = default;
};

struct TracksRead {
    std::vector<library::tracks::LocalTrack> tracks;  // read order
    std::vector<std::pair<Uuid, library::tracks::TrackIdentityFacts>> identities;
    std::vector<std::pair<Uuid, TrackNameFacts>> name_facts;
    std::vector<Uuid> own_read;  // the own tracks read, in list order
    // By track, as `tracks`: the library's mark when the stored points text was read, for a
    // track whose footprint has those very points.
    std::vector<std::optional<LibraryMark>> points_seen;
    library::tracks::TrackListing listing;
    TracksDownSummary summary;
};

// The account whose rows of `track_cloud_links` the store keeps in step.
struct LinkScope {
    std::string base_url;
    std::string user_id;
};

using ShiftCounts = std::map<std::string, std::uint64_t>;

// The footprint points text the library holds for a track, if any.
using StoredPoints = std::function<std::optional<std::string>(const Uuid&)>;

// One track's facts and, when they give no usable position, a search for its reference
// point. A footprint whose points are those `stored_points` gives is not decoded again.
// Fails only with "stopped" or "unauthorized".
std::expected<TrackFetch, std::string> fetch_track(const StillCurrent& still_current, std::string_view id,
                                                   std::string_view name, const sync::PassClient& client,
                                                   const StoredPoints& stored_points = {});

// Everything the store writes; writes nothing itself.
std::expected<TracksRead, std::string> read_tracks(const library::journal::Scope& scope, app::AppLibrary& library,
                                                   const StillCurrent& still_current,
                                                   const sync::PassClient& client);

// The store, in one transaction, then `tracks_synced_at`; a track whose row already holds
// what was read is not written, and when nothing differs no transaction is begun. The caller
// holds the library lock and runs it inside the session guard. `points_seen` (as
// TracksRead's) spares comparing the points of a track whose mark is still the library's.
std::expected<void, std::string> write_tracks_locked_scoped(
    library::db::Connection& conn, const std::vector<library::tracks::LocalTrack>& tracks,
    const std::vector<std::pair<Uuid, library::tracks::TrackIdentityFacts>>& identities,
    const std::vector<std::pair<Uuid, TrackNameFacts>>& name_facts, const library::tracks::TrackListing& listing,
    const ShiftCounts& counts_now, const ShiftCounts& counts_at_start, const LinkScope& link_scope,
    const std::vector<std::optional<LibraryMark>>& points_seen = {});

// Decides the sessions without a track again over the stored tracks; failures are logged.
void link_sessions_without_track(app::AppLibrary& library, const StillCurrent& still_current);

using TracksOutcome = std::expected<TracksDownSummary, std::string>;

// The whole pass: read, store, link, corners, sectors.
TracksOutcome tracks_down(app::AppLibrary& library, const sync::PassClient& client, auth::CloudState& cloud,
                          const auth::CloudSession& captured);

// One log line for the pass; after a 401 the sign-in is marked expired instead.
void record_tracks_down_for_session(app::AppLibrary& library, auth::CloudState& cloud,
                                    const auth::CloudSession& captured, const TracksOutcome& outcome);

// The hourly tracks item of the sync task, and what sync now, the sign-in and a cloud
// download run: the pass, then its recorder. Answers the outcome for callers that want it.
TracksOutcome tracks_pass_for_session(app::AppLibrary& library, const sync::PassClient& client,
                                      auth::CloudState& cloud, const auth::CloudSession& captured);

// "tracks/{id}/..." ids from the cloud go into a path percent-encoded; UUIDs pass unchanged.
std::string path_segment(std::string_view id);
// A form-encoded query value: a space is "+".
std::string form_value(std::string_view text);

}  // namespace velmora::sync_tracks
