#pragma once
// The review of possible duplicate uploads: the sessions the cloud took for a session it may
// already hold, the cloud's copy for a side-by-side card, and the user's decision (the same
// session, or keep both).
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/state.hpp"
#include "commands/sync/cloud_session_detail.hpp"
#include "library/journal/scope.hpp"
#include "library/store/db.hpp"

namespace velmora::app {
class Dispatcher;
}
namespace velmora::auth {
class CloudState;
}

namespace velmora::commands::sync {

// What the stored cloud answer of a needs-review session says of the matching cloud session.
struct ReviewPayload {
    std::optional<std::string> existing_session_id;
    std::optional<std::string> existing_session_name;
    std::optional<std::string> existing_session_date;
    std::optional<std::string> existing_track_name;
    std::optional<std::string> existing_device_id;
    std::optional<std::string> existing_device_filename;
    std::optional<std::int64_t> existing_lap_count;
    std::optional<std::int64_t> new_lap_count;
    std::optional<double> confidence;
    bool operator==(const ReviewPayload&) const = default;
};

// Never fails: a member of another type, or a text that is not JSON, leaves fields empty.
ReviewPayload parse_review_payload(std::string_view text);

// Under the caller's hold of the library lock; failures are the database failure's text.
std::expected<bool, std::string> is_needs_review(::velmora::library::db::Connection& conn, std::string_view session_id);
std::expected<std::optional<std::string>, std::string> session_sync_payload(::velmora::library::db::Connection& conn,
                                                                            std::string_view session_id);
// The account in which a cloud session's values are shown: the signed-in one, else the one
// the journal knows to hold it.
std::optional<::velmora::library::journal::Scope> review_scope(::velmora::library::db::Connection& conn, auth::CloudState& cloud,
                                                    std::string_view cloud_id);

// {"original_filename", "driver", "device_start", "duration_secs", "lap_count", "best_lap_ms",
// "import_status"}, in this order.
nlohmann::ordered_json review_card(const CloudSessionDetail& detail);

std::expected<nlohmann::ordered_json, std::string> review_candidates_impl(app::AppLibrary& lib);
std::expected<nlohmann::ordered_json, std::string> review_cloud_session_impl(app::AppLibrary& lib,
                                                                             auth::CloudState& cloud,
                                                                             std::string_view existing_session_id);
std::expected<nlohmann::ordered_json, std::string> resolve_review_impl(app::AppLibrary& lib, auth::CloudState& cloud,
                                                                       std::string_view session_id,
                                                                       std::string_view decision);

// review_candidates, review_cloud_session and resolve_review.
void add_review_commands(app::Dispatcher& d);

}  // namespace velmora::commands::sync
