#include <algorithm>
#include <map>
#include <unordered_map>

#include <fmt/format.h>

#include "base/json_text.hpp"
#include "library/journal/revisions.hpp"
#include "library/journal/server_images.hpp"
#include "library/people/people.hpp"
#include "library/store/settings.hpp"
#include "library/track_log/track_log.hpp"
#include "library/track_log/track_log_rows.hpp"
#include "library/track_log/track_log_view.hpp"

namespace velmora::library::track_log {
namespace {

using nlohmann::json;

constexpr std::array<std::string_view, 8> kGroups{"facts", "values", "time", "pair", "place", "confirm", "tag", "deleted"};

json parsed_or_null(std::string_view text) {
    json out = json::parse(text, nullptr, false);
    return out.is_discarded() ? json(nullptr) : out;
}

// The waiting rows of one reading only: the same answer as the scope's rows for its keys,
// read through the journal's record index instead of a scan of every reading's edits.
db::Result<WaitingRows> journal_rows_of(db::Connection& conn, const Scope& scope, std::span<const std::string> keys) {
    WaitingRows out;
    for (const auto& key : keys) {
        auto rows = conn.query_rows<std::int64_t, std::string, std::string, std::string, std::string>(
            "SELECT seq, edit_id, group_name, created_at, value FROM sync_journal WHERE base_url = ?1 AND "
            "account_user_id = ?2 AND record_type = ?3 AND record_id = ?4",
            scope.base_url, scope.account_user_id, kRecordType, key);
        if (!rows) return std::unexpected(rows.error());
        for (auto& [seq, edit_id, group, created_at, value] : *rows)
            out.by_key[key].push_back(
                JournalRow{seq, std::move(edit_id), std::move(group), std::move(created_at), parsed_or_null(value)});
    }
    return out;
}

db::Result<std::string> device_id_of(db::Connection& conn) {
    auto id = setting_value(conn, "device_id");
    if (!id) return std::unexpected(id.error());
    return id->value_or(std::string());
}

struct Parts {
    json refused;
    json view_input;
    json groups;
    std::int64_t record_revision = 0;
};

// The time from which a deleted reading counts as deleted.
db::Result<std::optional<std::int64_t>> delete_from_ms(db::Connection& conn, const Scope& scope,
                                                       std::span<const JournalRow> rows, std::string_view device_id,
                                                       const EntryState& state, bool deleted) {
    if (!deleted) return std::optional<std::int64_t>{};
    if (state.local_deleted_at) return velmora::track_log::time_ms(std::string_view(*state.local_deleted_at));
    const auto newest = std::find_if(rows.begin(), rows.end(), [](const JournalRow& r) { return r.group_name == "deleted"; });
    if (newest != rows.end() && newest->value == json(true))
        return velmora::track_log::time_ms(std::string_view(newest->created_at));
    if (state.delete_applied_at) return velmora::track_log::time_ms(std::string_view(*state.delete_applied_at));
    auto stamp = stamp_of_group(conn, scope, rows, device_id, state.cloud_id, "deleted");
    if (!stamp) return std::unexpected(stamp.error());
    if (stamp->is_object() && stamp->contains("edit_time") && (*stamp)["edit_time"].is_string())
        return velmora::track_log::json_time_ms((*stamp)["edit_time"]);
    return std::optional<std::int64_t>{};
}

// What the display order of a reading reads: its id, the two times it is ordered by and the
// time its trash days count from.
json view_input_of(std::string_view id, const json& facts, const json& time, const std::optional<std::int64_t>& from) {
    json input = json::object();
    input["delete_from_ms"] = from ? json(*from) : json(nullptr);
    input["facts"] = facts;
    input["id"] = std::string(id);
    input["time"] = time;
    return input;
}

// The answer's groups with their stamps, the record revision and the refusal.
db::Result<Parts> group_parts(db::Connection& conn, const Scope& scope, json groups, const EntryState& state,
                              std::span<const JournalRow> rows, std::string_view device_id) {
    Parts parts;
    parts.groups = json::object();
    for (const auto group : kGroups) {
        auto stamp = stamp_of_group(conn, scope, rows, device_id, state.cloud_id, group);
        if (!stamp) return std::unexpected(stamp.error());
        const auto value = groups.find(group);
        json entry = json::object();
        entry["stamp"] = std::move(*stamp);
        entry["value"] = value == groups.end() ? json(nullptr) : std::move(*value);
        parts.groups[std::string(group)] = std::move(entry);
    }
    if (state.cloud_id) {
        auto revision = journal::record_revision(conn, scope, kRecordType, *state.cloud_id);
        if (!revision) return std::unexpected(revision.error());
        parts.record_revision = revision->value_or(0);
    }
    const auto as_json = [](const std::optional<std::string>& t) { return t ? json(*t) : json(nullptr); };
    if (state.refused) {
        parts.refused = {{"code", as_json(state.refused_code)}, {"sentence", *state.refused}};
    } else if (state.edit_refused) {
        parts.refused = {{"code", as_json(state.edit_refused_code)}, {"sentence", *state.edit_refused}};
    } else {
        parts.refused = nullptr;
    }
    return parts;
}

// The keys of a reading are its id and its cloud id: the alias table holds no readings (its
// record types are the people kinds), so the state already names them all.
std::vector<JournalRow> rows_of_reading(const WaitingRows& waiting, std::string_view id, const EntryState& state) {
    std::vector<std::string> keys{std::string(id)};
    if (state.cloud_id && *state.cloud_id != id) keys.push_back(*state.cloud_id);
    return waiting.of_row(keys);
}

db::Result<Parts> build_parts(db::Connection& conn, const Scope& scope, std::string_view id, json groups,
                              const EntryState& state, const WaitingRows& waiting) {
    const std::vector<JournalRow> rows = rows_of_reading(waiting, id, state);
    const auto facts = groups.find("facts");
    const auto time = groups.find("time");
    const auto deleted_it = groups.find("deleted");
    const bool deleted = deleted_it != groups.end() && deleted_it->is_boolean() && deleted_it->get<bool>();
    auto from = delete_from_ms(conn, scope, rows, waiting.device_id, state, deleted);
    if (!from) return std::unexpected(from.error());
    json input = view_input_of(id, facts == groups.end() ? json(nullptr) : *facts,
                               time == groups.end() ? json(nullptr) : *time, *from);
    auto parts = group_parts(conn, scope, std::move(groups), state, rows, waiting.device_id);
    if (!parts) return std::unexpected(parts.error());
    parts->view_input = std::move(input);
    return parts;
}

json answer_of(std::string_view id, Parts&& parts, const json& view) {
    const auto copy = [&](const char* key) {
        const auto it = view.find(key);
        return it == view.end() ? json(nullptr) : *it;
    };
    json out = json::object();
    out["days_left"] = copy("days_left");
    out["groups"] = std::move(parts.groups);
    out["id"] = std::string(id);
    out["reading_time"] = copy("reading_time");
    out["record_revision"] = parts.record_revision;
    out["refused"] = std::move(parts.refused);
    return out;
}

}  // namespace

std::vector<JournalRow> WaitingRows::of_row(std::span<const std::string> keys) const {
    std::vector<JournalRow> out;
    for (const auto& key : keys) {
        const auto it = by_key.find(key);
        if (it != by_key.end()) out.insert(out.end(), it->second.begin(), it->second.end());
    }
    std::stable_sort(out.begin(), out.end(), [](const JournalRow& a, const JournalRow& b) { return a.seq > b.seq; });
    return out;
}

db::Result<WaitingRows> journal_rows(db::Connection& conn, const Scope& scope) {
    WaitingRows out;
    auto st = conn.prepare(
        // A waiting creation carries the whole reading, of which the stamps read only whether it
        // had a time and a tag: the database hands over just those two members.
        "SELECT seq, edit_id, record_id, group_name, created_at, CASE WHEN group_name = 'create' AND json_valid(value) "
        "THEN json_object('tag', json_extract(value, '$.tag'), 'time', json_extract(value, '$.time')) ELSE value END "
        "FROM sync_journal WHERE record_type = ?1 AND base_url = ?2 AND account_user_id = ?3");
    if (!st) return std::unexpected(st.error());
    if (auto b = st->bind(kRecordType, scope.base_url, scope.account_user_id); !b) return std::unexpected(b.error());
    for (;;) {
        auto more = st->step();
        if (!more) return std::unexpected(more.error());
        if (!*more) break;
        auto seq = st->get<std::int64_t>(0);
        auto edit_id = st->get<std::string>(1);
        auto record_id = st->get<std::string>(2);
        auto group = st->get<std::string>(3);
        auto created_at = st->get<std::string>(4);
        auto value = st->text_view(5);
        if (!seq) return std::unexpected(seq.error());
        if (!edit_id) return std::unexpected(edit_id.error());
        if (!record_id) return std::unexpected(record_id.error());
        if (!group) return std::unexpected(group.error());
        if (!created_at) return std::unexpected(created_at.error());
        if (!value) return std::unexpected(value.error());
        out.by_key[*record_id].push_back(
            JournalRow{*seq, std::move(*edit_id), std::move(*group), std::move(*created_at), parsed_or_null(*value)});
    }
    auto device = device_id_of(conn);
    if (!device) return std::unexpected(device.error());
    out.device_id = std::move(*device);
    return out;
}

db::Result<std::vector<JournalRow>> reading_journal_rows(db::Connection& conn, const Scope& scope,
                                                         std::string_view id) {
    auto keys = people::record_keys(conn, scope, kRecordType, id);
    if (!keys) return std::unexpected(keys.error());
    auto rows = conn.query_rows<std::int64_t, std::string, std::string, std::string, std::string, std::string>(
        "SELECT seq, edit_id, record_id, group_name, created_at, value FROM sync_journal WHERE record_type = ?1 AND "
        "base_url = ?2 AND account_user_id = ?3 ORDER BY seq DESC",
        kRecordType, scope.base_url, scope.account_user_id);
    if (!rows) return std::unexpected(rows.error());
    std::vector<JournalRow> out;
    for (auto& [seq, edit_id, record_id, group, created_at, value] : *rows) {
        if (std::find(keys->begin(), keys->end(), record_id) == keys->end()) continue;
        out.push_back(JournalRow{seq, std::move(edit_id), std::move(group), std::move(created_at), parsed_or_null(value)});
    }
    return out;
}

json local_stamp(std::string_view device_id, std::string_view edit_id, std::string_view created_at) {
    json out = json::object();
    out["edit_device"] = std::string(device_id);
    out["edit_id"] = std::string(edit_id);
    out["edit_time"] = std::string(created_at);
    return out;
}

db::Result<json> stamp_of_group(db::Connection& conn, const Scope& scope, std::span<const JournalRow> rows,
                                std::string_view device_id, const std::optional<std::string>& cloud_id,
                                std::string_view group) {
    for (const auto& row : rows)
        if (row.group_name == group) return local_stamp(device_id, row.edit_id, row.created_at);
    for (const auto& row : rows) {
        if (row.group_name != "create") continue;
        // A creation that still waits carries the groups it was made with.
        if (group == "tag" || group == "time") {
            const auto it = row.value.is_object() ? row.value.find(group) : row.value.end();
            if (row.value.is_object() && it != row.value.end() && !it->is_null())
                return local_stamp(device_id, row.edit_id, row.created_at);
            return json(nullptr);
        }
        if (group == "facts" || group == "values" || group == "confirm")
            return local_stamp(device_id, row.edit_id, row.created_at);
        return json(nullptr);
    }
    if (!cloud_id) return json(nullptr);
    auto image = journal::server_image(conn, scope, kRecordType, *cloud_id, group);
    if (!image) return std::unexpected(image.error());
    if (!*image || !(*image)->stamp.is_object()) return json(nullptr);
    json out = json::object();
    for (const char* key : {"edit_time", "edit_device", "edit_id"}) {
        const auto it = (*image)->stamp.find(key);
        if (it != (*image)->stamp.end()) out[key] = *it;
    }
    return out;
}

db::Result<std::optional<json>> entry_answer(db::Connection& conn, const Scope& scope, std::string_view id,
                                             std::int64_t now_ms) {
    auto hit = people::resolve_hit(conn, scope, kRecordType, id);
    if (!hit) return std::unexpected(hit.error());
    if (!*hit) return std::optional<json>{};
    const std::string local_id = (*hit)->id;
    auto groups = entry_row(conn, scope, local_id);
    if (!groups) return std::unexpected(groups.error());
    auto state = entry_state(conn, scope, local_id);
    if (!state) return std::unexpected(state.error());
    if (!*groups || !*state) return std::optional<json>{};
    std::vector<std::string> keys{local_id};
    if ((*state)->cloud_id && *(*state)->cloud_id != local_id) keys.push_back(*(*state)->cloud_id);
    auto waiting = journal_rows_of(conn, scope, keys);
    if (!waiting) return std::unexpected(waiting.error());
    auto device = device_id_of(conn);
    if (!device) return std::unexpected(device.error());
    waiting->device_id = std::move(*device);
    auto parts = build_parts(conn, scope, local_id, std::move(**groups), **state, *waiting);
    if (!parts) return std::unexpected(parts.error());
    const json views = velmora::track_log::entries_view(json::array({parts->view_input}), now_ms);
    if (views.empty()) return std::optional<json>{};
    return std::optional<json>(answer_of(local_id, std::move(*parts), views[0]));
}

namespace {

// Hands the answers of one day to `sink` one by one in display order. The rows are read
// first as stored; each answer is shaped only when its turn comes, so that a full day never
// holds more than one answer's tree at a time.
template <class Sink>
db::Result<void> each_entry_of_day(db::Connection& conn, const Scope& scope, std::string_view day, std::int64_t now_ms,
                                   bool with_values, Sink&& sink) {
    static const std::string kSql =
        fmt::format("SELECT id, {}, {} FROM track_log_entries WHERE base_url = ?1 AND account_user_id = ?2 AND day = ?3",
                    detail::entry_columns(), detail::state_columns());
    struct Row {
        std::string id;
        detail::RawEntry raw;
        EntryState state;
        std::vector<JournalRow> rows;
    };
    std::vector<Row> rows;
    rows.reserve(64);
    {
        auto st = conn.prepare(kSql);
        if (!st) return std::unexpected(st.error());
        if (auto b = st->bind(scope.base_url, scope.account_user_id, day); !b) return std::unexpected(b.error());
        for (;;) {
            auto more = st->step();
            if (!more) return std::unexpected(more.error());
            if (!*more) break;
            auto id = st->get<std::string>(0);
            if (!id) return std::unexpected(id.error());
            auto raw = detail::raw_of_row(*st, 1);
            if (!raw) return std::unexpected(raw.error());
            auto state = detail::state_of_row(*st, 28);
            if (!state) return std::unexpected(state.error());
            rows.push_back(Row{std::move(*id), std::move(*raw), std::move(*state), {}});
        }
    }
    // The display order is a total one (ids are unique per scope), so the order the rows come
    // in does not matter.
    auto waiting = journal_rows(conn, scope);
    if (!waiting) return std::unexpected(waiting.error());
    json inputs = json::array();
    inputs.get_ref<json::array_t&>().reserve(rows.size());
    std::unordered_map<std::string_view, std::size_t> index;
    index.reserve(rows.size());
    const auto text_or_null = [](const std::optional<std::string>& t) { return t ? json(*t) : json(nullptr); };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        Row& row = rows[i];
        row.rows = rows_of_reading(*waiting, row.id, row.state);
        auto from = delete_from_ms(conn, scope, row.rows, waiting->device_id, row.state, row.raw.is_deleted());
        if (!from) return std::unexpected(from.error());
        // The order reads only the entry time of the facts and the person time of the time group.
        json facts = json::object();
        facts["entered_at"] = text_or_null(row.raw.entered_at());
        json time = nullptr;
        if (row.raw.person_time() || row.raw.spoken_time()) {
            time = json::object();
            time["person_time"] = text_or_null(row.raw.person_time());
        }
        inputs.push_back(view_input_of(row.id, facts, time, *from));
        index.emplace(row.id, i);
    }
    for (const auto& view : velmora::track_log::entries_view(inputs, now_ms)) {
        const auto id = view.find("id");
        if (id == view.end() || !id->is_string()) continue;
        const auto it = index.find(id->get_ref<const std::string&>());
        if (it == index.end()) continue;
        Row& row = rows[it->second];
        auto parts = group_parts(conn, scope, detail::groups_of_raw(row.raw, with_values), row.state, row.rows,
                                 waiting->device_id);
        if (!parts) return std::unexpected(parts.error());
        sink(row.id, row.raw, std::move(*parts), view);
    }
    return {};
}

}  // namespace

