/*
 * Carries one local edit from the raw JSON value to its journal row. The two public calls share
 * in_savepoint, which runs edit_body and undoes its writes when it fails. edit_body first settles
 * everything that can refuse the edit without writing (shape, session, trash, lap, group rules),
 * then applies the value, then writes the newest-edit settings, the journal row, the stamp and the
 * history. The id and evidence kept in the settings link the edits: each new edit reads them to
 * place itself after the previous one, so they must be read before they are overwritten.
 */
#include "library/edits/edits.hpp"

#include <fmt/format.h>

#include "base/json_text.hpp"
#include "library/edits/group_values.hpp"
#include "library/journal/edit_ids.hpp"
#include "library/journal/history.hpp"
#include "library/journal/laps.hpp"
#include "library/journal/session_groups.hpp"
#include "library/sessions/local_values.hpp"
#include "library/journal/revisions.hpp"
#include "library/journal/scope.hpp"
#include "library/journal/server_images.hpp"
#include "base/time_text.hpp"
#include "session/session_label.hpp"
#include "session/session_setup.hpp"

namespace velmora::library::edits {
namespace {

using journal::JournalError;
using journal::refusal;
using journal::storage_failure;

using nlohmann::json;

// The view points into the string inside the argument, so that optional must outlive it; a
// temporary argument would leave it dangling.
std::optional<std::string_view> view_of(const std::optional<std::string>& s) {
    if (!s) return std::nullopt;
    return std::string_view(*s);
}

json scope_value(const Scope& scope) {
    json out = json::object();
    out["account_user_id"] = scope.account_user_id;
    out["base_url"] = scope.base_url;
    return out;
}

// An unknown revision becomes an explicit null, so the key is still present in the stored JSON.
json optional_number(const std::optional<std::int64_t>& v) { return v ? json(*v) : json(nullptr); }

// Everything about the session that the body reads once.
struct SessionFacts {
    // None for a session without a cloud record; its edits then get no base, and a restore leaves
    // no journal row.
    std::optional<std::string> cloud_id;
    bool in_trash = false;
};

// With a signed-in scope the other two stay none, because edit() would not look at them.
struct Scopes {
    std::optional<Scope> signed_in;
    std::optional<Scope> last;
    std::optional<Scope> holding;  // of the session's cloud record, read only without a signed-in scope
    // The scope in which the session's people are edited, which is also the base scope.
    std::optional<Scope> edit() const { return signed_in ? signed_in : holding ? holding : last; }
};

// The order of the reads follows edit(): the two fallbacks cost queries and are read only when no
// scope is signed in, and the holding scope only when there is a cloud id to look up.
db::Result<Scopes> read_scopes(db::Connection& conn, const std::optional<std::string>& cloud_id) {
    Scopes out;
    auto signed_in = journal::stored_scope(conn, journal::kScopeKey);
    if (!signed_in) return std::unexpected(signed_in.error());
    out.signed_in = std::move(*signed_in);
    if (!out.signed_in) {
        if (cloud_id) {
            auto holding = journal::scope_holding(conn, *cloud_id);
            if (!holding) return std::unexpected(holding.error());
            out.holding = std::move(*holding);
        }
        auto last = journal::stored_scope(conn, journal::kLastScopeKey);
        if (!last) return std::unexpected(last.error());
        out.last = std::move(*last);
    }
    return out;
}

// Brings the value into the form that is then checked, applied, compared and journaled, so these
// steps all see the same value. Set-up groups become canonical, a label is normalized and may come
// out as null, and the other groups pass through unchanged for check_group_value to judge.
JournalResult<json> shaped_value(std::string_view group, const json& value) {
    if (const auto setup_group = session_setup::group(group)) {
        auto canonical = session_setup::canonical_group_value(*setup_group, value);
        if (!canonical) return refusal(canonical.error().message);
        return std::move(*canonical);
    }
    if (group == "label") {
        if (value.is_null()) return json(nullptr);
        if (!value.is_string()) return refusal(not_valid_text("label"));
        auto label = session_label::normalize_label(value.get_ref<const std::string&>());
        if (!label) return refusal(std::string(label.error().text()));
        return *label ? json(**label) : json(nullptr);
    }
    return value;
}

db::Result<std::optional<TimeEvidence>> last_evidence(db::Connection& conn) {
    auto text = setting_value(conn, journal::kLastEditEvidenceKey);
    if (!text) return std::unexpected(text.error());
    if (!*text) return std::optional<TimeEvidence>{};
    return journal::parse_evidence(**text);
}

db::Result<std::optional<Uuid>> last_edit_id(db::Connection& conn) {
    auto text = setting_value(conn, journal::kLastEditIdKey);
    if (!text) return std::unexpected(text.error());
    if (!*text) return std::optional<Uuid>{};
    return uuid::parse(**text);
}

// Must run inside a savepoint: from step 10 on it writes to several tables and returns at the
// first error without undoing anything itself. The evidence is taken by value because step 8
// replaces it, and what is stored is the replaced one.
JournalResult<std::string> edit_body(db::Connection& conn, std::string_view session_id, std::string_view group,
                                     const json& given_value, TimeEvidence evidence, EditSource source) {
    // 1. The group.
    const auto lap_id = journal::lap_role_lap_id(group);
    if (!lap_id && !journal::is_session_group(group))
        return refusal(fmt::format("The group {} does not sync from this computer yet.", group));

    // 2. The value's own form.
    auto shaped = shaped_value(group, given_value);
    if (!shaped) return std::unexpected(shaped.error());
    const json& value = *shaped;

    // 3. The session.
    auto session = conn.query_row<std::optional<std::string>, bool>(
        "SELECT cloud_id, deleted_at IS NOT NULL FROM sessions WHERE id = ?1", session_id);
    if (!session) return storage_failure(session.error());
    if (!*session) return std::unexpected(JournalError::session_not_found());
    SessionFacts facts{std::get<0>(**session), std::get<1>(**session)};

    // 4. The trash.
    const bool is_deleted_group = group == "deleted";
    // Both flags are false for a value that is no boolean. Such a value for a live session passes
    // the trash step and is refused by the group's own rules in step 7.
    const bool value_true = value.is_boolean() && value.get<bool>();
    const bool value_false = value.is_boolean() && !value.get<bool>();
    if (is_deleted_group) {
        // A session in the trash accepts one edit, "deleted" with false; a live one refuses
        // exactly that. Deleting twice or restoring twice therefore answers session not found.
        if (facts.in_trash && !value_false) return std::unexpected(JournalError::session_not_found());
        if (!facts.in_trash && value_false) return std::unexpected(JournalError::session_not_found());
    } else if (facts.in_trash) {
        return std::unexpected(JournalError::session_not_found());
    }
    const bool deleting = is_deleted_group && value_true;
    const bool restoring = is_deleted_group && value_false && facts.in_trash;

    // 5. The lap's key.
    std::optional<journal::laps::FeedLap> lap_key;
    if (lap_id) {
        // The key is looked up for this session and lap together; without a key the edit ends
        // here, before anything is written. It later fills the journal row's lap column.
        auto key = journal::laps::lap_key_of(conn, session_id, *lap_id);
        if (!key) return storage_failure(key.error());
        if (!*key) return std::unexpected(JournalError::session_not_found());
        lap_key = **key;
    }

    // 6. and 13. The scopes: the row's is the signed-in one; the edit and base scope falls
    // back to the scope holding the session's cloud record, then to the last one.
    auto scopes = read_scopes(conn, facts.cloud_id);
    if (!scopes) return storage_failure(scopes.error());
    const std::optional<Scope> edit_scope = scopes->edit();
    const std::optional<Scope>& row_scope = scopes->signed_in;

    // 7. The group's own rules.
    if (auto checked = check_group_value(conn, edit_scope, group, value); !checked) return std::unexpected(checked.error());

    // 8. Later than the previous edit.
    evidence.measurement.reset();
    auto previous = last_evidence(conn);
    if (!previous) return storage_failure(previous.error());
    // From here on the adjusted evidence is the edit's time: the deletion time, the edit id,
    // created_at and the journaled evidence all come from it.
    evidence = later_than(std::move(evidence), *previous);

    // 9. The deletion time, on the cloud's clock when a measurement of this boot is known.
    std::optional<std::string> deletion_time;
    if (deleting) {
        auto measurement = journal::measurement_for(conn, view_of(evidence.boot_id));
        if (!measurement) return storage_failure(measurement.error());
        // The measurement goes into a copy, so the evidence written to the journal and the
        // settings stays without one.
        TimeEvidence measured = evidence;
        measured.measurement = std::move(*measurement);
        deletion_time = time_text::ms_to_rfc3339(cloud_time_ms(measured));
    }

    // 10. The local value before, then the new one.
    auto old_value = sessions::local_group_value(conn, session_id, group);
    // Read before the new value is applied; afterwards the old one is gone and step 18 could
    // neither compare it nor keep it in the history. A missing value counts as null.
    if (!old_value) return storage_failure(old_value.error());
    const json old = old_value->value_or(json(nullptr));
    // The `false` marks a local edit: a track or person that cannot be resolved is then an error
    // instead of being skipped, and the groups with an update time get one.
    if (auto applied = apply_local_value(conn, session_id, group, value, false, view_of(deletion_time), edit_scope);
        !applied)
        return std::unexpected(applied.error());

    // 11. The edit id and the settings of the newest edit.
    auto previous_id = last_edit_id(conn);
    // The previous id has to be fetched before the write below replaces it, since the new id is
    // built from it, the adjusted wall time and a random UUID.
    if (!previous_id) return storage_failure(previous_id.error());
    const std::string edit_id = journal::next_edit_id(*previous_id, evidence.wall_ms, uuid::v4()).to_string();
    const std::string created_at = time_text::ms_to_rfc3339(evidence.wall_ms);
    const std::string evidence_text = evidence_json(evidence);
    if (auto done = write_setting(conn, journal::kLastEditIdKey, edit_id); !done) return storage_failure(done.error());
    if (auto done = write_setting(conn, journal::kLastEditEvidenceKey, evidence_text); !done)
        return storage_failure(done.error());

    // 12. A session that never reached the cloud leaves the trash without a trace.
    if (restoring && !facts.cloud_id) {
        // Removes the journaled deletion and its stamp and returns before step 18, so the restore
        // gets no row of its own. The settings written above stay, and the next edit is still
        // placed after this id.
        if (auto done = conn.execute("DELETE FROM sync_journal WHERE session_id = ?1 AND group_name = 'deleted'", session_id);
            !done)
            return storage_failure(done.error());
        if (auto done = conn.execute(
                "DELETE FROM sync_local_stamps WHERE base_url = '' AND account_user_id = '' AND record_type = 'session' "
                "AND record_key = ?1 AND group_name = 'deleted'",
                session_id);
            !done)
            return storage_failure(done.error());
        return edit_id;
    }

    // 14. The cloud record the edit is about.
    const std::optional<Scope>& base_scope = edit_scope;
    // Both stay none without a scope, a cloud id or a cloud lap; the edit is then journaled with a
    // NULL base.
    std::optional<std::string> record_type;
    std::optional<std::string> record_id;
    // A lap's group name carries the local lap id, as in "lap_role:7". The cloud image is looked
    // up under plain "lap_role", with the cloud lap's id as the record.
    std::string image_group(group);
    if (base_scope && facts.cloud_id) {
        if (lap_id) {
            auto cloud_lap = journal::laps::cloud_lap_of(conn, *base_scope, *facts.cloud_id, session_id, *lap_id);
            if (!cloud_lap) return storage_failure(cloud_lap.error());
            if (*cloud_lap) {
                record_type = "lap";
                record_id = std::move(**cloud_lap);
                image_group = "lap_role";
            }
        } else {
            record_type = "session";
            record_id = *facts.cloud_id;
        }
    }

    // 15. What the edit is based on.
    std::optional<std::string> base;
    if (record_id) {
        auto image = server_image(conn, *base_scope, *record_type, *record_id, image_group);
        if (!image) return storage_failure(image.error());
        auto revision = record_revision(conn, *base_scope, *record_type, *record_id);
        if (!revision) return storage_failure(revision.error());
        // One of the two is enough. A revision of 5 without an image gives record_revision 5 and a
        // null stamp; an image without a revision gives the reverse.
        if (*image || *revision) {
            json b = json::object();
            b["record_revision"] = optional_number(*revision);
            b["scope"] = scope_value(*base_scope);
            b["stamp"] = *image ? (*image)->stamp : json(nullptr);
            base = json_text::dump(b);
        }
    }

    // 16. What a deletion carries: this computer's edits of the session the cloud may not know.
    std::optional<std::string> delete_base;
    if (deleting) {
        std::optional<std::int64_t> revision;
        // Waiting edits come first in journal order, lap edits of the session included, then the
        // acknowledged ones not yet passed. With A and B waiting and C acknowledged the list is A,
        // B, C. The deletion's own id is not in it, because its row is inserted only in step 18.
        json own = json::array();
        auto waiting = conn.query_rows<std::string>("SELECT edit_id FROM sync_journal WHERE session_id = ?1 ORDER BY seq",
                                                    session_id);
        if (!waiting) return storage_failure(waiting.error());
        for (auto& [id] : *waiting) own.push_back(std::move(id));
        // Without a scope or cloud id there are no acknowledged edits to look up, and the revision
        // is written as null.
        if (base_scope && facts.cloud_id) {
            auto known = record_revision(conn, *base_scope, "session", *facts.cloud_id);
            if (!known) return storage_failure(known.error());
            revision = *known;
            auto acked = conn.query_rows<std::string>(
                "SELECT edit_id FROM sync_acked_edits WHERE base_url = ?1 AND account_user_id = ?2 AND "
                "session_cloud_id = ?3 AND passed_at IS NULL ORDER BY acked_at, edit_id",
                base_scope->base_url, base_scope->account_user_id, *facts.cloud_id);
            if (!acked) return storage_failure(acked.error());
            for (auto& [id] : *acked) own.push_back(std::move(id));
        }
        json d = json::object();
        d["own_edit_ids"] = std::move(own);
        d["record_revision"] = optional_number(revision);
        delete_base = json_text::dump(d);
    }

    // 17. A chosen track travels with the name the cloud knows it by.
    json journaled = value;
    // Only `journaled` is rebuilt, with exactly two members; `value` keeps the form that was
    // applied and is compared below. A cleared track or one given by name alone is journaled as it
    // came.
    if (group == "track" && value.is_object()) {
        const auto id = value.find("track_id");
        if (id != value.end() && !id->is_null()) {
            json track_name = nullptr;
            if (base_scope && facts.cloud_id) {
                auto image = server_image(conn, *base_scope, "session", *facts.cloud_id, "track");
                if (!image) return storage_failure(image.error());
                if (*image && (*image)->value.is_object()) {
                    const auto name = (*image)->value.find("track_name");
                    if (name != (*image)->value.end() && name->is_string()) track_name = *name;
                }
            }
            journaled = json::object();
            journaled["track_id"] = *id;
            journaled["track_name"] = std::move(track_name);
        }
    }

    // 18. The rows.
    std::optional<std::string_view> row_base_url;
    std::optional<std::string_view> row_user_id;
    // The row belongs to the signed-in scope alone. Without one both columns are NULL, even when
    // the edit was based on a fallback scope.
    if (row_scope) {
        row_base_url = row_scope->base_url;
        row_user_id = row_scope->account_user_id;
    }
    std::optional<std::string> lap_text;
    if (lap_key) lap_text = journal::laps::feed_lap_json(*lap_key);
    if (auto done = conn.execute(
            "INSERT INTO sync_journal (edit_id, session_id, record_type, group_name, value, evidence, base, "
            "delete_base, source, created_at, base_url, account_user_id, lap) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, "
            "?9, ?10, ?11, ?12, ?13)",
            edit_id, session_id, lap_id ? "lap" : "session", group, json_text::dump(journaled), evidence_text, base,
            delete_base, edit_source_text(source), created_at, row_base_url, row_user_id, lap_text);
        !done)
        return storage_failure(done.error());
    // One stamp per session and group: a later edit of the same group replaces the id and time. A
    // lap role is stamped under the session too, and its group name tells the laps apart.
    if (auto done = conn.execute(
            "INSERT INTO sync_local_stamps (base_url, account_user_id, record_type, record_key, group_name, edit_id, "
            "edit_time) VALUES ('', '', 'session', ?1, ?2, ?3, ?4) ON CONFLICT (base_url, account_user_id, "
            "record_type, record_key, group_name) DO UPDATE SET edit_id = excluded.edit_id, edit_time = "
            "excluded.edit_time",
            session_id, group, edit_id, created_at);
        !done)
        return storage_failure(done.error());
    // Setting a group to the value it already has is still journaled and stamped and gets an id,
    // but adds no history row.
    auto same = sessions::same_local_value(conn, edit_scope, group, old, value);
    if (!same) return storage_failure(same.error());
    if (!*same) {
        if (auto done = insert_history(conn, row_scope, session_id, group, old, std::nullopt,
                                       journal::HistoryReason::LocalEdit, edit_id, std::nullopt);
            !done)
            return storage_failure(done.error());
    }
    return edit_id;
}

JournalResult<std::string> in_savepoint(db::Connection& conn, std::string_view name, std::string_view session_id,
                                        std::string_view group, const json& value, const TimeEvidence& evidence,
                                        EditSource source) {
    auto sp = conn.savepoint(name);
    if (!sp) return storage_failure(sp.error());
    auto id = edit_body(conn, session_id, group, value, evidence, source);
    // The rollback's own result is dropped, so that the caller gets the error that stopped the
    // edit.
    if (!id) {
        (void)sp->rollback();
        return id;
    }
    // A failed release leaves the savepoint to its guard, which rolls it back.
    if (auto released = sp->release(); !released) return storage_failure(released.error());
    return id;
}

}  // namespace

std::string_view edit_source_text(EditSource source) { return source == EditSource::Restore ? "restore" : "edit"; }

JournalResult<std::string> record_edit(db::Connection& conn, std::string_view session_id, std::string_view group,
                                       const json& value, const TimeEvidence& evidence, EditSource source) {
    return in_savepoint(conn, "journal_edit", session_id, group, value, evidence, source);
}

JournalResult<std::string> record_lap_role(db::Connection& conn, std::string_view session_id, std::string_view lap_id,
                                           const json& value, const TimeEvidence& evidence, EditSource source) {
    // Views of this string are passed down, so it has to live until in_savepoint returns. Lap id
    // "7" becomes "lap_role:7".
    const std::string group = std::string(journal::kLapRolePrefix) + std::string(lap_id);
    return in_savepoint(conn, "journal_lap_edit", session_id, group, value, evidence, source);
}

}  // namespace velmora::library::edits
