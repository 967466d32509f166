#pragma once
// The journal stages of the upload pass, as the pass sees them: the push, the change-feed
// pull and the session-weather feed each answer what the pass folds into its report. The
// pass takes them as values so that each stage stays in its own module.
#include <cstdint>
#include <functional>

#include "app/state.hpp"
#include "sync/cloud_client.hpp"

namespace velmora::sync {

// Whether the sign-in the pass started with is still the current one.
using CurrentSessionTest = std::function<bool()>;

struct StageOutcome {
    // Of the journal push.
    std::uint64_t class_sent = 0;
    std::uint64_t class_failed = 0;
    std::uint64_t edits_sent = 0;
    std::uint64_t edits_applied = 0;
    std::uint64_t edits_lost = 0;
    std::uint64_t edits_refused = 0;
    std::uint64_t edits_waiting = 0;
    std::uint64_t conflicts = 0;
    // Of the change-feed pull.
    std::uint64_t pulled = 0;
    std::uint64_t purged = 0;
    // Of the session-weather feed.
    std::uint64_t weather_pulled = 0;
    bool unauthorized = false;
    bool stopped = false;
    bool offline = false;
};

using JournalStage = std::function<StageOutcome(app::AppLibrary&, const PassClient&, const CurrentSessionTest&)>;

struct UploadStages {
    JournalStage push_journal;
    JournalStage pull_changes;
    JournalStage pull_session_weather;
};

// The journal exchange's own stages (sync/journal_stages.cpp).
UploadStages journal_stages();

}  // namespace velmora::sync