namespace {

const json& member_or_null(const json& object, const char* key) {
    static const json kNull = nullptr;
    const auto it = object.find(key);
    return it == object.end() ? kNull : *it;
}

// The text answer_of(...) compacts to, with the "values" group's value copied from its stored
// text rather than parsed into the tree first. The keys are written in byte order.
void append_answer_text(std::string& out, std::string_view id, const detail::RawEntry& raw, const Parts& parts,
                        const json& view) {
    out += "{\"days_left\":";
    json_text::append_compact(out, member_or_null(view, "days_left"));
    out += ",\"groups\":{";
    bool first = true;
    for (const auto& [name, group] : parts.groups.items()) {
        if (!first) out += ',';
        first = false;
        json_text::append_string(out, name);
        out += ":{\"stamp\":";
        json_text::append_compact(out, member_or_null(group, "stamp"));
        out += ",\"value\":";
        if (name == "values") {
            if (!raw.values() || !json_text::append_compact_of_text(out, *raw.values())) out += "null";
        } else {
            json_text::append_compact(out, member_or_null(group, "value"));
        }
        out += '}';
    }
    out += "},\"id\":";
    json_text::append_string(out, id);
    out += ",\"reading_time\":";
    json_text::append_compact(out, member_or_null(view, "reading_time"));
    out += ",\"record_revision\":";
    out += std::to_string(parts.record_revision);
    out += ",\"refused\":";
    json_text::append_compact(out, parts.refused);
    out += '}';
}

}  // namespace

