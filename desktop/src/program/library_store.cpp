/*
 * Opens the library, wraps it in the object the set-up step works through, and later hands the
 * same library over as a shared box. The cleanup services get the `SetupLibrary` interface and
 * reach the store's own methods by a downcast, so they must run before `release()` moves the
 * library out. The start checks work on the boxed library instead: the anchor pass takes the
 * shared lock step by step, and the session listing queries the box it is given. Store errors
 * become plain text at this boundary.
 */
#include "program/library_store.hpp"

#include <nlohmann/json.hpp>

#include "base/clock.hpp"
#include "commands/library/library_dir.hpp"
#include "commands/video_folder/move_start.hpp"
#include "log/desktop_log.hpp"
#include "library/exchange/show_migrated.hpp"
#include "library/import/import_parts.hpp"
#include "library/sessions/device_clocks.hpp"
#include "library/import/reanchor.hpp"
#include "library/sessions/sync.hpp"
#include "library/sessions/trash.hpp"
#include "library/store/library.hpp"
#include "library/video/import_marks.hpp"
#include "library/video/video.hpp"
#include "session/session_time_anchor.hpp"

namespace velmora::program {
namespace {

constexpr std::string_view kTarget = "velmora_desktop";

// Owns the library from opening until `release()`. The overrides serve the set-up step through the
// interface; the four methods after `release()` are not part of it and are reached only through
// the services built at the end.
class StoreSetupLibrary final : public SetupLibrary {
public:
    explicit StoreSetupLibrary(library::Library lib) : lib_(std::move(lib)), settings_(*lib_) {}
    std::optional<std::string> setting_text(std::string_view key) override { return settings_.setting_text(key); }
    std::expected<void, std::string> store_library_dir(std::string_view folder) override {
        return settings_.store_library_dir(folder);
    }
    bool holds_no_session() override { return settings_.holds_no_session(); }
    // Never null, and still owned by this object: callers must not delete it or use it after
    // `release()`.
    library::db::Connection* connection() override { return &lib_->connection(); }
    std::expected<void, std::string> set_sessions_dir(const std::filesystem::path& sessions_dir) override {
        if (auto stored = library::trash::set_sessions_dir(lib_->connection(), sessions_dir); !stored)
            return std::unexpected(stored.error().text());
        return {};
    }
    std::expected<std::vector<std::filesystem::path>, std::string> chapter_roots() override {
        auto roots = library::video::chapter_roots(lib_->connection());
        if (!roots) return std::unexpected(roots.error().text());
        return std::move(*roots);
    }
    std::expected<void, std::string> reset_failed_to_pending() override {
        if (auto reset = library::sync::reset_failed_to_pending(lib_->connection()); !reset)
            return std::unexpected(reset.error().text());
        return {};
    }
    // Final call on this object. `lib_` still counts as filled afterwards but holds a moved-from
    // library, and the other methods dereference it without a check.
    app::LibraryBox release() override { return box_library(std::move(*lib_)); }
    void finish_video_move(const std::filesystem::path& video_dir) {
        commands::video_folder::finish_video_move_at_start(lib_->connection(), video_dir);
    }
    void remove_link_probes() { commands::video_folder::remove_link_probes_at_start(lib_->connection()); }
    void remove_unfinished_session_copies(const std::filesystem::path& sessions_dir) {
        // First, so that the copies of a move are told apart by its own marker.
        commands::library::finish_library_move_at_start(lib_->connection());
        // A failure is logged and does not return, so the second cleanup below still runs. An
        // empty list means nothing was left over and logs nothing.
        auto removed = library::import::remove_import_parts(lib_->connection(), sessions_dir);
        if (!removed) {
            desktop_log::warn(kTarget, "could not remove the part files of unfinished session imports at start",
                              {{"error", removed.error().text()}});
        } else if (!removed->empty()) {
            desktop_log::info(kTarget, "removed the part files of unfinished session imports at start",
                              {{"files", *removed}});
        }
        auto copies = library::import::remove_unnamed_copies(lib_->connection(), sessions_dir);
        if (!copies) {
            desktop_log::warn(kTarget, "could not remove the copies of unfinished session imports at start",
                              {{"error", copies.error().text()}});
        } else if (!copies->empty()) {
            desktop_log::info(kTarget, "removed the copies of unfinished session imports at start",
                              {{"files", *copies}});
        }
    }
    // Logs one line for each recording folder that was dealt with. Removal is tested first; a
    // folder that stayed is then reported either with the other files that kept it, or, when there
    // are none, as one that could not be removed, with what was deleted from it. A failed search
    // ends the method with a warning, and the caller is told nothing.
    void remove_unfinished_recordings(const std::filesystem::path& video_dir) {
        auto settled = library::video::remove_unfinished_imports(lib_->connection(), video_dir);
        if (!settled) {
            desktop_log::warn(kTarget, "could not look for the recordings of unfinished video imports at start",
                              {{"error", settled.error().text()}});
            return;
        }
        for (const auto& s : *settled) {
            if (s.folder_removed)
                desktop_log::info(kTarget, "removed the recording folder of an unfinished video import at start",
                                  {{"folder", s.folder}, {"files", s.removed}});
            else if (!s.others.empty())
                desktop_log::warn(kTarget, "kept the recording folder of an unfinished video import: it holds other files",
                                  {{"folder", s.folder}, {"files", s.others}});
            else
                desktop_log::warn(kTarget, "the recording folder of an unfinished video import could not be removed",
                                  {{"folder", s.folder}, {"removed", s.removed}});
        }
    }

private:
    // Must stay declared before `settings_`: members are initialised in this order, and
    // `settings_` is built from `*lib_`.
    std::optional<library::Library> lib_;
    paths::StoreSettings settings_;
};

// Pairs the id of each session the query selects with the reason that `clock_reason` derives from
// its stored clock columns. Sorting by id keeps the order the same from one start to the next.
std::expected<std::vector<startup::UnknownStart>, std::string> sessions_without_known_start(app::LibraryBox& box) {
    // COALESCE keeps rows without a fidelity: a bare `NULL <> 'gps'` is NULL in SQL and would drop
    // them. So a NULL fidelity is listed and 'gps' is not, while 'suspect' is listed only as long
    // as it has no offset: with `sync_offset_ms` 1500 it is left out, with NULL it stays. Rows
    // with `deleted_at` set never appear.
    static constexpr std::string_view kSql =
        "SELECT id, time_base_provenance, time_sync_fidelity, sync_offset_ms, sync_offset_source, "
        "sync_offset_confidence, sync_offset_evidence FROM sessions "
        "WHERE deleted_at IS NULL AND COALESCE(time_sync_fidelity, '') <> 'gps' "
        "AND NOT (COALESCE(time_sync_fidelity, '') = 'suspect' AND sync_offset_ms IS NOT NULL) ORDER BY id";
    if (!box) return std::unexpected(std::string("The library is not available."));
    // The types follow the SELECT list column by column, as do the names bound in the loop. A
    // column added or moved there has to change in all three places. Everything but the id may be
    // NULL.
    auto rows = box->connection()
                    .query_rows<std::string, std::optional<std::string>, std::optional<std::string>,
                                std::optional<std::int64_t>, std::optional<std::string>, std::optional<double>,
                                std::optional<std::string>>(kSql);
    if (!rows) return std::unexpected(rows.error().text());
    std::vector<startup::UnknownStart> out;
    out.reserve(rows->size());
    for (auto& [id, provenance, fidelity, offset_ms, source, confidence, evidence_text] : *rows) {
        nlohmann::json evidence;
        // The last argument turns exceptions off, so malformed text gives a discarded value and
        // one bad row cannot end the whole listing.
        if (evidence_text) evidence = nlohmann::json::parse(*evidence_text, nullptr, false);
        session_time_anchor::StoredClock stored;
        stored.sync_offset_ms = offset_ms;
        stored.sync_offset_confidence = confidence;
        stored.time_base_provenance = provenance;
        stored.time_sync_fidelity = fidelity;
        stored.sync_offset_source = source;
        // Evidence that does not read as JSON counts as none.
        stored.sync_offset_evidence = evidence_text && !evidence.is_discarded() ? &evidence : nullptr;
        // `stored` points at this pass's `evidence`, so the reason is worked out here, before that
        // value goes out of scope.
        out.push_back({std::move(id), session_time_anchor::clock_reason(stored)});
    }
    return out;
}

}  // namespace

namespace {

// After an operation failed with the library locked: whatever it left open is rolled back,
// and the library is kept in use when it still answers a query.
bool recover_library(library::Library* lib) noexcept {
    // The function is noexcept: an exception that got past it would end the program. Anything
    // thrown during the check therefore counts as a library that cannot be kept.
    try {
        auto& conn = lib->connection();
        // Remembered before the rollback, because the closing log line reports it when the
        // transaction is already gone.
        const bool left_open = conn.in_transaction();
        if (left_open) {
            if (auto rolled = conn.execute("ROLLBACK"); !rolled) {
                desktop_log::error(kTarget, "a library operation failed and its transaction could not be rolled back",
                                   {{"error", rolled.error().text()}});
                return false;
            }
        }
        // Shows that the connection still runs statements. A query that succeeds without a value
        // counts as 0, and so as no answer.
        auto answered = conn.query_value<std::int64_t>("SELECT 1");
        if (!answered || answered->value_or(0) != 1) {
            desktop_log::error(kTarget, "a library operation failed and the library no longer answers",
                               {{"error", answered ? std::string("no row") : answered.error().text()}});
            return false;
        }
        desktop_log::warn(kTarget, "a library operation failed; the library was checked and stays in use",
                          {{"rolled_back", left_open}});
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace

app::LibraryBox box_library(library::Library lib) {
    // The deleter carries the recovery function beside the deleting one, so both travel with the
    // box wherever it is moved.
    return app::LibraryBox(new library::Library(std::move(lib)),
                           app::LibraryDeleter{[](library::Library* l) { delete l; }, recover_library});
}

SetupServices library_store_services(std::function<std::int64_t()> monotonic_ms) {
    SetupServices s;
    s.open_library =
        [](const std::filesystem::path& path) -> std::expected<std::unique_ptr<SetupLibrary>, LibraryOpenFailure> {
        auto opened = library::Library::open(path);
        // Schema failures are flagged apart from all others, so the caller can treat them
        // differently without reading the text.
        if (!opened)
            return std::unexpected(
                LibraryOpenFailure{opened.error().kind == library::LibraryError::Kind::Schema, opened.error().text()});
        // The store only migrates: the values the migrations' groups gain are the exchange's to show.
        library::exchange::show_migrated_groups(opened->connection(), opened->migrated_from());
        // Has to come last: the move empties `opened`, which the call above still reads.
        return std::make_unique<StoreSetupLibrary>(std::move(*opened));
    };
    s.finish_video_move_at_start = [](SetupLibrary& lib, const std::filesystem::path& video_dir) {
        // The pointer form of the cast gives null for any other `SetupLibrary`, and the service
        // then does nothing instead of throwing. The three services below follow the same pattern.
        if (auto* store = dynamic_cast<StoreSetupLibrary*>(&lib)) store->finish_video_move(video_dir);
    };
    s.remove_link_probes = [](SetupLibrary& lib) {
        if (auto* store = dynamic_cast<StoreSetupLibrary*>(&lib)) store->remove_link_probes();
    };
    s.remove_unfinished_session_copies = [](SetupLibrary& lib, const std::filesystem::path& sessions_dir) {
        if (auto* store = dynamic_cast<StoreSetupLibrary*>(&lib)) store->remove_unfinished_session_copies(sessions_dir);
    };
    s.remove_unfinished_recordings = [](SetupLibrary& lib, const std::filesystem::path& video_dir) {
        if (auto* store = dynamic_cast<StoreSetupLibrary*>(&lib)) store->remove_unfinished_recordings(video_dir);
    };
    s.start_checks.anchor_pass = [](const std::shared_ptr<app::AppLibrary>& shared, const std::filesystem::path& library_dir)
        -> std::expected<startup::AnchorCheck, std::string> {
        // Holds `shared` by reference, so it must not be kept beyond this call.
        const library::reanchor::WithLibrary with_library =
            [&shared](const std::function<library::db::Result<void>(library::Library&)>& step)
            -> library::db::Result<void> {
            // Locked anew for each step and let go when the step returns, so other users of the
            // library can get in between steps. `*guard` is the held lock, `**guard` the box and
            // `***guard` the library itself. A failed lock or an empty box ends the step with an
            // error, so `step` is never called without a library.
            auto guard = shared->lock();
            if (!guard || !**guard) return std::unexpected(library::LibraryError::schema("the library lock is poisoned"));
            return step(***guard);
        };
        auto outcome = library::reanchor::run_anchor_rule_pass_shared(with_library, library_dir);
        if (!outcome) return std::unexpected(outcome.error().text());
        startup::AnchorCheck check;
        // An unreachable folder is a result of the check and not an error; the error path above is
        // for a pass that failed. The counts are filled in only for a pass that was carried out.
        if (std::holds_alternative<library::reanchor::LibraryUnreachable>(*outcome))
            check.kind = startup::AnchorCheck::Kind::FolderUnreachable;
        if (const auto* c = std::get_if<library::reanchor::Checked>(&*outcome)) {
            check.kind = startup::AnchorCheck::Kind::Checked;
            check.scanned = c->scanned;
            check.reanchored = c->reanchored;
            check.unchanged = c->unchanged;
            check.skipped = c->skipped;
        }
        return check;
    };
    // The clock rule is not part of the program yet: nothing to do.
    s.start_checks.clock_rule = [](app::LibraryBox&) -> std::expected<startup::ClockRuleOutcome, std::string> {
        return startup::ClockRuleOutcome{};
    };
    s.start_checks.sessions_without_known_start = sessions_without_known_start;
    s.start_checks.monotonic_ms = std::move(monotonic_ms);
    return s;
}

}  // namespace velmora::program
