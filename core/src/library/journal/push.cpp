/*
 * Reads the journal edits that are due for a scope, settles the time evidence and base stamp each
 * goes out with, and builds the JSON to send. edits_for_push picks the rows, freeze_first_send
 * chooses both values and stores them, and JournalEdit::wire prefers the frozen values over the
 * original ones, so freezing comes before building. The freezing updates write just where the
 * column is still NULL, which makes a repeated send carry what the first one did. Later edits of a
 * group look at the frozen evidence of earlier ones, so that their times and bases follow on.
 */
#include "library/journal/push.hpp"

#include <fmt/format.h>

#include "base/json_text.hpp"
#include "base/rfc3339.hpp"
#include "base/uuid.hpp"
#include "library/journal/local_values.hpp"
#include "library/journal/measurements.hpp"
#include "library/journal/records.hpp"
#include "library/journal/server_images.hpp"
#include "library/journal/time_text.hpp"

namespace velmora::library::journal {
namespace {

using nlohmann::json;

// Missing text and text that is not JSON both give none, since the parser is told not to throw.
// The text null is different: it parses to a JSON null, which keeps a base stamp frozen as null
// distinct from one that is not frozen yet.
std::optional<json> json_or_none(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    json parsed = json::parse(*text, nullptr, false);
    if (parsed.is_discarded()) return std::nullopt;
    return parsed;
}

std::optional<TimeEvidence> evidence_or_none(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return parse_evidence(*text);
}

json optional_json(const std::optional<std::int64_t>& v) { return v ? json(*v) : json(nullptr); }
json optional_json(const std::optional<std::string>& v) { return v ? json(*v) : json(nullptr); }

// The same keys are present whatever is missing, with null for an absent part. json keeps object
// keys sorted, so the order of the assignments has no effect on the text.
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
    // An edit without a scope cannot share one with its base, so it counts as out of scope, and so
    // does a base whose scope is missing or cannot be read.
    if (!edit.base || !edit.scope || !edit.base->is_object()) return false;
    const auto scope = edit.base->find("scope");
    if (scope == edit.base->end()) return false;
    auto read = record_codec::from_value<Scope>(*scope);
    return read && *read == *edit.scope;
}

// Gives none for a stamp that is no object, has no text as its edit_time, or has one that does not
// parse. base_stamp_to_send relies on this: a stamp without a readable time loses to one that has
// it.
std::optional<UtcTime> stamp_time(const json& stamp) {
    if (!stamp.is_object()) return std::nullopt;
    const auto time = stamp.find("edit_time");
    if (time == stamp.end() || !time->is_string()) return std::nullopt;
    auto parsed = rfc3339::parse(time->get_ref<const std::string&>(), rfc3339::Years::Signed);
    if (!parsed) return std::nullopt;
    return parsed->utc;
}

// Adding 1 to the largest value would be signed overflow, which is undefined, so that value is
// returned as it is.
std::int64_t plus_one_saturating(std::int64_t v) { return v == std::numeric_limits<std::int64_t>::max() ? v : v + 1; }

}  // namespace

// A frozen stamp wins even when it is JSON null, because that is what was settled for the first
// send. Otherwise the base's stamp counts just when the base was taken in the edit's own scope; a
// stamp from another scope describes another cloud copy. With neither, the result is null.
json JournalEdit::push_base_stamp() const {
    if (sent_base_stamp) return *sent_base_stamp;
    if (base_in_scope(*this)) {
        const auto stamp = base->find("stamp");
        if (stamp != base->end()) return *stamp;
    }
    return nullptr;
}

// A record edit passes an empty session id, as the branch of to_wire for records takes its id from
// record_id. Any other edit cannot be named to the cloud before its session has a cloud id, and
// gives none until then.
std::optional<json> JournalEdit::wire() const {
    if (is_record_edit()) return to_wire("");
    if (!cloud_id) return std::nullopt;
    return to_wire(*cloud_id);
}