db::Result<json> entries_of_day(db::Connection& conn, const Scope& scope, std::string_view day, std::int64_t now_ms) {
    json out = json::array();
    auto done = each_entry_of_day(conn, scope, day, now_ms, true,
                                  [&](const std::string& id, const detail::RawEntry&, Parts&& parts, const json& view) {
                                      out.push_back(answer_of(id, std::move(parts), view));
                                  });
    if (!done) return std::unexpected(done.error());
    return out;
}

db::Result<std::string> entries_of_day_text(db::Connection& conn, const Scope& scope, std::string_view day,
                                            std::int64_t now_ms) {
    std::string out = "[";
    auto done = each_entry_of_day(
        conn, scope, day, now_ms, false,
        [&](const std::string& id, const detail::RawEntry& raw, Parts&& parts, const json& view) {
            if (out.size() > 1) out += ',';
            append_answer_text(out, id, raw, parts, view);
        });
    if (!done) return std::unexpected(done.error());
    out += ']';
    return out;
}

db::Result<json> group_stamp(db::Connection& conn, const Scope& scope, std::string_view id, std::string_view group) {
    auto hit = people::resolve_hit(conn, scope, kRecordType, id);
    if (!hit) return std::unexpected(hit.error());
    if (!*hit) return json(nullptr);
    const std::string local_id = (*hit)->id;
    auto rows = reading_journal_rows(conn, scope, local_id);
    if (!rows) return std::unexpected(rows.error());
    auto device = device_id_of(conn);
    if (!device) return std::unexpected(device.error());
    auto state = entry_state(conn, scope, local_id);
    if (!state) return std::unexpected(state.error());
    const std::optional<std::string> cloud_id = *state ? (*state)->cloud_id : std::nullopt;
    return stamp_of_group(conn, scope, *rows, *device, cloud_id, group);
}

}  // namespace velmora::library::track_log
