/*
 * Stores one setup row per session as typed columns, answers what setup a session should show, and
 * keeps each account scope's custom field definitions. Reads turn columns into JSON and writes
 * turn JSON back into column values, with the column table of session_setup deciding order and
 * kind for both. Group reads and writes go through the canonical form of the whole row, so a
 * change to one group is judged against the others. When a session has no row, the answer depends
 * first on whether its setup was ever touched, and only then on another session's row.
 */
#include "library/sessions/setup.hpp"

#include <cmath>
#include <variant>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "base/json_text.hpp"
#include "base/logging.hpp"
#include "base/uuid.hpp"

namespace velmora::library::setup {
namespace {

using nlohmann::json;
using session_setup::ColumnKind;

// An SQL expression, not a value: it is spliced into the statement text, so the engine takes the
// time when the statement runs. The result is UTC with milliseconds.
constexpr std::string_view kNow = "strftime('%Y-%m-%dT%H:%M:%fZ','now')";

// A value as it is bound to a column.
using SqlValue = std::variant<db::Null, std::int64_t, double, std::string>;

// The order here is the contract between the SELECT, the INSERT and the loops that read and bind:
// all of them walk session_setup::columns() in the same order, matching by position and not by
// name.
std::string column_list() {
    std::string out;
    for (const auto& c : session_setup::columns()) {
        if (!out.empty()) out += ", ";
        out += c.name;
    }
    return out;
}

// Built once and kept for the life of the process, which holds only because the column table does
// not change while running. The four leading columns put the first setup column at result index 4.
const std::string& select_row_sql() {
    static const std::string sql = fmt::format(
        "SELECT id, session_id, created_at, updated_at, {} FROM session_setups WHERE session_id = ?1", column_list());
    return sql;
}

const std::string& insert_row_sql() {
    static const std::string sql = [] {
        std::string params;
        // Parameters 1 and 2 are the session id and the row id, so column i binds to i + 3: the
        // first to ?3, the second to ?4. The two timestamps are not named and are left to the
        // table's defaults.
        for (std::size_t i = 0; i < session_setup::columns().size(); ++i) params += fmt::format(", ?{}", i + 3);
        return fmt::format("INSERT INTO session_setups (session_id, id, {}) VALUES (?1, ?2{})", column_list(), params);
    }();
    return sql;
}

std::string update_group_sql(const session_setup::SetupGroup& group) {
    std::string sets;
    int index = 2;
    // Each column leaves a trailing comma because updated_at always follows. For columns a and b
    // this gives "a = ?2, b = ?3, updated_at = ...", with ?1 kept for the session id.
    for (std::string_view name : group.columns) sets += fmt::format("{} = ?{}, ", name, index++);
    return fmt::format("UPDATE session_setups SET {}updated_at = {} WHERE session_id = ?1", sets, kNow);
}

// Never fails: a value that does not fit its column's kind reads as null, so one bad cell does not
// make the whole setup unreadable.
json read_column(const db::Statement& st, int index, const session_setup::SetupColumn& column) {
    const auto type = st.column_type(index);
    if (type == db::ColumnType::Null) return nullptr;
    switch (column.kind) {
        case ColumnKind::WholeNumber: {
            // The stored type is checked before the read, so a real such as 3.5 in a whole-number
            // column gives null rather than a truncated 3.
            if (type != db::ColumnType::Integer) return nullptr;
            auto v = st.get<std::int64_t>(index);
            return v ? json(*v) : json(nullptr);
        }
        case ColumnKind::Number: {
            auto v = st.get<double>(index);
            // JSON has no form for infinity or NaN, so they become null here.
            if (!v || !std::isfinite(*v)) return nullptr;
            return json(*v);
        }
        case ColumnKind::Text:
        case ColumnKind::LimitedText: {
            auto v = st.get<std::string>(index);
            return v ? json(std::move(*v)) : json(nullptr);
        }
        case ColumnKind::Object: break;
    }
    // Object columns hold JSON as text. Text that does not parse is logged with its column name
    // and reads as null.
    auto text = st.get<std::string>(index);
    if (!text) return nullptr;
    try {
        return json::parse(*text);
    } catch (const std::exception& e) {
        logging::get("velmora::library")->warn("a stored setup value did not read column={} error={}", column.name, e.what());
        return nullptr;
    }
}

// The counterpart of read_column. A value of the wrong JSON type is stored as NULL rather than
// converted, so the text "5" for a number column is not kept as 5.
SqlValue to_sql(const session_setup::SetupColumn& column, const json& value) {
    if (value.is_null()) return db::Null{};
    switch (column.kind) {
        case ColumnKind::WholeNumber:
            if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
            // The library counts unsigned values as integers too, hence the separate branches. One
            // above the signed 64-bit maximum, such as 9223372036854775808, becomes NULL instead
            // of wrapping to a negative number.
            if (value.is_number_unsigned() &&
                value.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                return static_cast<std::int64_t>(value.get<std::uint64_t>());
            return db::Null{};
        case ColumnKind::Number:
            if (value.is_number()) return value.get<double>();
            return db::Null{};
        case ColumnKind::Text:
        case ColumnKind::LimitedText:
            if (value.is_string()) return value.get<std::string>();
            return db::Null{};
        case ColumnKind::Object: break;
    }
    return json_text::dump(value);
}

db::Result<void> bind_sql(db::Statement& st, int index, const SqlValue& value) {
    return std::visit([&](const auto& v) { return st.bind_value(index, v); }, value);
}

// The result has a key for each known column, null where the input lacks it, and drops names the
// column table does not know. A value with no canonical form is kept as it came.
json canonical_of(const json& columns) {
    json out = json::object();
    for (const auto& c : session_setup::columns()) {
        const std::string name(c.name);
        const auto it = columns.find(name);
        const json value = it == columns.end() ? json(nullptr) : *it;
        auto canonical = session_setup::canonical_column(c, value);
        out[name] = canonical ? std::move(*canonical) : value;
    }
    return out;
}

// Gives a quoted list such as 'a', 'b' for an SQL IN clause. The keys are not escaped, so a group
// key must not contain an apostrophe.
std::string setup_groups_in_list() {
    std::string out;
    for (const auto& g : session_setup::groups()) {
        if (!out.empty()) out += ", ";
        out += fmt::format("'{}'", g.key);
    }
    return out;
}

}  // namespace

json StoredSetup::canonical_columns() const { return canonical_of(columns); }

// Sends the columns as they were read, not in canonical form, and writes a missing one as an
// explicit null so that every column is present.
json StoredSetup::to_cloud_json() const {
    json out = json::object();
    out["id"] = id;
    out["session_id"] = session_id;
    out["created_at"] = created_at;
    out["updated_at"] = updated_at;
    for (const auto& c : session_setup::columns()) {
        const std::string name(c.name);
        const auto it = columns.find(name);
        out[name] = it == columns.end() ? json(nullptr) : *it;
    }
    return out;
}

// None means the session has no setup row, which is not an error. An id or timestamp that does not
// read fails the call, while a setup column that does not read only becomes null.
db::Result<std::optional<StoredSetup>> stored_row(db::Connection& conn, std::string_view session_id) {
    auto st = conn.prepare(select_row_sql());
    if (!st) return std::unexpected(st.error());
    if (auto b = st->bind(session_id); !b) return std::unexpected(b.error());
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::optional<StoredSetup>{};
    StoredSetup out;
    // Must stay in the order of the first four columns of the SELECT.
    std::string* heads[] = {&out.id, &out.session_id, &out.created_at, &out.updated_at};
    for (int i = 0; i < 4; ++i) {
        auto text = st->get<std::string>(i);
        if (!text) return std::unexpected(text.error());
        *heads[i] = std::move(*text);
    }
    int index = 4;
    for (const auto& c : session_setup::columns()) out.columns[std::string(c.name)] = read_column(*st, index++, c);
    return std::optional<StoredSetup>(std::move(out));
}

// Three outcomes besides an error: none when the session does not exist, a JSON null when it
// exists without a setup row, and otherwise the group's value. Sessions in the trash count as
// existing, since deleted_at is not looked at.
db::Result<std::optional<json>> group_value(db::Connection& conn, std::string_view session_id,
                                            const session_setup::SetupGroup& group) {
    auto exists = conn.query_value<std::int64_t>("SELECT 1 FROM sessions WHERE id = ?1", session_id);
    if (!exists) return std::unexpected(exists.error());
    if (!*exists) return std::optional<json>{};
    auto stored = stored_row(conn, session_id);
    if (!stored) return std::unexpected(stored.error());
    if (!*stored) return std::optional<json>(json(nullptr));
    const json canonical = (*stored)->canonical_columns();
    return std::optional<json>(session_setup::group_value(group, &canonical));
}

db::Result<void> write_group(db::Connection& conn, std::string_view session_id, const session_setup::SetupGroup& group,
                             std::span<const std::pair<std::string, json>> columns) {
    auto stored = stored_row(conn, session_id);
    if (!stored) return std::unexpected(stored.error());
    // The new values are laid over the complete row, because whether the row stays depends on
    // every group and not just the one written.
    json merged = *stored ? (*stored)->canonical_columns() : canonical_of(json::object());
    for (const auto& [name, value] : columns) merged[name] = value;

    // A row whose columns are all null is not kept. If only one column held a value and this call
    // clears it, the row is deleted; setup_was_touched is then what tells a cleared setup from one
    // never filled in.
    const bool empty = std::ranges::all_of(merged.items(), [](const auto& item) { return item.value().is_null(); });
    if (empty) {
        auto done = conn.execute("DELETE FROM session_setups WHERE session_id = ?1", session_id);
        if (!done) return std::unexpected(done.error());
        return {};
    }

    // A first write fills every column, those outside the group with null.
    if (!*stored) {
        auto st = conn.prepare(insert_row_sql());
        if (!st) return std::unexpected(st.error());
        if (auto b = st->bind_value(1, session_id); !b) return b;
        if (auto b = st->bind_value(2, std::string_view(uuid::v4().to_string())); !b) return b;
        int index = 3;
        for (const auto& c : session_setup::columns()) {
            if (auto b = bind_sql(*st, index++, to_sql(c, merged[std::string(c.name)])); !b) return b;
        }
        auto done = st->run();
        if (!done) return std::unexpected(done.error());
        return {};
    }

    // Only the group's own columns are written, so the other groups keep their stored values
    // exactly, even where the canonical form differs.
    auto st = conn.prepare(update_group_sql(group));
    if (!st) return std::unexpected(st.error());
    if (auto b = st->bind_value(1, session_id); !b) return b;
    int index = 2;
    // Same order as in update_group_sql, whose parameters also start at ?2.
    for (std::string_view name : group.columns) {
        const auto column = session_setup::column(name);
        const SqlValue value = column ? to_sql(*column, merged[std::string(name)]) : SqlValue(db::Null{});
        if (auto b = bind_sql(*st, index++, value); !b) return b;
    }
    auto done = st->run();
    if (!done) return std::unexpected(done.error());
    return {};
}

// True when the journal has an entry for one of the setup groups, or a server image of such a
// group carries a stamp. The images are found through the session's cloud_id, so a session without
// one can only match in the journal.
db::Result<bool> setup_was_touched(db::Connection& conn, std::string_view session_id) {
    static const std::string sql = fmt::format(
        "SELECT EXISTS (SELECT 1 FROM sync_journal WHERE session_id = ?1 AND record_type = 'session' AND group_name "
        "IN ({0})) OR EXISTS (SELECT 1 FROM sync_server_images i JOIN sessions s ON i.record_id = s.cloud_id WHERE "
        "s.id = ?1 AND i.record_type = 'session' AND i.stamp IS NOT NULL AND i.group_name IN ({0}))",
        setup_groups_in_list());
    auto touched = conn.query_value<bool>(sql, session_id);
    if (!touched) return std::unexpected(touched.error());
    return touched->value_or(false);
}

// Finds the setup of the latest other live session that belongs to the same account as this one.
// The result is that session's row unchanged, so its id and session_id are the source's.
db::Result<std::optional<StoredSetup>> carried_forward(db::Connection& conn, std::string_view session_id) {
    auto account = journal::current_scope(conn);
    if (!account) return std::unexpected(account.error());
    auto held = conn.query_rows<std::string, std::string>(
        "SELECT r.base_url, r.account_user_id FROM sync_records r JOIN sessions s ON r.record_id = s.cloud_id "
        "WHERE s.id = ?1 AND r.record_type = 'session' ORDER BY r.base_url, r.account_user_id",
        session_id);
    if (!held) return std::unexpected(held.error());
    std::vector<Scope> cloud_scopes;
    for (const auto& [base_url, user_id] : *held) cloud_scopes.push_back(Scope::make(base_url, user_id));

    std::optional<Scope> use;
    // The current scope wins if it holds this session. If only scopes A and B hold it while C is
    // current, A is used, being first by base_url and then user id. A session that no scope holds
    // falls back to the current one, which may be none.
    if (*account && std::ranges::find(cloud_scopes, **account) != cloud_scopes.end()) {
        use = *account;
    } else if (!cloud_scopes.empty()) {
        use = cloud_scopes.front();
    } else {
        use = *account;
    }

    // With no scope, ?2 is NULL and any live session may be the source. With one, a source is
    // either without a cloud_id or recorded in that scope, which keeps another account's setups
    // out. The final sort on id makes the choice stable when both dates tie.
    static constexpr std::string_view kSource =
        "SELECT s.id FROM session_setups u JOIN sessions s ON s.id = u.session_id WHERE s.deleted_at IS NULL AND "
        "s.id <> ?1 AND (?2 IS NULL OR s.cloud_id IS NULL OR EXISTS (SELECT 1 FROM sync_records r WHERE "
        "r.record_type = 'session' AND r.record_id = s.cloud_id AND r.base_url = ?2 AND r.account_user_id = ?3)) "
        "ORDER BY s.session_date DESC, s.created_at DESC, s.id DESC LIMIT 1";
    std::optional<std::string_view> base_url;
    std::optional<std::string_view> user_id;
    if (use) {
        // These are views into `use`, which therefore has to outlive the query below.
        base_url = use->base_url;
        user_id = use->account_user_id;
    }
    auto source = conn.query_value<std::string>(kSource, session_id, base_url, user_id);
    if (!source) return std::unexpected(source.error());
    if (!*source) return std::optional<StoredSetup>{};
    return stored_row(conn, **source);
}

// The order of the checks matters: an own row wins, then a touched setup answers as empty, so that
// a setup someone cleared is not refilled from another session. The flag is true whenever the
// carry-forward path was taken, even if it found no source.
db::Result<SetupAnswer> setup_answer(db::Connection& conn, std::string_view session_id) {
    auto own = stored_row(conn, session_id);
    if (!own) return std::unexpected(own.error());
    if (*own) return SetupAnswer{std::move(*own), false};
    auto touched = setup_was_touched(conn, session_id);
    if (!touched) return std::unexpected(touched.error());
    if (*touched) return SetupAnswer{std::nullopt, false};
    auto carried = carried_forward(conn, session_id);
    if (!carried) return std::unexpected(carried.error());
    return SetupAnswer{std::move(*carried), true};
}

std::string_view default_field_type() { return "text"; }

// The account id is not selected but filled in from the scope. Equal sort_order values fall back
// to field_key, so the order is repeatable.
db::Result<std::vector<json>> field_definitions(db::Connection& conn, const Scope& scope) {
    static constexpr std::string_view kSql =
        "SELECT id, field_key, label, field_type, unit, options, sort_order, created_at FROM setup_field_definitions "
        "WHERE base_url = ?1 AND account_user_id = ?2 ORDER BY sort_order, field_key";
    auto rows = conn.query_rows<std::string, std::string, std::string, std::string, std::optional<std::string>,
                                std::optional<std::string>, std::int32_t, std::string>(kSql, scope.base_url,
                                                                                      scope.account_user_id);
    if (!rows) return std::unexpected(rows.error());
    std::vector<json> out;
    out.reserve(rows->size());
    for (auto& [id, key, label, type, unit, options, sort_order, created_at] : *rows) {
        CloudFieldDefinition d{std::move(id), scope.account_user_id, std::move(key), std::move(label), std::move(type),
                               std::move(unit), json(nullptr), sort_order, std::move(created_at)};
        if (options) {
            // Parsed without exceptions: options that are not valid JSON become null and the
            // definition is still listed.
            d.options = json::parse(*options, nullptr, false);
            if (d.options.is_discarded()) d.options = nullptr;
        }
        out.push_back(record_codec::to_value(d));
    }
    return out;
}

// Swaps the scope's whole set inside a savepoint, so a failed insert leaves the earlier
// definitions in place. An empty list clears the scope; other scopes are not touched.
db::Result<void> replace_field_definitions(db::Connection& conn, const Scope& scope,
                                           std::span<const CloudFieldDefinition> definitions) {
    static constexpr std::string_view kDelete =
        "DELETE FROM setup_field_definitions WHERE base_url = ?1 AND account_user_id = ?2";
    // The scope's rows are deleted first, so the conflict clause serves a field_key that occurs
    // twice in the given list: the later definition overwrites the earlier one instead of failing
    // the call.
    static constexpr std::string_view kInsert =
        "INSERT INTO setup_field_definitions (base_url, account_user_id, id, field_key, label, field_type, unit, "
        "options, sort_order, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10) ON CONFLICT (base_url, "
        "account_user_id, field_key) DO UPDATE SET id = excluded.id, label = excluded.label, field_type = "
        "excluded.field_type, unit = excluded.unit, options = excluded.options, sort_order = excluded.sort_order, "
        "created_at = excluded.created_at";
    auto sp = conn.savepoint("setup_fields_replace");
    if (!sp) return std::unexpected(sp.error());
    // Dropping `sp` unreleased rolls back to it and releases it.
    if (auto done = conn.execute(kDelete, scope.base_url, scope.account_user_id); !done)
        return std::unexpected(done.error());
    for (const auto& d : definitions) {
        std::optional<std::string> options;
        // Null options are stored as SQL NULL, not as the text "null".
        if (!d.options.is_null()) options = json_text::dump(d.options);
        if (auto done = conn.execute(kInsert, scope.base_url, scope.account_user_id, d.id, d.field_key, d.label,
                                     d.field_type, d.unit, options, d.sort_order, d.created_at);
            !done)
            return std::unexpected(done.error());
    }
    return sp->release();
}

}  // namespace velmora::library::setup