json JournalEdit::to_wire(std::string_view session_cloud_id) const {
    json out = json::object();
    out["edit_id"] = edit_id;
    out["value"] = value;
    // Frozen evidence goes first, so that a resend states the same time as the first send.
    out["time"] = time_object(sent_evidence ? *sent_evidence : evidence);
    // A lap record is sent under the fixed group lap_role, because its own group name contains the
    // lap id; the lap's key goes along to identify it. A lap_id on a row of another record type
    // falls through to the last branch and is sent as a group of the session.
    if (lap_id && record_type == "lap") {
        out["group"] = "lap_role";
        // Going through feed_lap_json keeps the member names here the same as the codec's. A lap
        // without a key is sent as null.
        out["lap"] = lap ? json::parse(laps::feed_lap_json(*lap)) : json(nullptr);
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
    // An in-scope base is sent even when its stamp is null, and a frozen stamp is sent even when
    // the base is out of scope. In the second case record_revision stays null, because the
    // revision in that base belongs to another scope. With neither, the edit has no base member at
    // all.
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

// Takes a statement that is already bound. The columns are read by position, 0 to 19, so a change
// to the order of kJournalEditColumns must be made here as well. An error in one row discards the
// rows read before it.
db::Result<std::vector<JournalEdit>> read_journal_edits(db::Statement& st) {
    std::vector<JournalEdit> out;
    for (;;) {
        auto more = st.step();
        if (!more) return std::unexpected(more.error());
        if (!*more) break;
        JournalEdit e;
        auto seq = st.get<std::int64_t>(0);
        auto edit_id = st.get<std::string>(1);
        auto session_id = st.get<std::optional<std::string>>(2);
        auto cloud_id = st.get<std::optional<std::string>>(3);
        auto group = st.get<std::string>(4);
        auto value = st.get<std::optional<std::string>>(5);
        auto evidence = st.get<std::optional<std::string>>(6);
        auto sent_evidence = st.get<std::optional<std::string>>(7);
        auto base = st.get<std::optional<std::string>>(8);
        auto delete_base = st.get<std::optional<std::string>>(9);
        auto source = st.get<std::string>(10);
        auto created_at = st.get<std::string>(11);
        auto state = st.get<std::string>(12);
        auto base_url = st.get<std::optional<std::string>>(13);
        auto user_id = st.get<std::optional<std::string>>(14);
        auto last_error = st.get<std::optional<std::string>>(15);
        auto sent_base_stamp = st.get<std::optional<std::string>>(16);
        auto record_type = st.get<std::string>(17);
        auto lap = st.get<std::optional<std::string>>(18);
        auto record_id = st.get<std::optional<std::string>>(19);
        // Every column is checked before the first one is dereferenced, because reading the value
        // of a result that holds an error is undefined.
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
        // The lap id has no column of its own: it is part of the group name, so group_name must be
        // set first. A group that is not a lap role leaves it empty.
        if (auto lap_id = lap_role_lap_id(e.group_name)) e.lap_id = std::string(*lap_id);
        e.value = *value ? value_of_text(**value) : json(nullptr);
        // Evidence that is missing or does not parse becomes a default one instead of an error, so
        // a single damaged row does not block the edits around it. The optional fields below stay
        // empty in the same case.
        e.evidence = evidence_or_none(*evidence).value_or(TimeEvidence{});
        e.sent_evidence = evidence_or_none(*sent_evidence);
        e.base = json_or_none(*base);
        e.delete_base = json_or_none(*delete_base);
        e.source = std::move(*source);
        e.created_at = std::move(*created_at);
        e.state = std::move(*state);
        // A scope needs both columns; with either of them NULL the edit has none.
        if (*base_url && *user_id) e.scope = Scope{std::move(**base_url), std::move(**user_id)};
        e.last_error = std::move(*last_error);
        e.sent_base_stamp = json_or_none(*sent_base_stamp);
        e.record_type = std::move(*record_type);
        if (*lap) e.lap = laps::parse_feed_lap(**lap);
        e.record_id = std::move(*record_id);
        out.push_back(std::move(e));
    }
    return out;
}

// The statement must select kJournalEditColumns and take the edit id as its one parameter. No
// matching row gives an empty value, and rows after the first are ignored.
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

// Takes edits of sessions that have a cloud id, and record edits of exactly this scope. A session
// edit without a scope is taken when this scope has a record of the session or when no scope has
// one; if just another scope knows the session, the edit is left alone. after_seq is exclusive, so
// a caller can page: with rows 4, 7 and 9, after_seq 4 and limit 1 give 7, and after_seq 7 then
// gives 9.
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
        // Only the copy in memory gets the scope, and the row keeps its NULL. The later steps need
        // it: base_in_scope and cloud_candidate give up on an edit without a scope.
        if (!e.scope) e.scope = scope;
        if (e.record_id) {
            if (auto filled = records::record_cloud_id(conn, e); !filled) return std::unexpected(filled.error());
        }
    }
    return edits;
}

