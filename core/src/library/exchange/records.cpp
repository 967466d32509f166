/*
 * Reads the record part of pull pages and push answers, and finds the stamps and time evidence
 * that a record edit is sent with. The JSON readers tolerate bad input: they skip or empty what
 * does not fit and report no error. The journal functions start from a record edit, resolve its
 * record id to a local id through edit_stamp_key, and look up sync_journal or sync_local_stamps
 * under that key. Edits without a record id or a scope pass through them with an empty result. The
 * last function decides whether an emptied session weight belongs to a driver under 18.
 */
#include "library/exchange/records.hpp"

#include <fmt/format.h>

#include "base/iso_date.hpp"
#include "base/text.hpp"
#include "library/people/people.hpp"
#include "library/people/people_records.hpp"
#include "session/driver_privacy.hpp"

namespace velmora::library::exchange::records {

PageExtras PageExtras::from_page(const nlohmann::json& page) {
    PageExtras out;
    if (!page.is_object()) return out;
    if (const auto kinds = page.find("kinds"); kinds != page.end() && kinds->is_array()) {
        // An empty array still gives a list, which keeps "named no kinds" apart from "did not
        // say". For example ["driver", 5] gives one kind, and a missing member gives none.
        out.kinds.emplace();
        for (const auto& k : *kinds)
            if (k.is_string()) out.kinds->push_back(k.get<std::string>());
    }
    if (const auto stones = page.find("record_tombstones"); stones != page.end() && stones->is_array()) {
        for (const auto& t : *stones)
            if (auto read = record_codec::from_value<FeedRecordTombstone>(t)) out.record_tombstones.push_back(std::move(*read));
    }
    if (const auto records = page.find("records"); records != page.end() && records->is_array()) {
        for (const auto& r : *records) {
            if (!r.is_object()) continue;
            const auto facts = r.find("facts");
            const auto type = r.find("record_type");
            const auto id = r.find("record_id");
            // One record with unfit members loses its own facts and no one else's. Entries keep
            // page order and repeats are not merged here.
            if (facts == r.end() || !facts->is_object() || type == r.end() || !type->is_string() || id == r.end() ||
                !id->is_string())
                continue;
            out.facts.push_back({{type->get<std::string>(), id->get<std::string>()}, *facts});
        }
    }
    return out;
}

// Strict as a whole: {"cloud_id": "c1", "code": 7} gives an empty answer, so the readable cloud id
// is dropped as well.
RecordAnswer record_answer_of(const nlohmann::json& result) {
    // Each member must have its own type, or the whole answer reads as empty: a problem in
    // the record part never costs the acknowledgement that shares the object.
    static constexpr std::string_view kMembers[] = {"cloud_id", "groups", "facts", "code"};
    const nlohmann::json* members[4] = {nullptr, nullptr, nullptr, nullptr};
    if (result.is_object()) {
        for (std::size_t i = 0; i < 4; ++i)
            if (const auto it = result.find(kMembers[i]); it != result.end()) members[i] = &*it;
    } else if (result.is_array()) {
        // An array stands for the members in their declared order.
        if (result.size() > 4) return RecordAnswer{};
        // A shorter array leaves the later members absent: ["c1", null] sets the cloud id alone.
        for (std::size_t i = 0; i < result.size(); ++i) members[i] = &result[i];
    } else {
        return RecordAnswer{};
    }
    // JSON null reads the same as a missing member, so it never fails a type check.
    const auto present = [](const nlohmann::json* v) { return v != nullptr && !v->is_null(); };
    RecordAnswer answer;
    if (present(members[0])) {
        if (!members[0]->is_string()) return RecordAnswer{};
        answer.cloud_id = members[0]->get<std::string>();
    }
    if (present(members[1])) {
        if (!members[1]->is_object()) return RecordAnswer{};
        answer.groups = *members[1];
    }
    // Facts are taken whatever their JSON type, so a caller must check the shape before reading
    // into them.
    if (present(members[2])) answer.facts = *members[2];
    if (present(members[3])) {
        if (!members[3]->is_string()) return RecordAnswer{};
        answer.code = members[3]->get<std::string>();
    }
    return answer;
}

// Stamps are keyed by local id, while an edit may name its record by another id, hence the lookup.
// With no row found, the edit's own id serves as the key.
db::Result<std::optional<StampKey>> edit_stamp_key(db::Connection& conn, const JournalEdit& edit) {
    if (!edit.record_id || !edit.scope) return std::optional<StampKey>{};
    auto hit = people::resolve_hit(conn, *edit.scope, edit.record_type, *edit.record_id);
    if (!hit) return std::unexpected(hit.error());
    return std::optional<StampKey>(StampKey{*edit.scope, edit.record_type, *hit ? (*hit)->id : *edit.record_id});
}

db::Result<void> record_cloud_id(db::Connection& conn, JournalEdit& edit) {
    if (!edit.record_id || !edit.scope) return {};
    const auto table = people::table_of(edit.record_type);
    auto hit = people::resolve_hit(conn, *edit.scope, edit.record_type, *edit.record_id);
    if (!hit) return std::unexpected(hit.error());
    if (!table || !*hit) {
        // Clears an id the edit may already carry, so it does not go on with one that no local row
        // backs.
        edit.cloud_id.reset();
        return {};
    }
    auto cloud = conn.query_value<std::optional<std::string>>(
        fmt::format("SELECT cloud_id FROM {} WHERE base_url = ?1 AND account_user_id = ?2 AND id = ?3", *table),
        edit.scope->base_url, edit.scope->account_user_id, (*hit)->id);
    if (!cloud) return std::unexpected(cloud.error());
    // A missing row and a NULL column both end as no cloud id.
    edit.cloud_id = *cloud ? std::move(**cloud) : std::nullopt;
    return {};
}

// Walks earlier sent edits from newest to oldest and takes the first that names this record. With
// sent edits at seq 3 (create) and 5 (same group), an edit at seq 9 gets 5; without the one at 5
// it gets the create.
db::Result<std::optional<JournalEdit>> record_base_stamp(db::Connection& conn, const JournalEdit& edit) {
    auto key = edit_stamp_key(conn, edit);
    if (!key) return std::unexpected(key.error());
    if (!*key) return std::optional<JournalEdit>{};
    // Journal rows may name one record by different ids, so the query narrows by type, scope and
    // group, and the ids are compared against this set afterwards.
    auto keys = people::record_keys(conn, (*key)->scope, (*key)->record_type, (*key)->record_key);
    if (!keys) return std::unexpected(keys.error());
    static const std::string kSql = fmt::format(
        "SELECT {} FROM sync_journal j LEFT JOIN sessions s ON s.id = j.session_id WHERE j.record_type = ?1 AND "
        "j.base_url = ?2 AND j.account_user_id = ?3 AND j.group_name IN (?4, ?5) AND j.seq < ?6 AND "
        "j.sent_evidence IS NOT NULL ORDER BY j.seq DESC",
        kJournalEditColumns);
    auto st = conn.prepare(kSql);
    if (!st) return std::unexpected(st.error());
    if (auto bound = st->bind(edit.record_type, (*key)->scope.base_url, (*key)->scope.account_user_id, edit.group_name,
                              "create", edit.seq);
        !bound)
        return std::unexpected(bound.error());
    auto rows = read_journal_edits(*st);
    if (!rows) return std::unexpected(rows.error());
    for (auto& row : *rows) {
        if (!row.record_id) continue;
        for (const auto& k : *keys)
            if (k == *row.record_id) return std::optional<JournalEdit>(std::move(row));
    }
    return std::optional<JournalEdit>{};
}

db::Result<std::optional<TimeEvidence>> record_evidence_to_send(db::Connection& conn, const JournalEdit& edit) {
    auto key = edit_stamp_key(conn, edit);
    if (!key) return std::unexpected(key.error());
    if (!*key) return std::optional<TimeEvidence>{};
    std::optional<TimeEvidence> best;
    // The group comes first and the comparison below is strict, which is what lets it win a tie.
    // Group at 1000 and create at 1000 gives the group's evidence; create at 2000 gives the
    // create's.
    for (std::string_view group : {std::string_view(edit.group_name), std::string_view("create")}) {
        auto text = conn.query_value<std::optional<std::string>>(
            "SELECT sent_evidence FROM sync_local_stamps WHERE base_url = ?1 AND account_user_id = ?2 AND record_type "
            "= ?3 AND record_key = ?4 AND group_name = ?5",
            (*key)->scope.base_url, (*key)->scope.account_user_id, (*key)->record_type, (*key)->record_key, group);
        if (!text) return std::unexpected(text.error());
        if (!*text || !**text) continue;
        auto evidence = journal::parse_evidence(***text);
        // Text that does not parse is passed over as if nothing had been sent, so it cannot block
        // the send.
        if (!evidence) continue;
        if (!best || cloud_time_ms(*evidence) > cloud_time_ms(*best)) best = std::move(*evidence);
    }
    return best;
}

// Touches the stamp of the edit's own group, not that of its create. It updates and never inserts:
// without a stamp row nothing is written and the call still succeeds.
db::Result<void> freeze_record_sent_evidence(db::Connection& conn, const JournalEdit& edit,
                                             std::string_view evidence_text) {
    auto key = edit_stamp_key(conn, edit);
    if (!key) return std::unexpected(key.error());
    if (!*key) return {};
    auto done = conn.execute(
        "UPDATE sync_local_stamps SET sent_evidence = ?6 WHERE base_url = ?1 AND account_user_id = ?2 AND record_type "
        "= ?3 AND record_key = ?4 AND group_name = ?5",
        (*key)->scope.base_url, (*key)->scope.account_user_id, (*key)->record_type, (*key)->record_key,
        edit.group_name, evidence_text);
    if (!done) return std::unexpected(done.error());
    return {};
}

namespace {

bool blank_text(const nlohmann::json& v) { return v.is_string() && text::trim(v.get_ref<const std::string&>()).empty(); }

// Null, blank text and an object whose members are all null or blank count as empty, and so does
// {}. A number does not, so {"value": 0} is a weight; a nested object or array inside a member
// also counts as content.
bool empty_weight(const nlohmann::json& value) {
    if (value.is_null() || blank_text(value)) return true;
    if (!value.is_object()) return false;
    for (const auto& [key, member] : value.items())
        if (!member.is_null() && !blank_text(member)) return false;
    return true;
}

}  // namespace

// Answers false whenever something needed is unknown: no session, no driver, no local row, no
// readable age answer. The group and value are tested first, so other edits cost no query.
db::Result<bool> weight_edit_driver(db::Connection& conn, const Scope& scope, std::string_view session_id,
                                    std::string_view group, const nlohmann::json& value, const CalendarDate& today) {
    if (group != "setup_driver_weight" || !empty_weight(value)) return false;
    auto driver_id = conn.query_value<std::optional<std::string>>("SELECT driver_id FROM sessions WHERE id = ?1", session_id);
    if (!driver_id) return std::unexpected(driver_id.error());
    if (!*driver_id || !**driver_id || text::trim(***driver_id).empty()) return false;
    auto hit = people::resolve_hit(conn, scope, "driver", ***driver_id);
    if (!hit) return std::unexpected(hit.error());
    if (!*hit) return false;
    auto driver = people::driver(conn, scope, (*hit)->id);
    if (!driver) return std::unexpected(driver.error());
    // A birth date alone does not decide: without a stored age answer the result is false.
    if (!*driver || !(*driver)->age_group) return false;
    const auto stored = driver_privacy::age_group_of_text(*(*driver)->age_group);
    if (!stored) return false;
    std::optional<CalendarDate> born;
    if ((*driver)->date_of_birth) born = iso_date::parse(*(*driver)->date_of_birth);
    // Worked out for the given day rather than taken from the stored answer, because the birth
    // date and today also go into the group.
    const auto group_now = driver_privacy::age_group(stored, born, today);
    return group_now == driver_privacy::AgeGroup::Under14 || group_now == driver_privacy::AgeGroup::From14To17;
}

}  // namespace velmora::library::exchange::records
