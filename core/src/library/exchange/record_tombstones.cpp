/*
 * Applies erasures that the cloud reports for single records. Drivers and weight readings go
 * through the people purge inside a savepoint, track-log readings through a sequence of statements
 * that ends in an optional late-change note. Both paths first turn the cloud's record id into a
 * local row, and a record with no local row still leaves its mark: stored images are cleared on
 * the people side, the tombstone is kept on the track-log side. Each function answers an empty
 * outcome for a record type that is not its own.
 */
#include "library/exchange/record_tombstones.hpp"

#include <limits>
#include <string_view>

#include <fmt/format.h>

#include "base/logging.hpp"
#include "library/people/people.hpp"
#include "library/track_log/track_log.hpp"

namespace velmora::library::exchange::records {
namespace {

// Keeps a statement's error and drops its row count, since deleting nothing is fine here.
db::Result<void> run(db::Result<std::int64_t> done) {
    if (!done) return std::unexpected(done.error());
    return {};
}

auto logger() { return logging::get("velmora::library::people"); }

}  // namespace

db::Result<people_purge::PurgeCounts> apply_people_tombstone(db::Connection& conn, const Scope& scope,
                                                             const FeedRecordTombstone& t) {
    if (t.record_type != "driver_weight" && t.record_type != "driver") return people_purge::PurgeCounts{};
    // A delete time that does not read counts as the latest possible one, so the tombstone is
    // still applied instead of being skipped.
    std::int64_t delete_ms = std::numeric_limits<std::int64_t>::max();
    if (auto read = people_purge::delete_time_ms(t.deleted_at))
        delete_ms = *read;
    else logger()->warn("a tombstone without a readable delete time record_type={}", t.record_type);

    auto sp = conn.savepoint("people_tombstone");
    if (!sp) return std::unexpected(sp.error());
    // The steps sit in a lambda so that each early error return meets the single rollback below.
    const auto body = [&]() -> db::Result<people_purge::PurgeCounts> {
        auto hit = people::resolve_hit(conn, scope, t.record_type, t.record_id);
        if (!hit) return std::unexpected(hit.error());
        if (!*hit) {
            // Without a local row there is nothing to purge, but images and record rows may still
            // be stored under the cloud id.
            for (const std::string_view table : {"sync_server_images", "sync_records"}) {
                if (auto done = run(conn.execute(fmt::format("DELETE FROM {} WHERE base_url = ?1 AND account_user_id "
                                                             "= ?2 AND record_type = ?3 AND record_id = ?4",
                                                             table),
                                                 scope.base_url, scope.account_user_id, t.record_type, t.record_id));
                    !done)
                    return std::unexpected(done.error());
            }
            return people_purge::PurgeCounts{};
        }
        return people_purge::settle_erased(conn, scope, t.record_type, (*hit)->id, false, delete_ms, {});
    };
    auto out = body();
    if (!out) {
        (void)sp->rollback();
        return out;
    }
    if (auto released = sp->release(); !released) return std::unexpected(released.error());
    return out;
}

// Opens no savepoint of its own: after an error, undoing the earlier statements is left to the
// caller.
db::Result<TombstoneOutcome> apply_record_tombstone(db::Connection& conn, const Scope& scope,
                                                    const FeedRecordTombstone& tombstone) {
    if (tombstone.record_type != track_log::kRecordType) return TombstoneOutcome{};
    // Stored before the lookup, so the tombstone stays even when this computer has no such
    // reading. The same tombstone pulled again changes nothing.
    if (auto done = conn.execute(
            "INSERT INTO track_log_tombstones (base_url, account_user_id, record_type, record_id, deleted_at, "
            "purged_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT (base_url, account_user_id, record_type, "
            "record_id) DO NOTHING",
            scope.base_url, scope.account_user_id, track_log::kRecordType, tombstone.record_id, tombstone.deleted_at,
            tombstone.purged_at);
        !done)
        return std::unexpected(done.error());
    auto hit = people::resolve_hit(conn, scope, track_log::kRecordType, tombstone.record_id);
    if (!hit) return std::unexpected(hit.error());
    if (!*hit) return TombstoneOutcome{};
    const std::string id = (*hit)->id;
    // The day is also read ahead of the erasure, while the entry's rows are still there.
    auto day = track_log::day_of(conn, scope, id);
    if (!day) return std::unexpected(day.error());
    auto state = track_log::entry_state(conn, scope, id);
    if (!state) return std::unexpected(state.error());
    // Decided before the erasure, which removes the rows it looks at.
    auto due = track_log::late_change_due(conn, scope, id, state->value_or(track_log::EntryState{}));
    if (!due) return std::unexpected(due.error());
    if (auto done = track_log::erase_entry_records(conn, scope, id); !done) return std::unexpected(done.error());
    if (!*due) return TombstoneOutcome{std::nullopt, true};
    // Keyed by day and record, so a repeated erasure notes one late change.
    if (auto done = conn.execute(
            "INSERT INTO track_log_late_changes (base_url, account_user_id, day, record_id) VALUES (?1, ?2, ?3, ?4) ON "
            "CONFLICT (base_url, account_user_id, day, record_id) DO NOTHING",
            scope.base_url, scope.account_user_id, *day, id);
        !done)
        return std::unexpected(done.error());
    return TombstoneOutcome{std::move(*day), true};
}

}  // namespace velmora::library::exchange::records
