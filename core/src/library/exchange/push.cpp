/*
 * Turns waiting edits of sync_journal into the JSON sent to the cloud, and fixes each edit's time
 * evidence and base stamp at its first send so that a repeated send carries the same values.
 * prepare_push_batch drives it inside one savepoint: edits_for_push reads the rows, freezing fills
 * in the two values, and JournalEdit::wire builds the message. Runs of plain session edits pass
 * through fresh_flags, read_run_facts, RunFreezer and write_run, the others one at a time through
 * freeze_first_send. Both ways must come to the same values, so a change to the rules of one has
 * to be made in the other as well.
 */
#include "library/exchange/push.hpp"

#include <algorithm>
#include <map>
#include <utility>

#include <fmt/format.h>

#include "base/json_text.hpp"
#include "base/rfc3339.hpp"
#include "base/uuid.hpp"
#include "library/journal/session_groups.hpp"
#include "library/journal/measurements.hpp"
#include "library/exchange/records.hpp"
#include "library/journal/server_images.hpp"
#include "base/time_text.hpp"

namespace velmora::library::exchange {
namespace {

using nlohmann::json;

// Text that does not parse counts as absent. The text "null" does not: it gives an optional that
// holds a JSON null, which for sent_base_stamp means frozen with no base, as opposed to not
// frozen.
std::optional<json> json_or_none(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    json parsed = json::parse(*text, nullptr, false);
    if (parsed.is_discarded()) return std::nullopt;
    return parsed;
}

std::optional<TimeEvidence> evidence_or_none(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return journal::parse_evidence(*text);
}

json optional_json(const std::optional<std::int64_t>& v) { return v ? json(*v) : json(nullptr); }
json optional_json(const std::optional<std::string>& v) { return v ? json(*v) : json(nullptr); }

// Every key is written, with null for what is unknown, so an edit without a boot id or measurement
// still has the full shape.
json time_object(const TimeEvidence& e) {
    json out = json::object();
    out["boot_id"] = optional_json(e.boot_id);
    out["monotonic_ms"] = optional_json(e.monotonic_ms);
    out["wall_ms"] = e.wall_ms;
    if (e.measurement) {
        json m = json::object();
        m["boot_id"] = optional_json(e.measurement->boot_id);
        m["monotonic_ms"] = optional_json(e.measurement->monotonic_ms);
        m["server_ms"] = e.measurement->server_ms;
        m["wall_ms"] = e.measurement->wall_ms;
        out["measurement"] = std::move(m);
    } else {
        out["measurement"] = nullptr;
    }
    return out;
}

// Whether the base was taken in the edit's own scope.
bool base_in_scope(const JournalEdit& edit) {
    if (!edit.base || !edit.scope || !edit.base->is_object()) return false;
    const auto scope = edit.base->find("scope");
    if (scope == edit.base->end()) return false;
    // A scope that cannot be read counts as a foreign one. The base's revision and stamp are then
    // not used, since they describe the record as another account or server held it.
    auto read = record_codec::from_value<Scope>(*scope);
    return read && *read == *edit.scope;
}

// None for anything but an object with a readable text edit_time, so callers can pass a null stamp
// without checking it first. The result is in UTC, so stamps written with different offsets
// compare as instants.
std::optional<UtcTime> stamp_time(const json& stamp) {
    if (!stamp.is_object()) return std::nullopt;
    const auto time = stamp.find("edit_time");
    if (time == stamp.end() || !time->is_string()) return std::nullopt;
    auto parsed = rfc3339::parse(time->get_ref<const std::string&>(), rfc3339::Years::Signed);
    if (!parsed) return std::nullopt;
    return parsed->utc;
}

std::int64_t plus_one_saturating(std::int64_t v) { return v == std::numeric_limits<std::int64_t>::max() ? v : v + 1; }

// An edit made after an earlier sent edit of the group on the same boot must not look earlier
// only because a newer measurement moved the clock: E with the previous edit's measurement when
// that one orders it after the previous edit, else E.
TimeEvidence ordered_after(const std::optional<TimeEvidence>& previous, TimeEvidence e) {
    // Say the previous edit has cloud time 5000 and E, under a newer measurement, 4900. If the
    // previous edit's measurement puts E at 5200, E is returned with that measurement; if it gives
    // 5000 or less, E stays as it was, because equal times do not order the two. Both boot ids
    // must be known and equal, as monotonic clocks of different boots cannot be compared.
    if (previous && previous->boot_id && e.boot_id && *previous->boot_id == *e.boot_id &&
        cloud_time_ms(*previous) >= cloud_time_ms(e) && previous->measurement) {
        TimeEvidence repaired = e;
        repaired.measurement = previous->measurement;
        if (cloud_time_ms(*previous) < cloud_time_ms(repaired)) return repaired;
    }
    return e;
}

}  // namespace

// A frozen stamp wins, even when it is a JSON null. Otherwise the stamp of the base is used if the
// base belongs to the edit's scope, and null stands for no known base.
json JournalEdit::push_base_stamp() const {
    if (sent_base_stamp) return *sent_base_stamp;
    if (base_in_scope(*this)) {
        const auto stamp = base->find("stamp");
        if (stamp != base->end()) return *stamp;
    }
    return nullptr;
}

// None while the edit's session has no cloud id, because there is no record to address yet. A
// record edit names its own record, so it passes an empty session id that to_wire does not read
// for it.
std::optional<json> JournalEdit::wire() const {
    if (is_record_edit()) return to_wire("");
    if (!cloud_id) return std::nullopt;
    return to_wire(*cloud_id);
}

// Three shapes come out of here. A lap edit is addressed by its lap id and also names the session,
// a record edit by its own record id, and everything else by the session's cloud id. The frozen
// evidence is preferred, so a second send repeats the time of the first.
json JournalEdit::to_wire(std::string_view session_cloud_id) const {
    json out = json::object();
    out["edit_id"] = edit_id;
    out["value"] = value;
    out["time"] = time_object(sent_evidence ? *sent_evidence : evidence);
    if (lap_id && record_type == "lap") {
        // The group name of a lap edit has the lap id inside it, so the wire gets the fixed name
        // "lap_role" and the id goes into record_id.
        out["group"] = "lap_role";
        out["lap"] = lap ? json::parse(journal::laps::feed_lap_json(*lap)) : json(nullptr);
        out["record_id"] = *lap_id;
        out["record_type"] = "lap";
        out["session_id"] = session_cloud_id;
    } else if (!lap_id && record_id) {
        out["group"] = group_name;
        out["record_id"] = *record_id;
        out["record_type"] = record_type;
    } else {
        out["group"] = group_name;
        out["record_id"] = session_cloud_id;
        out["record_type"] = "session";
    }
    const bool in_scope = base_in_scope(*this);
    json stamp = push_base_stamp();
    // Without a base in scope or a stamp the "base" key is left out altogether. A stamp can exist
    // without a base in scope, when it was frozen from an image or an earlier edit;
    // record_revision then stays null.
    if (in_scope || !stamp.is_null()) {
        json b = json::object();
        b["record_revision"] = nullptr;
        if (in_scope) {
            const auto revision = base->find("record_revision");
            if (revision != base->end()) b["record_revision"] = *revision;
        }
        b["stamp"] = std::move(stamp);
        out["base"] = std::move(b);
    }
    if (delete_base) out["delete_base"] = *delete_base;
    return out;
}

namespace {

// One row's 20 journal columns, read from column `first` on.
db::Result<JournalEdit> read_journal_edit_row(const db::Statement& st, int first) {
    // The column order is that of kJournalEditColumns, and the two must change together. Queries
    // may append columns of their own behind these twenty, as read_run_facts does.
    JournalEdit e;
    auto seq = st.get<std::int64_t>(first + 0);
    auto edit_id = st.get<std::string>(first + 1);
    auto session_id = st.get<std::optional<std::string>>(first + 2);
    auto cloud_id = st.get<std::optional<std::string>>(first + 3);
    auto group = st.get<std::string>(first + 4);
    auto value = st.get<std::optional<std::string>>(first + 5);
    auto evidence = st.get<std::optional<std::string>>(first + 6);
    auto sent_evidence = st.get<std::optional<std::string>>(first + 7);
    auto base = st.get<std::optional<std::string>>(first + 8);
    auto delete_base = st.get<std::optional<std::string>>(first + 9);
    auto source = st.get<std::string>(first + 10);
    auto created_at = st.get<std::string>(first + 11);
    auto state = st.get<std::string>(first + 12);
    auto base_url = st.get<std::optional<std::string>>(first + 13);
    auto user_id = st.get<std::optional<std::string>>(first + 14);
    auto last_error = st.get<std::optional<std::string>>(first + 15);
    auto sent_base_stamp = st.get<std::optional<std::string>>(first + 16);
    auto record_type = st.get<std::string>(first + 17);
    auto lap = st.get<std::optional<std::string>>(first + 18);
    auto record_id = st.get<std::optional<std::string>>(first + 19);
    if (!seq) return std::unexpected(seq.error());
    if (!edit_id) return std::unexpected(edit_id.error());
    if (!session_id) return std::unexpected(session_id.error());
    if (!cloud_id) return std::unexpected(cloud_id.error());
    if (!group) return std::unexpected(group.error());
    if (!value) return std::unexpected(value.error());
    if (!evidence) return std::unexpected(evidence.error());
    if (!sent_evidence) return std::unexpected(sent_evidence.error());
    if (!base) return std::unexpected(base.error());
    if (!delete_base) return std::unexpected(delete_base.error());
    if (!source) return std::unexpected(source.error());
    if (!created_at) return std::unexpected(created_at.error());
    if (!state) return std::unexpected(state.error());
    if (!base_url) return std::unexpected(base_url.error());
    if (!user_id) return std::unexpected(user_id.error());
    if (!last_error) return std::unexpected(last_error.error());
    if (!sent_base_stamp) return std::unexpected(sent_base_stamp.error());
    if (!record_type) return std::unexpected(record_type.error());
    if (!lap) return std::unexpected(lap.error());
    if (!record_id) return std::unexpected(record_id.error());
    e.seq = *seq;
    e.edit_id = std::move(*edit_id);
    e.session_id = std::move(*session_id);
    e.cloud_id = std::move(*cloud_id);
    e.group_name = std::move(*group);
    // The lap id has no column of its own; it is taken out of the group name, and stays empty for
    // groups that are not lap roles.
    if (auto lap_id = journal::lap_role_lap_id(e.group_name)) e.lap_id = std::string(*lap_id);
    e.value = *value ? journal::value_of_text(**value) : json(nullptr);
    // Unreadable evidence falls back to a default TimeEvidence so that the row still loads.
    // Unreadable sent_evidence becomes none and then looks the same as a NULL column, which is why
    // fresh_flags asks the table again.
    e.evidence = evidence_or_none(*evidence).value_or(TimeEvidence{});
    e.sent_evidence = evidence_or_none(*sent_evidence);
    e.base = json_or_none(*base);
    e.delete_base = json_or_none(*delete_base);
    e.source = std::move(*source);
    e.created_at = std::move(*created_at);
    e.state = std::move(*state);
    // Only a row with both the base URL and the user id has a scope. edits_for_push fills in the
    // rest.
    if (*base_url && *user_id) e.scope = Scope{std::move(**base_url), std::move(**user_id)};
    e.last_error = std::move(*last_error);
    e.sent_base_stamp = json_or_none(*sent_base_stamp);
    e.record_type = std::move(*record_type);
    if (*lap) e.lap = journal::laps::parse_feed_lap(**lap);
    e.record_id = std::move(*record_id);
    return e;
}

}  // namespace

// The statement must be bound and must select kJournalEditColumns first. One row that cannot be
// read fails the whole list.
db::Result<std::vector<JournalEdit>> read_journal_edits(db::Statement& st) {
    std::vector<JournalEdit> out;
    for (;;) {
        auto more = st.step();
        if (!more) return std::unexpected(more.error());
        if (!*more) break;
        auto e = read_journal_edit_row(st, 0);
        if (!e) return std::unexpected(e.error());
        out.push_back(std::move(*e));
    }
    return out;
}

// The SQL must select kJournalEditColumns and take the edit id as its one parameter. If several
// rows match, the first is returned.
db::Result<std::optional<JournalEdit>> journal_edit_where(db::Connection& conn, std::string_view sql,
                                                          std::string_view edit_id) {
    auto st = conn.prepare(sql);
    if (!st) return std::unexpected(st.error());
    if (auto bound = st->bind(edit_id); !bound) return std::unexpected(bound.error());
    auto rows = read_journal_edits(*st);
    if (!rows) return std::unexpected(rows.error());
    if (rows->empty()) return std::optional<JournalEdit>{};
    return std::optional<JournalEdit>(std::move(rows->front()));
}

// Selects edits above after_seq in sequence order. A session edit needs a session with a cloud id,
// and either this scope or no scope at all. One without a scope is taken if this account has a
// record of the session, or if no account has; when only another account knows the session, the
// edit is held back. Edits of other records must carry exactly this scope.
db::Result<std::vector<JournalEdit>> edits_for_push(db::Connection& conn, const Scope& scope, std::int64_t after_seq,
                                                    std::int64_t limit) {
    // NOT INDEXED keeps the planner on the sequence order, so the read stops after `limit` rows;
    // through the scope index it would sort the whole journal first.
    static const std::string kSql = fmt::format(
        "SELECT {} FROM sync_journal j NOT INDEXED LEFT JOIN sessions s ON s.id = j.session_id WHERE j.seq > ?3 AND ( "
        "(j.session_id IS NOT NULL AND s.cloud_id IS NOT NULL AND ((j.base_url = ?1 AND j.account_user_id = ?2) OR "
        "(j.base_url IS NULL AND ( EXISTS (SELECT 1 FROM sync_records r WHERE r.base_url = ?1 AND "
        "r.account_user_id = ?2 AND r.record_type = 'session' AND r.record_id = s.cloud_id) OR NOT EXISTS (SELECT 1 "
        "FROM sync_records r WHERE r.record_type = 'session' AND r.record_id = s.cloud_id))))) OR (j.record_id IS "
        "NOT NULL AND j.base_url = ?1 AND j.account_user_id = ?2)) ORDER BY j.seq LIMIT ?4",
        kJournalEditColumns);
    auto st = conn.prepare(kSql);
    if (!st) return std::unexpected(st.error());
    if (auto bound = st->bind(scope.base_url, scope.account_user_id, after_seq, limit); !bound)
        return std::unexpected(bound.error());
    auto edits = read_journal_edits(*st);
    if (!edits) return edits;
    for (auto& e : *edits) {
        // Set in memory only, the row keeps its NULL. The later steps need a scope:
        // session_edit_of compares it, and cloud_candidate finds no image without one.
        if (!e.scope) e.scope = scope;
        if (e.record_id) {
            if (auto filled = records::record_cloud_id(conn, e); !filled) return std::unexpected(filled.error());
        }
    }
    return edits;
}

// Frozen evidence is returned unchanged. Otherwise a measurement for the edit's boot is added if
// it has none, and the result is ordered after the evidence last sent for the same record and
// group.
db::Result<std::optional<TimeEvidence>> evidence_to_send(db::Connection& conn, const JournalEdit& edit) {
    if (edit.sent_evidence) return edit.sent_evidence;
    TimeEvidence e = edit.evidence;
    if (!e.measurement) {
        std::optional<std::string_view> boot;
        if (e.boot_id) boot = *e.boot_id;
        auto measurement = journal::measurement_for(conn, boot);
        if (!measurement) return std::unexpected(measurement.error());
        if (*measurement) e.measurement = std::move(*measurement);
    }
    std::optional<TimeEvidence> previous;
    if (edit.record_id) {
        auto sent = records::record_evidence_to_send(conn, edit);
        if (!sent) return std::unexpected(sent.error());
        previous = std::move(*sent);
    } else if (edit.session_id) {
        // For session edits the local stamp row holds the evidence last frozen for the group,
        // because freezing writes it there along with the journal row. Its scope columns are empty
        // text, not NULL.
        auto text = conn.query_value<std::optional<std::string>>(
            "SELECT sent_evidence FROM sync_local_stamps WHERE base_url = '' AND account_user_id = '' AND record_type "
            "= 'session' AND record_key = ?1 AND group_name = ?2",
            *edit.session_id, edit.group_name);
        if (!text) return std::unexpected(text.error());
        // The outer optional is empty when there is no row, the inner one when the column is NULL.
        // Both mean that nothing was sent before.
        if (*text && **text) previous = journal::parse_evidence(***text);
    }
    return std::optional<TimeEvidence>(ordered_after(previous, std::move(e)));
}

namespace {

// The value this computer's earlier sent edit Q will have left in the cloud.
json candidate_from_earlier(const JournalEdit& q, std::string_view device_id) {
    const TimeEvidence& sent = q.sent_evidence ? *q.sent_evidence : q.evidence;
    std::int64_t time = cloud_time_ms(sent);
    // The stamp must come out later than the base the edit was made on. With a sent time of 1000
    // and a base time of 1500 the candidate gets 1501; with a base time of 800 it stays 1000. The
    // addition stops at the 64-bit maximum.
    if (const auto base_time = stamp_time(q.push_base_stamp())) time = std::max(time, plus_one_saturating(base_time->unix_ms()));
    json c = json::object();
    c["edit_device"] = device_id;
    c["edit_id"] = q.edit_id;
    c["edit_time"] = time_text::ms_to_rfc3339(time);
    return c;
}

// The stamp of a stored image when it names an earlier edit of this computer than `edit`.
std::optional<json> own_earlier_stamp(const json& stamp, const JournalEdit& edit, std::string_view device_id) {
    if (!stamp.is_object()) return std::nullopt;
    const auto device = stamp.find("edit_device");
    const auto id = stamp.find("edit_id");
    if (device == stamp.end() || !device->is_string() || device->get_ref<const std::string&>() != device_id)
        return std::nullopt;
    if (id == stamp.end() || !id->is_string()) return std::nullopt;
    const auto theirs = uuid::parse(id->get_ref<const std::string&>());
    const auto ours = uuid::parse(edit.edit_id);
    // The ids are compared as UUIDs, and only a strictly smaller one counts as earlier. An image
    // that already shows this very edit, or a later one, gives no candidate.
    if (!theirs || !ours || !(*theirs < *ours)) return std::nullopt;
    return stamp;
}

// The later of the current choice and each candidate in turn, by their edit times.
json latest_stamp(json choice, std::initializer_list<const std::optional<json>*> candidates) {
    // The comparison is strict, so on equal times the earlier choice stays, beginning with the
    // edit's own base stamp. A candidate without a readable time is passed over, while a choice
    // without one yields to the first candidate that has it. From a null choice, a cloud stamp at
    // 1000 and a journal stamp at 1200, the journal stamp results.
    for (const auto* candidate : candidates) {
        if (!*candidate) continue;
        const auto time = stamp_time(**candidate);
        if (!time) continue;
        const auto current = stamp_time(choice);
        if (!current || *time > *current) choice = **candidate;
    }
    return choice;
}

// Looks up the stored server image of the record and group the edit changes, and offers its stamp
// if an earlier edit from this device left it. Such a change is this computer's own, so the new
// edit builds on it even though its base was taken before.
db::Result<std::optional<json>> cloud_candidate(db::Connection& conn, const JournalEdit& edit,
                                                std::string_view device_id) {
    if (!edit.scope) return std::optional<json>{};
    std::string record_type;
    std::optional<std::string> record_id;
    if (edit.record_id) {
        // A "create" edit gets no record id, and so no image is read and no candidate comes from
        // the cloud.
        if (edit.group_name != "create") record_id = edit.cloud_id;
        record_type = edit.record_type;
    } else if (edit.lap_id) {
        if (edit.cloud_id && edit.session_id) {
            // The journal knows the lap by its local id while server images are kept under the
            // cloud's, so the id is translated first. With no match there is no candidate.
            auto lap = journal::laps::cloud_lap_of(conn, *edit.scope, *edit.cloud_id, *edit.session_id, *edit.lap_id);
            if (!lap) return std::unexpected(lap.error());
            record_id = std::move(*lap);
        }
        record_type = "lap";
    } else {
        record_id = edit.cloud_id;
        record_type = "session";
    }
    if (!record_id) return std::optional<json>{};
    auto image = server_image(conn, *edit.scope, record_type, *record_id, journal::image_group_name(edit.group_name));
    if (!image) return std::unexpected(image.error());
    if (!*image) return std::optional<json>{};
    return own_earlier_stamp((*image)->stamp, edit, device_id);
}

// Covers an earlier edit of the same group that was already sent but may not show in a server
// image yet. Its stamp is worked out ahead by candidate_from_earlier, so that the new edit can
// name it as its base.
db::Result<std::optional<json>> journal_candidate(db::Connection& conn, const JournalEdit& edit,
                                                  std::string_view device_id) {
    std::optional<JournalEdit> earlier;
    if (edit.record_id) {
        auto q = records::record_base_stamp(conn, edit);
        if (!q) return std::unexpected(q.error());
        earlier = std::move(*q);
    } else if (edit.session_id) {
        static const std::string kSql = fmt::format(
            "SELECT {} FROM sync_journal j JOIN sessions s ON s.id = j.session_id WHERE j.session_id = ?1 AND "
            "j.group_name = ?2 AND j.seq < ?3 AND j.sent_evidence IS NOT NULL AND (j.base_url IS NULL OR (j.base_url "
            "= ?4 AND j.account_user_id = ?5)) ORDER BY j.seq DESC LIMIT 1",
            kJournalEditColumns);
        auto st = conn.prepare(kSql);
        if (!st) return std::unexpected(st.error());
        // Without a scope both stay unset and are bound as NULL. The comparison with base_url then
        // matches no row, and only earlier edits without a scope are found.
        std::optional<std::string_view> base_url, user_id;
        if (edit.scope) {
            base_url = edit.scope->base_url;
            user_id = edit.scope->account_user_id;
        }
        if (auto bound = st->bind(*edit.session_id, edit.group_name, edit.seq, base_url, user_id); !bound)
            return std::unexpected(bound.error());
        auto rows = read_journal_edits(*st);
        if (!rows) return std::unexpected(rows.error());
        if (!rows->empty()) earlier = std::move(rows->front());
    }
    if (!earlier) return std::optional<json>{};
    return std::optional<json>(candidate_from_earlier(*earlier, device_id));
}

}  // namespace

// Once either value is frozen the stamp is not chosen again, since by now images and journal may
// hold newer things than at the first send. On a first send the latest of the edit's own base, the
// cloud image and the earlier sent edit wins.
db::Result<json> base_stamp_to_send(db::Connection& conn, const JournalEdit& edit, std::string_view device_id) {
    json choice = edit.push_base_stamp();
    if (edit.sent_base_stamp || edit.sent_evidence) return choice;
    auto from_cloud = cloud_candidate(conn, edit, device_id);
    if (!from_cloud) return std::unexpected(from_cloud.error());
    auto from_journal = journal_candidate(conn, edit, device_id);
    if (!from_journal) return std::unexpected(from_journal.error());
    return latest_stamp(std::move(choice), {&*from_cloud, &*from_journal});
}

namespace {

// freeze_sent_evidence for an edit read already: the journal row of an edit of a session names
// no record (the record id is the row's own, and never changes), so its record's stamps need no
// read of the row again to learn that there is nothing to freeze.
db::Result<void> freeze_read_edit_evidence(db::Connection& conn, const JournalEdit& edit, const TimeEvidence& evidence) {
    if (edit.record_id) return freeze_sent_evidence(conn, edit.edit_id, evidence);
    const std::string text = evidence_json(evidence);
    auto changed = conn.execute("UPDATE sync_journal SET sent_evidence = ?1 WHERE edit_id = ?2 AND sent_evidence IS NULL",
                                text, edit.edit_id);
    if (!changed) return std::unexpected(changed.error());
    // No row changed means the evidence was frozen before, or the edit is gone. The local stamp is
    // then left alone, as it may already hold the evidence of a later edit.
    if (*changed == 0) return {};
    if (auto done = conn.execute(
            "UPDATE sync_local_stamps SET sent_evidence = ?1 WHERE base_url = '' AND account_user_id = '' AND "
            "record_type = 'session' AND (record_key, group_name) = (SELECT session_id, group_name FROM sync_journal "
            "WHERE edit_id = ?2 AND session_id IS NOT NULL)",
            text, edit.edit_id);
        !done)
        return std::unexpected(done.error());
    return {};
}

}  // namespace

// Both values are worked out before either is written, and the caller's edit changes only after
// the savepoint is released. On failure the tables are rolled back and the edit in memory is as it
// was. For an edit already frozen the updates match no row, and the same values come back.
db::Result<void> freeze_first_send(db::Connection& conn, JournalEdit& edit, std::string_view device_id) {
    auto sp = conn.savepoint("journal_first_send");
    if (!sp) return std::unexpected(sp.error());
    auto fail = [&](LibraryError e) -> db::Result<void> {
        (void)sp->rollback();
        return std::unexpected(std::move(e));
    };
    auto stamp = base_stamp_to_send(conn, edit, device_id);
    if (!stamp) return fail(stamp.error());
    auto evidence = evidence_to_send(conn, edit);
    if (!evidence) return fail(evidence.error());
    if (!*evidence) return sp->release();
    if (auto done = freeze_sent_base_stamp(conn, edit.edit_id, *stamp); !done) return fail(done.error());
    if (auto done = freeze_read_edit_evidence(conn, edit, **evidence); !done) return fail(done.error());
    if (auto released = sp->release(); !released) return released;
    edit.sent_base_stamp = std::move(*stamp);
    edit.sent_evidence = std::move(*evidence);
    return {};
}

// Writes the evidence to the journal row, then to the local stamp of the session and group, and
// for a record edit hands the row to records::freeze_record_sent_evidence. It opens no savepoint;
// freeze_first_send calls it inside its own, so that a failure between the writes undoes them all.
db::Result<void> freeze_sent_evidence(db::Connection& conn, std::string_view edit_id, const TimeEvidence& evidence) {
    const std::string text = evidence_json(evidence);
    auto changed = conn.execute("UPDATE sync_journal SET sent_evidence = ?1 WHERE edit_id = ?2 AND sent_evidence IS NULL",
                                text, edit_id);
    if (!changed) return std::unexpected(changed.error());
    if (*changed == 0) return {};
    // For an edit without a session the subquery yields no row. The pair then compares with NULL,
    // and no local stamp is touched.
    if (auto done = conn.execute(
            "UPDATE sync_local_stamps SET sent_evidence = ?1 WHERE base_url = '' AND account_user_id = '' AND "
            "record_type = 'session' AND (record_key, group_name) = (SELECT session_id, group_name FROM sync_journal "
            "WHERE edit_id = ?2 AND session_id IS NOT NULL)",
            text, edit_id);
        !done)
        return std::unexpected(done.error());
    static const std::string kRecordEdit = fmt::format(
        "SELECT {} FROM sync_journal j LEFT JOIN sessions s ON s.id = j.session_id WHERE j.edit_id = ?1 AND "
        "j.record_id IS NOT NULL",
        kJournalEditColumns);
    auto row = journal_edit_where(conn, kRecordEdit, edit_id);
    if (!row) return std::unexpected(row.error());
    if (*row) return records::freeze_record_sent_evidence(conn, **row, text);
    return {};
}

// A null stamp is stored as text, so the column is no longer SQL NULL and the edit counts as
// frozen without a base. A later call matches no row and leaves the first stamp in place.
db::Result<void> freeze_sent_base_stamp(db::Connection& conn, std::string_view edit_id, const json& stamp) {
    auto done = conn.execute("UPDATE sync_journal SET sent_base_stamp = ?1 WHERE edit_id = ?2 AND sent_base_stamp IS NULL",
                             json_text::dump(stamp), edit_id);
    if (!done) return std::unexpected(done.error());
    return {};
}

namespace {

// ---- a whole batch
//
// Freezing edit by edit costs some ten statements an edit (the savepoint, the image, the earlier
// sent edit, the measurement, the local stamp, three updates). An edit of a session itself reads
// nothing but facts of its own session and group, and what the freezes before it in the batch
// wrote there: the earlier edit they froze is the newest sent one of the group, and the local
// stamp holds the evidence the last of them froze. So a run of such edits is frozen from one read
// of those facts for the whole run, with the batch's own freezes kept in memory, and written back
// in two multi-row updates. Every other edit (laps, the record kinds, a row frozen half) is frozen
// on its own by freeze_first_send, after what the run froze is written, and the facts are read
// again for the run after it.

constexpr std::size_t kRowsPerStatement = 200;

// Binds rows from up to but not including to, giving each its first parameter number and its index
// in the whole list, not in the chunk. With from 200, to 203, first 3 and columns 3, the rows 200,
// 201 and 202 start at parameters 3, 6 and 9. The widest statement here has 200 rows of 4, so 800
// parameters.
template <class Bind>
db::Result<void> bind_rows(db::Statement& st, std::size_t from, std::size_t to, int first, int columns, Bind&& bind) {
    int n = first;
    for (std::size_t r = from; r < to; ++r, n += columns)
        if (auto bound = bind(st, n, r); !bound) return bound;
    return {};
}

// Everything the run code takes for granted about an edit is checked here. read_run_facts and
// RunFreezer dereference session_id and cloud_id without asking again, so a looser test would
// break them.
bool session_edit_of(const JournalEdit& e, const Scope& scope) {
    return e.session_id && !e.lap_id && !e.record_id && e.cloud_id && e.scope && *e.scope == scope;
}

using GroupKey = std::pair<std::string, std::string>;

// A key that is absent from a map means the table has no such row. In stamps that differs from a
// key with an empty value, which is a row whose evidence is NULL: only an existing row is written
// back later.
struct RunFacts {
    std::vector<std::optional<JournalEdit>> earlier;         // by run index: the newest earlier sent edit
    std::map<GroupKey, json> cloud_stamps;                   // (cloud id, image group) -> the image's stamp
    std::map<GroupKey, std::optional<std::string>> stamps;   // (session, group) -> the local stamp's sent evidence
};

// Which edits of the run have neither value frozen (true) or both (false); none for an edit
// frozen half, or whose frozen text does not read, which freeze_first_send handles alone.
db::Result<std::vector<std::optional<bool>>> fresh_flags(db::Connection& conn, std::span<const JournalEdit> run) {
    // The columns are asked again because the edit in memory shows unreadable text as none, which
    // would pass for not frozen. An edit whose row is not found also keeps no flag.
    std::vector<std::optional<bool>> out(run.size());
    std::map<std::int64_t, std::size_t> index;
    for (std::size_t i = 0; i < run.size(); ++i) index.emplace(run[i].seq, i);
    for (std::size_t from = 0; from < run.size(); from += kRowsPerStatement) {
        const std::size_t to = std::min(run.size(), from + kRowsPerStatement);
        auto st = conn.prepare(fmt::format(
            "SELECT j.seq, j.sent_evidence IS NULL, j.sent_base_stamp IS NULL FROM sync_journal j WHERE j.seq IN "
            "(VALUES {})",
            db::parameter_rows(to - from, 1, 1)));
        if (!st) return std::unexpected(st.error());
        if (auto b = bind_rows(*st, from, to, 1, 1, [&](db::Statement& s, int n, std::size_t r) {
                return s.bind_any(n, run[r].seq);
            });
            !b)
            return std::unexpected(b.error());
        for (;;) {
            auto more = st->step();
            if (!more) return std::unexpected(more.error());
            if (!*more) break;
            auto seq = st->get<std::int64_t>(0);
            auto no_evidence = st->get<bool>(1);
            auto no_stamp = st->get<bool>(2);
            if (!seq) return std::unexpected(seq.error());
            if (!no_evidence) return std::unexpected(no_evidence.error());
            if (!no_stamp) return std::unexpected(no_stamp.error());
            const auto it = index.find(*seq);
            if (it == index.end()) continue;
            const JournalEdit& e = run[it->second];
            if (*no_evidence && *no_stamp) out[it->second] = true;
            else if (!*no_evidence && !*no_stamp && e.sent_evidence && e.sent_base_stamp) out[it->second] = false;
        }
    }
    return out;
}

// Must run while nothing waits in RunWrites, as it sees only what is in the tables. Edits that
// already have their evidence are skipped, and their entry in earlier stays empty. The two key
// maps serve as sets, so that several edits of one group ask for its row once.
db::Result<RunFacts> read_run_facts(db::Connection& conn, const Scope& scope, std::span<const JournalEdit> run) {
    RunFacts facts;
    facts.earlier.resize(run.size());
    std::vector<std::size_t> fresh;
    std::map<GroupKey, int> images, stamps;
    for (std::size_t i = 0; i < run.size(); ++i) {
        if (run[i].sent_evidence) continue;
        fresh.push_back(i);
        images.emplace(GroupKey{*run[i].cloud_id, std::string(journal::image_group_name(run[i].group_name))}, 0);
        stamps.emplace(GroupKey{*run[i].session_id, run[i].group_name}, 0);
    }
    // The newest earlier sent edit of each edit's group, as the one-edit read finds it.
    static const std::string kEarlier = fmt::format(
        "SELECT {}, v.column1 FROM (VALUES {{}}) v JOIN sync_journal j ON j.seq = (SELECT q.seq FROM sync_journal q "
        "JOIN sessions qs ON qs.id = q.session_id WHERE q.session_id = v.column2 AND q.group_name = v.column3 AND "
        "q.seq < v.column1 AND q.sent_evidence IS NOT NULL AND (q.base_url IS NULL OR (q.base_url = ?1 AND "
        "q.account_user_id = ?2)) ORDER BY q.seq DESC LIMIT 1) JOIN sessions s ON s.id = j.session_id",
        kJournalEditColumns);
    std::map<std::int64_t, std::size_t> by_seq;
    for (auto i : fresh) by_seq.emplace(run[i].seq, i);
    for (std::size_t from = 0; from < fresh.size(); from += kRowsPerStatement) {
        const std::size_t to = std::min(fresh.size(), from + kRowsPerStatement);
        // The doubled braces in kEarlier survive the first formatting as one placeholder, which
        // receives the value rows here. The rows start at ?3, because ?1 and ?2 hold the scope.
        auto st = conn.prepare(fmt::format(fmt::runtime(kEarlier), db::parameter_rows(to - from, 3, 3)));
        if (!st) return std::unexpected(st.error());
        if (auto b = st->bind_any(1, scope.base_url); !b) return std::unexpected(b.error());
        if (auto b = st->bind_any(2, scope.account_user_id); !b) return std::unexpected(b.error());
        if (auto b = bind_rows(*st, from, to, 3, 3,
                               [&](db::Statement& s, int n, std::size_t r) -> db::Result<void> {
                                   const JournalEdit& e = run[fresh[r]];
                                   for (auto bound : {s.bind_any(n, e.seq), s.bind_any(n + 1, *e.session_id),
                                                      s.bind_any(n + 2, e.group_name)})
                                       if (!bound) return bound;
                                   return {};
                               });
            !b)
            return std::unexpected(b.error());
        for (;;) {
            auto more = st->step();
            if (!more) return std::unexpected(more.error());
            if (!*more) break;
            auto q = read_journal_edit_row(*st, 0);
            if (!q) return std::unexpected(q.error());
            // Column 20 follows the twenty journal columns and holds the seq of the edit that was
            // asked about. It is needed to place the row, because an edit without an earlier sent
            // one gives none and the order is not fixed.
            auto of = st->get<std::int64_t>(20);
            if (!of) return std::unexpected(of.error());
            if (const auto it = by_seq.find(*of); it != by_seq.end()) facts.earlier[it->second] = std::move(*q);
        }
    }
    // Two reads of keyed rows: the group images of the sessions' cloud records, the local stamps.
    const auto keyed = [&](const std::map<GroupKey, int>& keys, std::string_view sql, int first,
                           const auto& take) -> db::Result<void> {
        std::vector<const GroupKey*> list;
        for (const auto& [k, _] : keys) list.push_back(&k);
        for (std::size_t from = 0; from < list.size(); from += kRowsPerStatement) {
            const std::size_t to = std::min(list.size(), from + kRowsPerStatement);
            auto st = conn.prepare(fmt::format(fmt::runtime(sql), db::parameter_rows(to - from, 2, first)));
            if (!st) return std::unexpected(st.error());
            // A first parameter above 1 tells that the query uses the scope as ?1 and ?2. The
            // server images are kept by account; the local stamps here are not, so their rows
            // start at ?1.
            if (first > 1) {
                if (auto b = st->bind_any(1, scope.base_url); !b) return std::unexpected(b.error());
                if (auto b = st->bind_any(2, scope.account_user_id); !b) return std::unexpected(b.error());
            }
            if (auto b = bind_rows(*st, from, to, first, 2,
                                   [&](db::Statement& s, int n, std::size_t r) -> db::Result<void> {
                                       if (auto bound = s.bind_any(n, list[r]->first); !bound) return bound;
                                       return s.bind_any(n + 1, list[r]->second);
                                   });
                !b)
                return b;
            for (;;) {
                auto more = st->step();
                if (!more) return std::unexpected(more.error());
                if (!*more) break;
                auto a = st->get<std::string>(0);
                auto b = st->get<std::string>(1);
                auto text = st->get<std::optional<std::string>>(2);
                if (!a) return std::unexpected(a.error());
                if (!b) return std::unexpected(b.error());
                if (!text) return std::unexpected(text.error());
                take(GroupKey{std::move(*a), std::move(*b)}, std::move(*text));
            }
        }
        return {};
    };
    if (auto done = keyed(images,
                          "SELECT v.column1, v.column2, i.stamp FROM (VALUES {}) v JOIN sync_server_images i ON "
                          "i.base_url = ?1 AND i.account_user_id = ?2 AND i.record_type = 'session' AND i.record_id = "
                          "v.column1 AND i.group_name = v.column2",
                          3,
                          [&](GroupKey k, std::optional<std::string> stamp) {
                              facts.cloud_stamps.emplace(std::move(k),
                                                         stamp ? journal::value_of_text(*stamp) : json(nullptr));
                          });
        !done)
        return std::unexpected(done.error());
    if (auto done = keyed(stamps,
                          "SELECT v.column1, v.column2, l.sent_evidence FROM (VALUES {}) v JOIN sync_local_stamps l ON "
                          "l.base_url = '' AND l.account_user_id = '' AND l.record_type = 'session' AND l.record_key = "
                          "v.column1 AND l.group_name = v.column2",
                          1,
                          [&](GroupKey k, std::optional<std::string> text) {
                              facts.stamps.emplace(std::move(k), std::move(text));
                          });
        !done)
        return std::unexpected(done.error());
    return facts;
}

// What a run froze, waiting to be written.
struct RunWrites {
    // The values are kept as the text that goes into the columns. freeze reads the same text back
    // for the next edit of the group, so memory and table cannot differ by a rounding or a format.
    struct Frozen {
        std::int64_t seq;
        std::string edit_id;
        std::string stamp;     // the text of sent_base_stamp
        std::string evidence;  // the text of sent_evidence
    };
    std::vector<Frozen> edits;
    // One entry a group is enough: a later edit of the group in the same run replaces the
    // evidence, as a second single update would.
    std::map<GroupKey, std::string> stamps;  // the local stamps' new sent evidence
};

// With nothing waiting it runs no statement, so callers need not check first. The lists are
// emptied only after every update went through.
db::Result<void> write_run(db::Connection& conn, RunWrites& writes) {
    for (std::size_t from = 0; from < writes.edits.size(); from += kRowsPerStatement) {
        const std::size_t to = std::min(writes.edits.size(), from + kRowsPerStatement);
        // Only where both are still NULL, as the two one-edit updates write: the frozen-once
        // triggers never fire.
        auto st = conn.prepare(fmt::format(
            "UPDATE sync_journal SET sent_base_stamp = v.column3, sent_evidence = v.column4 FROM (VALUES {}) v WHERE "
            "sync_journal.seq = v.column1 AND sync_journal.edit_id = v.column2 AND sync_journal.sent_base_stamp IS "
            "NULL AND sync_journal.sent_evidence IS NULL",
            db::parameter_rows(to - from, 4, 1)));
        if (!st) return std::unexpected(st.error());
        if (auto b = bind_rows(*st, from, to, 1, 4,
                               [&](db::Statement& s, int n, std::size_t r) -> db::Result<void> {
                                   const auto& f = writes.edits[r];
                                   for (auto bound : {s.bind_any(n, f.seq), s.bind_any(n + 1, f.edit_id),
                                                      s.bind_any(n + 2, f.stamp), s.bind_any(n + 3, f.evidence)})
                                       if (!bound) return bound;
                                   return {};
                               });
            !b)
            return b;
        auto changed = st->run();
        if (!changed) return std::unexpected(changed.error());
        // Fewer changed rows mean that an edit was frozen or removed since it was read. It would
        // go out with values the journal does not hold, so this is an error, and
        // prepare_push_batch rolls the whole batch back.
        if (*changed != static_cast<std::int64_t>(to - from))
            return std::unexpected(LibraryError::sqlite(1, "a journal edit of the push batch changed while it was frozen"));
    }
    // The map has no index, so its entries are listed by pointer for the chunks. The pointers hold
    // until the map is cleared at the end.
    std::vector<std::pair<const GroupKey*, const std::string*>> stamps;
    for (const auto& [k, text] : writes.stamps) stamps.emplace_back(&k, &text);
    for (std::size_t from = 0; from < stamps.size(); from += kRowsPerStatement) {
        const std::size_t to = std::min(stamps.size(), from + kRowsPerStatement);
        auto st = conn.prepare(fmt::format(
            "UPDATE sync_local_stamps SET sent_evidence = v.column3 FROM (VALUES {}) v WHERE "
            "sync_local_stamps.base_url = '' AND sync_local_stamps.account_user_id = '' AND "
            "sync_local_stamps.record_type = 'session' AND sync_local_stamps.record_key = v.column1 AND "
            "sync_local_stamps.group_name = v.column2",
            db::parameter_rows(to - from, 3, 1)));
        if (!st) return std::unexpected(st.error());
        if (auto b = bind_rows(*st, from, to, 1, 3,
                               [&](db::Statement& s, int n, std::size_t r) -> db::Result<void> {
                                   for (auto bound : {s.bind_any(n, stamps[r].first->first),
                                                      s.bind_any(n + 1, stamps[r].first->second),
                                                      s.bind_any(n + 2, *stamps[r].second)})
                                       if (!bound) return bound;
                                   return {};
                               });
            !b)
            return b;
        if (auto done = st->run(); !done) return std::unexpected(done.error());
    }
    writes.edits.clear();
    writes.stamps.clear();
    return {};
}

// The first send of a run's edit that has nothing frozen yet, as freeze_first_send decides it,
// from the run's facts and what the run froze before it.
struct RunFreezer {
    // One freezer serves one run, and its facts are brought up to date as it goes. The edits must
    // come in the order of the run, because each one builds on what was frozen before it.
    db::Connection& conn;
    std::string_view device_id;
    RunFacts facts;
    RunWrites& writes;
    // (session, group) -> the seq and journal candidate of the last edit of the group frozen here
    std::map<GroupKey, std::pair<std::int64_t, json>> frozen_here;
    // Keyed by boot id, with an empty key for an unknown boot. A lookup that found nothing is kept
    // too, so each boot costs one read per run.
    std::map<std::optional<std::string>, std::optional<journal::Measurement>> measurements;

