/*
 * Settles a record that the cloud erased, either by removing the local row with what hangs on it
 * or by giving the row a fresh id and journaling it as a new upload. settle_erased makes that
 * choice from still_live and the times of waiting journal edits, then hands over to purge_record
 * or reupload_as_new. Both call themselves for the weight readings of a driver, one level deep.
 * They share the set of keys a record is known by, read before sync state is dropped. No savepoint
 * is opened here, so after an error midway the earlier statements stand unless the caller rolls
 * back.
 */
#include "library/edits/people_purge.hpp"

#include <algorithm>
#include <array>
#include <limits>

#include <fmt/format.h>

#include "base/clock.hpp"
#include "base/logging.hpp"
#include "base/rfc3339.hpp"
#include "base/uuid.hpp"
#include "library/edits/edits.hpp"
#include "library/journal/record_edits.hpp"
#include "library/edits/record_rows.hpp"
#include "library/people/people.hpp"
#include "library/people/people_records.hpp"

namespace velmora::library::people_purge {
namespace {

using OptText = std::optional<std::string>;
using nlohmann::json;

// Drops the row count of a statement and keeps its error, so that updates and deletes fit
// functions that answer nothing.
db::Result<void> run(db::Result<std::int64_t> done) {
    if (!done) return std::unexpected(done.error());
    return {};
}

auto logger() { return logging::get("velmora::library::people"); }

// The time of a waiting edit on the cloud's clock; none when neither its evidence nor its
// creation time reads.
std::optional<std::int64_t> edit_time_ms(const OptText& evidence, const OptText& sent_evidence,
                                         const OptText& created_at) {
    // Evidence that went out with the edit wins over the evidence first stored. If the chosen text
    // does not parse, the other one is not tried and the creation time decides.
    const OptText& text = sent_evidence ? sent_evidence : evidence;
    if (text)
        if (auto read = journal::parse_evidence(*text)) return journal::cloud_time_ms(*read);
    if (created_at) return rfc3339::parse_unix_ms(*created_at);
    return std::nullopt;
}

std::int64_t wall_now_ms() { return system_clock().now_unix_ms(); }

// Moves track log entries from one driver id to another; with an empty `to` the column becomes
// NULL and the entry stays without a driver.
db::Result<void> unlink_track_log(db::Connection& conn, const Scope& scope, std::string_view from,
                                  const OptText& to) {
    return run(conn.execute("UPDATE track_log_entries SET person_driver_id = ?4 WHERE base_url = ?1 AND "
                            "account_user_id = ?2 AND person_driver_id = ?3",
                            scope.base_url, scope.account_user_id, from, to));
}

}  // namespace

// Turns the cloud's deletion time into Unix milliseconds, or none when the text does not parse.
// The result is compared with edit times, so both need the same unit.
std::optional<std::int64_t> delete_time_ms(std::string_view deleted_at) {
    const auto t = rfc3339::parse(deleted_at);
    if (!t) return std::nullopt;
    const std::int64_t s = t->utc.seconds;
    std::int64_t sub = t->utc.nanoseconds / 1'000'000;
    // Before 1970 the seconds are negative while the nanoseconds count upwards, so cutting them
    // off would round down. With seconds -1 and nanoseconds 999,500,000, sub is 999, is raised to
    // 1000 and the result is 0 instead of -1. A whole millisecond count such as 500,000,000 is not
    // raised and gives -500.
    if (s < 0 && t->utc.nanoseconds % 1'000'000 != 0) ++sub;  // toward zero, not down
    return s * 1000 + sub;
}

// The record goes up again when it is still live here and a waiting create or restore is later
// than delete_ms; otherwise it is purged. Edits of other groups do not count, so a changed name
// alone does not keep a record. With skip_create, creates are passed over and a waiting restore is
// enough whatever its time. extra_sessions matters just for the upload path.
db::Result<PurgeCounts> settle_erased(db::Connection& conn, const Scope& scope, std::string_view record_type,
                                      std::string_view local_id, bool skip_create, std::int64_t delete_ms,
                                      const std::vector<std::string>& extra_sessions) {
    const auto purge = [&]() -> db::Result<PurgeCounts> {
        auto removed = purge_record(conn, scope, record_type, local_id);
        if (!removed) return std::unexpected(removed.error());
        return PurgeCounts{*removed, 0};
    };
    auto live = still_live(conn, scope, record_type, local_id);
    if (!live) return std::unexpected(live.error());
    if (!*live) return purge();

    auto keys = people::record_keys(conn, scope, record_type, local_id);
    if (!keys) return std::unexpected(keys.error());
    bool again = false;
    // Edits may be journaled under any of the record's keys, so each key is searched until one
    // edit decides.
    for (const auto& key : *keys) {
        auto edits = conn.query_rows<std::string, OptText, OptText, OptText, OptText>(
            "SELECT group_name, value, evidence, sent_evidence, created_at FROM sync_journal WHERE base_url = ?1 AND "
            "account_user_id = ?2 AND record_type = ?3 AND record_id = ?4",
            scope.base_url, scope.account_user_id, record_type, key);
        if (!edits) return std::unexpected(edits.error());
        for (const auto& [group, value, evidence, sent, created] : *edits) {
            bool weigh = false;
            if (group == "create") {
                weigh = !skip_create;
            } else if (group == "deleted") {
                // A missing value becomes JSON null, which is not false and is skipped. The last
                // argument keeps the parser from throwing on unreadable text.
                const json v = value ? json::parse(*value, nullptr, false) : json();
                if (v != json(false)) continue;  // only a restore counts
                if (skip_create) {
                    again = true;
                    break;
                }
                weigh = true;
            }
            if (!weigh) continue;
            const auto at = edit_time_ms(evidence, sent, created);
            // The comparison is strict: with delete_ms 5000, an edit at 5000 loses and one at 5001
            // keeps the record. An edit without a readable time cannot win either.
            if (at && *at > delete_ms) {
                again = true;
                break;
            }
        }
        // The inner break leaves just the edits of one key; this one ends the search over keys.
        if (again) break;
    }
    if (!again) return purge();
    // The new journal entries are stamped with this computer's present wall time, not with the
    // time of the edit that won.
    journal::TimeEvidence evidence;
    evidence.wall_ms = wall_now_ms();
    auto done = reupload_as_new(conn, scope, record_type, local_id, evidence, extra_sessions);
    if (!done) return std::unexpected(done.error());
    return done->counts;
}

// Answers how many records went, readings included: a driver with two readings gives 3. A type
// without a table gives 0 and changes nothing.
db::Result<std::uint64_t> purge_record(db::Connection& conn, const Scope& scope, std::string_view record_type,
                                       std::string_view local_id) {
    const auto table = people::table_of(record_type);
    if (!table) return 0;
    auto keys = people::record_keys(conn, scope, record_type, local_id);
    if (!keys) return std::unexpected(keys.error());
    std::uint64_t removed = 1;
    if (record_type == "driver") {
        // Readings are found through the driver's keys and go first, each through this same
        // function, so that its own sync state is forgotten along with its row.
        auto readings = reading_ids(conn, scope, *keys);
        if (!readings) return std::unexpected(readings.error());
        for (const auto& r : *readings) {
            auto n = purge_record(conn, scope, "driver_weight", r);
            if (!n) return n;
            removed += *n;
        }
        // Sessions and track log entries outlive the driver; their link is cleared under each key,
        // so none keeps naming an id that is about to disappear.
        for (const auto& key : *keys) {
            if (auto done = edits::records::repoint_sessions(conn, scope, "driver", key, std::nullopt); !done)
                return std::unexpected(done.error());
            if (auto done = unlink_track_log(conn, scope, key, std::nullopt); !done)
                return std::unexpected(done.error());
        }
    }
    if (auto done = forget_sync_state(conn, scope, record_type, *keys); !done) return std::unexpected(done.error());
    if (auto done = run(conn.execute(
            fmt::format("DELETE FROM {} WHERE base_url = ?1 AND account_user_id = ?2 AND id = ?3", *table),
            scope.base_url, scope.account_user_id, local_id));
        !done)
        return std::unexpected(done.error());
    logger()->info("a record that the cloud erased was removed on this computer record_type={} removed={}",
                   record_type, removed);
    return removed;
}

// Gives the row a new id, clears its cloud id and refusal, and journals it as an upload. For a
// driver, sessions, track log entries and readings follow to the new id. The counts cover the
// record and its readings. Say one of three readings cannot be moved, and of the other two one is
// live: the result is 2 removed and 2 reuploaded, the driver being one of the latter.
db::Result<Reuploaded> reupload_as_new(db::Connection& conn, const Scope& scope, std::string_view record_type,
                                       std::string_view local_id, const journal::TimeEvidence& evidence,
                                       const std::vector<std::string>& extra_sessions) {
    const auto table = people::table_of(record_type);
    if (!table) return std::unexpected(LibraryError::schema(fmt::format("no table for {}", record_type)));
    auto keys = people::record_keys(conn, scope, record_type, local_id);
    if (!keys) return std::unexpected(keys.error());
    const bool is_driver = record_type == "driver";

    // The sessions whose driver link must be journaled again. This has to be worked out before the
    // id changes and the sync state is forgotten, because the test below compares the resolved
    // driver with the old local_id.
    std::vector<std::string> linked;
    if (is_driver) {
        std::vector<std::string> candidates = extra_sessions;
        auto naming = people::pending_edits_naming(conn, scope, "driver", local_id);
        if (!naming) return std::unexpected(naming.error());
        for (const auto& edit_id : *naming) {
            auto session = conn.query_value<OptText>("SELECT session_id FROM sync_journal WHERE edit_id = ?1", edit_id);
            if (!session) return std::unexpected(session.error());
            // The three layers are the query error, the missing row and the SQL NULL; just an edit
            // with a real session id adds a candidate.
            if (*session && **session) candidates.push_back(***session);
        }
        for (const auto& s : candidates) {
            if (std::ranges::find(linked, s) != linked.end()) continue;
            auto driver = conn.query_value<OptText>("SELECT driver_id FROM sessions WHERE id = ?1", s);
            if (!driver) return std::unexpected(driver.error());
            // A session that is gone or has no driver by now is left out, and so is one that
            // resolves to another driver, so an outdated edit cannot bring an old link back.
            if (!*driver || !**driver) continue;
            auto hit = people::resolve_hit(conn, scope, "driver", ***driver);
            if (!hit) return std::unexpected(hit.error());
            if (*hit && (*hit)->id == local_id) linked.push_back(s);
        }
    }

    const std::string new_id = uuid::v4().to_string();
    // Sync state is dropped under the old keys before the row is renamed; the entries journaled
    // further down use new_id and are therefore not touched by it.
    if (auto done = forget_sync_state(conn, scope, record_type, *keys); !done) return std::unexpected(done.error());
    if (auto done = run(conn.execute(
            fmt::format("UPDATE {} SET id = ?4, cloud_id = NULL, refused = NULL{} WHERE base_url = ?1 AND "
                        "account_user_id = ?2 AND id = ?3",
                        *table, is_driver ? ", listed = 1" : ""),
            scope.base_url, scope.account_user_id, local_id, new_id));
        !done)
        return std::unexpected(done.error());

    Reuploaded out{new_id, PurgeCounts{0, 1}};
    if (!is_driver) {
        if (auto done = edits::records::journal_upload_again(conn, scope, record_type, new_id, evidence); !done)
            return std::unexpected(done.error());
        return out;
    }

    for (const auto& key : *keys) {
        if (auto done = edits::records::repoint_sessions(conn, scope, "driver", key, new_id); !done)
            return std::unexpected(done.error());
        if (auto done = unlink_track_log(conn, scope, key, new_id); !done) return std::unexpected(done.error());
        // OR IGNORE skips a reading whose move would break a uniqueness constraint, instead of
        // failing the whole statement. Such a reading keeps its old driver id.
        if (auto done = run(conn.execute("UPDATE OR IGNORE driver_weight_readings SET driver_id = ?4 WHERE base_url = "
                                         "?1 AND account_user_id = ?2 AND driver_id = ?3",
                                         scope.base_url, scope.account_user_id, key, new_id));
            !done)
            return std::unexpected(done.error());
    }
    // What is still found under the old keys was skipped by the update above. It is purged, since
    // its driver id no longer belongs to the renamed row.
    auto left = reading_ids(conn, scope, *keys);
    if (!left) return std::unexpected(left.error());
    for (const auto& r : *left) {
        auto n = purge_record(conn, scope, "driver_weight", r);
        if (!n) return std::unexpected(n.error());
        out.counts.removed += *n;
    }
    // The driver is journaled before the session links and readings that refer to new_id, so its
    // own upload stands first in the journal.
    if (auto done = edits::records::journal_upload_again(conn, scope, "driver", new_id, evidence); !done)
        return std::unexpected(done.error());
    for (const auto& session : linked) {
        auto edit = edits::record_edit(conn, session, "driver", json(new_id), evidence);
        if (edit) continue;
        // A storage error ends the whole operation. Any other refusal to record the edit is
        // logged, and the remaining sessions still get their turn.
        if (edit.error().is_storage()) return std::unexpected(edit.error().storage);
        logger()->warn("a session link to a driver that uploads again was not journaled error={}", edit.error().text());
    }
    // The ids are collected before the loop because each live reading is itself renamed in it. A
    // reading that is not live is removed rather than uploaded.
    auto mine = reading_ids(conn, scope, {new_id});
    if (!mine) return std::unexpected(mine.error());
    for (const auto& r : *mine) {
        auto live = still_live(conn, scope, "driver_weight", r);
        if (!live) return std::unexpected(live.error());
        if (*live) {
            auto again = reupload_as_new(conn, scope, "driver_weight", r, evidence, {});
            if (!again) return again;
            out.counts.removed += again->counts.removed;
            out.counts.reuploaded += again->counts.reuploaded;
        } else {
            auto n = purge_record(conn, scope, "driver_weight", r);
            if (!n) return std::unexpected(n.error());
            out.counts.removed += *n;
        }
    }
    logger()->info(
        "a record that the cloud erased uploads again as new from this computer record_type={} reuploaded={} "
        "removed={} sessions={}",
        record_type, out.counts.reuploaded, out.counts.removed, linked.size());
    return out;
}

// A driver is live when it is neither archived nor refused. A reading must be neither deleted nor
// refused, have a weight, and belong to a driver that is live itself. A missing row counts as not
// live, not as an error.
db::Result<bool> still_live(db::Connection& conn, const Scope& scope, std::string_view record_type,
                            std::string_view local_id) {
    if (record_type == "driver") {
        auto live = conn.query_value<bool>("SELECT archived = 0 AND refused IS NULL FROM drivers WHERE base_url = ?1 "
                                           "AND account_user_id = ?2 AND id = ?3",
                                           scope.base_url, scope.account_user_id, local_id);
        if (!live) return std::unexpected(live.error());
        return live->value_or(false);
    }
    auto row = conn.query_row<bool, OptText>(
        "SELECT deleted = 0 AND refused IS NULL AND weight_kg IS NOT NULL, driver_id FROM driver_weight_readings "
        "WHERE base_url = ?1 AND account_user_id = ?2 AND id = ?3",
        scope.base_url, scope.account_user_id, local_id);
    if (!row) return std::unexpected(row.error());
    if (!*row || !std::get<0>(**row) || !std::get<1>(**row)) return false;
    auto driver = people::resolve_hit(conn, scope, "driver", *std::get<1>(**row));
    if (!driver) return std::unexpected(driver.error());
    if (!*driver) return false;
    // Goes on with the id of the row that was found, which may differ from the stored driver_id,
    // because the driver query matches on the row id alone.
    return still_live(conn, scope, "driver", (*driver)->id);
}

// Clears what the journal side holds for each key and the alias rows that have the key on either
// side. The record's own row is untouched, and an empty key list does nothing.
db::Result<void> forget_sync_state(db::Connection& conn, const Scope& scope, std::string_view record_type,
                                   const std::vector<std::string>& keys) {
    for (const auto& key : keys) {
        if (auto done = journal::records::forget_record_key(conn, scope, record_type, key); !done) return done;
        if (auto done = run(conn.execute("DELETE FROM people_aliases WHERE base_url = ?1 AND account_user_id = ?2 AND "
                                         "record_type = ?3 AND (id = ?4 OR alias_id = ?4)",
                                         scope.base_url, scope.account_user_id, record_type, key));
            !done)
            return done;
    }
    return {};
}

// Readings come grouped in the order of the keys and sorted by id within each, which gives callers
// a repeatable order.
db::Result<std::vector<std::string>> reading_ids(db::Connection& conn, const Scope& scope,
                                                 const std::vector<std::string>& driver_keys) {
    std::vector<std::string> out;
    for (const auto& key : driver_keys) {
        auto rows = conn.query_rows<std::string>("SELECT id FROM driver_weight_readings WHERE base_url = ?1 AND "
                                                 "account_user_id = ?2 AND driver_id = ?3 ORDER BY id",
                                                 scope.base_url, scope.account_user_id, key);
        if (!rows) return std::unexpected(rows.error());
        for (auto& [id] : *rows) out.push_back(std::move(id));
    }
    return out;
}

db::Result<std::optional<std::string>> weight_reading_driver(db::Connection& conn, const Scope& scope,
                                                             std::string_view reading_id) {
    auto driver = conn.query_value<OptText>(
        "SELECT driver_id FROM driver_weight_readings WHERE base_url = ?1 AND account_user_id = ?2 AND id = ?3",
        scope.base_url, scope.account_user_id, reading_id);
    if (!driver) return std::unexpected(driver.error());
    // A reading that does not exist and one without a driver give the same empty answer.
    return driver->value_or(std::nullopt);
}

}  // namespace velmora::library::people_purge
