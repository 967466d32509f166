#pragma once
// The journal stages of the upload pass, as the pass sees them: the push, the change-feed
// pull and the session-weather feed each answer what the pass folds into its report. The
// pass takes them as values so that each stage stays in its own module.
#include <functional>

#include "app/state.hpp"
#include "sync/cloud_client.hpp"
#include "sync/sync_report.hpp"

namespace velmora::sync {

// Whether the sign-in the pass started with is still the current one.
using CurrentSessionTest = std::function<bool()>;

// A stage fills only its own counters of the report (the push its eight, the change feed
// "pulled" and "purged", the weather feed "weather_pulled") and the three flags.
using StageOutcome = SyncReport;

using JournalStage = std::function<StageOutcome(app::AppLibrary&, const PassClient&, const CurrentSessionTest&)>;

struct UploadStages {
    JournalStage push_journal;
    JournalStage pull_changes;
    JournalStage pull_session_weather;
};

// The journal exchange's own stages (sync/journal_stages.cpp).
UploadStages journal_stages();

}  // namespace velmora::sync
