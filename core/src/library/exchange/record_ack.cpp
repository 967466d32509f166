/*
 * Settles one journal edit of a record after the cloud has answered it, writing the outcome to the
 * local record, the stored server images, the history and the conflict list. apply_record_ack
 * splits off purges, stores the answered group's image, then either parks the edit for a retry or
 * deletes its journal row and hands over to the create, group or refusal path. The row has to go
 * first, because those paths ask the journal whether an edit still waits, and this one would
 * answer for itself. Images are likewise stored before they are read back to choose what the
 * record shows. The first database error ends the work; the functions here open no transaction, so
 * undoing earlier steps rests with the caller.
 */
#include "library/exchange/record_ack.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "base/logging.hpp"
#include "base/text.hpp"
#include "library/journal/record_edits.hpp"
#include "library/exchange/record_facts.hpp"
#include "library/edits/record_rows.hpp"
#include "library/edits/record_transactions.hpp"
#include "library/journal/record_values.hpp"
#include "library/exchange/refuse.hpp"
#include "library/journal/server_images.hpp"
#include "base/time_text.hpp"
#include "library/edits/driver_age.hpp"
#include "library/people/people.hpp"
#include "library/edits/people_purge.hpp"
#include "library/people/people_records.hpp"
#include "library/track_log/track_log.hpp"
#include "session/driver_privacy.hpp"