// Evidence sent before is returned unchanged. Otherwise the edit's own evidence is copied, given a
// clock measurement if it lacks one, and compared with the evidence last sent for the same group,
// so that edits of one group keep their order.
db::Result<std::optional<TimeEvidence>> evidence_to_send(db::Connection& conn, const JournalEdit& edit) {
    if (edit.sent_evidence) return edit.sent_evidence;
    TimeEvidence e = edit.evidence;
    if (!e.measurement) {
        // A measurement recorded with the edit is left as it is. When one is looked up, it may
        // come from another boot, as measurement_for falls back to the newest of any.
        std::optional<std::string_view> boot;
        if (e.boot_id) boot = *e.boot_id;
        auto measurement = measurement_for(conn, boot);
        if (!measurement) return std::unexpected(measurement.error());
        if (*measurement) e.measurement = std::move(*measurement);
    }
    std::optional<TimeEvidence> previous;
    if (edit.record_id) {
        auto sent = records::record_evidence_to_send(conn, edit);
        if (!sent) return std::unexpected(sent.error());
        previous = std::move(*sent);
    } else if (edit.session_id) {
        auto text = conn.query_value<std::optional<std::string>>(
            "SELECT sent_evidence FROM sync_local_stamps WHERE base_url = '' AND account_user_id = '' AND record_type "
            "= 'session' AND record_key = ?1 AND group_name = ?2",
            *edit.session_id, edit.group_name);
        if (!text) return std::unexpected(text.error());
        // The result is nested: whether the query worked, whether a row exists, and whether its
        // column is NULL. Just a text that is really there gets parsed.
        if (*text && **text) previous = parse_evidence(***text);
    }
    // An edit made after an earlier sent edit of the group on the same boot must not look
    // earlier only because a newer measurement moved the clock.
    if (previous && previous->boot_id && e.boot_id && *previous->boot_id == *e.boot_id &&
        cloud_time_ms(*previous) >= cloud_time_ms(e) && previous->measurement) {
        // Judging both edits by one measurement takes the difference between two measurements out
        // of the comparison. The repair is used just when it really puts this edit later: with the
        // earlier edit at 5000 and this one at 4990, a repaired time of 5010 is sent, while one of
        // 5000 is dropped and the evidence goes out as it was.
        TimeEvidence repaired = e;
        repaired.measurement = previous->measurement;
        if (cloud_time_ms(*previous) < cloud_time_ms(repaired)) return std::optional<TimeEvidence>(repaired);
    }
    return std::optional<TimeEvidence>(e);
}

