// The journal exchange's three stages of the upload pass, each folded into what the pass
// adds to its report.
#include "sync/change_feed.hpp"
#include "sync/journal_push.hpp"
#include "sync/session_weather_pull.hpp"
#include "sync/upload_stages.hpp"

namespace velmora::sync {

namespace {

// An error text from the push only sets push_refused here; the text itself and routes_missing do
// not reach the outcome. Fields not assigned keep the defaults of StageOutcome, so the pass can
// add this outcome to those of other stages.
StageOutcome of_push(const sync_journal::JournalPushReport& r) {
    StageOutcome out;
    out.class_sent = r.class_sent;
    out.class_failed = r.class_failed;
    out.edits_sent = r.edits_sent;
    out.edits_applied = r.edits_applied;
    out.edits_lost = r.edits_lost;
    out.edits_refused = r.edits_refused;
    out.edits_waiting = r.edits_waiting;
    out.conflicts = r.conflicts;
    out.push_refused = r.error.has_value();
    out.unauthorized = r.unauthorized;
    out.stopped = r.stopped;
    out.offline = r.offline;
    return out;
}

// The record count becomes pulled, and an error text is reduced to pull_refused in the same way as
// for the push.
StageOutcome of_pull(const sync_journal::PullSummary& s) {
    StageOutcome out;
    out.pulled = s.records;
    out.purged = s.purged;
    out.pull_refused = s.error.has_value();
    out.unauthorized = s.unauthorized;
    out.stopped = s.stopped;
    out.offline = s.offline;
    return out;
}

StageOutcome of_weather(const sync_weather::WeatherPullSummary& s) {
    StageOutcome out;
    out.weather_pulled = s.weather_rows;
    out.unauthorized = s.unauthorized;
    out.stopped = s.stopped;
    out.offline = s.offline;
    return out;
}

}  // namespace

// Nothing runs here: the pass gets three functions to call later. They capture nothing, so the
// returned stages hold no reference to a library or client and can outlive this call.
UploadStages journal_stages() {
    UploadStages stages;
    stages.push_journal = [](app::AppLibrary& library, const PassClient& client, const CurrentSessionTest& current) {
        return of_push(sync_journal::push_journal(library, client, current));
    };
    stages.pull_changes = [](app::AppLibrary& library, const PassClient& client, const CurrentSessionTest& current) {
        return of_pull(sync_journal::pull_changes(library, client, current));
    };
    stages.pull_session_weather = [](app::AppLibrary& library, const PassClient& client,
                                     const CurrentSessionTest& current) {
        // This pull takes the session test first, unlike the other two, so the arguments are
        // reordered.
        return of_weather(sync_weather::pull_session_weather(current, library, client));
    };
    return stages;
}

}  // namespace velmora::sync