namespace velmora::library::exchange::records {
namespace {

using nlohmann::json;
using OptText = std::optional<std::string>;

auto logger() { return logging::get("velmora::library::journal"); }

// An SQL expression that is formatted into the statement text so SQLite evaluates it. Bound as a
// parameter it would be stored as this literal text instead of a time.
constexpr std::string_view kNow = "strftime('%Y-%m-%dT%H:%M:%fZ','now')";
// Stands in only when a refused create comes without a reason; the group path passes a missing
// reason on as missing.
constexpr std::string_view kNoReason = "The cloud refused this record.";

// Keeps the error and drops the number that execute returns, so callers cannot tell a statement
// that matched no row from one that did.
db::Result<void> run(db::Result<std::int64_t> done) {
    if (!done) return std::unexpected(done.error());
    return {};
}

// Prefers the evidence that went out with the edit over the row's current evidence, so conflicts
// show the time the cloud was given.
std::string edit_time_of(const JournalEdit& row) {
    return time_text::ms_to_rfc3339(cloud_time_ms(row.sent_evidence ? *row.sent_evidence : row.evidence));
}

journal::Side local_side(const json& value, const std::string& time) {
    return journal::Side{std::string(journal::kSourceThisMac), time, value};
}

// The cloud's value is another party's unless its stamp names an edit of this computer (or
// is no object and names nothing).
bool another_party(const json& stamp, std::string_view device_id) {
    if (stamp.is_object() && !journal::stamp_is_known(stamp)) return true;
    return journal::stamp_is_known(stamp) && journal::stamp_source(stamp, device_id) != journal::kSourceThisMac;
}

// Takes edit_time from the stamp only when it is a string; a null stamp, a missing field or
// another type gives the fallback.
std::string stamp_time_or(const json& stamp, const std::string& fallback) {
    if (stamp.is_object()) {
        const auto t = stamp.find("edit_time");
        if (t != stamp.end() && t->is_string()) return t->get<std::string>();
    }
    return fallback;
}

// The warnings here log this length in place of the reason or sentence itself.
std::size_t text_length(std::string_view s) { return text::length(s); }

// Closes the open conflicts that were being restored by this edit. With unlink the conflict also
// forgets the edit, which group_edit asks for when the edit was refused; after a lost or accepted
// edit the link stays. The resolved_at IS NULL condition keeps the time of a conflict that was
// closed earlier.
db::Result<void> close_restores(db::Connection& conn, std::string_view edit_id, bool unlink) {
    const std::string sql =
        unlink ? fmt::format("UPDATE sync_conflicts SET resolved_at = {}, restore_edit_id = NULL WHERE "
                             "restore_edit_id = ?1 AND resolved_at IS NULL",
                             kNow)
               : fmt::format("UPDATE sync_conflicts SET resolved_at = {} WHERE restore_edit_id = ?1 AND resolved_at "
                             "IS NULL",
                             kNow);
    return run(conn.execute(sql, edit_id));
}

db::Result<void> delete_row(db::Connection& conn, std::string_view edit_id) {
    return run(conn.execute("DELETE FROM sync_journal WHERE edit_id = ?1", edit_id));
}

// Turns the returned conflict id into a flag: an empty id means no conflict was recorded, which is
// not an error but must not be reported as a new conflict.
db::Result<bool> conflict(db::Connection& conn, const Scope& scope, std::string_view record_type,
                          std::string_view local_id, std::string_view group, std::string_view kind,
                          const std::optional<journal::Side>& kept, const journal::Side& replaced,
                          const OptText& reason) {
    auto id = insert_record_conflict(conn, scope, record_type, local_id, group, kind, kept, replaced, reason);
    if (!id) return std::unexpected(id.error());
    return !id->empty();
}

// Holds only for a final refusal with a code that fits the record type. A driver_weight accepts
// purged_driver or purged_weight, a driver only purged_driver, so a driver refused with
// purged_weight goes down the ordinary refusal path. Callers may dereference the answer once this
// returns true.
bool is_purge(const EditResult& r, std::string_view record_type, const std::optional<RecordAnswer>& answer) {
    if (r.outcome != "refused_final" || !answer || !answer->code) return false;
    const std::string& code = *answer->code;
    if (record_type == "driver_weight") return code == "purged_driver" || code == "purged_weight";
    return record_type == "driver" && code == "purged_driver";
}

db::Result<void> erase(db::Connection& conn, const Scope& scope, std::string_view record_type,
                       std::string_view local_id) {
    auto removed = people_purge::purge_record(conn, scope, record_type, local_id);
    if (!removed) return std::unexpected(removed.error());
    return {};
}

// Erases the local copy instead of keeping a refusal: no history row or conflict is written here.
// A record that no longer resolves is skipped, and the journal row is deleted either way, so the
// edit is not left behind.
db::Result<RecordAck> apply_purge(db::Connection& conn, const EditAck& ack, const JournalEdit& row,
                                  const RecordAnswer& answer) {
    const Scope& scope = ack.scope;
    const std::string key = row.record_id.value_or("");
    if (row.record_type == "driver_weight" && answer.code == "purged_driver") {
        auto reading = people::resolve_hit(conn, scope, "driver_weight", key);
        if (!reading) return std::unexpected(reading.error());
        // The driver is found before anything is erased, since the fallback reads driver_id from
        // the reading's own row. The edit's value comes first because it can name the driver even
        // when the reading is not stored here.
        OptText driver_key;
        if (row.value.is_object() && row.value.contains("driver_id") && row.value["driver_id"].is_string()) {
            driver_key = row.value["driver_id"].get<std::string>();
        } else if (*reading) {
            auto stored = reading_driver(conn, scope, (*reading)->id);
            if (!stored) return std::unexpected(stored.error());
            driver_key = *stored;
        }
        if (driver_key) {
            auto driver = people::resolve(conn, scope, "driver", *driver_key);
            if (!driver) return std::unexpected(driver.error());
            if (*driver)
                if (auto done = erase(conn, scope, "driver", **driver); !done) return std::unexpected(done.error());
        }
        // Resolved again instead of reusing the first lookup, which may be out of date once the
        // driver has been erased. The weight is erased separately only if it is still found.
        auto still = people::resolve(conn, scope, "driver_weight", key);
        if (!still) return std::unexpected(still.error());
        if (*still)
            if (auto done = erase(conn, scope, "driver_weight", **still); !done) return std::unexpected(done.error());
    } else {
        auto hit = people::resolve_hit(conn, scope, row.record_type, key);
        if (!hit) return std::unexpected(hit.error());
        if (*hit)
            if (auto done = erase(conn, scope, row.record_type, (*hit)->id); !done)
                return std::unexpected(done.error());
    }
    if (auto done = delete_row(conn, ack.result.edit_id); !done) return std::unexpected(done.error());
    // The first flag is false only when the edit stays in the journal for a retry; the second
    // tells whether a conflict is reported for it.
    return RecordAck{true, false};
}

// Ties the local record to its cloud id, stores what the cloud now holds, then goes through the
// groups to find values of the create that the cloud did not take. The journal row of the create
// must already be deleted.
db::Result<RecordAck> applied_create(db::Connection& conn, const EditAck& ack, const JournalEdit& row,
                                     const std::optional<RecordAnswer>& answer, std::string local_id,
                                     const std::string& cloud_key, const std::string& edit_time) {
    const EditResult& r = ack.result;
    const Scope& scope = ack.scope;
    auto adopted = edits::records::adopt_cloud_record(conn, scope, row.record_type, local_id, cloud_key);
    if (!adopted) return std::unexpected(adopted.error());
    // Adoption hands back the id to go on with, so the later steps must use this one and not the
    // id passed in.
    local_id = std::move(*adopted);
    // Must come before the answer's images are stored below, so that it cannot drop any of those.
    if (row.record_type == "driver_weight")
        if (auto done = drop_reading_fact_images(conn, scope, cloud_key); !done) return std::unexpected(done.error());
    if (answer) {
        // Images are stored with a revision, so without record_revision the answered groups are
        // left unread.
        if (answer->groups && answer->groups->is_object() && r.record_revision) {
            for (const auto& [group, entry] : answer->groups->items()) {
                json value = nullptr;
                json stamp = nullptr;
                // Only an object with exactly these two fields is taken as a group's state.
                // Anything else, such as a value without a stamp or an entry with a third field,
                // still writes an image, but with a null value and a null stamp.
                if (entry.is_object() && entry.size() == 2 && entry.contains("value") && entry.contains("stamp")) {
                    value = entry["value"];
                    stamp = entry["stamp"];
                }
                if (auto done = store_server_image(conn, scope, row.record_type, cloud_key, std::nullopt, group,
                                                   value, stamp, *r.record_revision);
                    !done)
                    return std::unexpected(done.error());
            }
        }
        if (answer->facts)
            if (auto done = store_record_facts(conn, scope, row.record_type, local_id, *answer->facts); !done)
                return std::unexpected(done.error());
    }
    if (auto done = edits::records::show_deleted_state(conn, scope, row.record_type, local_id, cloud_key); !done)
        return std::unexpected(done.error());

    bool recorded = false;
    // Goes through the groups of the record type and not those of the answer, so an image stored
    // earlier is compared too. A group without an image has nothing to compare or show.
    for (const std::string_view group : journal::records::record_groups(row.record_type)) {
        auto image = server_image(conn, scope, row.record_type, cloud_key, group);
        if (!image) return std::unexpected(image.error());
        if (!*image) continue;
        const journal::ServerImage& img = **image;
        // True when the cloud's value of this group was stamped by this very create, which means
        // the create's value was taken.
        bool own = false;
        if (img.stamp.is_object()) {
            const auto id = img.stamp.find("edit_id");
            own = id != img.stamp.end() && id->is_string() && id->get<std::string>() == row.edit_id;
        }
        // A create stands for a record that is not deleted, so its side of that group is false.
        // Other groups missing from the edit's value count as null.
        json local = false;
        if (group != "deleted") {
            local = row.value.is_object() && row.value.contains(group) ? row.value[std::string(group)] : json(nullptr);
        }
        // Lost means the create had something to say and the cloud holds another edit's value. For
        // deleted that needs a cloud value of true; for other groups the local value must not be
        // empty, as an empty one loses nothing. Own and None write no history.
        enum class Check { None, Own, Lost } check = Check::None;
        if (group == "deleted") {
            if (own) check = Check::Own;
            else if (img.value.is_boolean() && img.value.get<bool>()) check = Check::Lost;
        } else if (!journal::records::is_empty_record_value(row.record_type, group, local)) {
            check = own ? Check::Own : Check::Lost;
        }
        if (check == Check::Lost) {
            if (auto done = journal::records::insert_record_history(conn, scope, row.record_type, local_id, group,
                                                                    local, std::nullopt, "lost", row.edit_id, r.reason);
                !done)
                return std::unexpected(done.error());
            // The loss goes into history regardless, but the user gets a conflict only for a real
            // difference. If the create sent height_cm 180 and another edit's 175 stands, 175 is
            // the kept side and 180 the replaced one; if that edit also set 180, only the history
            // row is written.
            if (!journal::records::same_record_value(row.record_type, group, local, img.value)) {
                auto wrote = conflict(conn, scope, row.record_type, local_id, group, "replaced",
                                      journal::side_of_stamp(img.value, img.stamp, ack.device_id),
                                      local_side(local, edit_time), std::nullopt);
                if (!wrote) return std::unexpected(wrote.error());
                recorded = recorded || *wrote;
            }
        }
        // The own check needs the cloud's current state of each group of the record, which
        // the push answer does not carry; without it nothing is recorded for the group.
        auto waits = record_edit_waits(conn, scope, row.record_type, local_id, group);
        if (!waits) return std::unexpected(waits.error());
        // A newer local edit of the group must stay visible until it is answered, so the cloud's
        // value is shown only when none waits. Were the create's own row still in the journal, it
        // would count as waiting for every group.
        if (!*waits)
            if (auto shown = edits::records::show_cloud_value(conn, scope, row.record_type, local_id, group, img.value);
                !shown)
                return std::unexpected(shown.error());
    }
    if (r.reason)
        logger()->warn("the cloud kept a group of a create as it was edit_id={} record_type={} group=create "
                       "reason_len={}",
                       r.edit_id, row.record_type, text_length(*r.reason));
    return RecordAck{true, recorded};
}

// Settles an edit of a single group by its outcome: lost, accepted (applied or adopted), or
// refused. Each branch saves the value that gave way, and the shared end decides what the record
// shows.
db::Result<RecordAck> group_edit(db::Connection& conn, const EditAck& ack, const JournalEdit& row,
                                 const std::optional<RecordAnswer>& answer, std::string local_id,
                                 const std::optional<std::string>& local_cloud_id, const std::string& cloud_key,
                                 const std::string& edit_time) {
    const EditResult& r = ack.result;
    const Scope& scope = ack.scope;
    const std::string& group = row.group_name;
    // The record gets its cloud id here only if it had none and the answer brings one. In that
    // case cloud_key is the same id, since the caller prefers the answer's.
    if (answer && answer->cloud_id && !local_cloud_id) {
        auto adopted = edits::records::adopt_cloud_record(conn, scope, row.record_type, local_id, *answer->cloud_id);
        if (!adopted) return std::unexpected(adopted.error());
        local_id = std::move(*adopted);
    }
    // This edit's row is already deleted, so the result speaks only of other edits. It is used at
    // the end, where a waiting edit keeps its value on show.
    auto waiting = record_edit_waits(conn, scope, row.record_type, local_id, group);
    if (!waiting) return std::unexpected(waiting.error());

    bool recorded = false;
    bool image_dropped = false;
    const bool applied = r.outcome == "applied" || r.outcome == "adopted";
    const auto note_conflict = [&](db::Result<bool> wrote) -> db::Result<void> {
        if (!wrote) return std::unexpected(wrote.error());
        recorded = recorded || *wrote;
        return {};
    };
    // Any outcome not known as accepted or lost counts as a refusal, so an unfamiliar one still
    // leaves a history row and a conflict. retry_later never gets here because the caller returns
    // first.
    bool refusal = !applied && r.outcome != "lost";
    // When the refused edit was emptying a body value of a driver whose age rules that group out,
    // the cloud's image is dropped and the display step below is skipped. Otherwise the value the
    // user just removed would be put back on show.
    if (r.outcome == "refused_final") {
        auto minor = minor_body_value(conn, scope, row.record_type, local_id, group, row.value, ack.today);
        if (!minor) return std::unexpected(minor.error());
        if (*minor) {
            if (auto done = run(conn.execute("DELETE FROM sync_server_images WHERE base_url = ?1 AND account_user_id "
                                             "= ?2 AND record_type = ?3 AND record_id = ?4 AND group_name = ?5",
                                             scope.base_url, scope.account_user_id, row.record_type, cloud_key,
                                             group));
                !done)
                return std::unexpected(done.error());
            image_dropped = true;
        }
    }
    // The cloud kept another value. The local one is saved in history, and a conflict follows only
    // if the winner came from elsewhere and differs, so two devices that set the same value raise
    // none.
    if (r.outcome == "lost") {
        if (auto done = journal::records::insert_record_history(conn, scope, row.record_type, local_id, group,
                                                                row.value, std::nullopt, "lost", row.edit_id, r.reason);
            !done)
            return std::unexpected(done.error());
        if (auto done = close_restores(conn, r.edit_id, false); !done) return std::unexpected(done.error());
        if (journal::stamp_source(r.stamp, ack.device_id) != journal::kSourceThisMac &&
            !journal::records::same_record_value(row.record_type, group, r.value, row.value))
            if (auto done = note_conflict(conflict(conn, scope, row.record_type, local_id, group, "replaced",
                                                   journal::side_of_stamp(r.value, r.stamp, ack.device_id),
                                                   local_side(row.value, edit_time), std::nullopt));
                !done)
                return std::unexpected(done.error());
    } else if (applied) {
        // An accepted edit may have overwritten someone else's value. That matters only if the
        // value came from another party and differs from the one written now.
        if (ack.replaced && another_party(ack.replaced->stamp, ack.device_id) &&
            !journal::records::same_record_value(row.record_type, group, ack.replaced->value, row.value)) {
            json base_edit = nullptr;
            if (row.base && row.base->is_object()) {
                const auto stamp = row.base->find("stamp");
                if (stamp != row.base->end() && stamp->is_object() && stamp->contains("edit_id"))
                    base_edit = (*stamp)["edit_id"];
            }
            // If the edit was based on the very value it replaced, its maker had that value at
            // hand and this is plain succession. With base edit e7 and replaced edit e7 nothing is
            // recorded; with replaced edit e9 the overwritten value goes to history and into a
            // conflict. A base without an edit id counts as not having had it.
            if (base_edit.is_null() || !stamp_names_edit(*ack.replaced, base_edit)) {
                if (auto done = journal::records::insert_record_history(conn, scope, row.record_type, local_id, group,
                                                                        ack.replaced->value, ack.replaced->stamp,
                                                                        "replaced_remote", row.edit_id, std::nullopt);
                    !done)
                    return std::unexpected(done.error());
                // The sides are the reverse of the lost branch: the local value is kept and the
                // cloud's former value is the replaced one.
                if (auto done = note_conflict(conflict(
                        conn, scope, row.record_type, local_id, group, "replaced",
                        local_side(row.value, stamp_time_or(r.stamp, edit_time)),
                        journal::side_of_stamp(ack.replaced->value, ack.replaced->stamp, ack.device_id), std::nullopt));
                    !done)
                    return std::unexpected(done.error());
            }
        }
        if (auto done = close_restores(conn, r.edit_id, false); !done) return std::unexpected(done.error());
    }
    if (refusal) {
        if (auto done =
                journal::records::insert_record_history(conn, scope, row.record_type, local_id, group, row.value,
                                                        std::nullopt, "refused", row.edit_id, r.reason);
            !done)
            return std::unexpected(done.error());
        if (auto done = close_restores(conn, r.edit_id, true); !done) return std::unexpected(done.error());
        // The kept side is what the cloud holds for the group, as far as an image is stored;
        // without one the conflict has only the refused local value.
        auto image = server_image(conn, scope, row.record_type, cloud_key, group);
        if (!image) return std::unexpected(image.error());
        std::optional<journal::Side> kept;
        if (*image) kept = journal::side_of_stamp((*image)->value, (*image)->stamp, ack.device_id);
        if (auto done = note_conflict(conflict(conn, scope, row.record_type, local_id, group, "refused", kept,
                                               local_side(row.value, edit_time), r.reason));
            !done)
            return std::unexpected(done.error());
        logger()->warn("the cloud refused an edit of a record of this computer edit_id={} record_type={} group={} "
                       "reason_len={}",
                       r.edit_id, row.record_type, group, r.reason ? text_length(*r.reason) : 0);
    }
    // A missing answer is passed as an empty one, which carries neither a code nor facts, so only
    // the outcome and reason take effect.
    if (row.record_type == "track_log_entry") {
        if (auto done = note_edit_refused(conn, scope, local_id, row, r, answer.value_or(RecordAnswer{})); !done)
            return std::unexpected(done.error());
    }
    // Settles what the record shows once no other edit waits for the group. A stored image wins.
    // Without one, an edit that was not accepted falls back to the value from before it, while an
    // accepted edit leaves the record as it is.
    if (!image_dropped && !*waiting) {
        auto image = server_image(conn, scope, row.record_type, cloud_key, group);
        if (!image) return std::unexpected(image.error());
        std::optional<json> show;
        if (*image) {
            show = (*image)->value;
        } else if (!applied) {
            auto before = value_before_edit(conn, row.edit_id);
            if (!before) return std::unexpected(before.error());
            if (*before) {
                // Parsing runs without exceptions; text that is not valid JSON is shown as null
                // instead of throwing out of the acknowledgement.
                json v = json::parse(**before, nullptr, false);
                show = v.is_discarded() ? json(nullptr) : v;
            }
        }
        if (show)
            if (auto shown = edits::records::show_cloud_value(conn, scope, row.record_type, local_id, group, *show);
                !shown)
                return std::unexpected(shown.error());
    }
    return RecordAck{true, recorded};
}

}  // namespace

db::Result<RecordAck> apply_record_ack(db::Connection& conn, const EditAck& ack, const JournalEdit& row,
                                       const std::optional<RecordAnswer>& answer) {
    const EditResult& r = ack.result;
    const Scope& scope = ack.scope;
    // Tested before any image is stored, so a record about to be erased gets no fresh copy of the
    // cloud's value.
    if (is_purge(r, row.record_type, answer)) return apply_purge(conn, ack, row, *answer);

    const std::string key = row.record_id.value_or("");
    auto hit = people::resolve_hit(conn, scope, row.record_type, key);
    if (!hit) return std::unexpected(hit.error());
    const bool create = row.group_name == "create";
    OptText local_cloud_id;
    if (*hit) {
        auto stored = edits::records::stored_cloud_id(conn, scope, row.record_type, (*hit)->id);
        if (!stored) return std::unexpected(stored.error());
        local_cloud_id = *stored;
    }
    // The answer's id wins, then the id stored with the record, then the one in the result. With
    // no id in the answer, c5 stored and x in the result, the key is c5. Images are written and
    // read under this key, so the paths below must be given the same one.
    const std::string cloud_key =
        answer && answer->cloud_id ? *answer->cloud_id : local_cloud_id ? *local_cloud_id : r.record_id;
    // Creates are left out because their images come group by group in applied_create. For other
    // edits the image is stored even when the edit is to be retried or the record is not found on
    // this computer.
    if (!create && r.record_revision)
        if (auto done = store_server_image(conn, scope, row.record_type, cloud_key, std::nullopt, r.group, r.value,
                                           r.stamp, *r.record_revision);
            !done)
            return std::unexpected(done.error());
    // The row stays in the journal with its new state and reason, since deleting it would lose an
    // edit the cloud has not settled.
    if (r.outcome == "retry_later") {
        if (auto done = run(conn.execute("UPDATE sync_journal SET state = 'retry_later', last_error = ?1 WHERE "
                                         "edit_id = ?2",
                                         r.reason, r.edit_id));
            !done)
            return std::unexpected(done.error());
        return RecordAck{false, false};
    }
    if (auto done = delete_row(conn, r.edit_id); !done) return std::unexpected(done.error());
    // Without a local record there is nothing to show or mark; the edit is still settled and its
    // row is gone.
    if (!*hit) return RecordAck{true, false};
    const std::string local_id = (*hit)->id;
    const std::string edit_time = edit_time_of(row);

    if (!create) return group_edit(conn, ack, row, answer, local_id, local_cloud_id, cloud_key, edit_time);
    if (r.outcome == "applied" || r.outcome == "adopted")
        return applied_create(conn, ack, row, answer, local_id, cloud_key, edit_time);
    // A reading that the cloud has purged is erased here too, instead of being kept and marked as
    // refused.
    if (row.record_type == "track_log_entry" && answer && answer->code == "purged_reading") {
        if (auto done = track_log::erase_entry_records(conn, scope, local_id); !done)
            return std::unexpected(done.error());
        return RecordAck{true, false};
    }
    // The refusal text also marks the record as refused, so a missing reason is replaced before it
    // is written to that column.
    const std::string refusal = r.reason.value_or(std::string(kNoReason));
    if (auto done = refuse_record_create(conn, scope, row.record_type, local_id, row, refusal,
                                         answer ? answer->code : std::nullopt);
        !done)
        return std::unexpected(done.error());
    // The second flag goes by record type here, because refuse_record_create returns only success
    // or an error: a refused track_log_entry reports false, the other types true.
    return RecordAck{true, row.record_type != "track_log_entry"};
}

// Marks the record as refused, keeps its value in history and in a conflict, then refuses whatever
// depends on it: its own pending edits, edits of other records that name it, and a driver's unsent
// readings. The caller must have deleted the create's journal row.
db::Result<void> refuse_record_create(db::Connection& conn, const Scope& scope, std::string_view record_type,
                                      std::string_view local_id, const JournalEdit& row, std::string_view refusal,
                                      const std::optional<std::string>& code) {
    // Table and column text is formatted into the SQL, so it comes from this fixed list and never
    // from the record type itself. A driver gives "UPDATE drivers SET refused = ?4, listed = 0"
    // and so also leaves the listing. An unknown type returns success with nothing written.
    std::string_view table;
    std::string_view extra;
    if (record_type == "driver") table = "drivers", extra = ", listed = 0";
    else if (record_type == "kart_profile") table = "kart_profiles", extra = ", listed = 0";
    else if (record_type == "driver_weight") table = "driver_weight_readings";
    else if (record_type == "track_log_entry") table = "track_log_entries";
    else return {};
    if (auto done = run(conn.execute(
            fmt::format("UPDATE {} SET refused = ?4{} WHERE base_url = ?1 AND account_user_id = ?2 AND id = ?3",
                        table, extra),
            scope.base_url, scope.account_user_id, local_id, refusal));
        !done)
        return done;
    // The code is written even when there is none, so one from an earlier refusal does not stay
    // beside the new text.
    if (record_type == "track_log_entry") {
        if (auto done = run(conn.execute("UPDATE track_log_entries SET refused_code = ?4 WHERE base_url = ?1 AND "
                                         "account_user_id = ?2 AND id = ?3",
                                         scope.base_url, scope.account_user_id, local_id, code));
            !done)
            return done;
        if (auto done = track_log::undo_local_delete(conn, scope, local_id); !done) return done;
    }
    if (auto done = journal::records::insert_record_history(conn, scope, record_type, local_id, "create", row.value,
                                                            std::nullopt, "refused", row.edit_id, refusal);
        !done)
        return done;
    if (auto wrote = insert_record_conflict(conn, scope, record_type, local_id, "create", "refused", std::nullopt,
                                            local_side(row.value, edit_time_of(row)), std::string(refusal));
        !wrote)
        return std::unexpected(wrote.error());
    // Dependent edits were not refused for a reason of their own, so they get a sentence built
    // from this record's type and refusal.
    const std::string sentence = edits::records::refused_record_sentence(record_type, refusal);
    // Edits of a record the cloud would not create have nothing to apply to, so each leaves the
    // journal and keeps its value in history. They get no conflict of their own; the one for the
    // create covers the record.
    auto edits = edits::records::pending_record_edits(conn, scope, record_type, local_id);
    if (!edits) return std::unexpected(edits.error());
    for (const auto& e : *edits) {
        if (auto done = delete_row(conn, e.edit_id); !done) return done;
        if (auto done = journal::records::insert_record_history(conn, scope, record_type, local_id, e.group_name,
                                                                e.value, std::nullopt, "refused", e.edit_id, sentence);
            !done)
            return done;
    }
    // These edits belong to other records that refer to this one, so they go through
    // refuse_missing_link and not the loop above.
    auto naming = people::pending_edits_naming(conn, scope, record_type, local_id);
    if (!naming) return std::unexpected(naming.error());
    for (const auto& id : *naming)
        if (auto done = refuse_missing_link(conn, id, sentence); !done) return std::unexpected(done.error());
    if (record_type == "driver")
        if (auto done = edits::records::refuse_unsent_readings(conn, scope, local_id, sentence); !done) return done;
    logger()->warn("the cloud refused a create of this computer edit_id={} record_type={} group=create "
                   "sentence_len={}",
                   row.edit_id, record_type, text_length(sentence));
    return {};
}

// A pending create counts for every group, since it carries the values of the whole record. Asked
// about bio, a waiting create gives true, while a waiting photo_url edit alone gives false. An
// edit being settled must be deleted before this is asked.
db::Result<bool> record_edit_waits(db::Connection& conn, const Scope& scope, std::string_view record_type,
                                   std::string_view local_id, std::string_view group) {
    auto edits = edits::records::pending_record_edits(conn, scope, record_type, local_id);
    if (!edits) return std::unexpected(edits.error());
    for (const auto& e : *edits)
        if (e.group_name == group || e.group_name == "create") return true;
    return false;
}

// Tells whether a refused edit was emptying one of three driver groups that the privacy rules
// close at the driver's age. The type, group and emptiness checks come first, so other edits never
// reach the age lookup. Without a stored age answer the result is false.
db::Result<bool> minor_body_value(db::Connection& conn, const Scope& scope, std::string_view record_type,
                                  std::string_view local_id, std::string_view group, const json& value,
                                  const CalendarDate& today) {
    if (record_type != "driver" || (group != "bio" && group != "photo_url" && group != "height_cm")) return false;
    if (!journal::records::is_empty_record_value(record_type, group, value)) return false;
    auto answer = driver_age::stored_answer(conn, scope, local_id);
    if (!answer) return std::unexpected(answer.error());
    if (!*answer) return false;
    const driver_privacy::PrivacyFacts facts{(*answer)->date_of_birth, today, (*answer)->age_group, false};
    const auto code = driver_privacy::group_refusal(record_type, group, facts);
    // Only these two codes count; any other result of the privacy check gives false and the
    // refusal is handled in the ordinary way.
    return code == std::uint8_t{2} || code == std::uint8_t{3};
}

// Reads the oldest local_edit history row of the edit. A missing row and a NULL value both come
// back as nothing, and group_edit then leaves the shown value alone.
db::Result<std::optional<std::string>> value_before_edit(db::Connection& conn, std::string_view edit_id) {
    auto row = conn.query_row<OptText>(
        "SELECT value FROM sync_history WHERE edit_id = ?1 AND reason = 'local_edit' ORDER BY id LIMIT 1", edit_id);
    if (!row) return std::unexpected(row.error());
    if (!*row) return OptText{};
    return std::get<0>(**row);
}

// A missing reading and a reading without a driver give the same empty result; apply_purge then
// erases no driver.
db::Result<std::optional<std::string>> reading_driver(db::Connection& conn, const Scope& scope,
                                                      std::string_view reading_id) {
    auto row = conn.query_row<OptText>(
        "SELECT driver_id FROM driver_weight_readings WHERE base_url = ?1 AND account_user_id = ?2 AND id = ?3",
        scope.base_url, scope.account_user_id, reading_id);
    if (!row) return std::unexpected(row.error());
    if (!*row) return OptText{};
    return std::get<0>(**row);
}

// Compares the ids as JSON, so the type counts too: the string "7" does not match the number 7. A
// stamp that is no object names no edit.
bool stamp_names_edit(const GroupState& state, const json& edit_id) {
    if (!state.stamp.is_object()) return false;
    const auto it = state.stamp.find("edit_id");
    return it != state.stamp.end() && *it == edit_id;
}

// Keeps the refusal marks of a track log entry in step with the outcome of one group edit. It
// writes the entry's own columns, and adds history only for an accepted edit whose value was
// removed, as group_edit records the lost and refused ones.
db::Result<void> note_edit_refused(db::Connection& conn, const Scope& scope, std::string_view id,
                                   const JournalEdit& edit, const EditResult& result, const RecordAnswer& answer) {
    static constexpr std::string_view kMark =
        "UPDATE track_log_entries SET edit_refused = ?4, edit_refused_code = ?5 WHERE base_url = ?1 AND "
        "account_user_id = ?2 AND id = ?3";
    const auto mark = [&](const std::optional<std::string>& sentence,
                          const std::optional<std::string>& code) -> db::Result<void> {
        auto done = conn.execute(kMark, scope.base_url, scope.account_user_id, id, sentence, code);
        if (!done) return std::unexpected(done.error());
        return {};
    };
    const bool value_removed = answer.code == std::optional<std::string>("value_removed");
    if (result.outcome == "lost") {
        auto rows = track_log::reading_journal_rows(conn, scope, id);
        if (!rows) return std::unexpected(rows.error());
        // Looks for another journal row of the same group. If there is one, the user has changed
        // the value again, and a mark about the older edit would describe a value already
        // superseded.
        const bool later_waits = std::any_of(rows->begin(), rows->end(), [&](const track_log::JournalRow& r) {
            return r.group_name == edit.group_name && r.edit_id != edit.edit_id;
        });
        if (!later_waits) {
            if (value_removed) {
                // A removed value overwrites whatever mark is there. A plain loss uses the extra
                // condition edit_refused IS NULL instead, so its general sentence never hides an
                // earlier, more specific refusal.
                if (auto done = mark(result.reason, answer.code); !done) return done;
            } else if (auto done = conn.execute(std::string(kMark) + " AND edit_refused IS NULL", scope.base_url,
                                                scope.account_user_id, id, "A later change from another device is kept.",
                                                "edit_lost");
                       !done) {
                return std::unexpected(done.error());
            }
        }
    } else if ((result.outcome == "applied" || result.outcome == "adopted") && value_removed) {
        // The edit was accepted but its value was not kept, so the entry is marked despite the
        // good outcome and the value goes to history as lost, which the accepted branch of
        // group_edit does not do.
        if (auto done = mark(result.reason, std::string("value_removed")); !done) return done;
        const std::optional<std::string_view> note =
            result.reason ? std::optional<std::string_view>(*result.reason) : std::nullopt;
        if (auto done =
                journal::records::insert_record_history(conn, scope, track_log::kRecordType, id, edit.group_name,
                                                        edit.value, std::nullopt, "lost", edit.edit_id, note);
            !done)
            return done;
    } else if (result.outcome == "refused_final") {
        // A refused delete leaves no mark on the entry. Taking a delete back, where the value is
        // false, is marked like any other refused edit.
        if (!(edit.group_name == "deleted" && edit.value == json(true)))
            if (auto done = mark(result.reason, answer.code); !done) return done;
    }
    const bool took_delete = edit.group_name == "deleted" &&
                             (result.outcome == "lost" || result.outcome == "applied" || result.outcome == "adopted");
    // The cloud's delete time is copied only when an edit of the deleted group was accepted or
    // lost, and only if the facts hold it as a string. After a refusal, or with a null time, the
    // stored one stays.
    if (took_delete && answer.facts && answer.facts->is_object()) {
        const auto at = answer.facts->find("delete_applied_at");
        if (at != answer.facts->end() && at->is_string()) {
            if (auto done = conn.execute(
                    "UPDATE track_log_entries SET delete_applied_at = ?4 WHERE base_url = ?1 AND account_user_id = ?2 "
                    "AND id = ?3",
                    scope.base_url, scope.account_user_id, id, at->get<std::string>());
                !done)
                return std::unexpected(done.error());
        }
    }
    return {};
}

}  // namespace velmora::library::exchange::records
