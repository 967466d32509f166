#pragma once
// The account's cloud sessions that are not on this computer: the cloud's list, read page by
// page with the file hashes of each page, compared with the live sessions of the library by
// cloud id and by file hash. Nothing is written; a 401 to a list or hash read marks the
// sign-in expired.
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "app/state.hpp"
#include "auth/cloud_state.hpp"
#include "library/store/db.hpp"
#include "sync/cloud_client.hpp"
#include "sync/sessions_down_records.hpp"

namespace velmora::sync_sessions_down {

inline constexpr std::string_view kSignInFirst = "Sign in to the cloud first.";
inline constexpr std::string_view kSignInExpired = "Your sign-in expired. Sign in again.";
inline constexpr std::string_view kCannotReach = "This computer cannot reach the cloud.";
inline constexpr std::size_t kPageCap = 100;

struct Fingerprint {
    std::optional<std::string> file_hash;
    std::optional<std::string> original_filename;
    std::optional<bool> file_stored;
};

struct CloudSessionRow {
    std::string cloud_id;
    std::string name;
    std::optional<std::string> original_filename;
    std::string track_name;
    std::optional<std::string> track_city;
    std::optional<std::string> track_short_name;
    std::string session_date;
    std::optional<std::string> session_time;
    std::optional<std::string> start_utc;
    std::optional<std::int32_t> utc_offset_minutes;
    std::optional<std::string> driver;
    std::int64_t lap_count = 0;
    std::optional<std::int64_t> best_lap_ms;
    std::string import_status;
    std::optional<std::string> file_hash;
    std::optional<std::int64_t> file_size;
    bool downloadable = true;
    std::optional<std::string> reason;
    bool hidden = false;

    nlohmann::ordered_json to_value() const;
};

struct CloudSessionsNotHere {
    std::vector<CloudSessionRow> sessions;
    std::uint64_t cloud_total = 0;
    std::uint64_t held_here = 0;
    bool complete = true;
    bool list_capped = false;
    std::optional<bool> trash_purge_enabled;

    nlohmann::ordered_json to_value() const;
};

struct HeldHere {
    std::unordered_set<std::string> cloud_ids;
    std::unordered_set<std::string> file_hashes;
};

// None for an absent or blank text; the trimmed text when it is a calendar date "YYYY-MM-DD".
std::expected<std::optional<std::string>, std::string> parse_date(const std::optional<std::string>& text);
std::expected<HeldHere, std::string> held_here(library::db::Connection& conn);
std::expected<std::unordered_map<std::string, std::string>, std::string> track_cities(library::db::Connection& conn);

// Query pairs as an HTML form encodes its fields (a space is "+").
std::string form_query(const std::vector<std::pair<std::string, std::string>>& pairs);

// One GET of this module: bearer token only, through the server check; the body read as T.
template <class T>
std::expected<T, sync_tracks::GetError> cloud_read(const sync::PassClient& client, std::string path,
                                                   std::string query);

// The user's sentence for a failed list or hash read, logged as the failure asks.
std::string read_error_sentence(app::AppLibrary& lib, auth::CloudState& cloud, const auth::CloudSession& session,
                                std::string_view what, const sync_tracks::GetError& error);
std::optional<bool> read_trash_purge(const sync::PassClient& client);

// Marks the sign-in expired for `session` (library lock first); always the expiry sentence.
std::string expire(app::AppLibrary& lib, auth::CloudState& cloud, const auth::CloudSession& session);

std::expected<CloudSessionsNotHere, std::string> not_here_with_page_cap(
    app::AppLibrary& lib, auth::CloudState& cloud, const std::optional<std::string>& track_query,
    const std::optional<std::string>& date_from, const std::optional<std::string>& date_to, std::size_t page_cap);

}  // namespace velmora::sync_sessions_down
