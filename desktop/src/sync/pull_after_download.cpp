/*
 * Runs the change-feed pull and then the weather pull for one sign-in, holding the upload pass
 * lock from start to end. Both pulls share one client and one test of whether the sign-in is still
 * current. An unauthorized answer from either ends the work through expire_or_mark, before the log
 * line is reached.
 */
#include "sync/pull_after_download.hpp"

#include <mutex>

#include "auth/auth.hpp"
#include "log/desktop_log.hpp"
#include "library/store/library.hpp"
#include "sync/change_feed.hpp"
#include "sync/cloud_client.hpp"
#include "sync/session_weather_pull.hpp"
#include "sync/sync_report.hpp"

namespace velmora::sync {
namespace {

// Without the download's own step: the library lock, then the sign-in marked expired.
void expire_or_mark(const ExpireSignIn& expire, app::AppLibrary& library, auth::CloudState& cloud,
                    const auth::CloudSession& session) {
    // An empty std::function throws when called, so it is tested first.
    if (expire) {
        expire(library, cloud, session);
        return;
    }
    auth::mark_expired_locked(library, cloud, session);
}

}  // namespace

void pull_after_download(auth::CloudState& cloud, app::AppLibrary& library, const auth::CloudSession& session,
                         const ExpireSignIn& expire) {
    std::lock_guard pass(upload_pass_lock());
    // The wait for the lock can be long and the user may sign out or switch accounts meanwhile, so
    // this test has to come after it.
    if (!cloud.is_current_session(session)) return;
    // Bounded like a pass: it holds the upload lock that the passes wait for.
    const auto client = cloud_client(session.base_url, session.token, session.user_id, kPassConnect, kPassTotal,
                                     http::kStallLimit, http::kStallFloor, kPassBound);
    // Captures by reference, so it must not outlive this call.
    const CurrentSessionTest current = [&cloud, &session] { return cloud.is_current_session(session); };

    const auto changes = sync_journal::pull_changes(library, client, current);
    if (changes.unauthorized) {
        expire_or_mark(expire, library, cloud, session);
        return;
    }
    std::uint64_t weather_rows = 0;
    // After an offline or stopped change pull the weather is not asked for, and the log line then
    // reports 0 weather rows.
    if (!changes.offline && !changes.stopped) {
        const auto weather = sync_weather::pull_session_weather(current, library, client);
        if (weather.unauthorized) {
            expire_or_mark(expire, library, cloud, session);
            return;
        }
        weather_rows = weather.weather_rows;
    }
    desktop_log::info("velmora_desktop::sync", "pulled the change feed after a download",
                      {{"records", changes.records},
                       {"shown_changed", changes.shown_changed},
                       {"tracks_shown", changes.tracks_shown},
                       {"complete", changes.complete},
                       {"offline", changes.offline},
                       {"error", changes.error.value_or(std::string())},
                       {"weather_rows", weather_rows}});
}

}  // namespace velmora::sync
