/*
 * Puts a class from the cloud on a session through one guarded UPDATE, so whether the session may
 * take it is decided in the same statement that writes it. Both setters check the code before they
 * reach update, and wants_cloud_class asks with the same kFree condition, so its answer follows
 * the rule adopt_cloud_class writes by.
 */
#include "library/sessions/session_class.hpp"

#include <fmt/format.h>

#include "analysis/session_class.hpp"
#include "library/store/error.hpp"

namespace velmora::library::session_class {
namespace {

// The session is live, classes nothing of its own that waits to be sent.
constexpr std::string_view kFree =
    "id = ?2 AND deleted_at IS NULL AND class_sync_pending = 0 AND NOT EXISTS (SELECT 1 FROM sync_journal j WHERE "
    "j.session_id = sessions.id AND j.group_name = 'class')";

db::Result<void> check_code(std::string_view code) {
    if (::velmora::session_class::is_session_class(code)) return {};
    return std::unexpected(LibraryError::schema(fmt::format("invalid class: {}", code)));
}

db::Result<std::int64_t> update(db::Connection& conn, std::string_view session_id, std::optional<std::string_view> code,
                                bool only_unclassed) {
    // A session that kFree rules out, or an unknown id, matches no row and gives 0, not an error.
    const std::string sql =
        fmt::format("UPDATE sessions SET class = ?1, class_updated_at = NULL, class_sync_error = NULL WHERE {}{}", kFree,
                    only_unclassed ? " AND class IS NULL" : "");
    if (auto done = conn.execute(sql, code, session_id); !done) return std::unexpected(done.error());
    return conn.changes();
}

}  // namespace

db::Result<std::int64_t> set_cloud_class(db::Connection& conn, std::string_view session_id,
                                         std::optional<std::string_view> code) {
    // None skips the check and is bound as NULL, which clears the class.
    if (code) {
        if (auto ok = check_code(*code); !ok) return std::unexpected(ok.error());
    }
    return update(conn, session_id, code, false);
}

db::Result<std::int64_t> adopt_cloud_class(db::Connection& conn, std::string_view session_id, std::string_view code) {
    if (auto ok = check_code(code); !ok) return std::unexpected(ok.error());
    return update(conn, session_id, code, true);
}

db::Result<bool> wants_cloud_class(db::Connection& conn, std::string_view session_id) {
    // kFree names the session id ?2 because update binds the code as ?1; this query has one
    // parameter, so it is renumbered.
    const std::string sql = fmt::format("SELECT 1 FROM sessions WHERE {} AND class IS NULL",
                                        std::string(kFree).replace(std::string(kFree).find("?2"), 2, "?1"));
    auto hit = conn.query_value<std::int64_t>(sql, session_id);
    if (!hit) return std::unexpected(hit.error());
    return hit->has_value();
}

}  // namespace velmora::library::session_class
