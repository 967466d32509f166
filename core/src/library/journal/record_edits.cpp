#include "library/journal/record_edits.hpp"

#include <array>
#include <cmath>

#include <fmt/format.h>

#include "base/json_text.hpp"
#include "base/uuid.hpp"
#include "library/journal/edits.hpp"
#include "library/journal/records.hpp"
#include "library/journal/revisions.hpp"
#include "library/journal/server_images.hpp"
#include "library/journal/time_text.hpp"
#include "library/people.hpp"
#include "library/settings.hpp"
#include "library/track_log.hpp"

namespace velmora::library::journal::records {
namespace {

using nlohmann::json;

constexpr std::array<std::string_view, 8> kReadingGroups{"facts", "values", "time", "pair",
                                                         "place", "confirm", "tag", "deleted"};

bool is_reading_group(std::string_view group) {
    for (const auto g : kReadingGroups)
        if (g == group) return true;
    return false;
}

std::optional<std::string_view> text_member(const json& v, const char* key) {
    if (!v.is_object()) return std::nullopt;
    const auto it = v.find(key);
    if (it == v.end() || !it->is_string()) return std::nullopt;
    return std::string_view(it->get_ref<const std::string&>());
}

// Two values count as the same when numbers are equal as doubles (70 and 70.0), lists and
// objects are equal member by member, and everything else is equal by type and content.
bool same_value(const json& a, const json& b) {
    if (a.is_number() && b.is_number()) return a.get<double>() == b.get<double>();
    if (a.is_array() && b.is_array()) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (!same_value(a[i], b[i])) return false;
        return true;
    }
    if (a.is_object() && b.is_object()) {
        if (a.size() != b.size()) return false;
        for (const auto& [key, value] : a.items()) {
            const auto it = b.find(key);
            if (it == b.end() || !same_value(value, *it)) return false;
        }
        return true;
    }
    return a == b;
}

db::Result<void> set_text_columns(db::Connection& conn, const Scope& scope, std::string_view local_id,
                                  const json& value, std::initializer_list<const char*> columns) {
    for (const char* column : columns) {
        const auto text = text_member(value, column);
        if (auto done = conn.execute(
                fmt::format("UPDATE track_log_entries SET {} = ?4 WHERE base_url = ?1 AND account_user_id = ?2 AND "
                            "id = ?3",
                            column),
                scope.base_url, scope.account_user_id, local_id, text);
            !done)
            return std::unexpected(done.error());
    }
    return {};
}

// Writes one canonical group value into a reading's row; the facts never change.
db::Result<void> apply_reading_value(db::Connection& conn, const Scope& scope, std::string_view local_id,
                                     std::string_view group, const json& value) {
    if (group == "tag") return set_text_columns(conn, scope, local_id, value, {"tag", "note_for"});
    if (group == "time") return set_text_columns(conn, scope, local_id, value, {"person_time", "spoken_time"});
    if (group == "pair")
        return set_text_columns(conn, scope, local_id, value, {"person_driver_id", "person_kart_profile_id"});
    if (group == "confirm")
        return set_text_columns(conn, scope, local_id, value,
                                {"confirmed_at", "confirmed_by_name", "confirmed_by_role"});
    if (group == "place") {
        const std::string placed_by(text_member(value, "placed_by").value_or("rule"));
        if (auto done = conn.execute(
                "UPDATE track_log_entries SET placed_by = ?4 WHERE base_url = ?1 AND account_user_id = ?2 AND id = ?3",
                scope.base_url, scope.account_user_id, local_id, placed_by);
            !done)
            return std::unexpected(done.error());
        return set_text_columns(conn, scope, local_id, value, {"person_session_id"});
    }
    if (group == "values") {
        const std::string text = value.is_array() ? json_text::compact(value) : std::string("[]");
        if (auto done = conn.execute(
                "UPDATE track_log_entries SET \"values\" = ?4 WHERE base_url = ?1 AND account_user_id = ?2 AND id = ?3",
                scope.base_url, scope.account_user_id, local_id, text);
            !done)
            return std::unexpected(done.error());
        return {};
    }
    if (group == "deleted") {
        const bool deleted = value.is_boolean() && value.get<bool>();
        if (auto done = conn.execute(
                "UPDATE track_log_entries SET deleted = ?4 WHERE base_url = ?1 AND account_user_id = ?2 AND id = ?3 "
                "AND refused IS NULL",
                scope.base_url, scope.account_user_id, local_id, deleted);
            !done)
            return std::unexpected(done.error());
    }
    return {};
}

json scope_object(const Scope& scope) {
    json out = json::object();
    out["account_user_id"] = scope.account_user_id;
    out["base_url"] = scope.base_url;
    return out;
}

JournalResult<std::optional<json>> base_of(db::Connection& conn, const Scope& scope, std::string_view record_type,
                                           std::string_view local_id, std::string_view group) {
    const auto table = people::table_of(record_type);
    auto cloud_id = conn.query_value<std::optional<std::string>>(
        fmt::format("SELECT cloud_id FROM {} WHERE base_url = ?1 AND account_user_id = ?2 AND id = ?3", *table),
        scope.base_url, scope.account_user_id, local_id);
    if (!cloud_id) return storage_failure(cloud_id.error());
    if (!*cloud_id || !**cloud_id) return std::optional<json>{};
    const std::string& cloud = ***cloud_id;
    auto image = server_image(conn, scope, record_type, cloud, group);
    if (!image) return storage_failure(image.error());
    auto revision = record_revision(conn, scope, record_type, cloud);
    if (!revision) return storage_failure(revision.error());
    if (!*image && !*revision) return std::optional<json>{};
    json base = json::object();
    base["record_revision"] = *revision ? json(**revision) : json(nullptr);
    base["scope"] = scope_object(scope);
    base["stamp"] = *image ? (*image)->stamp : json(nullptr);
    return std::optional<json>(std::move(base));
}

}  // namespace

