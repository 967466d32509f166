/*
 * Settles the cloud's answers to edits that this computer sent, moving each one from the journal
 * into its lasting traces. An answer is matched to its journal row by edit id; edits of records go
 * to the record code, while session and lap edits are settled here in numbered steps. Those store
 * the reported image, drop the journal row, adopt a changed cloud id, write history and conflicts,
 * and at last show the cloud's value. The steps share the journal row read at the start and depend
 * on their order. A whole answer runs in one savepoint first, and again item by item if anything
 * in it fails.
 */
#include "library/exchange/ack.hpp"

#include <set>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "base/logging.hpp"
#include "library/edits/record_rows.hpp"
#include "library/edits/group_values.hpp"
#include "library/journal/history.hpp"
#include "library/journal/laps.hpp"
#include "library/journal/session_groups.hpp"
#include "library/sessions/local_values.hpp"
#include "library/exchange/push.hpp"
#include "library/exchange/record_ack.hpp"
#include "library/journal/server_images.hpp"
#include "library/exchange/show_stored.hpp"
#include "base/time_text.hpp"
#include "library/edits/people_downloads.hpp"

namespace velmora::library::exchange {
namespace {

using nlohmann::json;

auto logger() { return logging::get("velmora::library::journal"); }

// An SQL expression, not a value: it has to be formatted into the statement text, because bound as
// a parameter it would be stored as these very characters. SQLite evaluates it to UTC with
// milliseconds.
constexpr std::string_view kNow = "strftime('%Y-%m-%dT%H:%M:%fZ','now')";

// The evidence the edit was sent with takes precedence over the evidence on the row, so the time
// written to a conflict comes from what the cloud was given whenever that is known.
std::string edit_time_of(const JournalEdit& row) {
    return time_text::ms_to_rfc3339(cloud_time_ms(row.sent_evidence ? *row.sent_evidence : row.evidence));
}

// Shows a value from the cloud on the session; a refusal of the session is only logged, and
// whatever the failed attempt wrote is undone with its own savepoint.
db::Result<void> show_cloud_value(db::Connection& conn, std::string_view session_id, std::string_view group,
                                  const json& value, const std::optional<std::string>& time, const Scope& scope) {
    // This savepoint nests inside the one around the acknowledgement. Rolling it back undoes only
    // the attempt to show the value; the history, conflict and journal changes made before it
    // stay.
    auto sp = conn.savepoint("journal_show_value");
    if (!sp) return std::unexpected(sp.error());
    std::optional<std::string_view> time_view;
    if (time) time_view = *time;
    auto applied =
        edits::apply_local_value(conn, session_id, group, value, true, time_view, std::optional<Scope>(scope));
    if (!applied) {
        (void)sp->rollback();
        logger()->warn("a server value could not be shown error={} session={} group={}", applied.error().text(),
                       session_id, group);
        // Success is returned on purpose: an error here would make the caller roll back the whole
        // acknowledgement, and the edit would stay in the journal although the cloud has settled
        // it.
        return {};
    }
    return sp->release();
}

// The edit ids that conflict rows name as restoring them, read once for a whole answer: no
// acknowledgement links a conflict to an edit (only the restore command does), so an id not
// among them has nothing to resolve or release for the rest of the answer. None: not known.
using RestoringIds = std::optional<std::set<std::string, std::less<>>>;

db::Result<RestoringIds> restoring_ids(db::Connection& conn) {
    auto rows = conn.query_rows<std::string>(
        "SELECT DISTINCT restore_edit_id FROM sync_conflicts WHERE restore_edit_id IS NOT NULL");
    if (!rows) return std::unexpected(rows.error());
    // The transparent comparator lets may_restore look up a string_view without building a string
    // for each edit.
    std::set<std::string, std::less<>> ids;
    for (auto& [id] : *rows) ids.insert(std::move(id));
    return RestoringIds(std::move(ids));
}

// Answers true when the set is not known, so the caller then runs its UPDATE, which simply matches
// no row if no conflict names the edit. With a known set, an id outside it saves that statement.
bool may_restore(const RestoringIds& restoring, std::string_view edit_id) {
    return !restoring || restoring->contains(edit_id);
}

// Closes the conflicts that this edit was restoring. Rows that already have a resolved_at are left
// out, so the first time of resolution is kept.
db::Result<void> resolve_restoring(db::Connection& conn, std::string_view edit_id, const RestoringIds& restoring) {
    if (!may_restore(restoring, edit_id)) return {};
    auto done = conn.execute(fmt::format("UPDATE sync_conflicts SET resolved_at = {} WHERE restore_edit_id = ?1 AND "
                                         "resolved_at IS NULL",
                                         kNow),
                             edit_id);
    if (!done) return std::unexpected(done.error());
    return {};
}

// Answers whether the session's cloud id changed.
db::Result<bool> adopt_cloud_id(db::Connection& conn, const Scope& scope, const JournalEdit& row,
                                const std::string& new_cloud_id) {
    // Nothing moves when the session had no cloud id at the time of reading, when the answer names
    // the same id, or when the row belongs to no session.
    if (!row.cloud_id || *row.cloud_id == new_cloud_id || !row.session_id) return false;
    const std::string& session_id = *row.session_id;
    // The alias is written before any of the early returns below, so the old id leads to the new
    // one even if this session is deleted or cannot take the id itself. With a session known as A
    // and an answer naming B, the row says A is an alias of B; a repeat overwrites the target
    // instead of failing.
    if (auto done = conn.execute(
            "INSERT INTO sync_aliases (base_url, account_user_id, session_cloud_id, alias_of) VALUES (?1, ?2, ?3, ?4) "
            "ON CONFLICT (base_url, account_user_id, session_cloud_id) DO UPDATE SET alias_of = excluded.alias_of",
            scope.base_url, scope.account_user_id, *row.cloud_id, new_cloud_id);
        !done)
        return std::unexpected(done.error());
    // Two levels of absence: no row for the session, or a row whose deleted_at is set. Neither
    // takes the new cloud id.
    auto live = conn.query_value<bool>("SELECT deleted_at IS NULL FROM sessions WHERE id = ?1", session_id);
    if (!live) return std::unexpected(live.error());
    if (!*live || !**live) return false;
    // Another local session may already hold the new cloud id. This one then keeps its old id, so
    // that two local sessions do not end up sharing one.
    auto twin = conn.query_value<std::string>("SELECT id FROM sessions WHERE cloud_id = ?1 AND id <> ?2 LIMIT 1",
                                              new_cloud_id, session_id);
    if (!twin) return std::unexpected(twin.error());
    if (*twin) {
        // For other groups the answer settles without moving the session. An edit of "deleted"
        // that got this far was on a live session, which would now stand beside its twin, so the
        // session is deleted again and the history records the value false as refused.
        if (row.group_name != "deleted") return false;
        if (auto done = conn.execute(fmt::format("UPDATE sessions SET deleted_at = {} WHERE id = ?1", kNow), session_id);
            !done)
            return std::unexpected(done.error());
        if (auto done = insert_history(conn, scope, session_id, "deleted", json(false), std::nullopt,
                                       journal::HistoryReason::Refused, std::string_view(row.edit_id),
                                       std::string_view("The same file is live as another session on this computer."));
            !done)
            return std::unexpected(done.error());
        return false;
    }
    if (auto done = conn.execute(
            "UPDATE sessions SET cloud_id = ?1, sync_state = 'uploaded', sync_error = NULL WHERE id = ?2", new_cloud_id,
            session_id);
        !done)
        return std::unexpected(done.error());
    // The session now answers to another cloud record, so its groups and then its lap roles are
    // brought in line with that record. This follows the UPDATE, so the session already carries
    // the new id.
    if (auto shown = show_session_groups(conn, scope, new_cloud_id, session_id, journal::kSessionGroups); !shown)
        return std::unexpected(shown.error());
    if (auto shown = laps::show_lap_roles(conn, scope, new_cloud_id, session_id); !shown)
        return std::unexpected(shown.error());
    return true;
}

// The base the edit was sent against names the same edit as the replaced stamp.
bool based_on(const JournalEdit& row, const json& replaced_stamp) {
    // Anything missing or of the wrong shape answers false, which means "not known to be based on
    // it" and lets the caller go on to look for a conflict. If the edit was made on top of edit e1
    // and the cloud replaced e1, the answer is true: the user had that value as the base, so
    // nothing was overwritten unseen.
    if (!row.base || !row.base->is_object() || !replaced_stamp.is_object()) return false;
    const auto stamp = row.base->find("stamp");
    if (stamp == row.base->end() || !stamp->is_object()) return false;
    const auto ours = stamp->find("edit_id");
    const auto theirs = replaced_stamp.find("edit_id");
    if (ours == stamp->end() || theirs == replaced_stamp.end()) return false;
    return sessions::exact_json_equal(*ours, *theirs);
}

// Settles one answer and leaves the savepoint to the caller: an error can come after several
// writes, so the caller must roll back. The restoring set only saves statements; none makes each
// of them run.
db::Result<AckOutcome> apply_body(db::Connection& conn, const EditAck& ack,
                                  const std::optional<records::RecordAnswer>& record_answer,
                                  const RestoringIds& restoring) {
    const EditResult& r = ack.result;
    const Scope& scope = ack.scope;
    const std::optional<Scope> in_scope = scope;
    // The text is built once and reused for later calls. The condition after the join drops an
    // edit whose session row is gone, while an edit that has no session passes, as edits of
    // records need.
    static const std::string kRow = fmt::format(
        "SELECT {} FROM sync_journal j LEFT JOIN sessions s ON s.id = j.session_id WHERE j.edit_id = ?1 AND "
        "(j.session_id IS NULL OR s.id IS NOT NULL)",
        kJournalEditColumns);
    auto found = journal_edit_where(conn, kRow, r.edit_id);
    if (!found) return std::unexpected(found.error());
    // No row means there is nothing to settle, for example when an answer arrives a second time
    // after the edit has left the journal. Nothing is written then.
    if (!*found) return AckOutcome{};
    JournalEdit row = std::move(**found);

    if (row.record_id) {
        if (auto filled = records::record_cloud_id(conn, row); !filled) return std::unexpected(filled.error());
        if (!edits::records::is_record_type(row.record_type)) {
            // A kind this computer does not know stays waiting and is sent again, so nothing
            // of it is lost.
            logger()->info("an answer for an edit of an unknown record kind was left edit={} record_type={}",
                           row.edit_id, row.record_type);
            return AckOutcome{};
        }
        auto settled = records::apply_record_ack(conn, ack, row, record_answer);
        if (!settled) return std::unexpected(settled.error());
        return AckOutcome{settled->settled, settled->conflict_recorded};
    }
    if (!row.session_id) return AckOutcome{};
    const std::string& session_id = *row.session_id;
    const bool lap_row = row.lap.has_value();

    // 4. The session cloud id a lap result belongs to.
    std::optional<std::string> lap_session = row.cloud_id;
    if (lap_row && r.record_type == "lap") {
        auto known = journal::laps::lap_key_session(conn, scope, r.record_id);
        if (!known) return std::unexpected(known.error());
        if (*known) lap_session = std::move(*known);
    }
    bool image_deleted = false;

    // 5. A refused weight that the cloud does not keep leaves no image behind.
    if (r.outcome == "refused_final" && !lap_row && r.record_type == "session") {
        // Only a final refusal of a session edit is looked at. When the lookup names a driver for
        // the weight, the stored image of the group is removed, and image_deleted keeps the later
        // steps from storing or showing it again.
        auto claimed = records::weight_edit_driver(conn, scope, session_id, row.group_name, row.value, ack.today);
        if (!claimed) return std::unexpected(claimed.error());
        if (*claimed) {
            if (auto done = conn.execute(
                    "DELETE FROM sync_server_images WHERE base_url = ?1 AND account_user_id = ?2 AND record_type = "
                    "'session' AND record_id = ?3 AND group_name = ?4",
                    scope.base_url, scope.account_user_id, r.record_id, journal::image_group_name(row.group_name));
                !done)
                return std::unexpected(done.error());
            image_deleted = true;
        }
    }

    // Skipping the retry check along with the image loses nothing: an image is deleted only for
    // "refused_final", which cannot also be "retry_later".
    if (!image_deleted) {
        // 6. The reported image.
        if (r.record_revision) {
            if (r.record_type == "session") {
                if (auto done = store_server_image(conn, scope, "session", r.record_id, std::string_view(r.record_id),
                                                   r.group, r.value, r.stamp, *r.record_revision);
                    !done)
                    return std::unexpected(done.error());
            } else if (lap_session) {
                if (auto done = store_server_image(conn, scope, "lap", r.record_id, std::string_view(*lap_session),
                                                   "lap_role", r.value, r.stamp, *r.record_revision);
                    !done)
                    return std::unexpected(done.error());
            }
        }
        // 7. A retry keeps the row.
        if (r.outcome == "retry_later") {
            if (auto done = conn.execute("UPDATE sync_journal SET state = 'retry_later', last_error = ?1 WHERE edit_id = ?2",
                                         r.reason, row.edit_id);
                !done)
                return std::unexpected(done.error());
            return AckOutcome{};
        }
    }

    // 8. The edit leaves the journal.
    if (auto done = conn.execute("DELETE FROM sync_journal WHERE edit_id = ?1", row.edit_id); !done)
        return std::unexpected(done.error());

    const bool applied = r.outcome == "applied" || r.outcome == "adopted";
    // 9.
    bool moved = false;
    if (applied && r.record_type == "session") {
        auto adopted = adopt_cloud_id(conn, scope, row, r.record_id);
        if (!adopted) return std::unexpected(adopted.error());
        moved = *adopted;
    }

    // 10. The row was read with its session, and nothing since but the adoption writes the
    // session's cloud id or removes the session, so only an adoption calls for a new read.
    std::optional<std::optional<std::string>> current(row.cloud_id);
    if (moved) {
        auto read = conn.query_value<std::optional<std::string>>("SELECT cloud_id FROM sessions WHERE id = ?1", session_id);
        if (!read) return std::unexpected(read.error());
        current = std::move(*read);
    }
    bool linked = false;
    if (current) {
        const auto& cloud = *current;
        // Tells whether the local session still stands for the record the answer speaks of. If a
        // session known as A was answered with B but a twin already holds B, it keeps A, so B's
        // value is not shown on it.
        linked = lap_row ? (cloud && lap_session && *cloud == *lap_session) : (cloud && *cloud == r.record_id);
    }
    auto waiting = journal::has_pending(conn, session_id, row.group_name);
    if (!waiting) return std::unexpected(waiting.error());
    const std::string edit_time = edit_time_of(row);
    std::optional<std::int64_t> lap_number;
    if (lap_row) lap_number = row.lap->lap_number;

    AckOutcome outcome{true, false};
    // 11.
    if (r.outcome == "lost") {
        std::optional<std::string_view> note;
        if (r.reason) note = *r.reason;
        if (auto done = insert_history(conn, in_scope, session_id, row.group_name, row.value, std::nullopt,
                                       journal::HistoryReason::Lost, std::string_view(row.edit_id), note);
            !done)
            return std::unexpected(done.error());
        // A restoring edit that lost still resolves its conflict; if another device's differing
        // value won, the block below opens a new one in its place.
        if (auto done = resolve_restoring(conn, row.edit_id, restoring); !done) return std::unexpected(done.error());
        // If the winning value came from this computer there is no one to disagree with. Otherwise
        // a conflict is recorded only when the values differ, with the cloud's side as kept and
        // the local edit as replaced.
        if (journal::stamp_source(r.stamp, ack.device_id) != journal::kSourceThisMac) {
            auto same = sessions::same_local_value(conn, in_scope, row.group_name, r.value, row.value);
            if (!same) return std::unexpected(same.error());
            if (!*same) {
                const journal::Side kept = journal::side_of_stamp(r.value, r.stamp, ack.device_id);
                const journal::Side replaced{std::string(journal::kSourceThisMac), edit_time, row.value};
                if (auto done = insert_conflict(conn, in_scope, session_id, row.group_name,
                                                journal::ConflictKind::Replaced, kept, replaced, lap_number);
                    !done)
                    return std::unexpected(done.error());
                outcome.conflict_recorded = true;
            }
        }
    } else if (applied) {
        // Applied session edits leave a note of the edit id and the revision that took it in; lap
        // edits leave none.
        if (!lap_row) {
            if (auto done = conn.execute(
                    "INSERT OR REPLACE INTO sync_acked_edits (edit_id, base_url, account_user_id, session_cloud_id, "
                    "record_revision) VALUES (?1, ?2, ?3, ?4, ?5)",
                    row.edit_id, scope.base_url, scope.account_user_id, r.record_id, r.record_revision);
                !done)
                return std::unexpected(done.error());
        }
        // An applied edit may have overwritten someone else's value. It counts only if the
        // replaced stamp is unknown or from another source, the edit was not based on it, and the
        // values differ. An edit based on e1 that replaced another device's e2 with a different
        // value records history and a conflict; one that replaced e1 records neither.
        if (ack.replaced && ack.replaced->stamp.is_object() &&
            (!journal::stamp_is_known(ack.replaced->stamp) ||
             journal::stamp_source(ack.replaced->stamp, ack.device_id) != journal::kSourceThisMac) &&
            !based_on(row, ack.replaced->stamp)) {
            auto same = sessions::same_local_value(conn, in_scope, row.group_name, ack.replaced->value, row.value);
            if (!same) return std::unexpected(same.error());
            if (!*same) {
                if (auto done = insert_history(conn, in_scope, session_id, row.group_name, ack.replaced->value,
                                               ack.replaced->stamp, journal::HistoryReason::ReplacedRemote,
                                               std::string_view(row.edit_id), std::nullopt);
                    !done)
                    return std::unexpected(done.error());
                // The edit time in the cloud's stamp is preferred, and the locally computed one
                // stands in when the stamp has none.
                std::optional<std::string> kept_time = edit_time;
                if (r.stamp.is_object()) {
                    const auto t = r.stamp.find("edit_time");
                    if (t != r.stamp.end() && t->is_string()) kept_time = t->get<std::string>();
                }
                const journal::Side kept{std::string(journal::kSourceThisMac), kept_time, row.value};
                const journal::Side replaced =
                    journal::side_of_stamp(ack.replaced->value, ack.replaced->stamp, ack.device_id);
                if (auto done = insert_conflict(conn, in_scope, session_id, row.group_name,
                                                journal::ConflictKind::Replaced, kept, replaced, lap_number);
                    !done)
                    return std::unexpected(done.error());
                outcome.conflict_recorded = true;
            }
        }
        if (auto done = resolve_restoring(conn, row.edit_id, restoring); !done) return std::unexpected(done.error());
    } else {
        // Every outcome other than lost, applied, adopted and retry_later ends here and is written
        // to the history as refused, with the cloud's reason as the note.
        std::optional<std::string_view> note;
        if (r.reason) note = *r.reason;
        if (auto done = insert_history(conn, in_scope, session_id, row.group_name, row.value, std::nullopt,
                                       journal::HistoryReason::Refused, std::string_view(row.edit_id), note);
            !done)
            return std::unexpected(done.error());
        // A refused restore has not settled its conflict. Only the link is cleared, while
        // resolved_at stays untouched, so the conflict is not marked resolved by this answer.
        if (may_restore(restoring, row.edit_id)) {
            if (auto done = conn.execute("UPDATE sync_conflicts SET restore_edit_id = NULL WHERE restore_edit_id = ?1",
                                         row.edit_id);
                !done)
                return std::unexpected(done.error());
        }
        logger()->warn("the cloud refused an edit of this computer edit={} group={} reason={}", row.edit_id,
                       row.group_name, r.reason.value_or(""));
        if (r.outcome == "refused_final" && !lap_row && row.group_name == "driver" && record_answer &&
            record_answer->code == "purged_driver" && row.value.is_string()) {
            // The cloud erased the driver for good: it goes here too, this session's link with it.
            if (auto done = edits::driver_purge(conn, scope, row.value.get_ref<const std::string&>(), session_id);
                !done)
                return std::unexpected(done.error());
        }
    }

    // 12. The cloud's value, once nothing local waits for the group.
    if (r.record_revision && !image_deleted && !*waiting && linked) {
        // The value is read back from the stored images instead of being taken from the answer,
        // and it is written to the session only if it differs from the local one.
        auto image = server_image(conn, scope, lap_row ? "lap" : "session", r.record_id,
                                  journal::image_group_name(row.group_name));
        if (!image) return std::unexpected(image.error());
        auto local = sessions::local_group_value(conn, session_id, row.group_name);
        if (!local) return std::unexpected(local.error());
        if (*image && *local) {
            auto same = sessions::same_local_value(conn, in_scope, row.group_name, **local, (*image)->value);
            if (!same) return std::unexpected(same.error());
            if (!*same) {
                if (auto done = show_cloud_value(conn, session_id, row.group_name, (*image)->value,
                                                 journal::stamp_edit_time((*image)->stamp), scope);
                    !done)
                    return std::unexpected(done.error());
            }
        }
    }
    return outcome;
}

}  // namespace

std::expected<EditResult, record_codec::Error> read_edit_result(const json& item) {
    return record_codec::from_value<EditResult>(item);
}

// Settles a single answer all or nothing. The restoring ids are passed as unknown, so the conflict
// statements run without a lookup first. On failure the error from the settling is returned, not
// one from the rollback.
db::Result<AckOutcome> apply_ack_with(db::Connection& conn, const EditAck& ack,
                                      const std::optional<records::RecordAnswer>& record_answer) {
    auto sp = conn.savepoint("journal_ack");
    if (!sp) return std::unexpected(sp.error());
    auto outcome = apply_body(conn, ack, record_answer, std::nullopt);
    if (!outcome) {
        (void)sp->rollback();
        return outcome;
    }
    if (auto released = sp->release(); !released) return std::unexpected(released.error());
    return outcome;
}

// Returns one result for each answer, in the order given, whichever path is taken; callers can
// match them by position.
std::vector<db::Result<AckOutcome>> apply_acks_with(db::Connection& conn, std::span<const AnswerAck> results) {
    std::vector<db::Result<AckOutcome>> out;
    out.reserve(results.size());
    // A savepoint of each result's own costs two statements compiled afresh each time, about a
    // tenth of an acknowledgement; one for the answer keeps them out of the common case.
    if (auto sp = conn.savepoint("journal_acks")) {
        auto restoring = restoring_ids(conn);
        bool failed = !restoring;
        for (const auto& item : results) {
            if (failed) break;
            auto outcome = apply_body(conn, item.ack, item.record_answer, *restoring);
            if (!outcome) {
                failed = true;
                break;
            }
            out.push_back(std::move(outcome));
        }
        // A release that fails counts as a failure of the whole batch, so its results are not
        // handed out. They are cleared because the rollback has undone the writes they describe.
        if (!failed && sp->release()) return out;
        (void)sp->rollback();
        out.clear();
    }
    // Reached when the common savepoint could not be opened or was rolled back. Every answer is
    // applied again from the first, each in its own savepoint: if the second of three fails, the
    // first and third still settle and only the second carries an error.
    for (const auto& item : results) out.push_back(apply_ack_with(conn, item.ack, item.record_answer));
    return out;
}

}  // namespace velmora::library::exchange
