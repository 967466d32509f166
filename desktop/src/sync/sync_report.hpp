#pragma once
// The report of one upload pass: the answer of `sync_now`, filled by the upload pass and read
// by the recorder that the periodic task and `sync_now` share.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace velmora::sync {

struct UploadResult {
    std::string session_id;
    std::string result;  // "uploaded", "duplicate", "needs_review", "failed", ...
    std::optional<std::string> cloud_id;
    std::optional<std::string> error;
};

struct SyncReport {
    std::vector<UploadResult> results;
    std::uint64_t class_sent = 0;
    std::uint64_t class_failed = 0;
    std::uint64_t edits_sent = 0;
    std::uint64_t edits_applied = 0;
    std::uint64_t edits_lost = 0;
    std::uint64_t edits_refused = 0;
    std::uint64_t edits_waiting = 0;
    std::uint64_t conflicts = 0;
    std::uint64_t pulled = 0;
    std::uint64_t purged = 0;
    std::uint64_t weather_pulled = 0;
    std::uint64_t proposal_sent = 0;
    std::uint64_t proposal_held = 0;
    std::uint64_t proposal_failed = 0;
    bool unauthorized = false;
    bool stopped = false;
    bool offline = false;
    // A request of the pass got no byte for the stall limit and was ended; the pass ended there.
    bool stalled = false;
    // The cloud refused the journal push, or the change feed could not be read or stored:
    // the pass went on, and the user learns that those changes wait for the next one.
    bool push_refused = false;
    bool pull_refused = false;
    // The run reached its bound (the cloud answered too slowly for it to finish) and ended
    // there, as stalled; the next one goes on from where it stopped.
    bool over_time = false;
    // Sync now found another run under way, begun then (RFC 3339, UTC), and ran nothing of
    // its own: that run goes on and ends with "sync-pass-ended".
    std::optional<std::string> pass_running_since;
};

// Members in their declared order.
nlohmann::ordered_json to_json(const UploadResult& result);
nlohmann::ordered_json to_json(const SyncReport& report);

// One upload pass at a time in the process: the periodic task's, `sync_now`'s and the pull
// after a download's. Timed, so that a pass with a bound waits for it no longer than that.
// Never taken on the GTK main thread.
std::timed_mutex& upload_pass_lock();

}  // namespace velmora::sync
