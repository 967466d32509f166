/*
 * Writes what the cloud tells about a record outside its groups into the record's own row, and
 * keeps the conflict rows and fact images that go with records. store_record_facts picks the path
 * by record type: drivers take their own for the short name code and the age answers, then share
 * store_created_at with kart profiles and weight readings, while a track-log entry takes just its
 * delete time. record_title feeds insert_record_conflict, so a conflict keeps the title the record
 * had when it was written. The first failing statement ends a call and leaves its earlier writes
 * to the caller's savepoint.
 */
#include "library/exchange/record_facts.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "base/json_text.hpp"
#include "base/logging.hpp"
#include "base/rfc3339.hpp"
#include "base/text.hpp"
#include "base/uuid.hpp"
#include "library/edits/record_rows.hpp"

namespace velmora::library::exchange::records {
namespace {

using nlohmann::json;
using OptText = std::optional<std::string>;

// Drops the row count and keeps the error, so a statement that matches no row counts as success:
// facts for a record without a row change nothing and raise nothing.
db::Result<void> run(db::Result<std::int64_t> done) {
    if (!done) return std::unexpected(done.error());
    return {};
}

// Names the record type and the field but not the value, which keeps record contents out of the
// log.
void warn_unread(std::string_view record_type, std::string_view field) {
    logging::get("velmora::library::journal")
        ->warn("a fact of a record that does not read was not stored record_type={} field={}", record_type, field);
}

// The type test comes first because get_ref throws when the value is not a string.
bool reads_as_time(const json& v) { return v.is_string() && rfc3339::parse(v.get_ref<const std::string&>()).has_value(); }

// The table name is formatted into the SQL because a table cannot be a bound parameter; the
// callers pass literals, and the values themselves are bound.
db::Result<void> store_created_at(db::Connection& conn, const Scope& scope, std::string_view table,
                                  std::string_view record_type, std::string_view local_id, const json& facts) {
    const auto it = facts.find("created_at");
    // A null or other non-string time is passed over silently and the stored one stays; text that
    // is not RFC 3339 is passed over with a warning.
    if (it == facts.end() || !it->is_string()) return {};
    if (!reads_as_time(*it)) {
        warn_unread(record_type, "created_at");
        return {};
    }
    return run(conn.execute(
        fmt::format("UPDATE {} SET created_at = ?4 WHERE base_url = ?1 AND account_user_id = ?2 AND id = ?3", table),
        scope.base_url, scope.account_user_id, local_id, it->get<std::string>()));
}

db::Result<void> store_driver_facts(db::Connection& conn, const Scope& scope, std::string_view local_id,
                                    const json& facts, const std::vector<edits::records::PendingRecordEdit>* pending) {
    // The key's presence decides whether to write, its type decides what. {"code": "ABC"} without
    // a source stores ABC and auto, {"code": null} stores NULL and auto, and an absent key leaves
    // both columns.
    if (const auto code = facts.find("code"); code != facts.end()) {
        db::Result<bool> waits = false;
        if (pending)
            waits = std::ranges::any_of(
                *pending, [](const edits::records::PendingRecordEdit& e) { return e.group_name == "short_name"; });
        else
            waits = edits::records::group_edit_waits(conn, scope, "driver", local_id, "short_name");
        if (!waits) return std::unexpected(waits.error());
        // A short name edited here that the cloud has not answered yet wins. Name and source are
        // held back together, since a new source beside the old name would describe the wrong
        // value.
        if (!*waits) {
            const OptText text = code->is_string() ? OptText(code->get<std::string>()) : std::nullopt;
            const auto source = facts.find("code_source");
            const std::string source_text =
                source != facts.end() && source->is_string() ? source->get<std::string>() : std::string("auto");
            if (auto done = run(conn.execute("UPDATE drivers SET short_name = ?4, short_name_source = ?5 WHERE "
                                             "base_url = ?1 AND account_user_id = ?2 AND id = ?3",
                                             scope.base_url, scope.account_user_id, local_id, text, source_text));
                !done)
                return done;
        }
    }
    // The first name of a pair is both the member of the facts and the time column; the second is
    // the column for who answered.
    static constexpr std::pair<std::string_view, std::string_view> kAnswers[] = {
        {"age_group_answered_at", "age_group_answered_by"}, {"guardian_confirmed_at", "guardian_confirmed_by"}};
    for (const auto& [at, by] : kAnswers) {
        const auto it = facts.find(at);
        if (it == facts.end() || it->is_null()) continue;
        // Goes on instead of returning, so that one unreadable answer does not cost the driver the
        // other answer or the creation time below.
        if (!reads_as_time(*it)) {
            warn_unread("driver", at);
            continue;
        }
        // ?2 serves twice, as the account the row is looked up by and as the value of the
        // answered-by column. The answer is booked to the scope's account; a "by" member in the
        // facts is not read.
        if (auto done = run(conn.execute(
                fmt::format("UPDATE drivers SET {} = ?4, {} = ?2 WHERE base_url = ?1 AND account_user_id = ?2 AND "
                            "id = ?3",
                            at, by),
                scope.base_url, scope.account_user_id, local_id, it->get<std::string>()));
            !done)
            return done;
    }
    return store_created_at(conn, scope, "drivers", "driver", local_id, facts);
}

}  // namespace

db::Result<void> store_record_facts(db::Connection& conn, const Scope& scope, std::string_view record_type,
                                    std::string_view local_id, const json& facts,
                                    const std::vector<edits::records::PendingRecordEdit>* pending) {
    if (!facts.is_object()) return {};
    if (record_type == "driver") return store_driver_facts(conn, scope, local_id, facts, pending);
    if (record_type == "kart_profile") return store_created_at(conn, scope, "kart_profiles", record_type, local_id, facts);
    if (record_type == "driver_weight")
        return store_created_at(conn, scope, "driver_weight_readings", record_type, local_id, facts);
    if (record_type == "track_log_entry") {
        // Unlike for the creation time, a present null has a meaning here: it clears the stored
        // delete time, while an absent member leaves it.
        const auto it = facts.find("delete_applied_at");
        if (it == facts.end()) return {};
        const OptText text = it->is_string() ? OptText(it->get<std::string>()) : std::nullopt;
        return run(conn.execute("UPDATE track_log_entries SET delete_applied_at = ?4 WHERE base_url = ?1 AND "
                                "account_user_id = ?2 AND id = ?3",
                                scope.base_url, scope.account_user_id, local_id, text));
    }
    return {};
}

db::Result<std::optional<std::string>> record_title(db::Connection& conn, const Scope& scope,
                                                    std::string_view record_type, std::string_view local_id) {
    if (record_type == "driver" || record_type == "kart_profile") {
        auto name = conn.query_row<OptText>(
            fmt::format("SELECT name FROM {} WHERE base_url = ?1 AND account_user_id = ?2 AND id = ?3",
                        record_type == "driver" ? "drivers" : "kart_profiles"),
            scope.base_url, scope.account_user_id, local_id);
        if (!name) return std::unexpected(name.error());
        // No row ends here without a title; a row whose name is NULL ends the same way through the
        // inner optional returned below.
        if (!*name) return OptText{};
        return std::get<0>(**name);
    }
    if (record_type == "driver_weight") {
        // The LEFT JOIN keeps the reading when its driver row is gone. A driver named " A1 " and a
        // day D give "A1, D"; a blank or missing name gives D alone, and if the day is missing too
        // the title is empty text, not none.
        auto row = conn.query_row<OptText, OptText>(
            "SELECT d.name, r.recorded_on FROM driver_weight_readings r LEFT JOIN drivers d ON d.base_url = "
            "r.base_url AND d.account_user_id = r.account_user_id AND d.id = r.driver_id WHERE r.base_url = ?1 AND "
            "r.account_user_id = ?2 AND r.id = ?3",
            scope.base_url, scope.account_user_id, local_id);
        if (!row) return std::unexpected(row.error());
        if (!*row) return OptText{};
        const auto& [name, date] = **row;
        const std::string day = date.value_or("");
        const std::string trimmed = name ? std::string(text::trim(*name)) : std::string();
        if (trimmed.empty()) return OptText(day);
        return OptText(fmt::format("{}, {}", trimmed, day));
    }
    if (record_type == "track_log_entry") {
        auto day = conn.query_row<OptText>(
            "SELECT day FROM track_log_entries WHERE base_url = ?1 AND account_user_id = ?2 AND id = ?3",
            scope.base_url, scope.account_user_id, local_id);
        if (!day) return std::unexpected(day.error());
        if (!*day) return OptText{};
        return std::get<0>(**day);
    }
    return OptText{};
}

db::Result<std::string> insert_record_conflict(db::Connection& conn, const Scope& scope, std::string_view record_type,
                                               std::string_view local_id, std::string_view group, std::string_view kind,
                                               const std::optional<journal::Side>& kept, const journal::Side& replaced,
                                               const std::optional<std::string>& reason) {
    if (record_type == "track_log_entry") return std::string();
    // A fresh random id per call: calling twice for one event writes two conflicts, since nothing
    // here recognises a repeat.
    const std::string id = uuid::v4().to_string();
    auto title = record_title(conn, scope, record_type, local_id);
    if (!title) return std::unexpected(title.error());
    // Without a kept side the three kept columns are NULL. A kept side holding JSON null differs:
    // its value is stored as the text null, because values are kept as JSON text.
    const OptText kept_value = kept ? OptText(json_text::dump(kept->value)) : std::nullopt;
    const OptText kept_source = kept ? OptText(kept->source) : std::nullopt;
    const OptText kept_time = kept ? kept->time : std::nullopt;
    auto done = conn.execute(
        "INSERT INTO sync_conflicts (id, base_url, account_user_id, session_id, record_type, record_id, "
        "record_title, group_name, kind, kept_value, kept_source, kept_time, replaced_value, replaced_source, "
        "replaced_time, reason) VALUES (?1, ?2, ?3, '', ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15)",
        id, scope.base_url, scope.account_user_id, record_type, local_id, *title, group, kind, kept_value,
        kept_source, kept_time, json_text::dump(replaced.value), replaced.source, replaced.time, reason);
    if (!done) return std::unexpected(done.error());
    return id;
}

// Takes the cloud's id, the key images are stored under, not the id of the local row, which may
// differ. Deleting nothing counts as success, so a caller may ask without looking first.
db::Result<void> drop_reading_fact_images(db::Connection& conn, const Scope& scope, std::string_view cloud_id) {
    return run(conn.execute(
        "DELETE FROM sync_server_images WHERE base_url = ?1 AND account_user_id = ?2 AND record_type = "
        "'driver_weight' AND record_id = ?3 AND group_name IN (?4, ?5)",
        scope.base_url, scope.account_user_id, cloud_id, "fact:driver_id", "fact:recorded_on"));
}

}  // namespace velmora::library::exchange::records
