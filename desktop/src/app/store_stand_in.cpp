/*
 * Supplies set-up services that work without a database: opening always succeeds with an empty
 * library, and the start checks return default results. The caller's clock is the one part passed
 * through.
 */
#include "app/store_stand_in.hpp"

namespace velmora::app {
namespace {

class EmptyLibrary final : public SetupLibrary {
public:
    std::optional<std::string> setting_text(std::string_view) override { return std::nullopt; }
    // Reports success but keeps nothing: `setting_text` still finds no value after a store.
    std::expected<void, std::string> store_library_dir(std::string_view) override { return {}; }
    bool holds_no_session() override { return true; }
    std::expected<void, std::string> set_sessions_dir(const std::filesystem::path&) override { return {}; }
    std::expected<std::vector<std::filesystem::path>, std::string> chapter_roots() override {
        return std::vector<std::filesystem::path>{};
    }
    std::expected<void, std::string> reset_failed_to_pending() override { return {}; }
    // The box is empty, so a holder of it must test for null before use. `recover_after_failure`
    // returns false for it, which leaves a lock whose holder failed poisoned.
    LibraryBox release() override { return LibraryBox(); }
};

}  // namespace

SetupServices store_stand_in_services(std::function<std::int64_t()> monotonic_ms) {
    SetupServices s;
    // The path is ignored and nothing is opened or created on disk; each call makes a new
    // `EmptyLibrary`.
    s.open_library = [](const std::filesystem::path&)
        -> std::expected<std::unique_ptr<SetupLibrary>, LibraryOpenFailure> { return std::make_unique<EmptyLibrary>(); };
    s.start_checks.anchor_pass = [](const std::shared_ptr<AppLibrary>&, const std::filesystem::path&)
        -> std::expected<startup::AnchorCheck, std::string> { return startup::AnchorCheck{}; };
    s.start_checks.clock_rule = [](LibraryBox&) -> std::expected<startup::ClockRuleOutcome, std::string> {
        return startup::ClockRuleOutcome{};
    };
    s.start_checks.sessions_without_known_start =
        [](LibraryBox&) -> std::expected<std::vector<startup::UnknownStart>, std::string> {
        return std::vector<startup::UnknownStart>{};
    };
    s.start_checks.monotonic_ms = std::move(monotonic_ms);
    return s;
}

}  // namespace velmora::app
