#pragma once
// The passes that the periodic sync task, sync-now and the sign-in run, as values. Each pass
// lives in its own module; the task and the commands only decide when each one runs, in which
// order and with which inputs. An empty member is a pass this build does not have: it is
// skipped, and so is everything that would follow from its outcome.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "account/language_pass.hpp"
#include "app/state.hpp"
#include "auth/cloud_state.hpp"
#include "sync/cloud_client.hpp"
#include "sync/sync_report.hpp"
#include "sync/sync_tire_makes.hpp"

namespace velmora::sync_timer {

// What one run of the passes shares: the shared handles, the session captured when the run
// began and the pass client built from it (one connection pool for the whole run).
struct PassContext {
    app::AppLibrary& library;
    auth::CloudState& cloud;
    const auth::CloudSession& session;
    const sync::PassClient& client;
};

// The tyre-makes back-off the periodic task keeps (the tyre-makes pass's own record of it).
using TireBackoff = sync_tire_makes::TireMakesBackOff;

// One finished run of the tyre-makes pass, holding its outcome for the two steps after it.
struct TireMakesRun {
    // Updates the back-off from the outcome, given the reading taken after the run.
    std::function<void(TireBackoff&, std::int64_t now_ms)> after;
    // Logs the outcome; after a 401 marks the sign-in expired.
    std::function<void()> record;
};

struct TireMakesPasses {
    // Whether a local tyre-make choice of this account waits for the cloud.
    std::function<bool(const PassContext&)> held;
    std::function<TireMakesRun(const PassContext&)> run;
};

// A reference pass followed by its recorder; the pass's error text when it ended with one.
using RecordedPass = std::function<std::optional<std::string>(const PassContext&)>;

struct Passes {
    // The library maintenance; runs also when nobody is signed in.
    std::function<void(app::AppLibrary&)> maintenance;
    // Tracks with their corners and sectors, then the tracks recorder.
    RecordedPass tracks;
    // Drivers and kart profiles, then their recorder.
    RecordedPass people;
    // Set-up fields, then their recorder.
    RecordedPass setup_fields;
    TireMakesPasses tire_makes;
    // The language and display-formats pass and its recorder.
    std::function<sync_language::PassResult(const PassContext&, bool read_account, bool send_formats)> language;
    std::function<void(const PassContext&, const sync_language::PassResult&)> record_language;
    // The upload pass; it takes the process-wide upload lock itself.
    std::function<sync::SyncReport(const PassContext&)> upload;
    // How long one run of these passes may take as a whole (the pass client's bound); the
    // tests make it short.
    std::chrono::milliseconds bound = sync::kPassBound;
};

}  // namespace velmora::sync_timer