namespace {

// The value this computer's earlier sent edit Q will have left in the cloud.
json candidate_from_earlier(const JournalEdit& q, std::string_view device_id) {
    const TimeEvidence& sent = q.sent_evidence ? *q.sent_evidence : q.evidence;
    std::int64_t time = cloud_time_ms(sent);
    // The resulting time lies at least one millisecond after the base that the earlier edit was
    // sent with: an edit at 1000 on a base of 1500 counts as 1501, while one at 2000 stays at
    // 2000.
    if (const auto base_time = stamp_time(q.push_base_stamp())) time = std::max(time, plus_one_saturating(base_time->unix_ms()));
    json c = json::object();
    c["edit_device"] = device_id;
    c["edit_id"] = q.edit_id;
    c["edit_time"] = ms_to_rfc3339(time);
    return c;
}

// Finds the stored server image of the edit's group and returns its stamp if this device wrote it
// through an edit with a smaller id. A missing scope, cloud id or image gives no candidate, not an
// error.
db::Result<std::optional<json>> cloud_candidate(db::Connection& conn, const JournalEdit& edit,
                                                std::string_view device_id) {
    if (!edit.scope) return std::optional<json>{};
    std::string record_type;
    std::optional<std::string> record_id;
    if (edit.record_id) {
        // A create leaves record_id empty and so ends below without a candidate.
        if (edit.group_name != "create") record_id = edit.cloud_id;
        record_type = edit.record_type;
    } else if (edit.lap_id) {
        if (edit.cloud_id && edit.session_id) {
            // The edit knows its lap by the local id, while images are looked up by the cloud's
            // id, so the lap keys have to translate.
            auto lap = laps::cloud_lap_of(conn, *edit.scope, *edit.cloud_id, *edit.session_id, *edit.lap_id);
            if (!lap) return std::unexpected(lap.error());
            record_id = std::move(*lap);
        }
        record_type = "lap";
    } else {
        record_id = edit.cloud_id;
        record_type = "session";
    }
    if (!record_id) return std::optional<json>{};
    auto image = server_image(conn, *edit.scope, record_type, *record_id, image_group_name(edit.group_name));
    if (!image) return std::unexpected(image.error());
    if (!*image) return std::optional<json>{};
    const json& stamp = (*image)->stamp;
    if (!stamp.is_object()) return std::optional<json>{};
    const auto device = stamp.find("edit_device");
    const auto id = stamp.find("edit_id");
    // A stamp from another device is no candidate: the edit's own base already says what the user
    // had seen, and just this device's earlier edits may move it forward.
    if (device == stamp.end() || !device->is_string() || device->get_ref<const std::string&>() != device_id)
        return std::optional<json>{};
    if (id == stamp.end() || !id->is_string()) return std::optional<json>{};
    const auto theirs = uuid::parse(id->get_ref<const std::string&>());
    const auto ours = uuid::parse(edit.edit_id);
    // A smaller id is taken to mean an earlier edit. The comparison is strict, so an image that
    // already holds this very edit does not become its own base. Ids that do not parse cannot be
    // ordered and give no candidate.
    if (!theirs || !ours || !(*theirs < *ours)) return std::optional<json>{};
    return std::optional<json>(stamp);
}

// Looks for the newest earlier edit of the same group that has frozen evidence and is still in the
// journal. The stored server image may not show its effect yet, so its stamp is worked out from
// the journal instead.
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
        // Without a scope both stay empty and bind as NULL. A comparison with NULL is not true in
        // SQL, so the query then finds just the rows that have no scope either.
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

// Starts from the edit's own base stamp and lets a candidate replace it just when its time is
// later, so the base does not lag behind what this device has sent before. With an own stamp of
// 10:00, a cloud candidate of 10:05 and a journal candidate of 10:03, the result is 10:05.
db::Result<json> base_stamp_to_send(db::Connection& conn, const JournalEdit& edit, std::string_view device_id) {
    json choice = edit.push_base_stamp();
    // With either part frozen the edit has had its first send settled, so the base must not be
    // chosen anew.
    if (edit.sent_base_stamp || edit.sent_evidence) return choice;
    auto from_cloud = cloud_candidate(conn, edit, device_id);
    if (!from_cloud) return std::unexpected(from_cloud.error());
    auto from_journal = journal_candidate(conn, edit, device_id);
    if (!from_journal) return std::unexpected(from_journal.error());
    for (const auto* candidate : {&*from_cloud, &*from_journal}) {
        if (!*candidate) continue;
        const auto time = stamp_time(**candidate);
        if (!time) continue;
        // Read again in each round, because the first candidate may have replaced the choice. A
        // choice without a readable time, such as null, gives way to a candidate that has one; on
        // equal times the choice stays, so the cloud's candidate wins a tie with the journal's.
        const auto current = stamp_time(choice);
        if (!current || *time > *current) choice = **candidate;
    }
    return choice;
}

namespace {

// freeze_sent_evidence for an edit read already: the journal row of an edit of a session names
// no record (the record id is the row's own, and never changes), so its record's stamps need no
// read of the row again to learn that there is nothing to freeze.
db::Result<void> freeze_read_edit_evidence(db::Connection& conn, const JournalEdit& edit, const TimeEvidence& evidence) {
    // An edit of a record has stamps of its own to update, which the full function takes care of.
    if (edit.record_id) return freeze_sent_evidence(conn, edit.edit_id, evidence);
    const std::string text = evidence_json(evidence);
    auto changed = conn.execute("UPDATE sync_journal SET sent_evidence = ?1 WHERE edit_id = ?2 AND sent_evidence IS NULL",
                                text, edit.edit_id);
    if (!changed) return std::unexpected(changed.error());
    // No changed row means that the evidence was frozen before or the edit is gone. Stopping here
    // keeps the stamp row from taking evidence that differs from what the journal holds.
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

// Settles both values inside one savepoint, so the journal does not end up with a frozen stamp but
// no evidence. It may run again for an edit that is already frozen: the stored columns then keep
// their first values.
db::Result<void> freeze_first_send(db::Connection& conn, JournalEdit& edit, std::string_view device_id) {
    auto sp = conn.savepoint("journal_first_send");
    if (!sp) return std::unexpected(sp.error());
    // The result of the rollback is dropped on purpose, so that the caller gets the error that
    // caused it.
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
    // The edit in memory changes last, after the release has worked, so a failed call leaves it as
    // it was and it can be tried again.
    edit.sent_base_stamp = std::move(*stamp);
    edit.sent_evidence = std::move(*evidence);
    return {};
}

// Stores the evidence once per edit, first in its journal row and then in the local stamp of the
// same session group, where evidence_to_send finds it for later edits of that group. The updates
// share no savepoint here; freeze_first_send brings its own.
db::Result<void> freeze_sent_evidence(db::Connection& conn, std::string_view edit_id, const TimeEvidence& evidence) {
    const std::string text = evidence_json(evidence);
    auto changed = conn.execute("UPDATE sync_journal SET sent_evidence = ?1 WHERE edit_id = ?2 AND sent_evidence IS NULL",
                                text, edit_id);
    if (!changed) return std::unexpected(changed.error());
    if (*changed == 0) return {};
    // For an edit without a session the subquery finds no row and yields NULLs, which match no
    // stamp, so this update then changes nothing.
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
    // Just the edit id is known here, so the row has to be read to reach its record. The filter on
    // record_id gives no row for a session edit, which is then finished.
    auto row = journal_edit_where(conn, kRecordEdit, edit_id);
    if (!row) return std::unexpected(row.error());
    if (*row) return records::freeze_record_sent_evidence(conn, **row, text);
    return {};
}

// A null stamp is stored as the text null and not as SQL NULL. The column thus tells an edit
// settled with no base stamp from one not settled yet, and the IS NULL condition protects both
// kinds of frozen value from a later call.
db::Result<void> freeze_sent_base_stamp(db::Connection& conn, std::string_view edit_id, const json& stamp) {
    auto done = conn.execute("UPDATE sync_journal SET sent_base_stamp = ?1 WHERE edit_id = ?2 AND sent_base_stamp IS NULL",
                             json_text::dump(stamp), edit_id);
    if (!done) return std::unexpected(done.error());
    return {};
}

// Writes one update per edit and stops at the first failure, with the earlier ones already done
// unless the caller holds a transaction. The new text replaces the previous error, and an id that
// is no longer in the journal changes nothing and is not an error.
db::Result<void> note_push_error(db::Connection& conn, std::span<const std::string> edit_ids, std::string_view error) {
    for (const auto& id : edit_ids) {
        if (auto done = conn.execute("UPDATE sync_journal SET last_error = ?1 WHERE edit_id = ?2", error, id); !done)
            return std::unexpected(done.error());
    }
    return {};
}

}  // namespace velmora::library::journal