db::Result<void> insert_record_edit(db::Connection& conn, const Scope& scope, std::string_view record_type,
                                    std::string_view record_id, std::string_view group, const json& value,
                                    std::string_view evidence_json, const std::optional<json>& base,
                                    std::string_view source, std::string_view created_at, std::string_view edit_id) {
    std::optional<std::string> base_text;
    if (base) base_text = json_text::compact(*base);
    auto done = conn.execute(
        "INSERT INTO sync_journal (edit_id, record_type, record_id, group_name, value, evidence, base, source, "
        "created_at, base_url, account_user_id) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)",
        edit_id, record_type, record_id, group, json_text::compact(value), evidence_json, base_text, source,
        created_at, scope.base_url, scope.account_user_id);
    if (!done) return std::unexpected(done.error());
    return {};
}

db::Result<void> store_local_stamp(db::Connection& conn, const Scope& scope, std::string_view record_type,
                                   std::string_view record_key, std::string_view group, std::string_view edit_id,
                                   std::string_view edit_time) {
    auto done = conn.execute(
        "INSERT INTO sync_local_stamps (base_url, account_user_id, record_type, record_key, group_name, edit_id, "
        "edit_time) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) ON CONFLICT (base_url, account_user_id, record_type, "
        "record_key, group_name) DO UPDATE SET edit_id = excluded.edit_id, edit_time = excluded.edit_time",
        scope.base_url, scope.account_user_id, record_type, record_key, group, edit_id, edit_time);
    if (!done) return std::unexpected(done.error());
    return {};
}

db::Result<void> insert_record_history(db::Connection& conn, const Scope& scope, std::string_view record_type,
                                       std::string_view record_id, std::string_view group, const json& value,
                                       const std::optional<json>& stamp, std::string_view reason,
                                       std::optional<std::string_view> edit_id, std::optional<std::string_view> note) {
    std::optional<std::string> stamp_text;
    if (stamp && !stamp->is_null()) stamp_text = json_text::compact(*stamp);
    auto done = conn.execute(
        "INSERT INTO sync_history (base_url, account_user_id, session_id, record_type, record_id, group_name, value, "
        "stamp, reason, edit_id, note) VALUES (?1, ?2, '', ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)",
        scope.base_url, scope.account_user_id, record_type, record_id, group, json_text::compact(value), stamp_text,
        reason, edit_id, note);
    if (!done) return std::unexpected(done.error());
    return {};
}

JournalResult<TimeEvidence> last_edit_evidence(db::Connection& conn, const TimeEvidence& evidence) {
    auto text = setting_value(conn, kLastEditEvidenceKey);
    if (!text) return storage_failure(text.error());
    std::optional<TimeEvidence> last;
    if (*text) last = parse_evidence(**text);
    return later_than(evidence, last);
}

