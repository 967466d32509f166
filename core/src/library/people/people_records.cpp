/*
 * Turns rows of the local database into driver, kart profile and weight reading values, with the
 * account scope bound into the record queries. A query is put together from a constant column
 * list, run by one of two shared runners or by the connection's own query helpers, and decoded
 * cell by cell by the matching row function. Errors are passed up as they come, so an empty answer
 * means that nothing matched, not that a read failed. The privacy functions at the end touch no
 * database: they work on values already read. Facts have to be taken from a stored driver before
 * its hidden fields are blanked.
 */
#include "library/people/people_records.hpp"

#include <array>

#include <fmt/format.h>

#include "base/iso_date.hpp"
#include "library/store/value_readers.hpp"
#include "session/session_detail.hpp"
#include "base/text.hpp"

namespace velmora::library::people {
namespace {

// The order here is a contract with driver_row, which takes cells by position and not by name. A
// new column has to go in at the same place in both, or the fields after it receive the wrong
// cells.
constexpr std::string_view kDriverColumns =
    "id, cloud_id, base_url, account_user_id, name, first_name, middle_names, last_name, short_name,"
    " short_name_source, archived, listed, downloaded_at, nationalities, license_type, date_of_birth, height_cm,"
    " photo_url, bio, created_at, refused, age_group, guardian_confirmed_at";
// Read by position in kart_row, so both must change together. The table's deleted flag is not
// selected, so a LocalKartProfile cannot tell whether its row was deleted.
constexpr std::string_view kKartColumns =
    "id, cloud_id, base_url, account_user_id, name, chassis, engine, class, engine_class, listed, downloaded_at,"
    " tires, notes, engine_make, engine_model, engine_serial, chassis_make, chassis_model, chassis_year,"
    " chassis_serial, created_at, refused";
// Matches reading_row cell for cell.
constexpr std::string_view kReadingColumns =
    "id, cloud_id, base_url, account_user_id, driver_id, recorded_on, weight_kg, deleted, created_at, refused";
// Shared by the queries for latest weights and for a driver's readings, so that they agree on
// which readings count. The test on weight_kg also lets the latest-weight queries read it as a
// plain double.
constexpr std::string_view kVisibleReading = "deleted = 0 AND refused IS NULL AND weight_kg IS NOT NULL";

using read::Cells;

// Decodes a JSON array of texts leniently: NULL, a failed read, invalid JSON or another JSON type
// gives an empty list and does not fail the row.
std::vector<std::string> nationalities_of(const db::Statement& row, int column) {
    if (row.column_type(column) != db::ColumnType::Text) return {};
    auto text = row.get<std::string>(column);
    if (!text) return {};
    const auto value = read_json(*text);
    if (!value || !value->is_array()) return {};
    std::vector<std::string> out;
    for (const auto& v : *value) {
        // One element that is not text discards the whole list, so ["FR", 3] gives an empty list
        // and not just "FR".
        if (!v.is_string()) return {};
        out.push_back(v.get<std::string>());
    }
    return out;
}

// A JSON column read leniently: NULL or text that is not JSON is none.
std::optional<nlohmann::json> row_json_parse(const db::Statement& row, int column) {
    if (row.column_type(column) != db::ColumnType::Text) return std::nullopt;
    auto text = row.get<std::string>(column);
    if (!text) return std::nullopt;
    return read_json(*text);
}

// The comma operator runs the reads from left to right, which keeps fields and columns in step. A
// cell failure is looked at once, after the last read, and then the half-filled driver is dropped.
db::Result<LocalDriver> driver_row(const db::Statement& row) {
    LocalDriver d;
    Cells c(row);
    c(d.id), c(d.cloud_id), c(d.base_url), c(d.account_user_id), c(d.name), c(d.first_name), c(d.middle_names);
    c(d.last_name), c(d.short_name), c(d.short_name_source), c(d.archived), c(d.listed), c(d.downloaded_at);
    // This cell needs its own decoder, so c.next() supplies its column number. The line has to
    // stay between downloaded_at and license_type, as in kDriverColumns.
    d.nationalities = nationalities_of(row, c.next());
    c(d.license_type), c(d.date_of_birth), c(d.height_cm), c(d.photo_url), c(d.bio), c(d.created_at), c(d.refused);
    c(d.age_group), c(d.guardian_confirmed_at);
    if (c.failure()) return std::unexpected(*c.failure());
    return d;
}

// Works like driver_row, against kKartColumns; the field kart_class takes the column named class.
db::Result<LocalKartProfile> kart_row(const db::Statement& row) {
    LocalKartProfile k;
    Cells c(row);
    c(k.id), c(k.cloud_id), c(k.base_url), c(k.account_user_id), c(k.name), c(k.chassis), c(k.engine);
    c(k.kart_class), c(k.engine_class), c(k.listed), c(k.downloaded_at);
    // Text that is not JSON leaves tires empty without failing the profile.
    k.tires = row_json_parse(row, c.next());
    c(k.notes), c(k.engine_make), c(k.engine_model), c(k.engine_serial), c(k.chassis_make), c(k.chassis_model);
    c(k.chassis_year), c(k.chassis_serial), c(k.created_at), c(k.refused);
    if (c.failure()) return std::unexpected(*c.failure());
    return k;
}

// Weight stays optional here because single lookups also return readings that have none.
db::Result<LocalReading> reading_row(const db::Statement& row) {
    LocalReading r;
    Cells c(row);
    c(r.id), c(r.cloud_id), c(r.base_url), c(r.account_user_id), c(r.driver_id), c(r.recorded_on), c(r.weight_kg);
    c(r.deleted), c(r.created_at), c(r.refused);
    if (c.failure()) return std::unexpected(*c.failure());
    return r;
}

// Binds args in the order given, so they must follow the numbering of the placeholders in sql. The
// first failure while stepping or decoding gives up the rows gathered so far: a caller gets the
// full list or an error, never a part.
template <class T, class... Args>
db::Result<std::vector<T>> rows_of(db::Connection& conn, std::string_view sql,
                                   db::Result<T> (*read_row)(const db::Statement&), const Args&... args) {
    auto st = conn.prepare(sql);
    if (!st) return std::unexpected(st.error());
    if (auto b = st->bind(args...); !b) return std::unexpected(b.error());
    std::vector<T> out;
    for (;;) {
        auto has_row = st->step();
        if (!has_row) return std::unexpected(has_row.error());
        if (!*has_row) return out;
        auto row = read_row(*st);
        if (!row) return std::unexpected(row.error());
        out.push_back(std::move(*row));
    }
}

// Has three outcomes: an error, an empty optional when no row matches, or the decoded row. It
// steps once, so rows after the first are not looked at.
template <class T, class... Args>
db::Result<std::optional<T>> first_of(db::Connection& conn, std::string_view sql,
                                      db::Result<T> (*read_row)(const db::Statement&), const Args&... args) {
    auto st = conn.prepare(sql);
    if (!st) return std::unexpected(st.error());
    if (auto b = st->bind(args...); !b) return std::unexpected(b.error());
    auto has_row = st->step();
    if (!has_row) return std::unexpected(has_row.error());
    if (!*has_row) return std::optional<T>{};
    auto row = read_row(*st);
    if (!row) return std::unexpected(row.error());
    return std::optional<T>(std::move(*row));
}

// Record keys resolve through the people scope rules of library/people/people.hpp.

// A session edit counts for the scope when it was journaled in it, or when it has no scope
// yet and its session is held in this scope or in none.
constexpr std::string_view kSessionScopeClause =
    "((j.base_url = ?1 AND j.account_user_id = ?2) OR (j.base_url IS NULL AND ( EXISTS (SELECT 1 FROM sync_records r"
    " WHERE r.base_url = ?1 AND r.account_user_id = ?2 AND r.record_type = 'session' AND r.record_id = s.cloud_id)"
    " OR NOT EXISTS (SELECT 1 FROM sync_records r WHERE r.record_type = 'session' AND r.record_id = s.cloud_id))))";

}  // namespace

// The scope is part of the match, so an id held under another account is answered as not found,
// not as an error.
db::Result<std::optional<LocalDriver>> driver(db::Connection& conn, const Scope& scope, std::string_view id) {
    const std::string sql = fmt::format(
        "SELECT {} FROM drivers WHERE id = ?1 AND base_url = ?2 AND account_user_id = ?3", kDriverColumns);
    // The id is bound first because it is ?1 in this query; the reading queries number the scope
    // first.
    return first_of<LocalDriver>(conn, sql, &driver_row, id, scope.base_url, scope.account_user_id);
}

db::Result<std::optional<LocalKartProfile>> kart_profile(db::Connection& conn, const Scope& scope, std::string_view id) {
    const std::string sql = fmt::format(
        "SELECT {} FROM kart_profiles WHERE id = ?1 AND base_url = ?2 AND account_user_id = ?3", kKartColumns);
    return first_of<LocalKartProfile>(conn, sql, &kart_row, id, scope.base_url, scope.account_user_id);
}

db::Result<std::optional<LocalReading>> reading(db::Connection& conn, const Scope& scope, std::string_view id) {
    const std::string sql = fmt::format(
        "SELECT {} FROM driver_weight_readings WHERE base_url = ?1 AND account_user_id = ?2 AND id = ?3",
        kReadingColumns);
    return first_of<LocalReading>(conn, sql, &reading_row, scope.base_url, scope.account_user_id, id);
}

// The date is compared as text, so it must be written exactly as recorded_on is stored.
db::Result<std::optional<LocalReading>> reading_on(db::Connection& conn, const Scope& scope,
                                                   std::string_view driver_id, std::string_view date) {
    const std::string sql = fmt::format(
        "SELECT {} FROM driver_weight_readings WHERE base_url = ?1 AND account_user_id = ?2 AND driver_id = ?3"
        " AND recorded_on = ?4",
        kReadingColumns);
    return first_of<LocalReading>(conn, sql, &reading_row, scope.base_url, scope.account_user_id, driver_id, date);
}

// Dates in year-month-day form sort as text in calendar order, so the descending sort puts the
// newest first. Two readings on one day are settled by id: with ids "a" and "b", the weight of "b"
// is given.
db::Result<std::optional<LatestWeight>> latest_weight(db::Connection& conn, const Scope& scope,
                                                      std::string_view driver_id) {
    const std::string sql = fmt::format(
        "SELECT weight_kg, recorded_on FROM driver_weight_readings WHERE base_url = ?1 AND account_user_id = ?2"
        " AND driver_id = ?3 AND {} ORDER BY recorded_on DESC, id DESC LIMIT 1",
        kVisibleReading);
    auto row = conn.query_row<double, std::string>(sql, scope.base_url, scope.account_user_id, driver_id);
    if (!row) return std::unexpected(row.error());
    // The outer result tells of failure and the inner optional of a driver without a counting
    // reading.
    if (!*row) return std::optional<LatestWeight>{};
    return std::optional<LatestWeight>(LatestWeight{std::get<0>(**row), std::move(std::get<1>(**row))});
}

// Answers for all drivers with one query instead of one per driver. Its order within a driver is
// that of latest_weight, so both choose the same reading. Rows without a driver are left out
// because the id is read as a plain string and serves as the map key.
db::Result<std::unordered_map<std::string, LatestWeight>> latest_weights(db::Connection& conn, const Scope& scope) {
    const std::string sql = fmt::format(
        "SELECT driver_id, weight_kg, recorded_on FROM driver_weight_readings WHERE base_url = ?1"
        " AND account_user_id = ?2 AND driver_id IS NOT NULL AND {} ORDER BY driver_id, recorded_on DESC, id DESC",
        kVisibleReading);
    auto rows = conn.query_rows<std::string, double, std::string>(sql, scope.base_url, scope.account_user_id);
    if (!rows) return std::unexpected(rows.error());
    std::unordered_map<std::string, LatestWeight> out;
    // try_emplace keeps the first entry of a key, which the sort makes the newest. With 62.0 and
    // then 61.5 for one driver, 62.0 stays; overwriting would leave the oldest weight instead.
    for (auto& [driver_id, kg, on] : *rows) out.try_emplace(std::move(driver_id), LatestWeight{kg, std::move(on)});
    return out;
}

// Archived drivers are included, since only listed and refused are tested. The order matters
// beyond display: pilot_short_names keeps the first stored short name it meets for a name key.
db::Result<std::vector<LocalDriver>> listed_drivers(db::Connection& conn, const Scope& scope) {
    const std::string sql = fmt::format(
        "SELECT {} FROM drivers WHERE base_url = ?1 AND account_user_id = ?2 AND listed = 1 AND refused IS NULL"
        " ORDER BY name, id",
        kDriverColumns);
    return rows_of<LocalDriver>(conn, sql, &driver_row, scope.base_url, scope.account_user_id);
}

db::Result<std::vector<LocalKartProfile>> listed_kart_profiles(db::Connection& conn, const Scope& scope) {
    const std::string sql = fmt::format(
        "SELECT {} FROM kart_profiles WHERE base_url = ?1 AND account_user_id = ?2 AND listed = 1 AND deleted = 0"
        " AND refused IS NULL ORDER BY name, id",
        kKartColumns);
    return rows_of<LocalKartProfile>(conn, sql, &kart_row, scope.base_url, scope.account_user_id);
}

// The order is the exact reverse of that in latest_weight, ties on one day included, so the last
// element is the reading which that function reports.
db::Result<std::vector<LocalReading>> driver_readings(db::Connection& conn, const Scope& scope,
                                                      std::string_view driver_id) {
    const std::string sql = fmt::format(
        "SELECT {} FROM driver_weight_readings WHERE base_url = ?1 AND account_user_id = ?2 AND driver_id = ?3"
        " AND {} ORDER BY recorded_on, id",
        kReadingColumns, kVisibleReading);
    return rows_of<LocalReading>(conn, sql, &reading_row, scope.base_url, scope.account_user_id, driver_id);
}

// Trimming serves the blank test only: "  " followed by " Ana " gives " Ana " with its spaces
// kept. Two missing or blank names give none.
std::optional<std::string> shown_driver_name(const std::optional<std::string>& first,
                                             const std::optional<std::string>& second) {
    if (first && !text::trim(*first).empty()) return first;
    if (second && !text::trim(*second).empty()) return second;
    return std::nullopt;
}

// Collects the scope's text edits of the group first, then keeps those whose value is the key
// itself or resolves to the same record.
db::Result<std::vector<std::string>> pending_edits_naming(db::Connection& conn, const Scope& scope,
                                                          std::string_view record_type, std::string_view key) {
    // json_type fails on text that is not JSON, so it is asked only of valid values.
    static const std::string sql = fmt::format(
        "SELECT j.edit_id, json_extract(j.value, '$') FROM sync_journal j JOIN sessions s ON s.id = j.session_id"
        " WHERE j.group_name = ?3 AND json_valid(j.value) AND CASE WHEN json_valid(j.value) THEN json_type(j.value)"
        " END = 'text' AND {} ORDER BY j.seq",
        kSessionScopeClause);
    // The scope must be bound first because kSessionScopeClause refers to it as ?1 and ?2; the
    // group name is therefore ?3.
    auto edits = conn.query_rows<std::string, std::string>(sql, scope.base_url, scope.account_user_id, record_type);
    if (!edits) return std::unexpected(edits.error());
    // Resolved once for all edits. A key that resolves to nothing is no error: edits holding
    // exactly that text still count.
    auto target = resolve(conn, scope, record_type, key);
    if (!target) return std::unexpected(target.error());
    std::vector<std::string> out;
    for (auto& [edit_id, value] : *edits) {
        bool counts = value == key;
        // The lookup is skipped when the texts already match. It is also skipped when the key
        // resolved to nothing, because another unresolved value would then compare equal and
        // unrelated edits would be counted.
        if (!counts && *target) {
            auto named = resolve(conn, scope, record_type, value);
            // One failed lookup fails the whole call, so that an edit is not silently missing from
            // the answer.
            if (!named) return std::unexpected(named.error());
            counts = *named == *target;
        }
        if (counts) out.push_back(std::move(edit_id));
    }
    return out;
}

// Needs the driver as stored: shown_driver may clear date_of_birth, and facts taken afterwards
// would lack it. The day comes from the caller, so the result does not depend on a clock read
// here.
driver_privacy::PrivacyFacts privacy_facts(const LocalDriver& driver, const CalendarDate& today, bool details_hidden) {
    driver_privacy::PrivacyFacts facts;
    if (driver.date_of_birth) facts.date_of_birth = iso_date::parse(*driver.date_of_birth);
    facts.at = today;
    if (driver.age_group) facts.age_group = driver_privacy::age_group_of_text(*driver.age_group);
    facts.details_hidden = details_hidden;
    return facts;
}

// Works on its own copy, so a driver passed as an lvalue keeps its stored values for
// privacy_facts. The two flags act independently, and the other fields pass through unchanged.
LocalDriver shown_driver(LocalDriver driver, const driver_privacy::Visibility& visibility) {
    if (!visibility.body_values_shown) {
        driver.height_cm.reset();
        driver.date_of_birth.reset();
    }
    if (!visibility.photo_and_bio_shown) {
        driver.photo_url.reset();
        driver.bio.reset();
    }
    return driver;
}

// The date and ids remain, so a hidden weight looks the same as one stored as NULL.
LocalReading shown_reading(LocalReading reading, const driver_privacy::Visibility& visibility) {
    if (!visibility.body_values_shown) reading.weight_kg.reset();
    return reading;
}

}  // namespace velmora::library::people
