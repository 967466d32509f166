/*
 * Counts and clears the late changes noted for a day, erases a reading together with its journal
 * and route records, tells whether a change to it is still open, and empties the trash of refused
 * readings. A row carries two deletion marks, deleted and local_deleted_at: undo_local_delete
 * trades the first for the second, and purge_refused counts the trash time from the second.
 * Readings whose time is up go through erase_entry_records. The statements on the track-log tables
 * are all bound to one base_url and account_user_id. No function here opens a transaction itself,
 * so steps that must stand or fall together need one from the caller.
 */
#include <algorithm>

#include <fmt/format.h>

#include "base/rfc3339.hpp"
#include "library/journal/time_evidence.hpp"
#include "base/time_text.hpp"
#include "library/journal/record_edits.hpp"
#include "library/people/people.hpp"
#include "library/track_log/track_log.hpp"
#include "library/sessions/trash.hpp"

namespace velmora::library::track_log {
namespace {

using nlohmann::json;

constexpr std::int64_t kTrashSeconds = 2'592'000;  // 30 days, as the trash of sessions
// Tolerance at both ends of the window in which purge_refused believes a stored deletion time.
constexpr std::int64_t kClockSlackSeconds = 60;

// Binds the scope as ?1 and ?2 and the remaining text as ?3, so the SQL passed in must number its
// parameters that way.
db::Result<void> run(db::Connection& conn, std::string_view sql, const Scope& scope, std::string_view a) {
    auto done = conn.execute(sql, scope.base_url, scope.account_user_id, a);
    if (!done) return std::unexpected(done.error());
    return {};
}

}  // namespace

db::Result<std::int64_t> late_change_readings(db::Connection& conn, const Scope& scope, std::string_view day) {
    auto n = conn.query_value<std::int64_t>(
        "SELECT count(*) FROM track_log_late_changes WHERE base_url = ?1 AND account_user_id = ?2 AND day = ?3",
        scope.base_url, scope.account_user_id, day);
    if (!n) return std::unexpected(n.error());
    return n->value_or(0);
}

db::Result<void> dismiss_late_changes(db::Connection& conn, const Scope& scope, std::string_view day) {
    return run(conn, "DELETE FROM track_log_late_changes WHERE base_url = ?1 AND account_user_id = ?2 AND day = ?3",
               scope, day);
}

// The journal and the route outcomes are cleared under each key that record_keys returns, while
// the row itself is found by id. The first error stops the work.
db::Result<void> erase_entry_records(db::Connection& conn, const Scope& scope, std::string_view id) {
    auto keys = people::record_keys(conn, scope, kRecordType, id);
    if (!keys) return std::unexpected(keys.error());
    for (const auto& key : *keys) {
        if (auto done = journal::records::forget_record_key(conn, scope, kRecordType, key); !done) return done;
        if (auto done = run(conn,
                            "DELETE FROM track_log_route_outcomes WHERE base_url = ?1 AND account_user_id = ?2 AND "
                            "record_id = ?3",
                            scope, key);
            !done)
            return done;
    }
    // The row goes last, so an erasure cut short leaves the reading to be found again.
    return run(conn, "DELETE FROM track_log_entries WHERE base_url = ?1 AND account_user_id = ?2 AND id = ?3", scope,
               id);
}

db::Result<bool> late_change_due(db::Connection& conn, const Scope& scope, std::string_view id,
                                 const EntryState& state) {
    auto rows = reading_journal_rows(conn, scope, id);
    if (!rows) return std::unexpected(rows.error());
    // A creation or a deletion does not count as a waiting edit. A deleted row whose value is not
    // true does count, as does a row of any other group.
    const bool waiting_edit = std::any_of(rows->begin(), rows->end(), [](const JournalRow& r) {
        if (r.group_name == "create") return false;
        return !(r.group_name == "deleted" && r.value == json(true));
    });
    if (waiting_edit) return true;
    // With no edit waiting, a refused edit still makes the change due unless its code is edit_lost
    // or value_removed. A refusal stored without a code counts too, because an empty optional
    // differs from both texts.
    return state.edit_refused.has_value() && state.edit_refused_code != std::optional<std::string>("edit_lost") &&
           state.edit_refused_code != std::optional<std::string>("value_removed");
}

// A missing row or one whose deleted flag is clear is left alone and reported as success.
// Otherwise the reading still reads as deleted afterwards, since RawEntry::is_deleted also looks
// at local_deleted_at.
db::Result<void> undo_local_delete(db::Connection& conn, const Scope& scope, std::string_view id) {
    auto deleted = conn.query_value<bool>(
        "SELECT deleted FROM track_log_entries WHERE base_url = ?1 AND account_user_id = ?2 AND id = ?3",
        scope.base_url, scope.account_user_id, id);
    if (!deleted) return std::unexpected(deleted.error());
    if (!*deleted || !**deleted) return {};
    auto rows = reading_journal_rows(conn, scope, id);
    if (!rows) return std::unexpected(rows.error());
    std::optional<std::string> delete_time;
    // The first match is taken as the newest, which relies on reading_journal_rows listing newer
    // rows first.
    const auto newest =
        std::find_if(rows->begin(), rows->end(), [](const JournalRow& r) { return r.group_name == "deleted"; });
    if (newest != rows->end() && newest->value == json(true)) {
        auto text = conn.query_value<std::string>("SELECT evidence FROM sync_journal WHERE edit_id = ?1",
                                                  newest->edit_id);
        if (!text) return std::unexpected(text.error());
        if (*text) {
            if (auto evidence = journal::parse_evidence(**text)) {
                auto ms = trash::read_purge_clock(conn, *evidence);
                if (!ms) return std::unexpected(ms.error());
                delete_time = time_text::ms_to_rfc3339(*ms);
            }
        }
    }
    // Without a time from the journal, created_at stands in, so the trash time runs from creation:
    // a refused reading created 31 days ago is then due at the next purge.
    auto done = conn.execute(
        "UPDATE track_log_entries SET deleted = 0, local_deleted_at = COALESCE(?4, created_at) WHERE base_url = ?1 "
        "AND account_user_id = ?2 AND id = ?3",
        scope.base_url, scope.account_user_id, id, delete_time);
    if (!done) return std::unexpected(done.error());
    return {};
}

db::Result<std::size_t> purge_refused(db::Connection& conn, const Scope& scope, UtcTime now) {
    auto candidates = conn.query_rows<std::string, std::string, std::string>(
        "SELECT id, local_deleted_at, created_at FROM track_log_entries WHERE base_url = ?1 AND account_user_id = ?2 "
        "AND refused IS NOT NULL AND local_deleted_at IS NOT NULL",
        scope.base_url, scope.account_user_id);
    if (!candidates) return std::unexpected(candidates.error());
    const auto now_text = rfc3339::format(now, rfc3339::Fraction::Millis, rfc3339::Years::FourDigit);
    if (!now_text)
        return std::unexpected(LibraryError::schema(fmt::format(
            "the purge time {} s since 1970 cannot be written as RFC 3339 text", now.seconds)));
    const auto latest = add_seconds(now, kClockSlackSeconds);
    std::size_t purged = 0;
    for (const auto& [id, deleted_text, created_text] : *candidates) {
        const auto deleted = rfc3339::parse(deleted_text);
        const auto created = rfc3339::parse(created_text);
        // With now at 12:00:00, a deletion stamped 12:01:00 is accepted and one stamped 12:01:01
        // is not. A bound that add_seconds cannot compute is skipped, as is the lower bound when
        // created_at does not parse.
        bool fits = deleted.has_value() && (!latest || deleted->utc <= *latest);
        if (fits && created) {
            const auto earliest = add_seconds(created->utc, -kClockSlackSeconds);
            fits = !earliest || deleted->utc >= *earliest;
        }
        // A time that does not parse or falls outside the window gives nothing to count from. It
        // is replaced by now, so a full 30 days start again and the reading survives this pass.
        if (!fits) {
            if (auto done = conn.execute(
                    "UPDATE track_log_entries SET local_deleted_at = ?4 WHERE base_url = ?1 AND account_user_id = ?2 "
                    "AND id = ?3",
                    scope.base_url, scope.account_user_id, id, *now_text);
                !done)
                return std::unexpected(done.error());
            continue;
        }
        const auto due = add_seconds(deleted->utc, kTrashSeconds);
        // The due moment itself counts: a deletion at 08:00 UTC on 1 June is erased from 08:00 UTC
        // on 1 July.
        if (due && *due <= now) {
            if (auto done = erase_entry_records(conn, scope, id); !done) return std::unexpected(done.error());
            ++purged;
        }
    }
    return purged;
}

}  // namespace velmora::library::track_log
