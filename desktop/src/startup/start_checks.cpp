/*
 * Runs two start checks in a row, the anchors and then the clock rule. Each logs its own failures
 * and returns nothing, so a failed anchor check does not keep the clock rule from running. The
 * anchor pass is given the shared library unlocked, while the clock rule and the listing after it
 * share one hold of the lock.
 */
#include "startup/start_checks.hpp"

#include "log/desktop_log.hpp"

namespace velmora::startup {
namespace {

constexpr std::string_view kTarget = "velmora_desktop::startup";

}  // namespace

void check_anchors_at_start(const StartCheckServices& s, const std::shared_ptr<app::AppLibrary>& library,
                            const std::filesystem::path& library_dir) {
    // Read before the pass, so duration_ms also covers any wait for the library lock inside it.
    const std::int64_t started = s.monotonic_ms();
    auto outcome = s.anchor_pass(library, library_dir);
    if (!outcome) {
        desktop_log::warn(kTarget, "could not check stored session anchors at start", {{"error", outcome.error()}});
        return;
    }
    switch (outcome->kind) {
    case AnchorCheck::Kind::UpToDate: return;
    case AnchorCheck::Kind::FolderUnreachable:
        desktop_log::warn(kTarget, "library folder unreachable, stored session anchors not checked this start",
                          {{"library_dir", library_dir}});
        return;
    case AnchorCheck::Kind::Checked:
        desktop_log::info(kTarget, "stored session anchors checked against their files",
                          {{"scanned", outcome->scanned},
                           {"reanchored", outcome->reanchored},
                           {"unchanged", outcome->unchanged},
                           {"skipped", outcome->skipped},
                           {"duration_ms", s.monotonic_ms() - started}});
        return;
    }
}

void apply_clock_rule_at_start(const StartCheckServices& s, const std::shared_ptr<app::AppLibrary>& library) {
    // Declared outside the block so that the list outlives the guard; the failures inside the
    // block return before it is read.
    std::expected<std::vector<UnknownStart>, std::string> listed;
    {
        auto guard = library->lock();
        if (!guard) {
            desktop_log::warn(kTarget, "the library lock is poisoned, the clock rule did not run at start");
            return;
        }
        auto rule = s.clock_rule(**guard);
        if (!rule) {
            desktop_log::warn(kTarget, "could not run the clock rule at start", {{"error", rule.error()}});
            return;
        }
        if (rule->ran) desktop_log::info(kTarget, "clock rule run over the library at start", {{"written", rule->written}});
        // Listed under the same guard as the rule, so no other holder of the lock can change the
        // sessions in between and the list reflects what the rule has just written.
        listed = s.sessions_without_known_start(**guard);
    }
    // The lines are written after the lock is given back.
    if (!listed) {
        desktop_log::warn(kTarget, "could not list the sessions without a known start time", {{"error", listed.error()}});
        return;
    }
    for (const auto& u : *listed) {
        desktop_log::info(kTarget, "start time of this session not known to the second",
                          {{"session_id", u.session_id}, {"clock_reason", u.clock_reason}});
    }
}

void start_checks(const StartCheckServices& s, const std::optional<std::filesystem::path>& library_dir,
                  const std::shared_ptr<app::AppLibrary>& library) {
    if (library_dir) {
        check_anchors_at_start(s, library, *library_dir);
    } else {
        // Only the anchors need the folder, so the clock rule below still runs.
        desktop_log::warn(kTarget, "could not read the library folder, stored session anchors not checked this start");
    }
    apply_clock_rule_at_start(s, library);
}

}  // namespace velmora::startup
