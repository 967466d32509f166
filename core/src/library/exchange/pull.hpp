#pragma once
// Applying one page of the cloud's change feed to the library in one savepoint: aliases,
// server images of the changed groups shown where nothing local waits, lap keys and roles,
// sessions the cloud removed, and on the last page the new horizon. Stored files of purged
// sessions are removed only after the page is committed, so a rolled-back page loses no file.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "library/exchange/feed.hpp"
#include "library/exchange/records.hpp"
#include "library/journal/scope.hpp"
#include "library/store/db.hpp"

namespace velmora::library::exchange {

using journal::Scope;

struct PullPageOutcome {
    std::size_t records = 0;  // every record of the page, whatever became of it
    std::size_t shown = 0;
    std::size_t purged = 0;
    std::size_t files_removed = 0;
    bool complete = false;
    bool operator==(const PullPageOutcome&) const = default;
};

// In the savepoint "journal_pull". A page without a scope fails before anything is written.
db::Result<PullPageOutcome> apply_pull_page_with(db::Connection& conn, const PullPage& page,
                                                 const records::PageExtras& extras);

// The same page with every record of the kinds reading and writing for itself alone, as the
// page read them before its runs were read at once: what the runs are held to in tests.
db::Result<PullPageOutcome> apply_pull_page_record_by_record(db::Connection& conn, const PullPage& page,
                                                             const records::PageExtras& extras);

// The local session that carries the cloud id, taking it over from an alias when none does.
db::Result<std::optional<std::string>> local_session_for_cloud_id(db::Connection& conn, const Scope& scope,
                                                                  std::string_view cloud_id);
// Moves the cloud id of the newest live session carrying the alias id to the target, unless
// a session already carries the target.
db::Result<std::optional<std::string>> adopt_alias_session(db::Connection& conn, std::string_view alias_id,
                                                           std::string_view target_id);
// A waiting un-delete, or a local delete edit later than the cloud's deletion, keeps the session.
db::Result<bool> restore_outranks_tombstone(db::Connection& conn, std::string_view session_id,
                                            std::string_view deleted_at);
// The session will be uploaded again as a new cloud session.
db::Result<void> detach_session_from_cloud(db::Connection& conn, std::string_view session_id);

}  // namespace velmora::library::exchange
