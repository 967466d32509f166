#pragma once
// What every finished upload pass leaves behind, whoever ran it (the periodic task or
// sync-now): its log lines, the expiry of a refused sign-in or the time of the last sync,
// and the front end's "sync-pass-ended".
#include "app/state.hpp"
#include "auth/cloud_state.hpp"
#include "base/utc_time.hpp"
#include "sync/sync_report.hpp"

namespace velmora::platform {
class EventSink;
}

namespace velmora::sync {

// Never fails: a poisoned library lock skips the writes, and a write that fails or that the
// session guard drops is ignored.
void record_pass_for_session(app::AppLibrary& library, auth::CloudState& cloud, const auth::CloudSession& captured,
                             const SyncReport& report);
// `now` is the time written as `last_sync_at`.
void record_pass_for_session(app::AppLibrary& library, auth::CloudState& cloud, const auth::CloudSession& captured,
                             const SyncReport& report, UtcTime now);

// A run whose sign-in the cloud refused on the way (a pass before the upload, or one beside
// it, was answered 401 and marked the sign-in expired) ends as unauthorized, as a refusal of
// the upload pass's own routes does: the stages after it only found the sign-in no longer
// current, and what stopped them is that refusal. A sign-in that changed stays "stopped".
void settle_refused_sign_in(auth::CloudState& cloud, const auth::CloudSession& captured, SyncReport& report);

void emit_sync_pass_ended(platform::EventSink& events);

}  // namespace velmora::sync
