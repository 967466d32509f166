/*
 * Turns local edits of drivers, kart profiles and weight readings into row writes plus waiting
 * journal edits, within one scope (base URL and account). The usual path resolves the given key to
 * a local row id, runs the checks, then writes through apply_record_edit or, for a new record,
 * through record_create. Creating, deleting, reviving, weighing and backfilling each run in a
 * savepoint, and these nest when one calls another. The remaining functions open none, so their
 * several writes hold together only inside a transaction of the caller. Rows the cloud refused are
 * mostly treated as absent: they hold no name and are removed rather than edited.
 */
#include "library/edits/record_transactions.hpp"

#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "base/iso_date.hpp"
#include "base/logging.hpp"
#include "base/text.hpp"
#include "base/uuid.hpp"
#include "library/edits/edits.hpp"
#include "library/journal/record_edits.hpp"
#include "library/edits/record_edit_worker.hpp"
#include "library/journal/server_images.hpp"
#include "library/edits/record_rows.hpp"
#include "library/journal/record_values.hpp"
#include "base/time_text.hpp"
#include "library/people/people.hpp"
#include "library/people/people_records.hpp"
#include "session/driver_short_name.hpp"

namespace velmora::library::edits::records {
namespace {

using journal::JournalError;
using journal::refusal;
using journal::storage_failure;

using nlohmann::json;
using OptText = std::optional<std::string>;

// The one form in which driver names are compared: " Anna Berg " and "anna BERG" both become "anna
// berg". Every name check and lookup here has to go through it, or two of them would disagree on
// what a duplicate is.
std::string stored_name_key(std::string_view name) { return text::to_lower(text::trim(name)); }

// A missing member, a JSON null, a member of another type and a value that is no object all give
// none, so callers need no type checks of their own.
OptText member_text(const json& v, const char* key) {
    if (!v.is_object()) return std::nullopt;
    const auto it = v.find(key);
    return it != v.end() && it->is_string() ? OptText(it->get<std::string>()) : std::nullopt;
}

// Drops the statement's count, so an UPDATE or DELETE that matches no row still counts as success.
db::Result<void> run(db::Result<std::int64_t> done) {
    if (!done) return std::unexpected(done.error());
    return {};
}

// The canonical date of a new reading under the group name "recorded_on".
JournalResult<std::string> reading_date(const json& value) {
    // Null and other types have to be turned away before get_ref below, which throws when the
    // value holds no string.
    if (!value.is_null() && !value.is_string()) return refusal(journal::records::not_valid_sentence("recorded_on"));
    if (value.is_null()) return refusal(journal::records::not_valid_sentence("recorded_on"));
    const std::string_view trimmed = text::trim(value.get_ref<const std::string&>());
    if (trimmed.empty() || !iso_date::parse(trimmed))
        return refusal(journal::records::not_valid_sentence("recorded_on"));
    // `trimmed` is only a view into the JSON string, so the answer is a copy that outlives
    // `value`.
    return std::string(trimmed);
}

// Body of record_create, to be run inside its savepoint. All checks of the value come before the
// first write; then the row is inserted nearly empty, filled group by group, and journaled as one
// "create" edit with a local stamp.
JournalResult<Created> create_body(db::Connection& conn, const Scope& scope, std::string_view record_type,
                                   const json& value, const TimeEvidence& evidence) {
    // Besides refusing kinds that cannot be created here, such as "track_log_entry", this bounds
    // what reaches table_of below, whose answer is dereferenced unchecked and formatted into the
    // SQL.
    if (record_type != "driver" && record_type != "kart_profile" && record_type != "driver_weight")
        return refusal(fmt::format("The record type {} does not sync from this computer yet.", record_type));
    auto map = journal::records::canonical_create_value(record_type, value);
    if (!map) return refusal(map.error());
    // Set only for a weight reading; whether it is set later picks the INSERT statement and the
    // extra members of the journaled value.
    std::optional<NewReading> reading;
    if (record_type == "driver_weight") {
        auto checked = check_new_weight_reading(conn, scope, value);
        if (!checked) return std::unexpected(checked.error());
        reading = std::move(*checked);
    }
    if (record_type == "driver") {
        // Stays null when the canonical map has no "name" group; the check then compares the key
        // of an empty name. No own id is passed, because the new row does not exist yet.
        json name = nullptr;
        for (const auto& [group, v] : *map)
            if (group == "name") name = v;
        if (auto free = check_driver_name_free(conn, scope, std::nullopt, name); !free)
            return std::unexpected(free.error());
    }
    // Fixes a single time ahead of the writes: created_at, the group writes, the journal row and
    // the stamp all carry this `edit_time`.
    auto later = journal::records::last_edit_evidence(conn, evidence);
    if (!later) return std::unexpected(later.error());
    const std::string edit_time = time_text::ms_to_rfc3339(later->wall_ms);
    const std::string id = uuid::v4().to_string();
    // cloud_id starts as NULL, which is how refuse_unsent_readings later recognises a reading that
    // was not sent. For a driver the format adds a first_name column with an empty text; a kart
    // profile gets neither. The empty names are placeholders that the group writes below replace.
    db::Result<std::int64_t> inserted =
        reading ? conn.execute("INSERT INTO driver_weight_readings (id, cloud_id, base_url, account_user_id, driver_id, "
                               "recorded_on, created_at) VALUES (?1, NULL, ?2, ?3, ?4, ?5, ?6)",
                               id, scope.base_url, scope.account_user_id, reading->driver_id, reading->recorded_on,
                               edit_time)
                : conn.execute(fmt::format("INSERT INTO {} (id, cloud_id, base_url, account_user_id, name{}, listed, "
                                           "created_at, downloaded_at) VALUES (?1, NULL, ?2, ?3, ''{}, 1, ?4, "
                                           "strftime('%Y-%m-%dT%H:%M:%fZ','now'))",
                                           *people::table_of(record_type),
                                           record_type == "driver" ? ", first_name" : "",
                                           record_type == "driver" ? ", ''" : ""),
                               id, scope.base_url, scope.account_user_id, edit_time);
    if (!inserted) return storage_failure(inserted.error());
    for (const auto& [group, v] : *map)
        if (auto done = apply_record_value(conn, scope, record_type, id, group, v, edit_time); !done)
            return storage_failure(done.error());
    // A reading's driver and date are set from the checked values, so the journal holds the local
    // driver id and the trimmed date even when the caller passed another key of the driver or a
    // padded date.
    json journaled = journal::records::create_value_object(record_type, *map);
    if (reading) {
        journaled["driver_id"] = reading->driver_id;
        journaled["recorded_on"] = reading->recorded_on;
    }
    // The edit id and evidence come from this call, so it must precede the journal row and the
    // stamp; both carry the same id, which is also the one answered to the caller.
    auto noted = journal::records::note_last_edit(conn, *later);
    if (!noted) return std::unexpected(noted.error());
    if (auto done =
            journal::records::insert_record_edit(conn, scope, record_type, id, "create", journaled,
                                                 noted->evidence_json, std::nullopt, "edit", edit_time, noted->edit_id);
        !done)
        return storage_failure(done.error());
    if (auto done =
            journal::records::store_local_stamp(conn, scope, record_type, id, "create", noted->edit_id, edit_time);
        !done)
        return storage_failure(done.error());
    return Created{id, noted->edit_id};
}

// Takes a reading's waiting edits out of the journal and files each in the history as "refused"
// with the note. The reading's row is not touched. Each edit leaves the journal before its history
// entry is written, so a failure in between must be rolled back by the caller's transaction.
db::Result<void> refuse_reading_edits(db::Connection& conn, const Scope& scope, std::string_view reading_id,
                                      std::string_view note) {
    auto edits = pending_record_edits(conn, scope, "driver_weight", reading_id);
    if (!edits) return std::unexpected(edits.error());
    for (const auto& e : *edits) {
        if (auto done = run(conn.execute("DELETE FROM sync_journal WHERE edit_id = ?1", e.edit_id)); !done) return done;
        if (auto done = journal::records::insert_record_history(conn, scope, "driver_weight", reading_id, e.group_name,
                                                                e.value, std::nullopt, "refused", e.edit_id, note);
            !done)
            return done;
    }
    return {};
}

}  // namespace

// Builds the full name from its parts the way a stored name is composed, then folds it, so the
// result can be compared with stored_name_key of a `name` column. Absent and null parts are passed
// on alike: an empty first name, no middle names, no last name.
std::string name_value_key(const json& name_value) {
    const OptText first = member_text(name_value, "first_name");
    const OptText middle = member_text(name_value, "middle_names");
    const OptText last = member_text(name_value, "last_name");
    const std::string composed = driver_short_name::compose_name(
        first.value_or(""), middle ? std::optional<std::string_view>(*middle) : std::nullopt,
        last ? std::optional<std::string_view>(*last) : std::nullopt);
    return stored_name_key(composed);
}

// Archived and unlisted drivers still hold their names here; only refused rows give them up. A
// create under an archived driver's name therefore conflicts, and revive_driver is the way to get
// that driver back. Names are folded in code rather than in SQL so that both sides use the same
// key.
JournalResult<void> check_driver_name_free(db::Connection& conn, const Scope& scope, const OptText& own_id,
                                           const json& name_value) {
    const std::string key = name_value_key(name_value);
    auto rows = conn.query_rows<std::string, std::string>(
        "SELECT id, name FROM drivers WHERE base_url = ?1 AND account_user_id = ?2 AND refused IS NULL",
        scope.base_url, scope.account_user_id);
    if (!rows) return storage_failure(rows.error());
    for (const auto& [id, name] : *rows) {
        // Skipping the driver's own row lets a rename change only case or spacing.
        if (own_id && id == *own_id) continue;
        if (stored_name_key(name) == key) return std::unexpected(JournalError::conflict(std::string(kDriverNameTaken)));
    }
    return {};
}

// `short_name` must arrive trimmed and in upper case, since only the stored side is normalised: a
// stored " abe " conflicts with "ABE" but would not match "abe". Only listed drivers that are
// neither archived nor refused hold a short name.
JournalResult<void> check_short_name_free(db::Connection& conn, const Scope& scope, std::string_view own_id,
                                          std::string_view short_name) {
    auto rows = conn.query_rows<std::string, std::string>(
        "SELECT name, short_name FROM drivers WHERE base_url = ?1 AND account_user_id = ?2 AND id <> ?3 AND archived = "
        "0 AND listed = 1 AND refused IS NULL AND short_name IS NOT NULL",
        scope.base_url, scope.account_user_id, own_id);
    if (!rows) return storage_failure(rows.error());
    for (const auto& [name, other] : *rows)
        if (text::ascii_upper(text::trim(other)) == short_name)
            return std::unexpected(JournalError::conflict(fmt::format("{} is already used by {}", short_name, name)));
    return {};
}

// Checks a new reading without writing anything and answers the driver's local id with the trimmed
// date. Any reading found on that date is a conflict, even a deleted or refused one;
// record_weight_reading deals with those before it gets here.
JournalResult<NewReading> check_new_weight_reading(db::Connection& conn, const Scope& scope, const json& value) {
    const OptText driver = member_text(value, "driver_id");
    if (!driver) return refusal(journal::records::not_valid_sentence("driver_id"));
    auto hit = people::resolve_hit(conn, scope, "driver", *driver);
    if (!hit) return storage_failure(hit.error());
    if (!*hit) return std::unexpected(JournalError::session_not_found());
    // The answer is nested: the outer optional is the row, the inner one the nullable column. So
    // `**refused` is true only for a found row with a refusal, and `***refused` is its text.
    auto refused = conn.query_value<OptText>(
        "SELECT refused FROM drivers WHERE base_url = ?1 AND account_user_id = ?2 AND id = ?3", scope.base_url,
        scope.account_user_id, (*hit)->id);
    if (!refused) return storage_failure(refused.error());
    if (*refused && **refused) return refusal(refused_record_sentence("driver", ***refused));
    // A missing date is passed on as null, so it gets the same refusal sentence as a malformed
    // one.
    const auto it = value.is_object() ? value.find("recorded_on") : value.end();
    auto date = reading_date(value.is_object() && it != value.end() ? *it : json(nullptr));
    if (!date) return std::unexpected(date.error());
    auto existing = people::reading_on(conn, scope, (*hit)->id, *date);
    if (!existing) return storage_failure(existing.error());
    if (*existing) return std::unexpected(JournalError::conflict(std::string(kReadingDateTaken)));
    return NewReading{(*hit)->id, *date};
}

// The savepoint makes the row, its group values, the journal edit and the stamp one unit. It may
// be nested: record_weight_reading and backfill_from_pilots call this inside their own.
JournalResult<Created> record_create(db::Connection& conn, const Scope& scope, std::string_view record_type,
                                     const json& value, const TimeEvidence& evidence) {
    return db::in_savepoint(conn, "journal_record_create",
                                 [&] { return create_body(conn, scope, record_type, value, evidence); });
}

// Has three outcomes. A refused row is physically removed and nothing is journaled; a row already
// deleted is left alone; any other gets a "deleted" edit set to true and stays in its table. Only
// the last outcome carries an edit id.
JournalResult<Deleted> record_delete(db::Connection& conn, const Scope& scope, std::string_view record_type,
                                     std::string_view record_id, const TimeEvidence& evidence) {
    return db::in_savepoint(conn, "journal_record_delete", [&]() -> JournalResult<Deleted> {
        auto hit = people::resolve_hit(conn, scope, record_type, record_id);
        if (!hit) return storage_failure(hit.error());
        if (!*hit) return std::unexpected(JournalError::session_not_found());
        // From here on the local id is used, whichever key of the record the caller passed.
        const std::string local = (*hit)->id;
        auto refused = is_refused(conn, scope, record_type, local);
        if (!refused) return storage_failure(refused.error());
        if (*refused) {
            if (auto done = remove_refused_record(conn, scope, record_type, local); !done)
                return storage_failure(done.error());
            return Deleted{DeleteOutcome::Removed, std::nullopt};
        }
        auto deleted = local_group_value(conn, scope, record_type, local, "deleted");
        if (!deleted) return storage_failure(deleted.error());
        // Only the boolean true counts as deleted; null or a missing group goes on to the edit.
        // Stopping here keeps a repeated delete from adding a second journal edit.
        if (*deleted && **deleted == json(true)) return Deleted{DeleteOutcome::AlreadyDeleted, std::nullopt};
        auto edit = apply_record_edit(conn, scope, record_type, local, "deleted", json(true), evidence, "edit");
        if (!edit) return std::unexpected(edit.error());
        return Deleted{DeleteOutcome::Journaled, *edit};
    });
}

// Brings back an archived driver of the same name instead of creating a second one. Answers that
// driver's id, or none when no driver has the name, in which case nothing was written; a driver of
// that name who is not archived is a conflict.
JournalResult<std::optional<std::string>> revive_driver(db::Connection& conn, const Scope& scope, const json& value,
                                                        const TimeEvidence& evidence) {
    using Answer = std::optional<std::string>;
    return db::in_savepoint(conn, "journal_revive_driver", [&]() -> JournalResult<Answer> {
        auto map = journal::records::canonical_create_value("driver", value);
        if (!map) return refusal(map.error());
        json name = nullptr;
        for (const auto& [group, v] : *map)
            if (group == "name") name = v;
        const std::string key = name_value_key(name);
        auto rows = conn.query_rows<std::string, std::string, bool>(
            "SELECT id, name, archived FROM drivers WHERE base_url = ?1 AND account_user_id = ?2 AND refused IS NULL "
            "ORDER BY id",
            scope.base_url, scope.account_user_id);
        if (!rows) return storage_failure(rows.error());
        std::optional<std::string> first;
        // The loop must see every row even after a match, because a driver in use may follow an
        // archived one. With "a" archived and "b" in use under the same name, the answer is a
        // conflict, not "a". Among several archived matches the lowest id wins.
        for (const auto& [id, stored, archived] : *rows) {
            if (stored_name_key(stored) != key) continue;
            if (!archived) return std::unexpected(JournalError::conflict(std::string(kDriverNameTaken)));
            if (!first) first = id;
        }
        if (!first) return Answer{};
        if (auto edit = apply_record_edit(conn, scope, "driver", *first, "deleted", json(false), evidence, "edit"); !edit)
            return std::unexpected(edit.error());
        for (const auto group : journal::records::record_groups("driver")) {
            // "deleted" was journaled just above, and a short name in `value` is not applied: the
            // driver keeps the stored one, which recheck_short_name examines at the end.
            if (group == "deleted" || group == "short_name") continue;
            json wanted = nullptr;
            for (const auto& [g, v] : *map)
                if (g == group) wanted = v;
            // A group that `value` leaves empty keeps what the row has, so reviving with just a
            // name does not wipe older details.
            if (journal::records::is_empty_record_value("driver", group, wanted)) continue;
            auto current = local_group_value(conn, scope, "driver", *first, group);
            if (!current) return storage_failure(current.error());
            // Equal values are skipped, so the journal gets edits only for groups that really
            // change. A missing current value is compared as null.
            if (journal::records::same_record_value("driver", group, current->value_or(json(nullptr)), wanted))
                continue;
            if (auto edit = apply_record_edit(conn, scope, "driver", *first, group, wanted, evidence, "edit"); !edit)
                return std::unexpected(edit.error());
        }
        // While the driver was archived its short name was free for others to take, so it has to
        // be checked again now that the driver is back.
        if (auto repaired = recheck_short_name(conn, scope, *first, evidence); !repaired)
            return std::unexpected(repaired.error());
        return first;
    });
}

// Keeps one reading per driver and date, and answers the id of the reading that now holds it. With
// 71.5 stored, a new 72 journals one weight_kg edit on the same reading, and another 71.5 journals
// nothing; without a usable reading on the date, a new one is created.
JournalResult<std::string> record_weight_reading(db::Connection& conn, const Scope& scope, std::string_view driver_id,
                                                 const json& recorded_on, const json& weight,
                                                 const TimeEvidence& evidence) {
    return db::in_savepoint(conn, "journal_weight_reading", [&]() -> JournalResult<std::string> {
        auto hit = people::resolve_hit(conn, scope, "driver", driver_id);
        if (!hit) return storage_failure(hit.error());
        if (!*hit) return std::unexpected(JournalError::session_not_found());
        const std::string driver = (*hit)->id;
        auto refused = conn.query_value<OptText>(
            "SELECT refused FROM drivers WHERE base_url = ?1 AND account_user_id = ?2 AND id = ?3", scope.base_url,
            scope.account_user_id, driver);
        if (!refused) return storage_failure(refused.error());
        if (*refused && **refused) return refusal(refused_record_sentence("driver", ***refused));
        // Weight and date are both validated before the first write, so a bad value leaves an
        // existing reading as it was.
        auto kg = journal::records::canonical_record_value("driver_weight", "weight_kg", weight);
        if (!kg) return refusal(kg.error());
        auto date = reading_date(recorded_on);
        if (!date) return std::unexpected(date.error());
        auto existing = people::reading_on(conn, scope, driver, *date);
        if (!existing) return storage_failure(existing.error());
        // A refused reading is removed and control falls through to the create below, which gives
        // a new id. Left in place, it would make check_new_weight_reading report the date as
        // taken.
        if (*existing && (*existing)->refused) {
            if (auto done = remove_refused_record(conn, scope, "driver_weight", (*existing)->id); !done)
                return storage_failure(done.error());
        } else if (*existing) {
            const auto& r = **existing;
            // A deleted reading still occupies its date, so it is undeleted and reused rather than
            // replaced.
            if (r.deleted)
                if (auto e = apply_record_edit(conn, scope, "driver_weight", r.id, "deleted", json(false), evidence, "edit");
                    !e)
                    return std::unexpected(e.error());
            const json stored = r.weight_kg ? json(*r.weight_kg) : json(nullptr);
            if (!journal::records::same_record_value("driver_weight", "weight_kg", stored, *kg))
                if (auto e = apply_record_edit(conn, scope, "driver_weight", r.id, "weight_kg", *kg, evidence, "edit"); !e)
                    return std::unexpected(e.error());
            return r.id;
        }
        // record_create repeats the driver and date checks; they pass because the driver is
        // already resolved and the date was found free or has just been freed.
        json create = json::object();
        create["weight_kg"] = *kg;
        create["driver_id"] = driver;
        create["recorded_on"] = *date;
        auto created = record_create(conn, scope, "driver_weight", create, evidence);
        if (!created) return std::unexpected(created.error());
        return created->id;
    });
}

// Settles a clash between this driver's short name and those of others. A name typed by the user
// ("manual") is cleared through a journaled edit; any other is replaced by a generated one in the
// row alone, with no journal edit. Without a row, without a short name or without a clash nothing
// happens.
JournalResult<void> recheck_short_name(db::Connection& conn, const Scope& scope, std::string_view driver_id,
                                       const TimeEvidence& evidence) {
    auto waiting = pending_record_edits(conn, scope, "driver", driver_id);
    if (!waiting) return storage_failure(waiting.error());
    // A waiting short_name edit takes precedence: changing the name here would override a choice
    // that has not been sent yet.
    for (const auto& e : *waiting)
        if (e.group_name == "short_name") return {};
    auto row = conn.query_row<OptText, OptText, OptText, OptText>(
        "SELECT short_name, short_name_source, first_name, last_name FROM drivers WHERE base_url = ?1 AND "
        "account_user_id = ?2 AND id = ?3",
        scope.base_url, scope.account_user_id, driver_id);
    if (!row) return storage_failure(row.error());
    if (!*row) return {};
    const auto& [short_name, source, first, last] = **row;
    const std::string own = short_name ? text::ascii_upper(text::trim(*short_name)) : std::string();
    if (own.empty()) return {};
    if (source == OptText("manual")) {
        auto free = check_short_name_free(conn, scope, driver_id, own);
        if (free) return {};
        // Only a conflict means that the name is taken; other errors, such as a failed query, are
        // passed up and must not clear the name.
        if (free.error().kind != JournalError::Kind::Conflict) return std::unexpected(free.error());
        auto cleared = apply_record_edit(conn, scope, "driver", driver_id, "short_name", json(nullptr), evidence, "edit");
        if (!cleared) return std::unexpected(cleared.error());
        return {};
    }
    // Unlike check_short_name_free, this counts unlisted drivers too, so a generated name also
    // keeps clear of theirs.
    auto others = conn.query_rows<std::string>(
        "SELECT short_name FROM drivers WHERE base_url = ?1 AND account_user_id = ?2 AND id <> ?3 AND archived = 0 AND "
        "refused IS NULL AND short_name IS NOT NULL",
        scope.base_url, scope.account_user_id, driver_id);
    if (!others) return storage_failure(others.error());
    std::unordered_set<std::string> taken;
    for (auto& [name] : *others) taken.insert(std::move(name));
    // `short_name` is known to be set here, because a missing one left `own` empty and returned
    // above.
    if (!taken.contains(*short_name)) return {};
    const std::string fresh = driver_short_name::generate_short_name(
        first.value_or(""), last ? std::optional<std::string_view>(*last) : std::nullopt, taken);
    // The parameters are bound by number, so `fresh`, passed last, is ?4 although it stands first
    // in the statement.
    if (auto done = run(conn.execute("UPDATE drivers SET short_name = ?4, short_name_source = 'auto' WHERE base_url = "
                                     "?1 AND account_user_id = ?2 AND id = ?3",
                                     scope.base_url, scope.account_user_id, driver_id, fresh));
        !done)
        return storage_failure(done.error());
    return {};
}

// Follow-up for any edit, which acts only when a driver's "deleted" group is set to the boolean
// false; null or another group passes through as success. An unknown driver is no error either.
JournalResult<void> after_driver_undelete(db::Connection& conn, const Scope& scope, std::string_view record_type,
                                          std::string_view record_key, std::string_view group, const json& value,
                                          const TimeEvidence& evidence) {
    if (record_type != "driver" || group != "deleted" || value != json(false)) return {};
    auto hit = people::resolve_hit(conn, scope, "driver", record_key);
    if (!hit) return storage_failure(hit.error());
    if (!*hit) return {};
    return recheck_short_name(conn, scope, (*hit)->id, evidence);
}

// Links sessions that have a pilot text but no driver to the driver of that name, creating drivers
// where none matches. `drivers` counts the distinct drivers named by the texts, `sessions_linked`
// the edits made: one pilot with three sessions, one of them already linked, gives 1 and 2.
JournalResult<Backfill> backfill_from_pilots(db::Connection& conn, const Scope& scope, const TimeEvidence& evidence) {
    return db::in_savepoint(conn, "journal_backfill", [&]() -> JournalResult<Backfill> {
        // Takes sessions synced in this scope and those no scope has a record of; a session known
        // only to another scope is left out. A session without a cloud id passes too: comparing
        // with NULL matches no record, so NOT EXISTS holds.
        auto sessions = conn.query_rows<std::string, OptText, std::string, OptText>(
            "SELECT s.id, s.cloud_id, s.pilot, s.driver_id FROM sessions s WHERE s.deleted_at IS NULL AND s.pilot IS "
            "NOT NULL AND trim(s.pilot) <> '' AND (EXISTS (SELECT 1 FROM sync_records r WHERE r.base_url = ?1 AND "
            "r.account_user_id = ?2 AND r.record_type = 'session' AND r.record_id = s.cloud_id) OR NOT EXISTS "
            "(SELECT 1 FROM sync_records r WHERE r.record_type = 'session' AND r.record_id = s.cloud_id)) ORDER BY "
            "s.session_date, s.created_at, s.id",
            scope.base_url, scope.account_user_id);
        if (!sessions) return storage_failure(sessions.error());
        auto drivers = conn.query_rows<std::string, std::string>(
            "SELECT id, name FROM drivers WHERE base_url = ?1 AND account_user_id = ?2 AND refused IS NULL ORDER BY "
            "listed DESC, archived, id",
            scope.base_url, scope.account_user_id);
        if (!drivers) return storage_failure(drivers.error());
        std::unordered_map<std::string, std::string> by_key;
        // try_emplace keeps the first driver per key, so the query's order decides between
        // namesakes: listed before unlisted, then not archived before archived, then the lowest
        // id.
        for (const auto& [id, name] : *drivers) by_key.try_emplace(stored_name_key(name), id);

        Backfill out;
        std::unordered_set<std::string> counted;
        for (const auto& [session, cloud_id, pilot, driver_id] : *sessions) {
            // The pilot text is split and composed again so that it takes the same form as a
            // driver's full name before the lookup.
            const auto split = driver_short_name::split_driver_name(pilot);
            const auto rest = split.rest ? std::optional<std::string_view>(*split.rest) : std::nullopt;
            const std::string key = stored_name_key(driver_short_name::compose_name(split.first, std::nullopt, rest));
            if (key.empty()) continue;
            auto found = by_key.find(key);
            if (found == by_key.end()) {
                // The driver query skips only refused rows, just as check_driver_name_free does,
                // so a key not found here does not clash in the create.
                json create = json::object();
                create["name"] = {{"first_name", split.first},
                                  {"last_name", split.rest ? json(*split.rest) : json(nullptr)}};
                auto created = record_create(conn, scope, "driver", create, evidence);
                if (!created) return std::unexpected(created.error());
                // Adding the new driver to the map lets later sessions with the same pilot share
                // it; a second create would fail on the name.
                found = by_key.emplace(key, created->id).first;
            }
            const std::string driver = found->second;
            // Counted ahead of the skips below, so a driver also counts when its sessions need no
            // link.
            if (counted.insert(driver).second) ++out.drivers;
            if (driver_id) continue;
            // A waiting driver edit, which may be one that cleared the link on purpose, is not
            // overridden.
            auto pending = journal::has_pending(conn, session, "driver");
            if (!pending) return storage_failure(pending.error());
            if (*pending) continue;
            if (cloud_id) {
                auto image = server_image(conn, scope, "session", *cloud_id, "driver");
                if (!image) return storage_failure(image.error());
                // A stamp on the cloud's driver value stops the link as well, so that value stands
                // even when it is empty.
                if (*image && !(*image)->stamp.is_null()) continue;
            }
            auto edit = record_edit(conn, session, "driver", json(driver), evidence);
            if (!edit) return std::unexpected(edit.error());
            const std::vector<std::string> ids{*edit};
            // record_edit takes no scope, so its edit is tied to this one afterwards; the session
            // may belong to no scope yet.
            if (auto bound = bind_scope(conn, ids, scope); !bound) return storage_failure(bound.error());
            ++out.sessions_linked;
        }
        return out;
    });
}

// Physically removes a row with its stamps and aliases, and for a driver all of its weight
// readings. It does not test that the row is refused; callers do that first. Types other than
// drivers, kart profiles and weight readings are left alone without an error.
db::Result<void> remove_refused_record(db::Connection& conn, const Scope& scope, std::string_view record_type,
                                       std::string_view local_id) {
    // The three statements take the same parameters, which is why one loop can run them. Aliases
    // are matched on both columns, since the id may stand on either side of an alias.
    const auto remove_reading = [&](std::string_view id) -> db::Result<void> {
        for (const char* sql :
             {"DELETE FROM sync_local_stamps WHERE base_url = ?1 AND account_user_id = ?2 AND record_type = "
              "'driver_weight' AND record_key = ?3",
              "DELETE FROM people_aliases WHERE base_url = ?1 AND account_user_id = ?2 AND record_type = "
              "'driver_weight' AND (id = ?3 OR alias_id = ?3)",
              "DELETE FROM driver_weight_readings WHERE base_url = ?1 AND account_user_id = ?2 AND id = ?3"})
            if (auto done = run(conn.execute(sql, scope.base_url, scope.account_user_id, id)); !done) return done;
        logging::get("velmora::library::journal")->info("a weight reading that never reached the cloud was removed on this computer");
        return {};
    };
    if (record_type == "driver_weight") return remove_reading(local_id);
    if (record_type != "driver" && record_type != "kart_profile") return {};
    if (record_type == "driver") {
        auto refused = conn.query_value<OptText>(
            "SELECT refused FROM drivers WHERE base_url = ?1 AND account_user_id = ?2 AND id = ?3", scope.base_url,
            scope.account_user_id, local_id);
        if (!refused) return std::unexpected(refused.error());
        // Read while the driver's row still exists; it becomes the note on the history entries of
        // the readings' edits. The fixed text serves when there is no row or no refusal.
        const std::string reason = *refused && **refused ? refused_record_sentence("driver", ***refused)
                                                         : std::string("Driver not found");
        auto readings = conn.query_rows<std::string>(
            "SELECT id FROM driver_weight_readings WHERE base_url = ?1 AND account_user_id = ?2 AND driver_id = ?3",
            scope.base_url, scope.account_user_id, local_id);
        if (!readings) return std::unexpected(readings.error());
        for (const auto& [id] : *readings) {
            // The edits have to go first: they are looked up under all keys of the reading, and
            // remove_reading deletes the aliases that lead to some of those keys.
            if (auto done = refuse_reading_edits(conn, scope, id, reason); !done) return done;
            if (auto done = remove_reading(id); !done) return done;
        }
    }
    if (auto done = run(conn.execute("DELETE FROM sync_local_stamps WHERE base_url = ?1 AND account_user_id = ?2 AND "
                                     "record_type = ?3 AND record_key = ?4",
                                     scope.base_url, scope.account_user_id, record_type, local_id));
        !done)
        return done;
    if (auto done = run(conn.execute("DELETE FROM people_aliases WHERE base_url = ?1 AND account_user_id = ?2 AND "
                                     "record_type = ?3 AND (id = ?4 OR alias_id = ?4)",
                                     scope.base_url, scope.account_user_id, record_type, local_id));
        !done)
        return done;
    // Clears the link in the sessions before the row goes, so that they are not left pointing at
    // an id that no longer exists.
    if (auto done = repoint_sessions(conn, scope, record_type, local_id, std::nullopt); !done) return done;
    if (auto done = run(conn.execute(
            fmt::format("DELETE FROM {} WHERE base_url = ?1 AND account_user_id = ?2 AND id = ?3",
                        *people::table_of(record_type)),
            scope.base_url, scope.account_user_id, local_id));
        !done)
        return done;
    logging::get("velmora::library::journal")
        ->info("a row whose create the cloud refused was removed on this computer record_type={}", record_type);
    return {};
}

// Passes a driver's refusal on to the readings that have no cloud id. Unlike remove_refused_record
// it keeps the rows, marked as refused. Readings already refused keep their own reason, so a
// second call changes nothing.
db::Result<void> refuse_unsent_readings(db::Connection& conn, const Scope& scope, std::string_view driver_id,
                                        std::string_view refusal) {
    auto ids = conn.query_rows<std::string>(
        "SELECT id FROM driver_weight_readings WHERE base_url = ?1 AND account_user_id = ?2 AND driver_id = ?3 AND "
        "cloud_id IS NULL AND refused IS NULL ORDER BY recorded_on, id",
        scope.base_url, scope.account_user_id, driver_id);
    if (!ids) return std::unexpected(ids.error());
    // The ids were read in full beforehand, because each update takes its row out of the set the
    // query selects.
    for (const auto& [id] : *ids) {
        if (auto done = run(conn.execute("UPDATE driver_weight_readings SET refused = ?4 WHERE base_url = ?1 AND "
                                         "account_user_id = ?2 AND id = ?3",
                                         scope.base_url, scope.account_user_id, id, refusal));
            !done)
            return done;
        if (auto done = refuse_reading_edits(conn, scope, id, refusal); !done) return done;
    }
    return {};
}

// Journals the value with the origin "restore" instead of "edit". If that brings a driver back,
// the short name is checked too, which may journal a further edit; the id answered is still that
// of the restore.
JournalResult<std::string> restore_record_conflict(db::Connection& conn, const Scope& scope,
                                                   std::string_view record_type, std::string_view record_id,
                                                   std::string_view group, const json& value,
                                                   const TimeEvidence& evidence) {
    auto edit = apply_record_edit(conn, scope, record_type, record_id, group, value, evidence, "restore");
    if (!edit) return edit;
    if (auto done = after_driver_undelete(conn, scope, record_type, record_id, group, value, evidence); !done)
        return std::unexpected(done.error());
    return edit;
}

}  // namespace velmora::library::edits::records
