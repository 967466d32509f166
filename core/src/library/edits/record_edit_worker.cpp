/*
 * Takes one local edit of one group of a record from the caller's key to the record's row and the
 * journal. The key is resolved to the local id, the record and value are checked, the canonical
 * value is written to the row, and the same value is journaled under a new edit id together with
 * the cloud state it was made on. The steps share one connection and return at the first failure
 * without undoing earlier writes, so the caller has to hold a savepoint. record_record_edit is the
 * entry that brings its own and rolls it back on failure.
 */
#include "library/edits/record_edit_worker.hpp"

#include <fmt/format.h>

#include "library/edits/record_rows.hpp"
#include "library/edits/record_transactions.hpp"
#include "library/journal/record_edits.hpp"
#include "library/journal/record_values.hpp"
#include "library/journal/revisions.hpp"
#include "library/journal/server_images.hpp"
#include "base/time_text.hpp"
#include "library/people/people.hpp"
#include "library/track_log/track_log.hpp"

namespace velmora::library::edits::records {
namespace {

using journal::JournalError;
using journal::refusal;
using journal::storage_failure;

using nlohmann::json;

// Stored inside a base, so the base itself tells which account and server its revision and stamp
// belong to.
json scope_object(const Scope& scope) {
    json out = json::object();
    out["account_user_id"] = scope.account_user_id;
    out["base_url"] = scope.base_url;
    return out;
}

// Describes the cloud state an edit was made on: the stored record revision and the stamp of the
// group's server image. The table is dereferenced directly, so record_type must be one that
// table_of knows; apply_record_edit has checked that before it calls here.
JournalResult<std::optional<json>> base_of(db::Connection& conn, const Scope& scope, std::string_view record_type,
                                           std::string_view local_id, std::string_view group) {
    const auto table = people::table_of(record_type);
    auto cloud_id = conn.query_value<std::optional<std::string>>(
        fmt::format("SELECT cloud_id FROM {} WHERE base_url = ?1 AND account_user_id = ?2 AND id = ?3", *table),
        scope.base_url, scope.account_user_id, local_id);
    if (!cloud_id) return storage_failure(cloud_id.error());
    // The outer optional is empty when there is no row, the inner one when cloud_id is NULL.
    // Either way the cloud has no id for this record and the edit has no base.
    if (!*cloud_id || !**cloud_id) return std::optional<json>{};
    const std::string& cloud = ***cloud_id;
    auto image = server_image(conn, scope, record_type, cloud, group);
    if (!image) return storage_failure(image.error());
    auto revision = record_revision(conn, scope, record_type, cloud);
    if (!revision) return storage_failure(revision.error());
    // One known part is enough for a base. An image without a revision gives a null
    // record_revision beside the image's stamp, and a revision without an image gives a null
    // stamp.
    if (!*image && !*revision) return std::optional<json>{};
    json base = json::object();
    base["record_revision"] = *revision ? json(**revision) : json(nullptr);
    base["scope"] = scope_object(scope);
    base["stamp"] = *image ? (*image)->stamp : json(nullptr);
    return std::optional<json>(std::move(base));
}

}  // namespace

// Matches the row's own id only, so a caller that holds another key of the record has to resolve
// it first. Only NULL counts as not refused; an empty text in the column answers true.
db::Result<bool> is_refused(db::Connection& conn, const Scope& scope, std::string_view record_type,
                            std::string_view local_id) {
    const auto table = people::table_of(record_type);
    if (!table) return false;
    auto refused = conn.query_value<std::optional<std::string>>(
        fmt::format("SELECT refused FROM {} WHERE base_url = ?1 AND account_user_id = ?2 AND id = ?3", *table),
        scope.base_url, scope.account_user_id, local_id);
    if (!refused) return std::unexpected(refused.error());
    return *refused && **refused;
}

db::Result<std::optional<json>> record_step(db::Connection& conn, const Scope& scope, std::string_view record_type,
                                            std::string_view local_id, std::string_view group) {
    return local_group_value(conn, scope, record_type, local_id, group);
}

// The edit is journaled and stamped even when it repeats the value already there; only the history
// line and the reset of an automatic short name depend on a change.
JournalResult<std::string> apply_record_edit(db::Connection& conn, const Scope& scope, std::string_view record_type,
                                             std::string_view record_id, std::string_view group, const json& value,
                                             const TimeEvidence& evidence, std::string_view source) {
    auto hit = people::resolve_hit(conn, scope, record_type, record_id);
    if (!hit) return storage_failure(hit.error());
    if (!*hit) return std::unexpected(JournalError::session_not_found());
    const std::string local_id = (*hit)->id;

    // Tested after the lookup, so an unknown record answers session_not_found whatever its group.
    // Past this line the type is known to have a table, which the next query and base_of rely on.
    if (!is_record_type(record_type) || !journal::records::is_record_group(record_type, group))
        return refusal(journal::records::does_not_sync_sentence(group));

    auto refused = conn.query_value<std::optional<std::string>>(
        fmt::format("SELECT refused FROM {} WHERE base_url = ?1 AND account_user_id = ?2 AND id = ?3",
                    *people::table_of(record_type)),
        scope.base_url, scope.account_user_id, local_id);
    if (!refused) return storage_failure(refused.error());
    if (*refused && **refused) return refusal(refused_record_sentence(record_type, ***refused));

    if (record_type == "track_log_entry") {
        if (auto done = library::track_log::clear_edit_refused(conn, scope, local_id); !done)
            return storage_failure(done.error());
    }
    if (auto too_big = journal::records::tires_within_limit(record_type, group, value)) return refusal(*too_big);
    auto canonical = journal::records::canonical_record_value(record_type, group, value);
    if (!canonical) return refusal(canonical.error());
    // The name checks get the canonical value, the same form that is stored below, and run before
    // the row is written.
    if (record_type == "driver" && group == "name") {
        if (auto free = check_driver_name_free(conn, scope, local_id, *canonical); !free)
            return std::unexpected(free.error());
    }
    // A null short name hands the choice back to the automatic one, so only a text is checked
    // against others.
    if (record_type == "driver" && group == "short_name" && canonical->is_string()) {
        if (auto free = check_short_name_free(conn, scope, local_id, canonical->get_ref<const std::string&>()); !free)
            return std::unexpected(free.error());
    }

    // Read before the row is written, because the change test and the history line both need the
    // value being replaced.
    auto old = record_step(conn, scope, record_type, local_id, group);
    if (!old) return storage_failure(old.error());
    const json old_value = old->value_or(json(nullptr));

    // From here on the evidence that last_edit_evidence answers is used instead of the caller's,
    // so the row write, the journal and the local stamp get the same edit time.
    auto later = journal::records::last_edit_evidence(conn, evidence);
    if (!later) return std::unexpected(later.error());
    const std::string edit_time = time_text::ms_to_rfc3339(later->wall_ms);

    if (auto done = apply_record_value(conn, scope, record_type, local_id, group, *canonical, edit_time); !done)
        return storage_failure(done.error());
    const bool changed = !journal::records::same_record_value(record_type, group, old_value, *canonical);
    // A new name drops a short name marked 'auto', while a 'manual' one stays as the user typed
    // it.
    if (record_type == "driver" && group == "name" && changed) {
        if (auto done = conn.execute("UPDATE drivers SET short_name = NULL WHERE base_url = ?1 AND account_user_id = "
                                     "?2 AND id = ?3 AND short_name_source = 'auto'",
                                     scope.base_url, scope.account_user_id, local_id);
            !done)
            return storage_failure(done.error());
    }

    // Yields the edit id that the journal row, the stamp and the history line share, so it has to
    // come before all three.
    auto noted = journal::records::note_last_edit(conn, *later);
    if (!noted) return std::unexpected(noted.error());
    auto base = base_of(conn, scope, record_type, local_id, group);
    if (!base) return std::unexpected(base.error());
    if (auto done =
            journal::records::insert_record_edit(conn, scope, record_type, local_id, group, *canonical,
                                                 noted->evidence_json, *base, source, edit_time, noted->edit_id);
        !done)
        return storage_failure(done.error());
    if (auto done =
            journal::records::store_local_stamp(conn, scope, record_type, local_id, group, noted->edit_id, edit_time);
        !done)
        return storage_failure(done.error());
    // The history line keeps the old value. Setting a height of 172 over 172 adds a journal row
    // and a stamp but no line here.
    if (changed) {
        if (auto done =
                journal::records::insert_record_history(conn, scope, record_type, local_id, group, old_value,
                                                        std::nullopt, "local_edit", noted->edit_id, std::nullopt);
            !done)
            return storage_failure(done.error());
    }
    return noted->edit_id;
}

// after_driver_undelete runs in the same savepoint as the edit, so when it fails the edit is taken
// back with it.
JournalResult<std::string> record_record_edit(db::Connection& conn, const Scope& scope, std::string_view record_type,
                                              std::string_view record_id, std::string_view group, const json& value,
                                              const TimeEvidence& evidence) {
    auto sp = conn.savepoint("journal_record_edit");
    if (!sp) return storage_failure(sp.error());
    auto id = apply_record_edit(conn, scope, record_type, record_id, group, value, evidence, "edit");
    if (id) {
        if (auto after = after_driver_undelete(conn, scope, record_type, record_id, group, value, evidence); !after)
            id = std::unexpected(after.error());
    }
    // The result of the rollback is dropped so that the caller gets the error that caused it.
    if (!id) {
        (void)sp->rollback();
        return id;
    }
    // The edit id is answered only after the release succeeds, so a caller holding an id knows the
    // savepoint was closed.
    if (auto released = sp->release(); !released) return storage_failure(released.error());
    return id;
}

}  // namespace velmora::library::edits::records
