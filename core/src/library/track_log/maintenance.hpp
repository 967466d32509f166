#pragma once
// The library's maintenance pass: under one hold of the library lock it stamps the purge clock
// and purges the sessions whose 30 days in the trash are over and the track log's refused
// readings deleted here as long ago; then it removes each purged session's file under a lock
// of its own. It stands above the trash and the track log because it runs both.
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "library/journal/time_evidence.hpp"
#include "library/store/db.hpp"

namespace velmora::library::trash {

// The blocked sessions this run of the program has already logged; one per process.
class BlockedLog {
public:
    BlockedLog();
    ~BlockedLog();
    BlockedLog(const BlockedLog&) = delete;
    BlockedLog& operator=(const BlockedLog&) = delete;
    // True the first time an id is seen.
    bool first_report(const std::string& session_id);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Runs `work` on the library connection under the application's library lock. When the
// lock cannot be had (a poisoned lock) `work` does not run and the answer is the error text.
using WithLibrary = std::function<std::optional<std::string>(const std::function<void(db::Connection&)>& work)>;
// Reads the clocks; called once the lock is held.
using ReadClock = std::function<journal::TimeEvidence()>;

struct MaintenanceOutcome {
    bool completed = false;  // false when the pass stopped at a failure (logged)
    std::size_t purged = 0;
    std::size_t restarted = 0;
    std::size_t files_removed = 0;
};

// The library maintenance: stamps the purge clock and purges under one hold of the lock,
// then removes each purged file under a lock of its own, so other library work may run
// between two removals. Every failure is logged.
MaintenanceOutcome run_maintenance(const WithLibrary& with_library, const ReadClock& read_clock,
                                   BlockedLog& blocked_log);

}  // namespace velmora::library::trash
