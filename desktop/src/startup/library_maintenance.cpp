/*
 * Hands the trash's maintenance run a callback that locks the shared library around each piece of
 * work it is given, together with a way to read clock evidence and a record of blocked sessions
 * that outlives the call.
 */
#include "startup/library_maintenance.hpp"

#include "clock/cloud_clock.hpp"
#include "library/track_log/maintenance.hpp"
#include "library/store/library.hpp"

namespace velmora::startup {

void library_maintenance_pass(app::AppLibrary& app_library) {
    if (app_library.is_poisoned()) return;
    // The waiting sessions are reported once per run of the program.
    static library::trash::BlockedLog blocked;
    const library::trash::WithLibrary with_library =
        [&app_library](const std::function<void(library::db::Connection&)>& work) -> std::optional<std::string> {
        // The guard lives until the callback returns, so the work runs wholly under the lock.
        auto guard = app_library.lock();
        if (!guard || !**guard) return std::string("the library lock was poisoned");
        work((**guard)->connection());
        return std::nullopt;
    };
    (void)library::trash::run_maintenance(with_library, [] { return clock::evidence(clock::reading()); }, blocked);
}

}  // namespace velmora::startup
