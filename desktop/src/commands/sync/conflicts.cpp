/*
 * Lists the library's sync conflicts for the front end and carries out the two actions on one of
 * them. A command takes the library and the id from its invocation, the plain function runs the
 * work under the library lock, and the _impl twin does that work on the bare connection, so a
 * caller that already holds the lock can use the twin. Failures come back as text for the page:
 * two journal error kinds have fixed sentences, the others keep the journal's own text.
 */
#include "commands/sync/conflicts.hpp"

#include "account/driver_privacy_conflicts.hpp"
#include "app/dispatcher.hpp"
#include "clock/cloud_clock.hpp"
#include "commands/common/take.hpp"
#include "library/exchange/conflicts.hpp"
#include "library/store/library.hpp"

namespace velmora::commands::sync {
namespace {

namespace journal = ::velmora::library::journal;

namespace exchange = ::velmora::library::exchange;
constexpr std::string_view kLibraryLock = "library lock";

// The guard lives until the work has returned, so the connection is not used outside the lock. A
// failed lock and an empty library slot give the same answer. The work must return an expected
// whose error can be made from a std::string.
template <typename Work>
auto locked(app::AppLibrary& lib, Work&& work) -> std::invoke_result_t<Work, ::velmora::library::db::Connection&> {
    auto guard = lib.lock();
    if (!guard || !**guard) return std::unexpected(std::string(kLibraryLock));
    return work((**guard)->connection());
}

}  // namespace

std::expected<nlohmann::ordered_json, std::string> sync_conflicts_impl(::velmora::library::db::Connection& conn) {
    auto list = exchange::conflicts(conn);
    if (!list) return std::unexpected(list.error().text());
    // Runs on the whole list before any of it becomes JSON. Its failure fails the call, so no list
    // goes out without this step.
    if (auto shown = driver_privacy::conflict_values_shown(conn, *list); !shown) return std::unexpected(shown.error());
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const auto& view : *list) out.push_back(exchange::conflict_view_json(view));
    return out;
}

std::expected<void, std::string> dismiss_conflict_impl(::velmora::library::db::Connection& conn, std::string_view id) {
    auto done = exchange::dismiss_conflict(conn, id);
    if (done) return {};
    // An id the journal does not find gets the page's own sentence, for instance when the conflict
    // is dismissed a second time from an outdated list.
    if (done.error().kind == journal::JournalError::Kind::SessionNotFound) return std::unexpected(std::string(kConflictGone));
    return std::unexpected(done.error().text());
}

std::expected<std::string, std::string> restore_conflict_impl(::velmora::library::db::Connection& conn,
                                                              std::string_view id) {
    // The check has three results: an error when it could not be made, a filled optional holding
    // the refusal's sentence, and an empty one that lets the restore go on. It comes before the
    // restore, so a refused group is not touched.
    auto refusal = driver_privacy::conflict_group_refusal(conn, id);
    if (!refusal) return std::unexpected(refusal.error());
    if (*refusal) return std::unexpected(**refusal);
    const auto evidence = clock::evidence(clock::reading());
    auto edit = exchange::restore_conflict(conn, id, evidence);
    if (edit) return *edit;
    switch (edit.error().kind) {
        case journal::JournalError::Kind::SessionNotFound: return std::unexpected(std::string(kConflictGone));
        case journal::JournalError::Kind::LiveTwin: return std::unexpected(std::string(kLiveTwin));
        default: return std::unexpected(edit.error().text());
    }
}

std::expected<nlohmann::ordered_json, std::string> sync_conflicts(app::AppLibrary& lib) {
    return locked(lib, [](auto& conn) { return sync_conflicts_impl(conn); });
}
std::expected<void, std::string> dismiss_conflict(app::AppLibrary& lib, std::string_view id) {
    return locked(lib, [&](auto& conn) { return dismiss_conflict_impl(conn, id); });
}
std::expected<std::string, std::string> restore_conflict(app::AppLibrary& lib, std::string_view id) {
    return locked(lib, [&](auto& conn) { return restore_conflict_impl(conn, id); });
}

void add_conflict_commands(app::Dispatcher& d) {
    using app::CommandResult;
    using app::Invocation;
    d.add("sync_conflicts", [](Invocation& inv) -> CommandResult {
        VELMORA_TAKE(lib, inv.shell<app::AppLibrary>("lib"));
        return sync_conflicts(*lib);
    });
    d.add("dismiss_conflict", [](Invocation& inv) -> CommandResult {
        VELMORA_TAKE(lib, inv.shell<app::AppLibrary>("lib"));
        VELMORA_TAKE(id, inv.arg<std::string>("id"));
        auto done = dismiss_conflict(*lib, id);
        if (!done) return std::unexpected(done.error());
        // A dismissal has no value to hand back, so success goes out as JSON null.
        return nullptr;
    });
    d.add("restore_conflict", [](Invocation& inv) -> CommandResult {
        VELMORA_TAKE(lib, inv.shell<app::AppLibrary>("lib"));
        VELMORA_TAKE(id, inv.arg<std::string>("id"));
        auto edit = restore_conflict(*lib, id);
        if (!edit) return std::unexpected(edit.error());
        return nlohmann::ordered_json(*edit);
    });
}

}  // namespace velmora::commands::sync