JournalResult<NotedEdit> note_last_edit(db::Connection& conn, const TimeEvidence& evidence) {
    auto text = setting_value(conn, kLastEditIdKey);
    if (!text) return storage_failure(text.error());
    std::optional<Uuid> previous;
    if (*text) previous = uuid::parse(**text);
    NotedEdit out{next_edit_id(previous, evidence.wall_ms, uuid::v4()).to_string(), evidence_json(evidence)};
    if (auto done = write_setting(conn, kLastEditIdKey, out.edit_id); !done) return storage_failure(done.error());
    if (auto done = write_setting(conn, kLastEditEvidenceKey, out.evidence_json); !done)
        return storage_failure(done.error());
    return out;
}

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
    if (record_type != "track_log_entry") return std::optional<json>{};
    auto groups = library::track_log::entry_row(conn, scope, local_id);
    if (!groups) return std::unexpected(groups.error());
    if (!*groups) return std::optional<json>{};
    const auto it = (*groups)->find(group);
    return std::optional<json>(it == (*groups)->end() ? json(nullptr) : *it);
}

JournalResult<std::string> apply_record_edit(db::Connection& conn, const Scope& scope, std::string_view record_type,
                                             std::string_view record_id, std::string_view group, const json& value,
                                             const TimeEvidence& evidence, std::string_view source) {
    auto hit = people::resolve_hit(conn, scope, record_type, record_id);
    if (!hit) return storage_failure(hit.error());
    if (!*hit) return std::unexpected(JournalError::session_not_found());
    const std::string local_id = (*hit)->id;

    // Only the groups of readings are edited through here on this computer so far.
    if (record_type != "track_log_entry" || !is_reading_group(group))
        return refusal(fmt::format("The group {} does not sync from this computer yet.", group));

    auto refused = conn.query_value<std::optional<std::string>>(
        "SELECT refused FROM track_log_entries WHERE base_url = ?1 AND account_user_id = ?2 AND id = ?3",
        scope.base_url, scope.account_user_id, local_id);
    if (!refused) return storage_failure(refused.error());
    if (*refused && **refused) return refusal(refused_record_sentence(record_type, ***refused));

    if (auto done = library::track_log::clear_edit_refused(conn, scope, local_id); !done)
        return storage_failure(done.error());

    auto old = record_step(conn, scope, record_type, local_id, group);
    if (!old) return storage_failure(old.error());
    const json old_value = old->value_or(json(nullptr));

    auto later = last_edit_evidence(conn, evidence);
    if (!later) return std::unexpected(later.error());
    const std::string edit_time = ms_to_rfc3339(later->wall_ms);

    if (auto done = apply_reading_value(conn, scope, local_id, group, value); !done)
        return storage_failure(done.error());

    auto noted = note_last_edit(conn, *later);
    if (!noted) return std::unexpected(noted.error());
    auto base = base_of(conn, scope, record_type, local_id, group);
    if (!base) return std::unexpected(base.error());
    if (auto done = insert_record_edit(conn, scope, record_type, local_id, group, value, noted->evidence_json, *base,
                                       source, edit_time, noted->edit_id);
        !done)
        return storage_failure(done.error());
    if (auto done = store_local_stamp(conn, scope, record_type, local_id, group, noted->edit_id, edit_time); !done)
        return storage_failure(done.error());
    if (!same_value(old_value, value)) {
        if (auto done = insert_record_history(conn, scope, record_type, local_id, group, old_value, std::nullopt,
                                              "local_edit", noted->edit_id, std::nullopt);
            !done)
            return storage_failure(done.error());
    }
    return noted->edit_id;
}

JournalResult<std::string> record_record_edit(db::Connection& conn, const Scope& scope, std::string_view record_type,
                                              std::string_view record_id, std::string_view group, const json& value,
                                              const TimeEvidence& evidence) {
    auto sp = conn.savepoint("journal_record_edit");
    if (!sp) return storage_failure(sp.error());
    auto id = apply_record_edit(conn, scope, record_type, record_id, group, value, evidence, "edit");
    if (!id) {
        (void)sp->rollback();
        return id;
    }
    if (auto released = sp->release(); !released) return storage_failure(released.error());
    return id;
}

}  // namespace velmora::library::journal::records
