/*
 * Deletes the weather rows of one cloud session with a single statement.
 */
#include "library/session_weather.hpp"

namespace velmora::library::session_weather {

db::Result<std::int64_t> remove_for_cloud_session(db::Connection& conn, const journal::Scope& scope,
                                                  std::string_view cloud_session_id) {
    // All three columns must match, so the same cloud id under another account keeps its rows. No
    // match deletes nothing.
    return conn.execute("DELETE FROM session_weather WHERE base_url = ?1 AND account_user_id = ?2 AND cloud_session_id = ?3",
                        scope.base_url, scope.account_user_id, cloud_session_id);
}

}  // namespace velmora::library::session_weather
