/*
 * Turns stored rows of the track log into JSON groups and an entry state, and writes back the few
 * columns and side tables that go with them. A read selects a fixed column list, raw_of_row or
 * state_of_row fetches the columns by position, and groups_of_raw shapes the raw entry; the column
 * lists and these readers must therefore change together. Lookups mostly report a missing row as
 * an empty optional or false and keep the error path for database failures, with day_of as the
 * exception. The same tables serve several accounts, so reading queries bind base_url and
 * account_user_id, while route outcomes are found by edit_id alone.
 */
#include "library/track_log/track_log.hpp"

#include <initializer_list>
#include <utility>

#include <fmt/format.h>

#include "base/iso_date.hpp"
#include "base/json_text.hpp"
#include "base/rfc3339.hpp"
#include "library/journal/server_images.hpp"
#include "library/people/people.hpp"
#include "library/store/settings.hpp"
#include "library/track_log/track_log_rows.hpp"

namespace velmora::library::track_log {
namespace {

using nlohmann::json;

// The false argument turns off exceptions in the parser, so damaged text comes back as a discarded
// value and is turned into null. A caller cannot tell it from an absent column.
json parsed_or_null(const std::optional<std::string>& text) {
    if (!text) return nullptr;
    json out = json::parse(*text, nullptr, false);
    return out.is_discarded() ? json(nullptr) : out;
}

json text_or_null(const std::optional<std::string>& v) { return v ? json(*v) : json(nullptr); }

// Objects built member by member: nlohmann's initializer lists copy every member twice.
json object_of(std::initializer_list<std::pair<const char*, json>> members) {
    json out = json::object();
    for (const auto& [key, value] : members) out[key] = value;
    return out;
}
json int_or_null(const std::optional<std::int64_t>& v) { return v ? json(*v) : json(nullptr); }

}  // namespace

namespace detail {

// The order is a contract: raw_of_row and groups_of_raw address these columns by number, from day
// at 0 to local_deleted_at at 26. A column inserted in the middle shifts the ones after it. The
// name values is quoted because it is an SQL keyword.
const std::string& entry_columns() {
    static const std::string kColumns =
        "day, utc_offset_minutes, way_in, read_by, entered_at, entered_device_id, picture_time, device_clock, "
        "clock_source, device_memory, entered_by_name, entered_by_role, read_values, \"values\", person_time, "
        "spoken_time, person_driver_id, person_kart_profile_id, placed_by, person_session_id, confirmed_at, "
        "confirmed_by_name, confirmed_by_role, tag, note_for, deleted, local_deleted_at";
    return kColumns;
}

// Must keep the order of the pointer array in state_of_row. All seven are read as optional text,
// so a swap would go unnoticed and put one column's text in another's field.
const std::string& state_columns() {
    static const std::string kColumns =
        "cloud_id, delete_applied_at, local_deleted_at, refused, refused_code, edit_refused, edit_refused_code";
    return kColumns;
}

// The parameter first is the statement column at which the entry columns begin, so they may follow
// other columns in a wider SELECT. With first at 7, entered_at at position 4 is read from column
// 11.
db::Result<RawEntry> raw_of_row(const db::Statement& st, int first) {
    RawEntry raw;
    for (int i = 0; i < 27; ++i) {
        // These three positions hold numbers and are read below into their own fields. Their slots
        // in texts stay empty, so they must not be looked up there.
        if (i == 1 || i == 9 || i == 25) continue;
        auto v = st.get<std::optional<std::string>>(first + i);
        if (!v) return std::unexpected(v.error());
        raw.texts[static_cast<std::size_t>(i)] = std::move(*v);
    }
    auto offset = st.get<std::int64_t>(first + 1);
    if (!offset) return std::unexpected(offset.error());
    raw.utc_offset_minutes = *offset;
    auto memory = st.get<std::optional<std::int64_t>>(first + 9);
    if (!memory) return std::unexpected(memory.error());
    raw.device_memory = *memory;
    auto deleted = st.get<std::int64_t>(first + 25);
    if (!deleted) return std::unexpected(deleted.error());
    raw.deleted = *deleted;
    return raw;
}

// Either mark is enough: the deleted flag, or a local deletion time, which undo_local_delete
// leaves behind after clearing the flag.
bool RawEntry::is_deleted() const { return deleted != 0 || texts[26].has_value(); }

db::Result<json> groups_of_row(const db::Statement& st, int first) {
    auto raw = raw_of_row(st, first);
    if (!raw) return std::unexpected(raw.error());
    return groups_of_raw(*raw);
}

// Shapes the groups without touching the database. The facts and deleted groups are filled for
// every row, while the others become null when their columns say nothing. The order of assignment
// does not matter, since nlohmann's json keeps object keys sorted.
json groups_of_raw(const RawEntry& raw) {
    const auto col = [&](int i) -> const std::optional<std::string>& { return raw.texts[static_cast<std::size_t>(i)]; };

    json facts = json::object();
    facts["day"] = text_or_null(col(0));
    facts["utc_offset_minutes"] = raw.utc_offset_minutes;
    facts["way_in"] = text_or_null(col(2));
    facts["read_by"] = text_or_null(col(3));
    facts["entered_at"] = text_or_null(col(4));
    facts["entered_device_id"] = text_or_null(col(5));
    facts["picture_time"] = text_or_null(col(6));
    facts["device_clock"] = text_or_null(col(7));
    facts["clock_source"] = text_or_null(col(8));
    facts["device_memory"] = int_or_null(raw.device_memory);
    facts["entered_by_name"] = text_or_null(col(10));
    facts["entered_by_role"] = text_or_null(col(11));
    facts["read_values"] = parsed_or_null(col(12));

    json groups = json::object();
    groups["facts"] = std::move(facts);
    groups["values"] = parsed_or_null(col(13));
    // One of the two times is enough for a time object, and the other member is then null.
    if (!col(14) && !col(15)) {
        groups["time"] = nullptr;
    } else {
        groups["time"] = object_of({{"person_time", text_or_null(col(14))}, {"spoken_time", text_or_null(col(15))}});
    }
    if (!col(16) && !col(17)) {
        groups["pair"] = nullptr;
    } else {
        groups["pair"] = object_of({{"person_driver_id", text_or_null(col(16))},
                                    {"person_kart_profile_id", text_or_null(col(17))}});
    }
    // Placement by rule without a chosen session is the default state and reads as null. A
    // different or absent placed_by, or a session id, gives an object.
    if (col(18) == std::optional<std::string>("rule") && !col(19)) {
        groups["place"] = nullptr;
    } else {
        groups["place"] = object_of({{"placed_by", text_or_null(col(18))}, {"person_session_id", text_or_null(col(19))}});
    }
    // Only confirmed_at decides. A name or role stored without it does not show up in the groups.
    if (!col(20)) {
        groups["confirm"] = nullptr;
    } else {
        groups["confirm"] = object_of({{"confirmed_at", text_or_null(col(20))},
                                       {"confirmed_by_name", text_or_null(col(21))},
                                       {"confirmed_by_role", text_or_null(col(22))}});
    }
    if (!col(23) && !col(24)) {
        groups["tag"] = nullptr;
    } else {
        groups["tag"] = object_of({{"note_for", text_or_null(col(24))}, {"tag", text_or_null(col(23))}});
    }
    groups["deleted"] = raw.is_deleted();
    return groups;
}

db::Result<EntryState> state_of_row(const db::Statement& st, int first) {
    EntryState out;
    // Targets in the order of state_columns: the column at first + i lands in the field at index
    // i.
    std::optional<std::string>* ordered[] = {&out.cloud_id, &out.delete_applied_at, &out.local_deleted_at,
                                             &out.refused,  &out.refused_code,      &out.edit_refused,
                                             &out.edit_refused_code};
    for (int i = 0; i < 7; ++i) {
        auto v = st.get<std::optional<std::string>>(first + i);
        if (!v) return std::unexpected(v.error());
        *ordered[i] = std::move(*v);
    }
    return out;
}

}  // namespace detail

// A reading marked as deleted is still returned, with its deleted group true; the empty optional
// means that the scope has no row with this id. The SQL text is built once, on the first call.
db::Result<std::optional<json>> entry_row(db::Connection& conn, const Scope& scope, std::string_view id) {
    static const std::string kSql = fmt::format(
        "SELECT {} FROM track_log_entries WHERE base_url = ?1 AND account_user_id = ?2 AND id = ?3",
        detail::entry_columns());
    auto st = conn.prepare(kSql);
    if (!st) return std::unexpected(st.error());
    if (auto b = st->bind(scope.base_url, scope.account_user_id, id); !b) return std::unexpected(b.error());
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::optional<json>{};
    auto groups = detail::groups_of_row(*st, 0);
    if (!groups) return std::unexpected(groups.error());
    return std::optional<json>(std::move(*groups));
}

// Reads only the state columns, so neither the groups are built nor the stored JSON parsed. An
// absent row gives an empty optional, while a row with no state set gives an EntryState with empty
// fields.
db::Result<std::optional<EntryState>> entry_state(db::Connection& conn, const Scope& scope, std::string_view id) {
    static const std::string kSql = fmt::format(
        "SELECT {} FROM track_log_entries WHERE base_url = ?1 AND account_user_id = ?2 AND id = ?3",
        detail::state_columns());
    auto st = conn.prepare(kSql);
    if (!st) return std::unexpected(st.error());
    if (auto b = st->bind(scope.base_url, scope.account_user_id, id); !b) return std::unexpected(b.error());
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::optional<EntryState>{};
    auto state = detail::state_of_row(*st, 0);
    if (!state) return std::unexpected(state.error());
    return std::optional<EntryState>(std::move(*state));
}

// Deleted and refused readings count as well, because the query filters on scope and day only.
db::Result<std::int64_t> day_count(db::Connection& conn, const Scope& scope, std::string_view day) {
    auto n = conn.query_value<std::int64_t>(
        "SELECT count(*) FROM track_log_entries WHERE base_url = ?1 AND account_user_id = ?2 AND day = ?3",
        scope.base_url, scope.account_user_id, day);
    if (!n) return std::unexpected(n.error());
    return n->value_or(0);
}

// Builds the whole row through entry_row and keeps one group, so an error in a column outside the
// facts also fails this call.
db::Result<std::optional<json>> facts_of(db::Connection& conn, const Scope& scope, std::string_view id) {
    auto row = entry_row(conn, scope, id);
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::optional<json>{};
    return std::optional<json>((**row)["facts"]);
}

// Looks in the tombstone table alone, so the answer does not depend on whether the entry row still
// exists.
db::Result<bool> has_tombstone(db::Connection& conn, const Scope& scope, std::string_view id) {
    auto hit = conn.query_value<std::int64_t>(
        "SELECT 1 FROM track_log_tombstones WHERE base_url = ?1 AND account_user_id = ?2 AND record_type = ?3 AND "
        "record_id = ?4",
        scope.base_url, scope.account_user_id, kRecordType, id);
    if (!hit) return std::unexpected(hit.error());
    return hit->has_value();
}

// A reading that is not there gives false, the same as one that was not refused. Callers that must
// tell them apart need entry_state.
db::Result<bool> is_refused(db::Connection& conn, const Scope& scope, std::string_view id) {
    auto state = entry_state(conn, scope, id);
    if (!state) return std::unexpected(state.error());
    return *state && (*state)->refused.has_value();
}

// Unlike the other lookups, this one returns an error for an absent reading, so call it only for
// an id known to have a row.
db::Result<std::string> day_of(db::Connection& conn, const Scope& scope, std::string_view id) {
    auto day = conn.query_value<std::string>(
        "SELECT day FROM track_log_entries WHERE base_url = ?1 AND account_user_id = ?2 AND id = ?3", scope.base_url,
        scope.account_user_id, id);
    if (!day) return std::unexpected(day.error());
    if (!*day) return std::unexpected(LibraryError::sqlite(0, fmt::format("no reading {} to read the day of", id)));
    return std::move(**day);
}

// Tests the facts that a reading cannot do without: day, offset, way_in, entry time, device, and
// the name and role of the person. The entry time, device and name need only be texts; their
// content is not examined, and an empty one passes. Optional facts such as picture_time are not
// looked at.
bool facts_complete(const json& facts) {
    if (!facts.is_object()) return false;
    const auto text = [&](const char* key) -> std::optional<std::string_view> {
        const auto it = facts.find(key);
        if (it == facts.end() || !it->is_string()) return std::nullopt;
        return std::string_view(it->get_ref<const std::string&>());
    };
    const auto day = text("day");
    // The full namespace is spelled out because a plain track_log here would name the library's
    // own namespace, not the one with the pure checks.
    if (!day || !velmora::track_log::day_reads(*day)) return false;
    const auto offset = facts.find("utc_offset_minutes");
    if (offset == facts.end() || !offset->is_number_integer()) return false;
    // The parser stores non-negative integers as unsigned 64-bit values. One above
    // 9223372036854775807 does not fit the signed type used for the column and would turn negative
    // when converted, so it is rejected first.
    if (offset->is_number_unsigned() &&
        offset->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return false;
    const auto way_in = text("way_in");
    if (!way_in || (*way_in != "typed" && *way_in != "photo" && *way_in != "speech" && *way_in != "import" &&
                    *way_in != "mark"))
        return false;
    if (!text("entered_at") || !text("entered_device_id") || !text("entered_by_name")) return false;
    const auto role = text("entered_by_role");
    return role && (*role == "driver" || *role == "mechanic" || *role == "other");
}

// Creates the row of a reading from the server image of its facts; the other groups are not
// written here. Without an image nothing is inserted and the call still succeeds, so success does
// not prove that a row exists. The record id becomes both the local id and cloud_id, through the
// repeated ?3.
db::Result<void> store_pulled_entry(db::Connection& conn, const Scope& scope, std::string_view record_id) {
    auto image = journal::server_image(conn, scope, kRecordType, record_id, "facts");
    if (!image) return std::unexpected(image.error());
    if (!*image) return {};
    const json& f = (*image)->value;
    // A fact that is absent or of the wrong kind becomes an empty optional instead of failing the
    // call. Completeness is not judged here; facts_complete does that.
    const auto text = [&](const char* key) -> std::optional<std::string> {
        if (!f.is_object()) return std::nullopt;
        const auto it = f.find(key);
        if (it == f.end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    const auto integer = [&](const char* key) -> std::optional<std::int64_t> {
        if (!f.is_object()) return std::nullopt;
        const auto it = f.find(key);
        if (it == f.end() || !it->is_number_integer()) return std::nullopt;
        if (it->is_number_unsigned() &&
            it->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        return it->get<std::int64_t>();
    };
    std::string read_values = "[]";
    // The contains test is needed because indexing a const json object with an absent key is
    // undefined behaviour in nlohmann's library. Without the key, the empty list set above is
    // stored.
    if (f.is_object() && f.contains("read_values")) read_values = json_text::compact(f["read_values"]);
    // The statement has no conflict clause, so a row that clashes with an existing key comes back
    // as an error and does not replace what is there.
    auto done = conn.execute(
        "INSERT INTO track_log_entries (base_url, account_user_id, id, cloud_id, day, utc_offset_minutes, way_in, "
        "read_by, entered_at, entered_device_id, picture_time, device_clock, clock_source, device_memory, "
        "entered_by_name, entered_by_role, read_values) VALUES (?1, ?2, ?3, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, "
        "?13, ?14, ?15, ?16)",
        scope.base_url, scope.account_user_id, record_id, text("day"), integer("utc_offset_minutes"), text("way_in"),
        text("read_by"), text("entered_at"), text("entered_device_id"), text("picture_time"), text("device_clock"),
        text("clock_source").value_or("phone"), integer("device_memory"), text("entered_by_name"),
        text("entered_by_role"), read_values);
    if (!done) return std::unexpected(done.error());
    return {};
}

// An empty optional clears the mark. The deleted flag is left as it is, so clearing the mark alone
// does not bring back a reading whose flag is set. An id without a row changes nothing and is no
// error.
db::Result<void> set_local_deleted_at(db::Connection& conn, const Scope& scope, std::string_view id,
                                      const std::optional<std::string>& at) {
    auto done = conn.execute(
        "UPDATE track_log_entries SET local_deleted_at = ?4 WHERE base_url = ?1 AND account_user_id = ?2 AND id = ?3",
        scope.base_url, scope.account_user_id, id, at);
    if (!done) return std::unexpected(done.error());
    return {};
}

// Both columns are cleared together so that no code outlives its refusal. Afterwards
// late_change_due can only be true through a waiting journal row.
db::Result<void> clear_edit_refused(db::Connection& conn, const Scope& scope, std::string_view id) {
    auto done = conn.execute(
        "UPDATE track_log_entries SET edit_refused = NULL, edit_refused_code = NULL WHERE base_url = ?1 AND "
        "account_user_id = ?2 AND id = ?3",
        scope.base_url, scope.account_user_id, id);
    if (!done) return std::unexpected(done.error());
    return {};
}

// ---- the person and route outcomes

namespace {
// Holds both parts of the scope, so each account on each server address keeps its own person.
// Changing this text would leave settings already stored under the old key unread.
std::string person_key(const Scope& scope) {
    return fmt::format("track_log_person {} {}", scope.base_url, scope.account_user_id);
}
}  // namespace

// Text that does not parse, is not an object, or lacks a text name or role counts as no person,
// not as an error. The role is returned as stored, without a check against the known roles.
db::Result<std::optional<Person>> person(db::Connection& conn, const Scope& scope) {
    auto text = setting_value(conn, person_key(scope));
    if (!text) return std::unexpected(text.error());
    if (!*text) return std::optional<Person>{};
    const json v = json::parse(**text, nullptr, false);
    if (!v.is_object()) return std::optional<Person>{};
    const auto name = v.find("name");
    const auto role = v.find("role");
    if (name == v.end() || role == v.end() || !name->is_string() || !role->is_string()) return std::optional<Person>{};
    return std::optional<Person>(Person{name->get<std::string>(), role->get<std::string>()});
}

// Writes the two members that person reads back. Name and role are stored as given, so trimming
// and checking belong before this call. The names must go through append_string, since a quote
// mark in one would otherwise break the JSON.
db::Result<void> set_person(db::Connection& conn, const Scope& scope, std::string_view name, std::string_view role) {
    std::string value = "{\"name\":";
    json_text::append_string(value, name);
    value += ",\"role\":";
    json_text::append_string(value, role);
    value += "}";
    return write_setting(conn, person_key(scope), value);
}

// Searches by edit_id alone and returns the stored base_url and account_user_id, so a caller can
// compare them with its own scope.
db::Result<std::optional<RouteOutcome>> route_outcome(db::Connection& conn, std::string_view edit_id) {
    auto row = conn.query_row<std::string, std::string, std::string, std::string, std::int64_t,
                              std::optional<std::string>, std::optional<std::string>>(
        "SELECT base_url, account_user_id, record_id, content_sha256, status, code, sentence FROM "
        "track_log_route_outcomes WHERE edit_id = ?1",
        edit_id);
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::optional<RouteOutcome>{};
    auto& [base_url, user_id, record_id, sha, status, code, sentence] = **row;
    // The column is 64 bits wide but the field only 16. Without this test a stored 65736 would be
    // cut to 200 and pass for another status.
    if (status < 0 || status > 65535)
        return std::unexpected(LibraryError::sqlite(0, fmt::format("a stored route status {} is not a status", status)));
    return std::optional<RouteOutcome>(RouteOutcome{std::move(base_url), std::move(user_id), std::move(record_id),
                                                    std::move(sha), static_cast<std::uint16_t>(status),
                                                    std::move(code), std::move(sentence)});
}

// The first outcome of an edit stays. Storing a second one under the same edit_id changes nothing
// and still reports success, so a caller that needs the outcome in force must read it with
// route_outcome.
db::Result<void> store_route_outcome(db::Connection& conn, std::string_view edit_id, const RouteOutcome& o) {
    auto done = conn.execute(
        "INSERT INTO track_log_route_outcomes (edit_id, base_url, account_user_id, record_id, content_sha256, status, "
        "code, sentence) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8) ON CONFLICT (edit_id) DO NOTHING",
        edit_id, o.base_url, o.account_user_id, o.record_id, o.content_sha256, static_cast<std::int64_t>(o.status),
        o.code, o.sentence);
    if (!done) return std::unexpected(done.error());
    return {};
}

}  // namespace velmora::library::track_log