    // Expects an edit whose flag is true, with its index in the run and not in the batch. Nothing
    // is written to the tables here; the results go to writes and into the edit itself.
    db::Result<void> freeze(JournalEdit& x, std::size_t run_index) {
        const GroupKey key{*x.session_id, x.group_name};
        std::optional<json> from_cloud;
        if (const auto image =
                facts.cloud_stamps.find(GroupKey{*x.cloud_id, std::string(journal::image_group_name(x.group_name))});
            image != facts.cloud_stamps.end())
            from_cloud = own_earlier_stamp(image->second, x, device_id);
        std::optional<json> from_journal;
        const auto& stored = facts.earlier[run_index];
        const auto here = frozen_here.find(key);
        // The stored facts were read before the run froze anything, so the newer of the two by seq
        // decides. For a group with edits 10 and 12 unfrozen and 11 sent earlier, edit 12 finds 11
        // stored and 10 frozen here, and takes 11. Were 11 unfrozen as well, it would be frozen
        // here by then and found that way.
        if (here != frozen_here.end() && (!stored || here->second.first > stored->seq)) from_journal = here->second.second;
        else if (stored) from_journal = candidate_from_earlier(*stored, device_id);
        json stamp = latest_stamp(x.push_base_stamp(), {&from_cloud, &from_journal});

        TimeEvidence e = x.evidence;
        if (!e.measurement) {
            auto known = measurements.find(e.boot_id);
            if (known == measurements.end()) {
                std::optional<std::string_view> boot;
                if (e.boot_id) boot = *e.boot_id;
                auto measurement = journal::measurement_for(conn, boot);
                if (!measurement) return std::unexpected(measurement.error());
                known = measurements.emplace(e.boot_id, std::move(*measurement)).first;
            }
            if (known->second) e.measurement = known->second;
        }
        std::optional<TimeEvidence> previous;
        const auto local = facts.stamps.find(key);
        if (local != facts.stamps.end() && local->second) previous = journal::parse_evidence(*local->second);
        TimeEvidence evidence = ordered_after(previous, std::move(e));

        RunWrites::Frozen frozen{x.seq, x.edit_id, json_text::dump(stamp), evidence_json(evidence)};
        // Updating the fact in place lets the next edit of the group be ordered after this one.
        // Without a local stamp row nothing is queued, just as the single update would match no
        // row.
        if (local != facts.stamps.end()) {
            local->second = frozen.evidence;
            writes.stamps.insert_or_assign(key, frozen.evidence);
        }
        // The edit as the journal holds it now, for the next edit of its group.
        JournalEdit as_stored;
        // Only these four fields are needed: with a stamp in sent_base_stamp, push_base_stamp does
        // not look at base or scope. The evidence is parsed from the frozen text, to give what a
        // read of the row would give.
        as_stored.edit_id = x.edit_id;
        as_stored.evidence = x.evidence;
        as_stored.sent_evidence = journal::parse_evidence(frozen.evidence);
        as_stored.sent_base_stamp = json_or_none(frozen.stamp);
        frozen_here.insert_or_assign(key, std::pair{x.seq, candidate_from_earlier(as_stored, device_id)});
        writes.edits.push_back(std::move(frozen));
        x.sent_base_stamp = std::move(stamp);
        x.sent_evidence = std::move(evidence);
        return {};
    }
};

}  // namespace

// Everything from reading to freezing happens in one savepoint, so a failure leaves no edit frozen
// for a batch that was not returned. The caller continues after a seq of its choice, and the
// limits count rows read and bytes of compact JSON.
db::Result<PreparedPushBatch> prepare_push_batch(db::Connection& conn, const Scope& scope, std::string_view device_id,
                                                 std::int64_t after_seq, std::int64_t limit, std::size_t byte_limit) {
    auto sp = conn.savepoint("journal_push_batch");
    if (!sp) return std::unexpected(sp.error());
    auto fail = [&](LibraryError e) -> db::Result<PreparedPushBatch> {
        (void)sp->rollback();
        return std::unexpected(std::move(e));
    };
    auto edits = edits_for_push(conn, scope, after_seq, limit);
    if (!edits) return fail(edits.error());
    PreparedPushBatch batch;
    std::size_t total = 0;
    bool full = false;
    // Adds a frozen edit to the batch unless its wire text no longer fits.
    const auto take = [&](JournalEdit& edit) {
        auto wire = edit.wire();
        // An edit that cannot be addressed yet is left out without ending the batch, and adds
        // nothing to the size.
        if (!wire) return;
        std::string text = json_text::compact(*wire);
        total = text.size() > SIZE_MAX - total ? SIZE_MAX : total + text.size();
        // The first edit is taken at any size, or one above the limit would block the queue for
        // good. With a limit of 1000 and texts of 600 and 500 bytes, the second makes 1100 and is
        // left for the next batch. What was frozen for it stays, and is used when it is sent.
        if (!batch.edits.empty() && total > byte_limit) {
            full = true;
            return;
        }
        batch.edits.push_back({std::move(edit), std::move(*wire), std::move(text)});
    };
    RunWrites writes;
    std::span<JournalEdit> all(*edits);
    std::size_t i = 0;
    while (i < all.size() && !full) {
        // A run stretches over neighbouring session edits of this scope. It is then cut at the
        // first one without a flag, which comes up again as a run of length zero and is handled
        // alone.
        std::size_t end = i;
        while (end < all.size() && session_edit_of(all[end], scope)) ++end;
        std::vector<std::optional<bool>> fresh;
        if (end > i) {
            auto flags = fresh_flags(conn, all.subspan(i, end - i));
            if (!flags) return fail(flags.error());
            fresh = std::move(*flags);
            std::size_t cut = 0;
            while (cut < fresh.size() && fresh[cut]) ++cut;
            end = i + cut;
        }
        if (end == i) {
            // freeze_first_send reads the journal and the local stamps from the tables, so nothing
            // a run froze may still wait in memory.
            if (auto done = write_run(conn, writes); !done) return fail(done.error());
            if (auto frozen = freeze_first_send(conn, all[i], device_id); !frozen) return fail(frozen.error());
            take(all[i]);
            ++i;
            continue;
        }
        auto facts = read_run_facts(conn, scope, all.subspan(i, end - i));
        if (!facts) return fail(facts.error());
        RunFreezer freezer{conn, device_id, std::move(*facts), writes, {}, {}};
        for (std::size_t k = i; k < end && !full; ++k) {
            // The flag is set for every edit up to end, because the run was cut at the first empty
            // one. False means both values are frozen and readable, so the edit goes out as it is.
            // Once the batch is full the loop stops, and the edits behind keep their values open
            // until their own first send.
            if (*fresh[k - i]) {
                if (auto done = freezer.freeze(all[k], k - i); !done) return fail(done.error());
            }
            take(all[k]);
        }
        // Written before the next run reads its facts, as an edit there may belong to a group
        // frozen here.
        if (auto done = write_run(conn, writes); !done) return fail(done.error());
        i = end;
    }
    if (auto done = write_run(conn, writes); !done) return fail(done.error());
    if (auto released = sp->release(); !released) return std::unexpected(released.error());
    // Reading exactly limit rows may also mean that these were the last ones. The caller then gets
    // one more batch, which is empty.
    batch.more = full || static_cast<std::int64_t>(edits->size()) == limit;
    return batch;
}

// Each edit is updated on its own and a new error replaces the old one. An id without a row
// changes nothing and is no failure; a failed statement ends the loop, with the earlier ids
// already written unless the caller holds a savepoint.
db::Result<void> note_push_error(db::Connection& conn, std::span<const std::string> edit_ids, std::string_view error) {
    for (const auto& id : edit_ids) {
        if (auto done = conn.execute("UPDATE sync_journal SET last_error = ?1 WHERE edit_id = ?2", error, id); !done)
            return std::unexpected(done.error());
    }
    return {};
}

}  // namespace velmora::library::exchange
