#pragma once
// The journal push: the account's waiting local edits go to the cloud in batches, each
// verdict is acknowledged in the journal, and what an accepted edit overwrote is asked of
// the cloud's version history first.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/state.hpp"
#include "library/journal/scope.hpp"
#include "sync/cloud_client.hpp"
#include "sync/previous_values.hpp"
#include "sync/upload_stages.hpp"

namespace velmora::sync_journal {

struct JournalPushReport {
    std::optional<std::string> error;
    std::uint64_t edits_sent = 0;
    std::uint64_t edits_applied = 0;
    std::uint64_t edits_lost = 0;
    std::uint64_t edits_refused = 0;
    std::uint64_t edits_waiting = 0;
    std::uint64_t conflicts = 0;
    std::uint64_t class_sent = 0;
    std::uint64_t class_failed = 0;
    bool routes_missing = false;
    bool unauthorized = false;
    bool stopped = false;
    bool offline = false;
    bool operator==(const JournalPushReport&) const = default;
};

struct PushBatch {
    std::vector<SentEdit> edits;  // in journal order
    bool more = false;
};

inline constexpr std::int64_t kBatchLimit = 200;
inline constexpr std::size_t kBatchBytes = 204'800;

// One batch under one library lock: the clock measurement stored, the scope set, each edit's
// first send frozen and its wire text measured.
std::expected<PushBatch, std::string> next_batch(app::AppLibrary& library, const library::journal::Scope& scope,
                                                 std::string_view device_id, std::int64_t cursor, std::int64_t limit);

// The request body: {"device_id": …, "edits": [the wire texts of the batch]}.
std::string push_body(std::string_view device_id, const std::vector<SentEdit>& edits);

// Reads a push answer from its text: every result as an EditResult (a key given twice makes
// the answer unreadable) and as a RecordAnswer; none when it does not read.
std::optional<std::vector<PushResult>> read_push_answer(const std::string& body);

JournalPushReport push_journal(app::AppLibrary& library, const sync::PassClient& client,
                               const sync::CurrentSessionTest& current);

}  // namespace velmora::sync_journal
