#pragma once
// The upload pass: one exchange that keeps a signed-in library and the cloud in step. It
// pushes the journal, pulls the change feed and the session-weather feed, uploads the
// sessions that wait, pushes the journal again when an upload gave a session its cloud id,
// and sends the waiting start/finish line proposals. One pass at a time in the process.
#include "app/state.hpp"
#include "sync/cloud_client.hpp"
#include "sync/sync_report.hpp"
#include "sync/upload_stages.hpp"

namespace velmora::sync {

// Never fails: every failure ends up in the report or the log. Waits for a pass that already
// runs; must not be called on the GTK main thread. The caller only starts a pass with a
// captured sign-in; `current` tells whether it is still the current one.
SyncReport upload_pending(app::AppLibrary& lib, const PassClient& client, const CurrentSessionTest& current,
                          const UploadStages& stages);

}  // namespace velmora::sync
