#pragma once
// The last stage of the upload pass: every pending start/finish line proposal of the
// signed-in account goes to the cloud, one after the other, and the cloud's answer is kept
// on the proposal: acknowledged (submitted with the cloud's verdict), refused (failed with
// the reason), or kept waiting with a note of why.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/state.hpp"
#include "base/uuid.hpp"
#include "library/tracks/line_correction.hpp"
#include "sync/cloud_client.hpp"
#include "sync/upload_stages.hpp"

namespace velmora::sync_line_proposals {

struct StageResult {
    std::uint64_t sent = 0;    // acknowledged and stored as submitted
    std::uint64_t held = 0;    // kept waiting
    std::uint64_t failed = 0;  // refused and stored as failed
    bool unauthorized = false;
    bool stopped = false;
    bool offline = false;
    bool operator==(const StageResult&) const = default;
};

// Only this much of an answer's body is read.
inline constexpr std::size_t kAnswerPrefix = 2'000;
inline constexpr std::size_t kMessageLimit = 2'000;

// Never fails as a whole: everything ends in its counts, flags and log.
StageResult upload_pending_line_proposals(app::AppLibrary& lib, const sync::PassClient& client,
                                          const sync::CurrentSessionTest& current);

// Fills the source cloud ids that sessions now have, then lists the pending proposals.
std::expected<std::vector<library::line_correction::LineProposalRecord>, std::string> pending_snapshot(
    app::AppLibrary& lib);
// Each answers whether a row changed (only a still pending proposal changes), or an error text.
std::expected<bool, std::string> acknowledge(app::AppLibrary& lib, const Uuid& id, std::string_view state,
                                             const std::optional<Uuid>& cloud_track_id);
std::expected<bool, std::string> fail(app::AppLibrary& lib, const Uuid& id, std::string_view message);
std::expected<bool, std::string> hold(app::AppLibrary& lib, const Uuid& id, std::string_view message);

// Why the cloud did not take a proposal: the answer's "error", else the status and the body.
std::string response_error(int status, std::string_view body);

// The body text the stage reads: invalid UTF-8 replaced, "..." after a cut answer.
std::string answer_text(std::string_view collected, bool cut);

}  // namespace velmora::sync_line_proposals
