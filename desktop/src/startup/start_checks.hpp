#pragma once
// The start-up clock checks: stored session anchors against their logger files, then the
// current clock rule and the list of sessions whose start time is not known to the second.
// Started once on the blocking pool; only logs what it did.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/state.hpp"

namespace velmora::startup {

struct AnchorCheck {
    enum class Kind { UpToDate, FolderUnreachable, Checked };
    Kind kind = Kind::UpToDate;
    std::uint64_t scanned = 0;
    std::uint64_t reanchored = 0;
    std::uint64_t unchanged = 0;
    std::uint64_t skipped = 0;
};

struct ClockRuleOutcome {
    bool ran = false;
    std::uint64_t written = 0;
};

struct UnknownStart {
    std::string session_id;
    std::string clock_reason;
};

// The store's side of the checks; each error is its display text.
struct StartCheckServices {
    // The anchor pass over the shared library, taking its lock as it needs it.
    std::function<std::expected<AnchorCheck, std::string>(const std::shared_ptr<app::AppLibrary>&,
                                                          const std::filesystem::path& library_dir)>
        anchor_pass;
    // The clock rule when it is outdated, run with the library locked.
    std::function<std::expected<ClockRuleOutcome, std::string>(app::LibraryBox&)> clock_rule;
    // With the lock still held: the live sessions whose start time is not known to the second,
    // ordered by id, each with its clock reason:
    //   SELECT id, time_base_provenance, time_sync_fidelity, sync_offset_ms, sync_offset_source,
    //          sync_offset_confidence, sync_offset_evidence FROM sessions
    //   WHERE deleted_at IS NULL AND COALESCE(time_sync_fidelity, '') <> 'gps'
    //     AND NOT (COALESCE(time_sync_fidelity, '') = 'suspect' AND sync_offset_ms IS NOT NULL)
    //   ORDER BY id
    // (evidence that does not read as JSON counts as none).
    std::function<std::expected<std::vector<UnknownStart>, std::string>(app::LibraryBox&)> sessions_without_known_start;
    std::function<std::int64_t()> monotonic_ms;
};

void check_anchors_at_start(const StartCheckServices& services, const std::shared_ptr<app::AppLibrary>& library,
                            const std::filesystem::path& library_dir);
void apply_clock_rule_at_start(const StartCheckServices& services, const std::shared_ptr<app::AppLibrary>& library);
// `library_dir` is absent when the folder could not be read.
void start_checks(const StartCheckServices& services, const std::optional<std::filesystem::path>& library_dir,
                  const std::shared_ptr<app::AppLibrary>& library);

}  // namespace velmora::startup
