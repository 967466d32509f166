#pragma once
// How a local session or lap stands with the cloud: the known revision of its cloud record,
// whether somebody else changed it since a revision the caller saw, and its cloud link.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "library/journal/scope.hpp"
#include "library/store/db.hpp"

namespace velmora::library::journal {

// The known revision of a cloud record in the scope; none when it is not known.
db::Result<std::optional<std::int64_t>> record_revision(db::Connection& conn, const Scope& scope,
                                                        std::string_view record_type, std::string_view record_id);

// The known revision of the session's cloud record in the current scope (the signed-in one,
// else the last one); 0 when it is not known.
db::Result<std::int64_t> session_sync_revision(db::Connection& conn, std::string_view session_id);

// None when the caller has seen everything; else the current known revision, when a revision
// after `seen_revision` was not made by this computer's acknowledged edits.
db::Result<std::optional<std::int64_t>> unseen_change(db::Connection& conn, std::string_view session_id,
                                                      std::int64_t seen_revision);

struct CloudLink {
    enum class Kind { NoSession, NoCloudId, Linked };
    Kind kind = Kind::NoSession;
    std::string session_id;  // NoCloudId and Linked
    std::string cloud_id;    // Linked
    bool operator==(const CloudLink&) const = default;
};

// Whether the session exists and under which cloud id (an empty cloud id counts as none).
db::Result<CloudLink> session_in_cloud(db::Connection& conn, std::string_view session_id);
// The same for the session of a lap; an unknown lap is no session.
db::Result<CloudLink> lap_session_in_cloud(db::Connection& conn, std::string_view lap_id);

struct LocalSessionOfCloud {
    std::string id;
    bool in_trash = false;
    bool operator==(const LocalSessionOfCloud&) const = default;
};

// The local sessions that carry the cloud id: live ones first, the newest first.
db::Result<std::vector<LocalSessionOfCloud>> session_of_cloud_id(db::Connection& conn, std::string_view cloud_id);

// The cloud id of a local lap, as the lap keys match it.
db::Result<std::optional<std::string>> cloud_lap_id(db::Connection& conn, const Scope& scope,
                                                    std::string_view session_cloud_id, std::string_view session_id,
                                                    std::string_view lap_id);

}  // namespace velmora::library::journal
