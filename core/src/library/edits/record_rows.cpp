/*
 * Translates between the database rows of drivers, kart profiles, weight readings and track-log
 * readings and the JSON groups used by the journal and the cloud. Reading builds one object per
 * row with a member for each group, and writing puts a single group back into its columns. The
 * functions that show cloud values, journal an upload or adopt a cloud record are built on these
 * two directions and on the list of waiting journal edits. No savepoint is opened here, so a
 * function with several writes relies on its caller to undo the earlier ones when a later one
 * fails.
 */
#include "library/edits/record_rows.hpp"

#include <map>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "base/json_text.hpp"
#include "base/logging.hpp"
#include "base/text.hpp"
#include "library/journal/record_edits.hpp"
#include "library/journal/record_values.hpp"
#include "base/time_text.hpp"
#include "library/people/people.hpp"
#include "library/edits/people_downloads.hpp"
#include "library/journal/server_images.hpp"
#include "library/track_log/track_log.hpp"
#include "session/driver_short_name.hpp"

namespace velmora::library::edits::records {
namespace {

using journal::JournalError;
using journal::refusal;

using nlohmann::json;
using OptText = std::optional<std::string>;

json text_or_null(const OptText& v) { return v ? json(*v) : json(nullptr); }

// Stored JSON that does not parse counts as null instead of an error, so one damaged column does
// not keep the rest of the row from being read.
json parsed_or_null(const OptText& text) {
    if (!text) return json(nullptr);
    json v = json::parse(*text, nullptr, /*allow_exceptions=*/false);
    return v.is_discarded() ? json(nullptr) : v;
}

// Nothing is converted: a number such as 12 gives none, not "12", and the writers then store NULL.
OptText text_of(const json& v) { return v.is_string() ? OptText(v.get<std::string>()) : std::nullopt; }
// Looks at the JSON type and not at the amount, so 172 passes while 172.0 and "172" give none.
std::optional<std::int64_t> integer_of(const json& v) {
    return v.is_number_integer() ? std::optional<std::int64_t>(v.get<std::int64_t>()) : std::nullopt;
}
// A value that is no object, a missing member and a member that is not text all give none, and the
// caller can't tell them apart.
OptText member_text(const json& v, const char* key) {
    if (!v.is_object()) return std::nullopt;
    const auto it = v.find(key);
    return it == v.end() ? std::nullopt : text_of(*it);
}

// Table and column become part of the statement text, so they must be fixed names or groups
// already tested against a known list; only the value and the keys are bound. An update that
// matches no row is still a success.
template <class T>
db::Result<void> set_record_column(db::Connection& conn, std::string_view table, std::string_view column,
                                   const Scope& scope, std::string_view local_id, const T& value) {
    auto done = conn.execute(
        fmt::format("UPDATE {} SET {} = ?4 WHERE base_url = ?1 AND account_user_id = ?2 AND id = ?3", table, column),
        scope.base_url, scope.account_user_id, local_id, value);
    if (!done) return std::unexpected(done.error());
    return {};
}

// Drops the count a statement answers, so one that changed no row, such as a delete mark on a
// refused record, passes as done.
db::Result<void> run(db::Result<std::int64_t> done) {
    if (!done) return std::unexpected(done.error());
    return {};
}

// Outer none means there is no such row. The "deleted" group is the archived column, and the
// guardian's confirmation is given only as yes or no, without its time.
db::Result<std::optional<json>> driver_groups(db::Connection& conn, const Scope& scope, std::string_view id) {
    auto row = conn.query_row<std::string, OptText, OptText, OptText, OptText, OptText, OptText, OptText,
                              std::optional<std::int64_t>, OptText, OptText, bool, OptText, bool>(
        "SELECT first_name, middle_names, last_name, short_name, short_name_source, nationalities, license_type, "
        "date_of_birth, height_cm, photo_url, bio, archived, age_group, guardian_confirmed_at IS NOT NULL FROM "
        "drivers WHERE base_url = ?1 AND account_user_id = ?2 AND id = ?3",
        scope.base_url, scope.account_user_id, id);
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::optional<json>{};
    const auto& [first, middle, last, short_name, source, nationalities, license, born, height, photo, bio, archived,
                 group, confirmed] = **row;
    json out = json::object();
    out["name"] = {{"first_name", first}, {"middle_names", text_or_null(middle)}, {"last_name", text_or_null(last)}};
    // Only a short name with the source 'manual' is shown. A row with "ABC" and 'auto' gives null,
    // which keeps an automatic text from being journaled as if the user had chosen it.
    out["short_name"] = source == OptText("manual") && short_name ? json(*short_name) : json(nullptr);
    // The stored text goes through the canonical form, so a list that does not fit that form reads
    // as null.
    auto list = journal::records::canonical_record_value("driver", "nationalities", parsed_or_null(nationalities));
    out["nationalities"] = list ? *list : json(nullptr);
    out["license_type"] = text_or_null(license);
    out["date_of_birth"] = text_or_null(born);
    out["height_cm"] = height ? json(*height) : json(nullptr);
    out["photo_url"] = text_or_null(photo);
    out["bio"] = text_or_null(bio);
    // Any other stored text, like a missing one, makes the whole group null, and the confirmation
    // is then not shown either.
    if (group && (*group == "under_14" || *group == "14_to_17" || *group == "adult"))
        out["age_group"] = {{"age_group", *group}, {"guardian_confirmed", confirmed}};
    else
        out["age_group"] = nullptr;
    out["deleted"] = archived;
    return std::optional<json>(std::move(out));
}

// The columns are read by position, so the SELECT list, the template types and the std::get
// indexes have to change together. For example, tires is index 12 and chassis_year 13, although
// chassis_year is written beside the other chassis columns in neither list.
db::Result<std::optional<json>> kart_groups(db::Connection& conn, const Scope& scope, std::string_view id) {
    auto row = conn.query_row<OptText, OptText, OptText, OptText, OptText, OptText, OptText, OptText, OptText,
                              OptText, OptText, OptText, OptText, std::optional<std::int64_t>, bool>(
        "SELECT name, chassis, engine, class, engine_class, notes, engine_make, engine_model, engine_serial, "
        "chassis_make, chassis_model, chassis_serial, tires, chassis_year, deleted FROM kart_profiles WHERE "
        "base_url = ?1 AND account_user_id = ?2 AND id = ?3",
        scope.base_url, scope.account_user_id, id);
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::optional<json>{};
    const auto& r = **row;
    json out = json::object();
    out["name"] = text_or_null(std::get<0>(r));
    out["chassis"] = text_or_null(std::get<1>(r));
    out["engine"] = text_or_null(std::get<2>(r));
    out["class"] = text_or_null(std::get<3>(r));
    out["engine_class"] = text_or_null(std::get<4>(r));
    out["notes"] = text_or_null(std::get<5>(r));
    out["engine_make"] = text_or_null(std::get<6>(r));
    out["engine_model"] = text_or_null(std::get<7>(r));
    out["engine_serial"] = text_or_null(std::get<8>(r));
    out["chassis_make"] = text_or_null(std::get<9>(r));
    out["chassis_model"] = text_or_null(std::get<10>(r));
    out["chassis_serial"] = text_or_null(std::get<11>(r));
    out["tires"] = parsed_or_null(std::get<12>(r));
    out["chassis_year"] = std::get<13>(r) ? json(*std::get<13>(r)) : json(nullptr);
    out["deleted"] = std::get<14>(r);
    return std::optional<json>(std::move(out));
}

// The reading's driver and day are not groups and are left out here; journal_upload_again reads
// them itself when it builds a create.
db::Result<std::optional<json>> weight_groups(db::Connection& conn, const Scope& scope, std::string_view id) {
    auto row = conn.query_row<std::optional<double>, bool>(
        "SELECT weight_kg, deleted FROM driver_weight_readings WHERE base_url = ?1 AND account_user_id = ?2 AND id = ?3",
        scope.base_url, scope.account_user_id, id);
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::optional<json>{};
    const auto& [kg, deleted] = **row;
    json out = json::object();
    out["weight_kg"] = kg ? json(*kg) : json(nullptr);
    out["deleted"] = deleted;
    return std::optional<json>(std::move(out));
}

// `time` is the edit time of a local edit and none when a cloud value is shown or a waiting edit
// is put back; only the age group uses it. A group that is not handled succeeds without changing
// anything.
db::Result<void> apply_driver(db::Connection& conn, const Scope& scope, std::string_view id, std::string_view group,
                              const json& value, const std::optional<std::string>& time) {
    if (group == "name") {
        // A missing first name becomes an empty text and not NULL, because driver_groups reads the
        // column as a plain string.
        const std::string first = member_text(value, "first_name").value_or("");
        const OptText middle = member_text(value, "middle_names");
        const OptText last = member_text(value, "last_name");
        // The full name is composed from the same parts and written in the same update, so the two
        // can't drift apart through this path.
        const std::string composed =
            driver_short_name::compose_name(first, middle ? std::optional<std::string_view>(*middle) : std::nullopt,
                                            last ? std::optional<std::string_view>(*last) : std::nullopt);
        return run(conn.execute(
            "UPDATE drivers SET first_name = ?4, middle_names = ?5, last_name = ?6, name = ?7 WHERE base_url = ?1 AND "
            "account_user_id = ?2 AND id = ?3",
            scope.base_url, scope.account_user_id, id, first, middle, last, composed));
    }
    if (group == "short_name") {
        // A text makes the short name 'manual'. Any other value, null included, clears it and sets
        // 'auto', which driver_groups then reports as null.
        if (value.is_string())
            return run(conn.execute("UPDATE drivers SET short_name = ?4, short_name_source = 'manual' WHERE base_url = "
                                    "?1 AND account_user_id = ?2 AND id = ?3",
                                    scope.base_url, scope.account_user_id, id, value.get<std::string>()));
        return run(conn.execute("UPDATE drivers SET short_name = NULL, short_name_source = 'auto' WHERE base_url = ?1 "
                                "AND account_user_id = ?2 AND id = ?3",
                                scope.base_url, scope.account_user_id, id));
    }
    // A value that is no list is stored as an empty list and not as NULL.
    if (group == "nationalities")
        return set_record_column(conn, "drivers", "nationalities", scope, id,
                                 value.is_array() ? json_text::compact(value) : std::string("[]"));
    // These groups bear the names of their columns, so the group serves as the column. The
    // comparison is also what keeps any other text out of the statement.
    if (group == "license_type" || group == "date_of_birth" || group == "photo_url" || group == "bio")
        return set_record_column(conn, "drivers", group, scope, id, text_of(value));
    if (group == "height_cm") return set_record_column(conn, "drivers", "height_cm", scope, id, integer_of(value));
    if (group == "age_group") {
        OptText text = member_text(value, "age_group");
        // An answer outside the three that driver_groups accepts is stored as NULL.
        if (text && *text != "under_14" && *text != "14_to_17" && *text != "adult") text.reset();
        if (auto done = set_record_column(conn, "drivers", "age_group", scope, id, text); !done) return done;
        // With the answer cleared the step ends, so the time of the last answer and the guardian's
        // confirmation stay as they were.
        if (!text) return {};
        // Only a write with an edit time records who answered and when; ?2, the account of the
        // scope, serves as the one who answered. A value shown from the cloud leaves both columns
        // alone.
        if (time) {
            if (auto done = run(conn.execute("UPDATE drivers SET age_group_answered_at = ?4, age_group_answered_by = "
                                             "?2 WHERE base_url = ?1 AND account_user_id = ?2 AND id = ?3",
                                             scope.base_url, scope.account_user_id, id, *time));
                !done)
                return done;
        }
        // A text was found above, which means the value is an object, so find can be used on it.
        const auto confirmed = value.find("guardian_confirmed");
        // The first confirmation stays: the IS NULL test keeps a later one from replacing its
        // time, and a false does not clear it. When no edit time is given, the database clock
        // supplies one.
        if (confirmed != value.end() && *confirmed == json(true))
            return run(conn.execute(
                "UPDATE drivers SET guardian_confirmed_at = COALESCE(?4, strftime('%Y-%m-%dT%H:%M:%fZ','now')), "
                "guardian_confirmed_by = ?2 WHERE base_url = ?1 AND account_user_id = ?2 AND id = ?3 AND "
                "guardian_confirmed_at IS NULL",
                scope.base_url, scope.account_user_id, id, time));
        return {};
    }
    // archived and listed are opposites and have to be written together: true gives archived 1 and
    // listed 0. A refused row is left as it is, and a value that is no boolean counts as not
    // deleted.
    if (group == "deleted")
        return run(conn.execute("UPDATE drivers SET archived = ?4, listed = NOT ?4 WHERE base_url = ?1 AND "
                                "account_user_id = ?2 AND id = ?3 AND refused IS NULL",
                                scope.base_url, scope.account_user_id, id, value.is_boolean() && value.get<bool>()));
    return {};
}

db::Result<void> apply_kart(db::Connection& conn, const Scope& scope, std::string_view id, std::string_view group,
                            const json& value) {
    if (group == "name") {
        // A name that is not text is passed over and the old one stays, whereas the other text
        // groups are cleared by such a value.
        if (!value.is_string()) return {};
        return set_record_column(conn, "kart_profiles", "name", scope, id, value.get<std::string>());
    }
    // Null clears the column; any other value is kept as compact JSON text, which kart_groups
    // parses again on reading.
    if (group == "tires")
        return set_record_column(conn, "kart_profiles", "tires", scope, id,
                                 value.is_null() ? OptText() : OptText(json_text::compact(value)));
    if (group == "chassis_year") return set_record_column(conn, "kart_profiles", "chassis_year", scope, id, integer_of(value));
    if (group == "deleted")
        return run(conn.execute("UPDATE kart_profiles SET deleted = ?4, listed = NOT ?4 WHERE base_url = ?1 AND "
                                "account_user_id = ?2 AND id = ?3 AND refused IS NULL",
                                scope.base_url, scope.account_user_id, id, value.is_boolean() && value.get<bool>()));
    // The remaining groups share their column's name, and is_record_group decides which names may
    // enter the statement. This has to stay below the special cases, since text_of would turn a
    // year such as 2021 or a list of tires into NULL.
    if (journal::records::is_record_group("kart_profile", group))
        return set_record_column(conn, "kart_profiles", group, scope, id, text_of(value));
    return {};
}

// Any JSON number is taken, so 70 and 70.5 are both stored as doubles, and anything else clears
// the weight. The delete mark stands alone here; there is no listed column to keep in step.
db::Result<void> apply_weight(db::Connection& conn, const Scope& scope, std::string_view id, std::string_view group,
                              const json& value) {
    if (group == "weight_kg")
        return set_record_column(conn, "driver_weight_readings", "weight_kg", scope, id,
                                 value.is_number() ? std::optional<double>(value.get<double>()) : std::nullopt);
    if (group == "deleted")
        return run(conn.execute("UPDATE driver_weight_readings SET deleted = ?4 WHERE base_url = ?1 AND "
                                "account_user_id = ?2 AND id = ?3 AND refused IS NULL",
                                scope.base_url, scope.account_user_id, id, value.is_boolean() && value.get<bool>()));
    return {};
}

// Fills each column from the member of the same name, with one update per column. A missing member
// clears its column, so the value has to carry the whole group: a "tag" value without "note_for"
// sets note_for to NULL. A failure leaves the columns before it written.
db::Result<void> set_reading_texts(db::Connection& conn, const Scope& scope, std::string_view id, const json& value,
                                   std::initializer_list<const char*> columns) {
    for (const char* column : columns)
        if (auto done = set_record_column(conn, "track_log_entries", column, scope, id, member_text(value, column)); !done)
            return done;
    return {};
}

// Several groups cover more than one column, and those are written as a unit from one object. The
// groups are read back through track_log::entry_row and not through a reader in this file.
db::Result<void> apply_reading(db::Connection& conn, const Scope& scope, std::string_view id, std::string_view group,
                               const json& value) {
    if (group == "tag") return set_reading_texts(conn, scope, id, value, {"tag", "note_for"});
    if (group == "time") return set_reading_texts(conn, scope, id, value, {"person_time", "spoken_time"});
    if (group == "pair") return set_reading_texts(conn, scope, id, value, {"person_driver_id", "person_kart_profile_id"});
    if (group == "confirm")
        return set_reading_texts(conn, scope, id, value, {"confirmed_at", "confirmed_by_name", "confirmed_by_role"});
    // placed_by falls back to "rule" when the value does not name it, so it is not cleared, while
    // person_session_id becomes NULL when it is missing.
    if (group == "place") {
        if (auto done = set_record_column(conn, "track_log_entries", "placed_by", scope, id,
                                          member_text(value, "placed_by").value_or("rule"));
            !done)
            return done;
        return set_reading_texts(conn, scope, id, value, {"person_session_id"});
    }
    // The column name is an SQL keyword, which is why it carries its own quotes inside the string.
    if (group == "values")
        return set_record_column(conn, "track_log_entries", "\"values\"", scope, id,
                                 value.is_array() ? json_text::compact(value) : std::string("[]"));
    if (group == "deleted")
        return run(conn.execute("UPDATE track_log_entries SET deleted = ?4 WHERE base_url = ?1 AND account_user_id = "
                                "?2 AND id = ?3 AND refused IS NULL",
                                scope.base_url, scope.account_user_id, id, value.is_boolean() && value.get<bool>()));
    return {};
}

// One value of an existing row journaled as it stands, without touching the row.
db::Result<std::string> journal_existing_value(db::Connection& conn, const Scope& scope, std::string_view record_type,
                                               std::string_view local_id, std::string_view group, const json& value,
                                               const TimeEvidence& evidence) {
    // The callers answer library errors. A storage error is passed on as it was, and any other
    // journal error becomes a schema error that keeps its text.
    const auto as_library = [](const JournalError& e) {
        return e.is_storage() ? e.storage : LibraryError::schema(e.text());
    };
    // The time for the journal row and the stamp comes from the evidence answered here, and
    // note_last_edit then gives the edit id both are filed under.
    auto later = journal::records::last_edit_evidence(conn, evidence);
    if (!later) return std::unexpected(as_library(later.error()));
    const std::string edit_time = time_text::ms_to_rfc3339(later->wall_ms);
    auto noted = journal::records::note_last_edit(conn, *later);
    if (!noted) return std::unexpected(as_library(noted.error()));
    // The empty optional is the base: unlike apply_record_edit, this journals the value without a
    // cloud state beneath it. No history line is written either, because the row does not change.
    if (auto done =
            journal::records::insert_record_edit(conn, scope, record_type, local_id, group, value, noted->evidence_json,
                                                 std::nullopt, "edit", edit_time, noted->edit_id);
        !done)
        return std::unexpected(done.error());
    if (auto done =
            journal::records::store_local_stamp(conn, scope, record_type, local_id, group, noted->edit_id, edit_time);
        !done)
        return std::unexpected(done.error());
    return noted->edit_id;
}

// A kind not named here gets the driver's wording, so a new record kind needs its own line.
std::string_view subject_of(std::string_view record_type) {
    if (record_type == "kart_profile") return "this kart profile";
    if (record_type == "driver_weight") return "this weight reading";
    if (record_type == "track_log_entry") return "this reading";
    return "this driver";
}

}  // namespace

// A kind counts as a record type exactly when it has a table, so a true answer means table_of can
// be dereferenced for it.
bool is_record_type(std::string_view record_type) { return people::table_of(record_type).has_value(); }

// Two stored reasons already are complete messages and are returned unchanged. Any other is
// trimmed and put behind a prefix: " name taken " on a driver gives "The cloud refused this
// driver: name taken".
std::string refused_record_sentence(std::string_view record_type, std::string_view refusal) {
    if (refusal == "Kart profile not found" || refusal == "Driver not found") return std::string(refusal);
    return fmt::format("The cloud refused {}: {}", subject_of(record_type), text::trim(refusal));
}

// Accepts any key that resolve_hit can match. No scope, an unknown kind, an unresolved key and a
// record that was not refused all answer none, so none does not prove that the record exists.
db::Result<std::optional<std::string>> record_refusal_sentence(db::Connection& conn, const std::optional<Scope>& scope,
                                                               std::string_view record_type, std::string_view key) {
    const auto table = people::table_of(record_type);
    if (!scope || !table) return std::optional<std::string>{};
    auto hit = people::resolve_hit(conn, *scope, record_type, key);
    if (!hit) return std::unexpected(hit.error());
    if (!*hit) return std::optional<std::string>{};
    auto refused = conn.query_value<std::optional<std::string>>(
        fmt::format("SELECT refused FROM {} WHERE base_url = ?1 AND account_user_id = ?2 AND id = ?3", *table),
        scope->base_url, scope->account_user_id, (*hit)->id);
    if (!refused) return std::unexpected(refused.error());
    if (!*refused || !**refused) return std::optional<std::string>{};
    return std::optional<std::string>(refused_record_sentence(record_type, ***refused));
}

// Picks the reader for the kind. An unknown kind answers none, the same as a missing row.
db::Result<std::optional<json>> local_record_groups(db::Connection& conn, const Scope& scope,
                                                    std::string_view record_type, std::string_view local_id) {
    if (record_type == "driver") return driver_groups(conn, scope, local_id);
    if (record_type == "kart_profile") return kart_groups(conn, scope, local_id);
    if (record_type == "driver_weight") return weight_groups(conn, scope, local_id);
    if (record_type == "track_log_entry") return library::track_log::entry_row(conn, scope, local_id);
    return std::optional<json>{};
}

// Reads the whole row to pick one group, so code that needs several groups does better with one
// call of local_record_groups. None means no row, while a JSON null means an empty group or one
// the row does not have.
db::Result<std::optional<json>> local_group_value(db::Connection& conn, const Scope& scope,
                                                  std::string_view record_type, std::string_view local_id,
                                                  std::string_view group) {
    auto groups = local_record_groups(conn, scope, record_type, local_id);
    if (!groups) return std::unexpected(groups.error());
    if (!*groups) return std::optional<json>{};
    const auto it = (*groups)->find(group);
    return std::optional<json>(it == (*groups)->end() ? json(nullptr) : *it);
}

// The variant for a key that still has to be resolved; a key that matches no record answers none,
// as a missing row does.
db::Result<std::optional<json>> record_group_value(db::Connection& conn, const Scope& scope,
                                                   std::string_view record_type, std::string_view key,
                                                   std::string_view group) {
    auto hit = people::resolve_hit(conn, scope, record_type, key);
    if (!hit) return std::unexpected(hit.error());
    if (!*hit) return std::optional<json>{};
    return local_group_value(conn, scope, record_type, (*hit)->id, group);
}

// Expects the canonical form of the value. The writers do not report a value of the wrong type but
// clear the column, store a default or pass over it, so the check has to happen before this call.
db::Result<void> apply_record_value(db::Connection& conn, const Scope& scope, std::string_view record_type,
                                    std::string_view local_id, std::string_view group, const json& value,
                                    const std::optional<std::string>& time) {
    if (record_type == "driver") return apply_driver(conn, scope, local_id, group, value, time);
    if (record_type == "kart_profile") return apply_kart(conn, scope, local_id, group, value);
    if (record_type == "driver_weight") return apply_weight(conn, scope, local_id, group, value);
    if (record_type == "track_log_entry") return apply_reading(conn, scope, local_id, group, value);
    return {};
}

db::Result<std::optional<std::string>> stored_cloud_id(db::Connection& conn, const Scope& scope,
                                                       std::string_view record_type, std::string_view local_id) {
    const auto table = people::table_of(record_type);
    if (!table) return OptText{};
    auto cloud = conn.query_value<OptText>(
        fmt::format("SELECT cloud_id FROM {} WHERE base_url = ?1 AND account_user_id = ?2 AND id = ?3", *table),
        scope.base_url, scope.account_user_id, local_id);
    if (!cloud) return std::unexpected(cloud.error());
    // Folds a missing row and a NULL cloud_id into the same none.
    return cloud->value_or(std::nullopt);
}

// Answers the waiting edits in journal order, oldest first; adopt_cloud_record relies on that to
// find the newest of each group. An edit belongs to the record when it was journaled under any of
// the record's keys, and each result keeps the key it was stored with.
db::Result<std::vector<PendingRecordEdit>> pending_record_edits(db::Connection& conn, const Scope& scope,
                                                                std::string_view record_type,
                                                                std::string_view record_id) {
    auto rows = conn.query_rows<std::string, OptText, std::string, OptText>(
        "SELECT edit_id, record_id, group_name, value FROM sync_journal WHERE record_type = ?1 AND base_url = ?2 AND "
        "account_user_id = ?3 ORDER BY seq",
        record_type, scope.base_url, scope.account_user_id);
    if (!rows) return std::unexpected(rows.error());
    std::vector<PendingRecordEdit> out;
    // Usually nothing of the kind waits (every pulled record asks); the record's keys, a few
    // reads of their own, matter only when something does.
    if (rows->empty()) return out;
    auto keys = people::record_keys(conn, scope, record_type, record_id);
    if (!keys) return std::unexpected(keys.error());
    for (auto& [edit_id, id, group, value] : *rows) {
        // A journal row without a record id can't be matched to a record and is passed over.
        if (!id || std::ranges::find(*keys, *id) == keys->end()) continue;
        out.push_back({std::move(edit_id), std::move(*id), std::move(group), parsed_or_null(value)});
    }
    return out;
}

// Moves the references to a driver or kart profile from one id to another, or clears them when
// to_id is none. Other kinds return at once, as there is no column for them here.
db::Result<void> repoint_sessions(db::Connection& conn, const Scope& scope, std::string_view record_type,
                                  std::string_view from_id, const std::optional<std::string>& to_id) {
    std::string_view column, table;
    if (record_type == "driver") column = "driver_id", table = "drivers";
    else if (record_type == "kart_profile") column = "kart_profile_id", table = "kart_profiles";
    else return {};
    // A session is moved when a sync record ties its cloud id to this scope, or when no scope has
    // a sync record for it. One without a cloud id falls under the second case, because comparing
    // with NULL matches nothing. A session tied only to other scopes keeps its reference, even
    // when the id is the same.
    if (auto done = conn.execute(
            fmt::format("UPDATE sessions SET {0} = ?4 WHERE {0} = ?3 AND (EXISTS (SELECT 1 FROM sync_records r WHERE "
                        "r.base_url = ?1 AND r.account_user_id = ?2 AND r.record_type = 'session' AND r.record_id = "
                        "sessions.cloud_id) OR NOT EXISTS (SELECT 1 FROM sync_records r WHERE r.record_type = "
                        "'session' AND r.record_id = sessions.cloud_id))",
                        column),
            scope.base_url, scope.account_user_id, from_id, to_id);
        !done)
        return std::unexpected(done.error());
    // The update of device_assignments below has no scope condition. This first asks whether
    // another scope knows the same id as a row id, a cloud id or an alias of an existing row.
    auto known = conn.query_value<bool>(
        fmt::format("SELECT EXISTS (SELECT 1 FROM {0} o WHERE NOT (o.base_url = ?1 AND o.account_user_id = ?2) AND "
                    "(o.id = ?3 OR o.cloud_id = ?3)) OR EXISTS (SELECT 1 FROM people_aliases a JOIN {0} t ON "
                    "t.base_url = a.base_url AND t.account_user_id = a.account_user_id AND t.id = a.id WHERE NOT "
                    "(a.base_url = ?1 AND a.account_user_id = ?2) AND a.record_type = ?4 AND a.alias_id = ?3)",
                    table),
        scope.base_url, scope.account_user_id, from_id, record_type);
    if (!known) return std::unexpected(known.error());
    // If another scope knows the id, the assignment may mean that scope's record, so the
    // assignments stay as they are. The sessions above have been moved all the same.
    if (known->value_or(false)) return {};
    return run(conn.execute(
        fmt::format("UPDATE device_assignments SET {0} = ?2, updated_at = strftime('%Y-%m-%dT%H:%M:%fZ','now') WHERE "
                    "{0} = ?1",
                    column),
        from_id, to_id));
}

// Journals a create for a row that is already in the library, built from its present values, and
// answers the edit id of that create. The row itself is not changed.
db::Result<std::string> journal_upload_again(db::Connection& conn, const Scope& scope, std::string_view record_type,
                                             std::string_view local_id, const TimeEvidence& evidence) {
    auto groups = local_record_groups(conn, scope, record_type, local_id);
    if (!groups) return std::unexpected(groups.error());
    // A missing row is an error here and not an empty answer, since there would be nothing to
    // build the create from.
    if (!*groups)
        return std::unexpected(
            LibraryError::schema(fmt::format("the {} row to upload again is not in the library", record_type)));
    json row = json::object();
    // Every group a create needs gets a member; one that the row does not have is written as null
    // instead of being left out.
    for (const auto group : journal::records::create_groups(record_type)) {
        const auto it = (*groups)->find(group);
        row[std::string(group)] = it == (*groups)->end() ? json(nullptr) : *it;
    }
    json value;
    // Values that do not fit the cloud's form are journaled as the row shows them, with a warning,
    // so the create is still written and the caller's work goes on.
    if (auto map = journal::records::canonical_create_value(record_type, row)) {
        value = journal::records::create_value_object(record_type, *map);
    } else {
        logging::get("velmora::library::journal")
            ->warn("a shown value of a create is not in the cloud's form record_type={} error={}", record_type,
                   map.error());
        value = row;
    }
    // Without these two members the create would hold a weight but neither whose it is nor which
    // day it belongs to.
    if (record_type == "driver_weight" && value.is_object()) {
        auto identity = conn.query_row<OptText, OptText>(
            "SELECT driver_id, recorded_on FROM driver_weight_readings WHERE base_url = ?1 AND account_user_id = ?2 "
            "AND id = ?3",
            scope.base_url, scope.account_user_id, local_id);
        if (!identity) return std::unexpected(identity.error());
        if (*identity) {
            value["driver_id"] = text_or_null(std::get<0>(**identity));
            value["recorded_on"] = text_or_null(std::get<1>(**identity));
        }
    }
    auto create = journal_existing_value(conn, scope, record_type, local_id, "create", value, evidence);
    if (!create) return create;
    // A manual short name is journaled as an edit of its own after the create, and an automatic
    // one reads as null and adds nothing. The answer stays the id of the create.
    if (record_type == "driver") {
        const auto it = (*groups)->find("short_name");
        if (it != (*groups)->end() && !it->is_null()) {
            auto done = journal_existing_value(conn, scope, record_type, local_id, "short_name", *it, evidence);
            if (!done) return std::unexpected(done.error());
        }
    }
    return create;
}

// A missing row or a missing mark answers false, so false does not mean that the record is there.
db::Result<bool> is_deleted_locally(db::Connection& conn, const Scope& scope, std::string_view record_type,
                                    std::string_view local_id) {
    auto value = local_group_value(conn, scope, record_type, local_id, "deleted");
    if (!value) return std::unexpected(value.error());
    return *value && (*value)->is_boolean() && (*value)->get<bool>();
}

// Compares the group name of each waiting edit only. A waiting "create" that contains a name does
// not count as a waiting edit of "name"; a caller that cares has to ask for "create" too.
db::Result<bool> group_edit_waits(db::Connection& conn, const Scope& scope, std::string_view record_type,
                                  std::string_view local_id, std::string_view group) {
    auto edits = pending_record_edits(conn, scope, record_type, local_id);
    if (!edits) return std::unexpected(edits.error());
    for (const auto& e : *edits)
        if (e.group_name == group) return true;
    return false;
}

// Answers the value that was replaced, or none when the row was not written: there is no row, the
// value is the same, or it has no canonical form. The old value in the answer is the caller's only
// sign of a change.
db::Result<std::optional<json>> show_cloud_value(db::Connection& conn, const Scope& scope,
                                                 std::string_view record_type, std::string_view local_id,
                                                 std::string_view group, const json& value) {
    auto current = local_group_value(conn, scope, record_type, local_id, group);
    if (!current) return std::unexpected(current.error());
    if (!*current) return std::optional<json>{};
    return show_cloud_value_over(conn, scope, record_type, local_id, group, **current, value);
}

// Takes the current value from the caller, which spares a read when the groups are already at
// hand. It has to be what the row holds now, because it decides whether anything is written and is
// handed back as the old value.
db::Result<std::optional<json>> show_cloud_value_over(db::Connection& conn, const Scope& scope,
                                                      std::string_view record_type, std::string_view local_id,
                                                      std::string_view group, const json& current, const json& value) {
    if (journal::records::same_record_value(record_type, group, current, value)) return std::optional<json>{};
    auto canonical = journal::records::canonical_record_value(record_type, group, value);
    // A cloud value that does not fit is logged and passed over. The row keeps its old value, and
    // the answer is none and not an error, so the caller can go on with the other groups.
    if (!canonical) {
        logging::get("velmora::library::journal")->warn("a value of the cloud was not shown error={} record_type={} group={}", canonical.error(),
                       record_type, group);
        return std::optional<json>{};
    }
    // No time is passed, so an age group from the cloud does not change when and by whom the
    // question was answered.
    if (auto done = apply_record_value(conn, scope, record_type, local_id, group, *canonical, std::nullopt); !done)
        return std::unexpected(done.error());
    return std::optional<json>(current);
}

// Sets the delete mark from the strongest source: a waiting local delete or restore first, then
// the cloud's image, and otherwise not deleted. With a waiting restore and an image that says
// true, the record is shown as not deleted. The image is looked up under image_key, while the row
// is written under local_id.
db::Result<void> show_deleted_state(db::Connection& conn, const Scope& scope, std::string_view record_type,
                                    std::string_view local_id, std::string_view image_key) {
    auto waiting = people::deleted_edits(conn, scope, record_type, local_id);
    if (!waiting) return std::unexpected(waiting.error());
    bool deleted = false;
    if (*waiting) {
        deleted = **waiting;
    } else {
        auto image = server_image(conn, scope, record_type, image_key, "deleted");
        if (!image) return std::unexpected(image.error());
        // An image whose value is not a boolean counts as not deleted.
        deleted = *image && (*image)->value.is_boolean() && (*image)->value.get<bool>();
    }
    return apply_record_value(conn, scope, record_type, local_id, "deleted", json(deleted), std::nullopt);
}

// Ties the local row to a cloud id through merge_adopted and answers the local id under which the
// record is found afterwards. Callers should go on with the answer and not with the id they passed
// in, since the two can differ.
db::Result<std::string> adopt_cloud_record(db::Connection& conn, const Scope& scope, std::string_view record_type,
                                           std::string_view local_id, std::string_view cloud_id) {
    auto merged = edits::merge_adopted(conn, scope, record_type, local_id, cloud_id);
    if (!merged) return std::unexpected(merged.error());
    // Without a merge no values were mixed, so there is nothing to put back on the row.
    if (!*merged) return std::string(local_id);
    // When the merge names local_id itself, that key may now lead to another row, so it is
    // resolved again. This path returns without putting the waiting edits back.
    if (**merged == local_id) {
        auto hit = people::resolve_hit(conn, scope, record_type, local_id);
        if (!hit) return std::unexpected(hit.error());
        return *hit ? (*hit)->id : std::string(local_id);
    }
    // The merge may have given the row the twin's values; the user's waiting changes go back
    // on top, the newest of each group.
    auto edits = pending_record_edits(conn, scope, record_type, local_id);
    if (!edits) return std::unexpected(edits.error());
    // The edits come oldest first, so each assignment replaces the one before: short names "AB"
    // and then "CD" leave "CD". A create is left out because it holds many groups and is not a
    // group of the row.
    std::map<std::string, json> newest;
    for (const auto& e : *edits)
        if (e.group_name != "create") newest[e.group_name] = e.value;
    for (const auto& [group, value] : newest) {
        auto canonical = journal::records::canonical_record_value(record_type, group, value);
        // A waiting value without a canonical form is passed over, and the other groups are still
        // put back.
        if (!canonical) continue;
        // Only the row is written. The waiting edits stay in the journal as they were, and no edit
        // time is passed, because this is not a new edit.
        if (auto done = apply_record_value(conn, scope, record_type, local_id, group, *canonical, std::nullopt); !done)
            return std::unexpected(done.error());
    }
    return std::string(local_id);
}

}  // namespace velmora::library::edits::records
