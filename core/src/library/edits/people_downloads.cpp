/*
 * Brings drivers and kart profiles from the cloud into the local tables and joins rows that turn
 * out to be the same record. A downloaded record is first resolved to a local row: a miss inserts
 * it, and a hit is fully overwritten only when it has a cloud id, was not refused and has no
 * waiting edit. When a local row is given a cloud id that another row holds, the two can be
 * merged, and what pointed at the row that goes is moved to the one that stays. Two queries name
 * people that sessions refer to but this computer lacks or does not list.
 */
#include "library/edits/people_downloads.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "base/logging.hpp"
#include "library/edits/record_rows.hpp"
#include "library/journal/record_values.hpp"
#include "library/people/people.hpp"
#include "library/edits/people_purge.hpp"

namespace velmora::library::edits {
namespace {

using OptText = std::optional<std::string>;

// An SQL expression, not a value: it is formatted into the statement so that SQLite works out the
// UTC time, to the millisecond, when the statement runs. Bound as a parameter it would be stored
// as this very text.
constexpr std::string_view kNow = "strftime('%Y-%m-%dT%H:%M:%fZ','now')";

// Sessions of this scope, or of no scope, move from one id to another.
constexpr std::string_view kScopedSessions =
    "(EXISTS (SELECT 1 FROM sync_records r WHERE r.base_url = ?1 AND r.account_user_id = ?2 AND r.record_type = "
    "'session' AND r.record_id = sessions.cloud_id) OR NOT EXISTS (SELECT 1 FROM sync_records r WHERE "
    "r.record_type = 'session' AND r.record_id = sessions.cloud_id))";

// Drops the number that execute answers, so that steps can be chained as plain success or failure.
// A statement that touched no row is still a success.
db::Result<void> run(db::Result<std::int64_t> done) {
    if (!done) return std::unexpected(done.error());
    return {};
}

// Gives the sessions column that points at a record of this type. Any other type, such as
// driver_weight, gets nothing, and the merge then leaves sessions alone.
std::optional<std::string_view> session_column(std::string_view record_type) {
    if (record_type == "driver") return "driver_id";
    if (record_type == "kart_profile") return "kart_profile_id";
    return std::nullopt;
}

// Moves the stamps, history and conflicts of one record key to another. Stamps are copied and then
// deleted, because a plain change of key would collide where both keys have a stamp for the same
// group; history and conflict rows are simply renamed.
db::Result<void> rekey_journal(db::Connection& conn, const Scope& scope, std::string_view record_type,
                               std::string_view from, std::string_view to) {
    // For a group stamped under both keys the greater edit_id wins, together with its time and
    // evidence. If from holds name with edit b and to holds it with edit a, b takes over; the
    // other way round the stamp of to stays.
    if (auto done = run(conn.execute(
            "INSERT INTO sync_local_stamps (base_url, account_user_id, record_type, record_key, group_name, edit_id, "
            "edit_time, sent_evidence) SELECT base_url, account_user_id, record_type, ?5, group_name, edit_id, "
            "edit_time, sent_evidence FROM sync_local_stamps WHERE base_url = ?1 AND account_user_id = ?2 AND "
            "record_type = ?3 AND record_key = ?4 ON CONFLICT (base_url, account_user_id, record_type, record_key, "
            "group_name) DO UPDATE SET edit_id = excluded.edit_id, edit_time = excluded.edit_time, sent_evidence = "
            "excluded.sent_evidence WHERE excluded.edit_id > sync_local_stamps.edit_id",
            scope.base_url, scope.account_user_id, record_type, from, to));
        !done)
        return done;
    // Must follow the copy above, which reads these rows.
    if (auto done = run(conn.execute("DELETE FROM sync_local_stamps WHERE base_url = ?1 AND account_user_id = ?2 AND "
                                     "record_type = ?3 AND record_key = ?4",
                                     scope.base_url, scope.account_user_id, record_type, from));
        !done)
        return done;
    // A table name cannot be bound as a parameter, so it is formatted in from this fixed list.
    for (const std::string_view table : {"sync_history", "sync_conflicts"}) {
        if (auto done = run(conn.execute(fmt::format("UPDATE {} SET record_id = ?5 WHERE base_url = ?1 AND "
                                                     "account_user_id = ?2 AND record_type = ?3 AND record_id = ?4",
                                                     table),
                                         scope.base_url, scope.account_user_id, record_type, from, to));
            !done)
            return done;
    }
    return {};
}

// An alias already known keeps the id it points to: adding it again, even for another id, changes
// nothing and is no error.
db::Result<void> add_alias(db::Connection& conn, const Scope& scope, std::string_view record_type,
                           std::string_view alias, std::string_view id) {
    return run(conn.execute(
        "INSERT INTO people_aliases (base_url, account_user_id, record_type, alias_id, id) VALUES (?1, ?2, ?3, ?4, "
        "?5) ON CONFLICT (base_url, account_user_id, record_type, alias_id) DO NOTHING",
        scope.base_url, scope.account_user_id, record_type, alias, id));
}

// Reading `loser` merges into `survivor`: its keys become aliases of the survivor, its journal
// follows, its row goes, and the survivor's waiting edits are put back on its row.
db::Result<void> merge_weight_readings(db::Connection& conn, const Scope& scope, std::string_view loser,
                                       std::string_view survivor) {
    // Read before the row is deleted below, because the cloud id has to live on as an alias. A
    // missing row and a NULL cloud_id both count as having none.
    auto cloud = conn.query_value<OptText>(
        "SELECT cloud_id FROM driver_weight_readings WHERE base_url = ?1 AND account_user_id = ?2 AND id = ?3",
        scope.base_url, scope.account_user_id, loser);
    if (!cloud) return std::unexpected(cloud.error());
    if (auto done = add_alias(conn, scope, "driver_weight", loser, survivor); !done) return done;
    const OptText loser_cloud = cloud->value_or(std::nullopt);
    // When both ids are the same text, the alias added above already covers it.
    if (loser_cloud && *loser_cloud != loser)
        if (auto done = add_alias(conn, scope, "driver_weight", *loser_cloud, survivor); !done) return done;
    if (auto done = rekey_journal(conn, scope, "driver_weight", loser, survivor); !done) return done;
    if (auto done = run(conn.execute(
            "DELETE FROM driver_weight_readings WHERE base_url = ?1 AND account_user_id = ?2 AND id = ?3",
            scope.base_url, scope.account_user_id, loser));
        !done)
        return done;

    // Asked for under the survivor's id, so it comes after the loser's aliases and journal have
    // been moved there.
    auto edits = edits::records::pending_record_edits(conn, scope, "driver_weight", survivor);
    if (!edits) return std::unexpected(edits.error());
    // A value without a canonical form is passed over as a success, so one unusable edit does not
    // stop the merge; a failed write does.
    const auto apply = [&](std::string_view group, const nlohmann::json& value) -> db::Result<void> {
        auto canonical = journal::records::canonical_record_value("driver_weight", group, value);
        if (!canonical) return {};
        return edits::records::apply_record_value(conn, scope, "driver_weight", survivor, group, *canonical,
                                                  std::nullopt);
    };
    for (const auto& edit : *edits) {
        // A create edit carries its fields in one object, so it is taken apart: its weight is
        // written as the group weight_kg, and deleted is set to false because a created reading is
        // a present one. The date needs no write, since the callers merge only readings of the
        // same date. With a create at 62.5 followed by a weight_kg edit at 63, the row ends at 63.
        if (edit.group_name == "create") {
            if (edit.value.is_object() && edit.value.contains("weight_kg"))
                if (auto done = apply("weight_kg", edit.value["weight_kg"]); !done) return done;
            if (auto done = apply("deleted", nlohmann::json(false)); !done) return done;
        } else if (auto done = apply(edit.group_name, edit.value); !done) {
            return done;
        }
    }
    logging::get("velmora::library::people")->info("two weight readings of one date were merged on this computer");
    return {};
}

// Gives one driver's readings to another and settles the dates on which both have one. Such pairs
// are merged first, so that the closing update does not leave the new driver with two readings of
// one date.
db::Result<void> move_weight_readings(db::Connection& conn, const Scope& scope, std::string_view from,
                                      std::string_view to) {
    // The list is read in full before the loop, so the merges can delete rows while it is walked.
    auto readings = conn.query_rows<std::string, std::string, OptText>(
        "SELECT id, recorded_on, cloud_id FROM driver_weight_readings WHERE base_url = ?1 AND account_user_id = ?2 "
        "AND driver_id = ?3 ORDER BY recorded_on, id",
        scope.base_url, scope.account_user_id, from);
    if (!readings) return std::unexpected(readings.error());
    for (const auto& [id, on, cloud] : *readings) {
        auto other = people::reading_on(conn, scope, to, on);
        if (!other) return std::unexpected(other.error());
        if (!*other) continue;
        // A reading with a cloud id is kept over one without; when both or neither have one, the
        // target driver's own stays. If only the moving reading has one, it survives under its old
        // driver until the update after the loop hands it over.
        const bool keep_other = !cloud || (*other)->cloud_id;
        auto done = keep_other ? merge_weight_readings(conn, scope, id, (*other)->id)
                               : merge_weight_readings(conn, scope, (*other)->id, id);
        if (!done) return done;
    }
    // Moves what is left: readings on dates the target lacked, and survivors of a merge that still
    // belong to from.
    return run(conn.execute("UPDATE driver_weight_readings SET driver_id = ?4 WHERE base_url = ?1 AND "
                            "account_user_id = ?2 AND driver_id = ?3",
                            scope.base_url, scope.account_user_id, from, to));
}

// Joins local_id with its twin, the other row that already holds the cloud id. Answers the id of
// the row that went, or nothing when no rows were merged. Which one goes depends on the type: for
// a weight reading it is local_id, for the other types it is the twin.
db::Result<std::optional<std::string>> merge_adopted_steps(db::Connection& conn, const Scope& scope,
                                                           std::string_view record_type, std::string_view table,
                                                           std::string_view local_id, std::string_view cloud_id) {
    using Answer = std::optional<std::string>;
    auto twin = conn.query_value<std::string>(
        fmt::format("SELECT id FROM {} WHERE base_url = ?1 AND account_user_id = ?2 AND cloud_id = ?3 AND id <> ?4",
                    table),
        scope.base_url, scope.account_user_id, cloud_id, local_id);
    if (!twin) return std::unexpected(twin.error());

    // Weight readings leave through this branch in every case; the steps after it serve the other
    // record types.
    if (record_type == "driver_weight") {
        if (!*twin) {
            // No twin holds the id: the reading simply takes it, or it would be pushed as new
            // again and again.
            if (auto done = run(conn.execute(
                    fmt::format("UPDATE {} SET cloud_id = ?3 WHERE base_url = ?1 AND account_user_id = ?2 AND id = ?4",
                                table),
                    scope.base_url, scope.account_user_id, cloud_id, local_id));
                !done)
                return std::unexpected(done.error());
            return Answer{};
        }
        auto mine = people::reading(conn, scope, local_id);
        if (!mine) return std::unexpected(mine.error());
        auto theirs = people::reading(conn, scope, **twin);
        if (!theirs) return std::unexpected(theirs.error());
        // Both rows must exist and agree on driver and date, because a merge deletes one of them
        // and keeps a single weight. The twin survives here and already holds the cloud id, so no
        // id has to be moved.
        if (*mine && *theirs && (*mine)->driver_id == (*theirs)->driver_id &&
            (*mine)->recorded_on == (*theirs)->recorded_on) {
            if (auto done = merge_weight_readings(conn, scope, local_id, **twin); !done)
                return std::unexpected(done.error());
            return Answer(std::string(local_id));
        }
        // The cloud id stays with the twin. The empty answer tells the caller only that no row
        // went.
        logging::get("velmora::library::people")
            ->warn("an adopted weight reading names another driver or date on this computer; both readings stay");
        return Answer{};
    }

    // The twin gives up the id before the local row takes it, so that the two never hold it at
    // once. With twin W holding C and local row L, W is set to NULL and then L gets C.
    if (*twin) {
        if (auto done = run(conn.execute(
                fmt::format("UPDATE {} SET cloud_id = NULL WHERE base_url = ?1 AND account_user_id = ?2 AND id = ?3",
                            table),
                scope.base_url, scope.account_user_id, **twin));
            !done)
            return std::unexpected(done.error());
    }
    if (auto done = run(conn.execute(
            fmt::format("UPDATE {} SET cloud_id = ?3 WHERE base_url = ?1 AND account_user_id = ?2 AND id = ?4", table),
            scope.base_url, scope.account_user_id, cloud_id, local_id));
        !done)
        return std::unexpected(done.error());
    // Without a twin, setting the id was the whole job. From here on, what names the twin is
    // pointed at local_id, and the twin's row is deleted last.
    if (!*twin) return Answer{};

    const std::string& w = **twin;
    if (auto done = add_alias(conn, scope, record_type, w, local_id); !done) return std::unexpected(done.error());
    // Limited to sessions of this scope or of no scope, so that a session known only to another
    // account keeps its value even if it holds the same id.
    if (const auto column = session_column(record_type)) {
        if (auto done = run(conn.execute(
                fmt::format("UPDATE sessions SET {0} = ?4 WHERE {0} = ?3 AND {1}", *column, kScopedSessions),
                scope.base_url, scope.account_user_id, w, local_id));
            !done)
            return std::unexpected(done.error());
    }
    // Readings refer to the driver by id, so they have to move before the twin's row goes. Where
    // both drivers have a reading on one date, this step merges those as well.
    if (record_type == "driver")
        if (auto done = move_weight_readings(conn, scope, w, local_id); !done) return std::unexpected(done.error());
    if (auto done = rekey_journal(conn, scope, record_type, w, local_id); !done) return std::unexpected(done.error());
    if (auto done = run(conn.execute(
            fmt::format("DELETE FROM {} WHERE base_url = ?1 AND account_user_id = ?2 AND id = ?3", table),
            scope.base_url, scope.account_user_id, w));
        !done)
        return std::unexpected(done.error());
    return Answer(w);
}

}  // namespace

// True when a download may replace the row's values: the row has a cloud id, was not refused and
// has no waiting edit. A missing row and any other record type give false.
db::Result<bool> download_may_overwrite(db::Connection& conn, const Scope& scope, std::string_view record_type,
                                        std::string_view local_id) {
    if (record_type != "driver" && record_type != "kart_profile") return false;
    // table_of can answer nothing, so this dereference relies on the type test above.
    const auto table = *people::table_of(record_type);
    auto row = conn.query_value<std::int64_t>(
        fmt::format("SELECT 1 FROM {0} t WHERE t.base_url = ?1 AND t.account_user_id = ?2 AND t.id = ?3 AND "
                    "t.cloud_id IS NOT NULL AND t.refused IS NULL AND NOT {1}",
                    table, people::waiting_edit_clause(record_type, "t")),
        scope.base_url, scope.account_user_id, local_id);
    if (!row) return std::unexpected(row.error());
    return row->has_value();
}

// Stores one cloud driver in one of three ways: an insert when its id resolves to no row, a full
// overwrite when the row has nothing local to protect, and otherwise at most a change of the
// listed and archived flags. Resolving first means that a driver known here under another id is
// updated instead of doubled.
db::Result<void> upsert_driver(db::Connection& conn, const Scope& scope, const people::CloudDriver& c, bool archived,
                               bool listed) {
    auto hit = people::resolve_hit(conn, scope, "driver", c.id);
    if (!hit) return std::unexpected(hit.error());
    if (!*hit) {
        // A new row takes the cloud id both as its own id and as cloud_id, hence ?1 twice. If a
        // row with that id exists although the lookup gave no hit, it is overwritten in place and
        // the insert does not fail.
        return run(conn.execute(
            fmt::format("INSERT INTO drivers (id, cloud_id, base_url, account_user_id, name, first_name, "
                        "middle_names, last_name, short_name, short_name_source, archived, listed, downloaded_at) "
                        "VALUES (?1, ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, {0}) ON CONFLICT (base_url, "
                        "account_user_id, id) DO UPDATE SET cloud_id = excluded.cloud_id, name = excluded.name, "
                        "first_name = excluded.first_name, middle_names = excluded.middle_names, last_name = "
                        "excluded.last_name, short_name = excluded.short_name, short_name_source = "
                        "excluded.short_name_source, archived = excluded.archived, listed = excluded.listed, "
                        "downloaded_at = excluded.downloaded_at",
                        kNow),
            c.id, scope.base_url, scope.account_user_id, c.name, c.first_name, c.middle_names, c.last_name,
            c.short_name, c.short_name_source, archived, listed));
    }
    // The local id can differ from c.id, so the statements below address the row by it and leave
    // cloud_id as it is.
    const std::string& local = (*hit)->id;
    auto may = download_may_overwrite(conn, scope, "driver", local);
    if (!may) return std::unexpected(may.error());
    if (*may) {
        return run(conn.execute(
            fmt::format("UPDATE drivers SET name = ?4, first_name = ?5, middle_names = ?6, last_name = ?7, "
                        "short_name = ?8, short_name_source = ?9, archived = ?10, listed = ?11, downloaded_at = {0} "
                        "WHERE base_url = ?1 AND account_user_id = ?2 AND id = ?3",
                        kNow),
            scope.base_url, scope.account_user_id, local, c.name, c.first_name, c.middle_names, c.last_name,
            c.short_name, c.short_name_source, archived, listed));
    }
    // The row is protected, so its names stay as they are. A driver the cloud lists is still
    // marked as listed, unless a deletion edit stands against it: without that test a download
    // would bring back a driver deleted on this computer.
    if (!listed) return {};
    auto deleted = people::deleted_edits(conn, scope, "driver", local);
    if (!deleted) return std::unexpected(deleted.error());
    // Compared with an optional true, so an empty answer and false both go on to the update.
    if (*deleted == std::optional<bool>(true)) return {};
    return run(conn.execute(
        "UPDATE drivers SET listed = 1, archived = 0 WHERE base_url = ?1 AND account_user_id = ?2 AND id = ?3",
        scope.base_url, scope.account_user_id, local));
}

// A protected row is left wholly untouched here, because the flag update in upsert_driver is
// reached only with listed true.
db::Result<void> upsert_archived_driver(db::Connection& conn, const Scope& scope, const people::CloudDriver& driver) {
    return upsert_driver(conn, scope, driver, true, false);
}

// Takes the same three ways as upsert_driver. There is no archived flag in these statements, so a
// protected row can change only in listed.
db::Result<void> upsert_kart_profile(db::Connection& conn, const Scope& scope, const people::CloudKartProfile& c,
                                     bool listed) {
    auto hit = people::resolve_hit(conn, scope, "kart_profile", c.id);
    if (!hit) return std::unexpected(hit.error());
    if (!*hit) {
        return run(conn.execute(
            fmt::format("INSERT INTO kart_profiles (id, cloud_id, base_url, account_user_id, name, chassis, engine, "
                        "class, engine_class, listed, downloaded_at) VALUES (?1, ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, "
                        "{0}) ON CONFLICT (base_url, account_user_id, id) DO UPDATE SET cloud_id = excluded.cloud_id, "
                        "name = excluded.name, chassis = excluded.chassis, engine = excluded.engine, class = "
                        "excluded.class, engine_class = excluded.engine_class, listed = excluded.listed, "
                        "downloaded_at = excluded.downloaded_at",
                        kNow),
            c.id, scope.base_url, scope.account_user_id, c.name, c.chassis, c.engine, c.kart_class, c.engine_class,
            listed));
    }
    const std::string& local = (*hit)->id;
    auto may = download_may_overwrite(conn, scope, "kart_profile", local);
    if (!may) return std::unexpected(may.error());
    if (*may) {
        return run(conn.execute(
            fmt::format("UPDATE kart_profiles SET name = ?4, chassis = ?5, engine = ?6, class = ?7, engine_class = "
                        "?8, listed = ?9, downloaded_at = {0} WHERE base_url = ?1 AND account_user_id = ?2 AND id = ?3",
                        kNow),
            scope.base_url, scope.account_user_id, local, c.name, c.chassis, c.engine, c.kart_class, c.engine_class,
            listed));
    }
    if (!listed) return {};
    auto deleted = people::deleted_edits(conn, scope, "kart_profile", local);
    if (!deleted) return std::unexpected(deleted.error());
    if (*deleted == std::optional<bool>(true)) return {};
    return run(conn.execute("UPDATE kart_profiles SET listed = 1 WHERE base_url = ?1 AND account_user_id = ?2 AND id = ?3",
                            scope.base_url, scope.account_user_id, local));
}

// With listed false, a new or overwritable profile is stored as unlisted, and a protected one is
// not touched.
db::Result<void> upsert_unlisted_kart_profile(db::Connection& conn, const Scope& scope,
                                              const people::CloudKartProfile& profile) {
    return upsert_kart_profile(conn, scope, profile, false);
}

// Takes the list as complete: a driver missing from it ends up unlisted, and an empty list unlists
// every row the first update covers. The answer is the number of drivers received, not of rows
// changed.
db::Result<std::size_t> upsert_drivers(db::Connection& conn, const Scope& scope,
                                       const std::vector<people::CloudDriver>& drivers) {
    return db::in_savepoint(conn, "people_drivers", [&]() -> db::Result<std::size_t> {
        // The covered rows are unlisted first, and the upsert of each received driver lists it
        // again. With A, B and C known and only A and C received, B is left at 0. The conditions
        // match download_may_overwrite, so protected rows keep their flag in this step. One
        // savepoint spans both steps, since between them none of the covered drivers is listed.
        if (auto done = run(conn.execute(
                fmt::format("UPDATE drivers SET listed = 0 WHERE base_url = ?1 AND account_user_id = ?2 AND cloud_id "
                            "IS NOT NULL AND refused IS NULL AND NOT {}",
                            people::waiting_edit_clause("driver", "drivers")),
                scope.base_url, scope.account_user_id));
            !done)
            return std::unexpected(done.error());
        for (const auto& d : drivers)
            if (auto done = upsert_driver(conn, scope, d, false, true); !done) return std::unexpected(done.error());
        return drivers.size();
    });
}

// Uses the same order of clearing and marking as upsert_drivers, so it too must be given the
// complete list and not a part of it.
db::Result<std::size_t> upsert_kart_profiles(db::Connection& conn, const Scope& scope,
                                             const std::vector<people::CloudKartProfile>& profiles) {
    return db::in_savepoint(conn, "people_karts", [&]() -> db::Result<std::size_t> {
        if (auto done = run(conn.execute(
                fmt::format("UPDATE kart_profiles SET listed = 0 WHERE base_url = ?1 AND account_user_id = ?2 AND "
                            "cloud_id IS NOT NULL AND refused IS NULL AND NOT {}",
                            people::waiting_edit_clause("kart_profile", "kart_profiles")),
                scope.base_url, scope.account_user_id));
            !done)
            return std::unexpected(done.error());
        for (const auto& p : profiles)
            if (auto done = upsert_kart_profile(conn, scope, p, true); !done) return std::unexpected(done.error());
        return profiles.size();
    });
}

// Runs the merge in one savepoint, because halfway through it ids, sessions and journal rows
// disagree. A record type without a table gives an empty answer, not an error. A caller that goes
// on using local_id must look at the answer first: for a weight reading it can be local_id itself
// that went.
db::Result<std::optional<std::string>> merge_adopted(db::Connection& conn, const Scope& scope,
                                                     std::string_view record_type, std::string_view local_id,
                                                     std::string_view cloud_id) {
    const auto table = people::table_of(record_type);
    if (!table) return std::optional<std::string>{};
    return db::in_savepoint(
        conn, "people_merge", [&] { return merge_adopted_steps(conn, scope, record_type, *table, local_id, cloud_id); });
}

// Names the drivers that live sessions refer to and that are not known here. The ids come from the
// session row and from the server's stored value for that session, as the server can name a driver
// the row does not show yet. UNION drops an id found in both.
db::Result<std::vector<std::string>> missing_driver_ids(db::Connection& conn, const Scope& scope) {
    // json_valid guards the other JSON functions, which raise an error on malformed text. Asking
    // for the type text leaves out a JSON null, and json_extract removes the quotes, so a stored
    // "d1" gives d1.
    auto rows = conn.query_rows<std::string>(
        fmt::format(
            "SELECT DISTINCT x.id FROM ( SELECT s.driver_id AS id FROM sessions s WHERE s.deleted_at IS NULL AND "
            "s.driver_id IS NOT NULL AND (EXISTS (SELECT 1 FROM sync_records r WHERE r.base_url = ?1 AND "
            "r.account_user_id = ?2 AND r.record_type = 'session' AND r.record_id = s.cloud_id) OR NOT EXISTS (SELECT "
            "1 FROM sync_records r WHERE r.record_type = 'session' AND r.record_id = s.cloud_id)) UNION SELECT "
            "json_extract(i.value, '$') AS id FROM sync_server_images i JOIN sessions s ON s.cloud_id = i.record_id "
            "AND s.deleted_at IS NULL WHERE i.base_url = ?1 AND i.account_user_id = ?2 AND i.record_type = 'session' "
            "AND i.group_name = 'driver' AND json_valid(i.value) AND json_type(i.value) = 'text' ) x WHERE x.id IS "
            "NOT NULL AND NOT {} ORDER BY x.id",
            people::known_record_clause("drivers", "x.id", "driver")),
        scope.base_url, scope.account_user_id);
    if (!rows) return std::unexpected(rows.error());
    std::vector<std::string> out;
    for (auto& [id] : *rows) out.push_back(std::move(id));
    return out;
}

// Gives the ids of drivers or kart profiles that journaled session edits name and that are not
// listed here. An unknown id is given as it stands, and a known but unlisted row by its cloud id.
// Any other record type gives an empty list.
db::Result<std::vector<std::string>> unlisted_pending_ids(db::Connection& conn, const Scope& scope,
                                                          std::string_view record_type) {
    std::vector<std::string> out;
    if (record_type != "driver" && record_type != "kart_profile") return out;
    // The session groups carry the same names as the two record types, so record_type also serves
    // as the group name in ?3.
    auto values = conn.query_rows<std::string>(
        fmt::format("SELECT DISTINCT json_extract(j.value, '$') FROM sync_journal j JOIN sessions s ON s.id = "
                    "j.session_id WHERE j.group_name = ?3 AND json_valid(j.value) AND json_type(j.value) = 'text' AND "
                    "{} ORDER BY 1",
                    people::session_scope_clause()),
        scope.base_url, scope.account_user_id, record_type);
    if (!values) return std::unexpected(values.error());
    // Different values can resolve to the same row, so DISTINCT in the query is not enough and
    // each id is checked again here. The order of first appearance is kept.
    const auto keep = [&](std::string id) {
        if (std::ranges::find(out, id) == out.end()) out.push_back(std::move(id));
    };
    for (auto& [value] : *values) {
        auto hit = people::resolve_hit(conn, scope, record_type, value);
        if (!hit) return std::unexpected(hit.error());
        // The text is moved out of value here, so nothing may read it afterwards in this round.
        if (!*hit) {
            keep(std::move(value));
            continue;
        }
        auto row = conn.query_row<OptText, bool>(
            fmt::format("SELECT cloud_id, listed FROM {} WHERE base_url = ?1 AND account_user_id = ?2 AND id = ?3",
                        *people::table_of(record_type)),
            scope.base_url, scope.account_user_id, (*hit)->id);
        if (!row) return std::unexpected(row.error());
        // A row without a cloud id has none to give and is left out, as is one that is listed. The
        // cloud id is returned even when the edit named the row by another id.
        if (*row && std::get<0>(**row) && !std::get<1>(**row)) keep(*std::get<0>(**row));
    }
    return out;
}

// A key that resolves to no driver is a success with nothing done. Otherwise the erasure is
// settled on the local id that was found, not on the key as passed in.
db::Result<void> driver_purge(db::Connection& conn, const Scope& scope, std::string_view key,
                              std::string_view session_id) {
    auto hit = people::resolve_hit(conn, scope, "driver", key);
    if (!hit) return std::unexpected(hit.error());
    if (!*hit) return {};
    auto settled = people_purge::settle_erased(conn, scope, "driver", (*hit)->id, true, 0,
                                               {std::string(session_id)});
    if (!settled) return std::unexpected(settled.error());
    return {};
}

}  // namespace velmora::library::edits
