/*
 * Shapes stored readings into the answers given for them: eight groups, each with a value and a
 * stamp, plus the days left, the reading time, the revision and the refusal. A stamp comes from a
 * waiting journal row first, then from the cloud's image, and is null otherwise. A single reading
 * goes through build_parts and answer_of; a day is loaded by day_rows and then becomes either a
 * JSON tree or text written straight from the columns. The two day paths must agree byte for byte,
 * so a change to the shape of one belongs in the other too. Picking stamps relies on journal rows
 * that are sorted newest first.
 */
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

// The order here decides only the order in which stamps are looked up: the JSON object sorts its
// keys itself. The text writer has its own list, kGroupsByName, whose order does reach the output,
// so a new group has to go into both.
constexpr std::array<std::string_view, 8> kGroups{"facts", "values", "time", "pair", "place", "confirm", "tag", "deleted"};

json parsed_or_null(std::string_view text) {
    // With exceptions turned off, bad text gives a discarded value. It is turned into null because
    // a discarded value is not valid JSON once it is written out.
    json out = json::parse(text, nullptr, false);
    return out.is_discarded() ? json(nullptr) : out;
}

// The waiting rows of one reading only: the same answer as the scope's rows for its keys,
// read through the journal's record index instead of a scan of every reading's edits.
db::Result<WaitingRows> journal_rows_of(db::Connection& conn, const Scope& scope, std::span<const std::string> keys) {
    // device_id stays empty here. The caller fills it in before any stamp is made, or local stamps
    // would carry an empty edit_device.
    WaitingRows out;
    for (const auto& key : keys) {
        // The rows come in no set order, since of_row sorts them later. The keys must differ from
        // each other: a key given twice would have its rows appended twice.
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
    // A computer without a device id yet is no error; its stamps carry an empty text.
    return id->value_or(std::string());
}

// What group_parts gathers for answer_of. Only build_parts fills view_input; the day's tree path
// has its views before it asks for the parts and leaves it null.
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
    // The sources are tried in a fixed order and the first that applies wins: the local trash
    // time, a waiting delete, the time the cloud's delete was applied, and last the edit time in
    // the group's stamp. A reading that is not deleted has no time at all.
    if (!deleted) return std::optional<std::int64_t>{};
    if (state.local_deleted_at) return velmora::track_log::time_ms(std::string_view(*state.local_deleted_at));
    // The first match is the newest one only because `rows` is sorted newest first. Only that row
    // counts: with seq 9 holding false and seq 5 holding true, row 9 is found, its value is not
    // true, and the time of row 5 is not used.
    const auto newest = std::find_if(rows.begin(), rows.end(), [](const JournalRow& r) { return r.group_name == "deleted"; });
    if (newest != rows.end() && newest->value == json(true))
        return velmora::track_log::time_ms(std::string_view(newest->created_at));
    if (state.delete_applied_at) return velmora::track_log::time_ms(std::string_view(*state.delete_applied_at));
    // Comes last because it may read the database, while the sources above are already in memory.
    // A stamp without a textual edit_time leaves the time unknown.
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

db::Result<std::int64_t> revision_of(db::Connection& conn, const Scope& scope, const EntryState& state) {
    // A reading without a cloud id answers 0, and so does one whose revision is not recorded; a
    // caller cannot tell the two apart.
    if (!state.cloud_id) return std::int64_t{0};
    auto revision = journal::record_revision(conn, scope, kRecordType, *state.cloud_id);
    if (!revision) return std::unexpected(revision.error());
    return revision->value_or(0);
}

// A refusal of the whole reading hides a refusal of an edit: with both stored, only the first is
// answered. The sentence decides whether there is a refusal, so the code may be null beside it.
// Null as a whole means that neither sentence is stored.
json refused_of(const EntryState& state) {
    const auto as_json = [](const std::optional<std::string>& t) { return t ? json(*t) : json(nullptr); };
    if (state.refused) return {{"code", as_json(state.refused_code)}, {"sentence", *state.refused}};
    if (state.edit_refused) return {{"code", as_json(state.edit_refused_code)}, {"sentence", *state.edit_refused}};
    return nullptr;
}

// The answer's groups with their stamps, the record revision and the refusal.
db::Result<Parts> group_parts(db::Connection& conn, const Scope& scope, json groups, const EntryState& state,
                              std::span<const JournalRow> rows, std::string_view device_id) {
    // `groups` is taken by value because the loop moves each group's value out of it; a caller
    // that still needs a group has to copy it beforehand.
    Parts parts;
    parts.groups = json::object();
    for (const auto group : kGroups) {
        auto stamp = stamp_of_group(conn, scope, rows, device_id, state.cloud_id, group);
        if (!stamp) return std::unexpected(stamp.error());
        const auto value = groups.find(group);
        json entry = json::object();
        entry["stamp"] = std::move(*stamp);
        // A group missing from the input is still written, with a null value, so the answer has
        // all eight keys.
        entry["value"] = value == groups.end() ? json(nullptr) : std::move(*value);
        parts.groups[std::string(group)] = std::move(entry);
    }
    auto revision = revision_of(conn, scope, state);
    if (!revision) return std::unexpected(revision.error());
    parts.record_revision = *revision;
    parts.refused = refused_of(state);
    return parts;
}

// The keys of a reading are its id and its cloud id: the alias table holds no readings (its
// record types are the people kinds), so the state already names them all.
std::vector<JournalRow> rows_of_reading(const WaitingRows& waiting, std::string_view id, const EntryState& state) {
    std::vector<std::string> keys{std::string(id)};
    // The cloud id is added only when it differs from the id. If both were the same text, of_row
    // would collect the same rows twice.
    if (state.cloud_id && *state.cloud_id != id) keys.push_back(*state.cloud_id);
    return waiting.of_row(keys);
}

db::Result<Parts> build_parts(db::Connection& conn, const Scope& scope, std::string_view id, json groups,
                              const EntryState& state, const WaitingRows& waiting) {
    // The rows are gathered once and serve both the delete time and the stamps, so the two see the
    // same waiting edits.
    const std::vector<JournalRow> rows = rows_of_reading(waiting, id, state);
    const auto facts = groups.find("facts");
    const auto time = groups.find("time");
    const auto deleted_it = groups.find("deleted");
    // Anything but a boolean true, a missing group included, counts as not deleted.
    const bool deleted = deleted_it != groups.end() && deleted_it->is_boolean() && deleted_it->get<bool>();
    auto from = delete_from_ms(conn, scope, rows, waiting.device_id, state, deleted);
    if (!from) return std::unexpected(from.error());
    // Copies facts and time out before `groups` is moved into group_parts below. After that move
    // the iterators found above must not be used.
    json input = view_input_of(id, facts == groups.end() ? json(nullptr) : *facts,
                               time == groups.end() ? json(nullptr) : *time, *from);
    auto parts = group_parts(conn, scope, std::move(groups), state, rows, waiting.device_id);
    if (!parts) return std::unexpected(parts.error());
    parts->view_input = std::move(input);
    return parts;
}

// Takes over the groups and the refusal from `parts`, which is spent afterwards. A member the view
// lacks is answered as null rather than left out, so the answer has the same six keys for each
// reading.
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
    // Merges the keys' rows into one newest-first list, which pick_stamp and delete_from_ms depend
    // on. If the id has rows 3 and 8 and the cloud id has row 5, the result is 8, 5, 3. The rows
    // are copies and do not depend on this object afterwards.
    std::stable_sort(out.begin(), out.end(), [](const JournalRow& a, const JournalRow& b) { return a.seq > b.seq; });
    return out;
}

db::Result<WaitingRows> journal_rows(db::Connection& conn, const Scope& scope) {
    WaitingRows out;
    // The json_valid test comes first because json_extract fails on malformed text, and one bad
    // row would then fail the whole request. Malformed text passes through unchanged and becomes
    // null in parsed_or_null. A creation without a tag or time yields null for that member, which
    // pick_stamp reads as not carried. Sorting is left to of_row.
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
        // SQLite keeps a column's text only until the statement steps on, so the value is parsed
        // within this round of the loop. The other texts are taken as strings of their own.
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
    // Reads the waiting readings of the whole scope and keeps those filed under one of the keys.
    // The descending order matters: the filter keeps it, and group_stamp passes the result on to
    // the stamp lookup without going through of_row.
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

// The stamp of an edit that still waits here; its edit_time is the time the journal row was
// created. append_local_stamp writes the same three members as text, so the two must change
// together.
json local_stamp(std::string_view device_id, std::string_view edit_id, std::string_view created_at) {
    json out = json::object();
    out["edit_device"] = std::string(device_id);
    out["edit_id"] = std::string(edit_id);
    out["edit_time"] = std::string(created_at);
    return out;
}

namespace {

// Where a group's stamp comes from: a waiting edit of this computer (`row`), the cloud's image
// of the group (`image`), or nowhere (a null stamp).
struct StampPick {
    // Points into the caller's rows and is valid only as long as they are neither moved nor freed.
    const JournalRow* row = nullptr;
    // Set only when the reading has a cloud id, which is why the users of a pick may read the
    // cloud id without testing it.
    bool image = false;
};

StampPick pick_stamp(std::span<const JournalRow> rows, const std::optional<std::string>& cloud_id,
                     std::string_view group) {
    // An edit of the group itself wins over a creation wherever the two stand in the list, and the
    // first match is the newest. Take a waiting creation with seq 4 and a tag edit with seq 7:
    // "tag" gets row 7, "values" gets row 4 and "pair" gets a null stamp.
    for (const auto& row : rows)
        if (row.group_name == group) return StampPick{&row};
    // Each group is settled at the first creation found, so while one waits the cloud's image is
    // not consulted, even when the reading already has a cloud id.
    for (const auto& row : rows) {
        if (row.group_name != "create") continue;
        // A creation that still waits carries the groups it was made with.
        if (group == "tag" || group == "time") {
            // The value is null when the stored text did not parse, so it is tested for being an
            // object before the iterator is compared. A member that is missing or null means the
            // reading was created without it, and the group gets no stamp.
            const auto it = row.value.is_object() ? row.value.find(group) : row.value.end();
            if (row.value.is_object() && it != row.value.end() && !it->is_null()) return StampPick{&row};
            return StampPick{};
        }
        // A creation stamps these three whatever its value holds; the groups not named here, such
        // as "pair", "place" and "deleted", get none from it.
        if (group == "facts" || group == "values" || group == "confirm") return StampPick{&row};
        return StampPick{};
    }
    if (!cloud_id) return StampPick{};
    return StampPick{nullptr, true};
}

json stamp_of_image(const journal::ServerImage* image) {
    // No image and an image without a stamp object both give null. Below, a member the stamp lacks
    // is left out rather than set to null, and members other than the three are dropped.
    if (image == nullptr || !image->stamp.is_object()) return json(nullptr);
    json out = json::object();
    for (const char* key : {"edit_time", "edit_device", "edit_id"}) {
        const auto it = image->stamp.find(key);
        if (it != image->stamp.end()) out[key] = *it;
    }
    return out;
}

}  // namespace

db::Result<json> stamp_of_group(db::Connection& conn, const Scope& scope, std::span<const JournalRow> rows,
                                std::string_view device_id, const std::optional<std::string>& cloud_id,
                                std::string_view group) {
    const StampPick pick = pick_stamp(rows, cloud_id, group);
    // A waiting edit is answered from memory; only a pick of the image reaches the database.
    if (pick.row) return local_stamp(device_id, pick.row->edit_id, pick.row->created_at);
    if (!pick.image) return json(nullptr);
    auto image = journal::server_image(conn, scope, kRecordType, *cloud_id, group);
    if (!image) return std::unexpected(image.error());
    return stamp_of_image(*image ? &**image : nullptr);
}

db::Result<std::optional<json>> entry_answer(db::Connection& conn, const Scope& scope, std::string_view id,
                                             std::int64_t now_ms) {
    auto hit = people::resolve_hit(conn, scope, kRecordType, id);
    if (!hit) return std::unexpected(hit.error());
    if (!*hit) return std::optional<json>{};
    // From here on the id of the stored row is used, so a request by cloud id or alias is answered
    // with the local id.
    const std::string local_id = (*hit)->id;
    auto groups = entry_row(conn, scope, local_id);
    if (!groups) return std::unexpected(groups.error());
    auto state = entry_state(conn, scope, local_id);
    if (!state) return std::unexpected(state.error());
    // An id that resolves but has no row or state is answered as no such reading, not as an error.
    if (!*groups || !*state) return std::optional<json>{};
    // These must be the keys rows_of_reading looks up later. A key missing here would leave its
    // waiting edits out of the stamps without any error.
    std::vector<std::string> keys{local_id};
    if ((*state)->cloud_id && *(*state)->cloud_id != local_id) keys.push_back(*(*state)->cloud_id);
    auto waiting = journal_rows_of(conn, scope, keys);
    if (!waiting) return std::unexpected(waiting.error());
    auto device = device_id_of(conn);
    if (!device) return std::unexpected(device.error());
    waiting->device_id = std::move(*device);
    auto parts = build_parts(conn, scope, local_id, std::move(**groups), **state, *waiting);
    if (!parts) return std::unexpected(parts.error());
    // The view function works on a list, so the one reading goes in as an array of one. When it
    // gives no view back, the reading is answered as if the scope did not have it.
    const json views = velmora::track_log::entries_view(json::array({parts->view_input}), now_ms);
    if (views.empty()) return std::optional<json>{};
    return std::optional<json>(answer_of(local_id, std::move(*parts), views[0]));
}

namespace {

// One reading of a day as stored, with its waiting journal rows and the time from which it
// counts as deleted.
struct DayRow {
    std::string id;
    detail::RawEntry raw;
    EntryState state;
    std::vector<JournalRow> rows;
    std::optional<std::int64_t> delete_from;
};

// The readings of one day as stored, in no order. The answers are shaped from them one by one
// in display order, so that a full day never holds more than one answer's tree at a time.
db::Result<std::vector<DayRow>> day_rows(db::Connection& conn, const Scope& scope, std::string_view day,
                                         const WaitingRows& waiting) {
    // Built once and kept for later calls. The id is column 0, the entry columns start at 1 and
    // the state columns at 28, which leaves 27 places for entry_columns(). Adding or removing an
    // entry column means changing the 28 below as well.
    static const std::string kSql =
        fmt::format("SELECT id, {}, {} FROM track_log_entries WHERE base_url = ?1 AND account_user_id = ?2 AND day = ?3",
                    detail::entry_columns(), detail::state_columns());
    std::vector<DayRow> rows;
    rows.reserve(64);
    {
        // The statement has a block of its own, so it is gone before the second loop, where
        // delete_from_ms may run queries on the same connection.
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
            rows.push_back(DayRow{std::move(*id), std::move(*raw), std::move(*state), {}, {}});
        }
    }
    // The delete time is worked out from the row's own journal rows, so these are assigned first.
    for (DayRow& row : rows) {
        row.rows = rows_of_reading(waiting, row.id, row.state);
        auto from = delete_from_ms(conn, scope, row.rows, waiting.device_id, row.state, row.raw.is_deleted());
        if (!from) return std::unexpected(from.error());
        row.delete_from = *from;
    }
    return rows;
}

// The day's rows with their views ("days_left", "id", "reading_time") in display order. The
// display order is a total one (ids are unique per scope), so the order the rows come in does
// not matter.
std::vector<std::pair<const DayRow*, json>> views_of_day(const std::vector<DayRow>& rows, std::int64_t now_ms) {
    json inputs = json::array();
    inputs.get_ref<json::array_t&>().reserve(rows.size());
    // The keys are views of the ids inside `rows`, and the result points at its elements. The
    // caller must therefore keep the vector alive and unchanged while it uses the views.
    std::unordered_map<std::string_view, std::size_t> index;
    index.reserve(rows.size());
    const auto text_or_null = [](const std::optional<std::string>& t) { return t ? json(*t) : json(nullptr); };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const DayRow& row = rows[i];
        // The order reads only the entry time of the facts and the person time of the time group.
        json facts = json::object();
        facts["entered_at"] = text_or_null(row.raw.entered_at());
        json time = nullptr;
        // Follows the rule for the value of the "time" group: without a person time and a spoken
        // time the group is null. With only a spoken time it is an object whose person_time is
        // null.
        if (row.raw.person_time() || row.raw.spoken_time()) {
            time = json::object();
            time["person_time"] = text_or_null(row.raw.person_time());
        }
        inputs.push_back(view_input_of(row.id, facts, time, row.delete_from));
        index.emplace(row.id, i);
    }
    std::vector<std::pair<const DayRow*, json>> out;
    // The views come back in display order, which differs from the order of the rows, so each is
    // matched to its row by id. A view without a textual or known id is skipped.
    for (auto& view : velmora::track_log::entries_view(inputs, now_ms)) {
        const auto id = view.find("id");
        if (id == view.end() || !id->is_string()) continue;
        const auto it = index.find(id->get_ref<const std::string&>());
        if (it == index.end()) continue;
        out.emplace_back(&rows[it->second], std::move(view));
    }
    return out;
}

// The same order and views without a tree, for the day's text.
std::vector<velmora::track_log::View> typed_views_of_day(const std::vector<DayRow>& rows, std::int64_t now_ms) {
    std::vector<velmora::track_log::ViewInput> inputs;
    inputs.reserve(rows.size());
    // One input is added per row, in the same order and with none skipped, because the caller
    // later uses a view's `input` as an index into `rows`. Leaving a row out here would pair the
    // views after it with the wrong readings.
    for (const DayRow& row : rows) {
        // A null pointer stands for a reading without a time group; a pointer to an empty optional
        // stands for a time group that holds only a spoken time. The inputs point into `rows` and
        // copy neither time.
        const bool has_time = row.raw.person_time() || row.raw.spoken_time();
        inputs.push_back(velmora::track_log::ViewInput{row.id, row.delete_from, &row.raw.entered_at(),
                                                       has_time ? &row.raw.person_time() : nullptr});
    }
    return velmora::track_log::entries_view_of(inputs, now_ms);
}

// ---- the day's text, written straight from the stored columns
//
// A day of 2,000 readings is several megabytes of answer: building each answer's tree (the
// groups, eight stamps, the views) and then writing it costs more than the rest of the route.
// The writers below put down the text the tree would compact to, byte for byte: objects with
// their keys in byte order, texts as append_string writes them and JSON columns as
// append_compact_of_text copies them. The tree path (entries_of_day) stays the reference.

void append_text_or_null(std::string& out, const std::optional<std::string>& text) {
    if (text)
        json_text::append_string(out, *text);
    else
        out += "null";
}

void append_json_column(std::string& out, const std::optional<std::string>& text) {
    // Text that does not parse becomes null, as it does on the tree path. This depends on
    // append_compact_of_text leaving `out` as it was when it answers false; otherwise half a value
    // would stand before the null.
    if (!text || !json_text::append_compact_of_text(out, *text)) out += "null";
}

// An object of text members, `keys` in byte order, `columns` their stored columns.
template <std::size_t N>
void append_text_object(std::string& out, const std::array<std::string_view, N>& keys,
                        const std::array<const std::optional<std::string>*, N>& columns) {
    // Keys are written without escaping, so they must be plain names. Nothing checks that a key
    // and its column belong together: the two arrays are matched by position alone, as in
    // "note_for", "tag" with columns 24, 23.
    out += '{';
    for (std::size_t i = 0; i < N; ++i) {
        if (i > 0) out += ',';
        out += '"';
        out += keys[i];
        out += "\":";
        append_text_or_null(out, *columns[i]);
    }
    out += '}';
}

// The value of one group as groups_of_raw shapes it.
void append_group_value(std::string& out, std::string_view group, const detail::RawEntry& raw) {
    // Gives a pointer to the stored optional at that position of raw.texts, so `!*col(i)` asks
    // whether the text is absent, not whether the pointer is null.
    const auto col = [&](int i) -> const std::optional<std::string>* { return &raw.texts[static_cast<std::size_t>(i)]; };
    using Keys2 = std::array<std::string_view, 2>;
    if (group == "confirm") {
        // confirmed_at alone decides whether there is a confirmation; a name or role stored
        // without it is not shown.
        if (!*col(20)) {
            out += "null";
            return;
        }
        append_text_object<3>(out, {"confirmed_at", "confirmed_by_name", "confirmed_by_role"}, {col(20), col(21), col(22)});
    } else if (group == "deleted") {
        out += raw.is_deleted() ? "true" : "false";
    } else if (group == "facts") {
        // Written by hand because its members are not all texts: device_memory and
        // utc_offset_minutes are numbers and read_values is JSON. The group is an object even when
        // many members are null. A new member has to go in at its place in byte order, or the text
        // stops matching the tree, whose keys are sorted.
        out += "{\"clock_source\":";
        append_text_or_null(out, *col(8));
        out += ",\"day\":";
        append_text_or_null(out, *col(0));
        out += ",\"device_clock\":";
        append_text_or_null(out, *col(7));
        out += ",\"device_memory\":";
        out += raw.device_memory ? std::to_string(*raw.device_memory) : std::string("null");
        out += ",\"entered_at\":";
        append_text_or_null(out, *col(4));
        out += ",\"entered_by_name\":";
        append_text_or_null(out, *col(10));
        out += ",\"entered_by_role\":";
        append_text_or_null(out, *col(11));
        out += ",\"entered_device_id\":";
        append_text_or_null(out, *col(5));
        out += ",\"picture_time\":";
        append_text_or_null(out, *col(6));
        out += ",\"read_by\":";
        append_text_or_null(out, *col(3));
        out += ",\"read_values\":";
        append_json_column(out, *col(12));
        out += ",\"utc_offset_minutes\":";
        out += std::to_string(raw.utc_offset_minutes);
        out += ",\"way_in\":";
        append_text_or_null(out, *col(2));
        out += '}';
    } else if (group == "pair") {
        if (!*col(16) && !*col(17)) {
            out += "null";
            return;
        }
        append_text_object<2>(out, Keys2{"person_driver_id", "person_kart_profile_id"}, {col(16), col(17)});
    } else if (group == "place") {
        // Null needs both conditions. "rule" without a session is null, "rule" with a session is
        // an object, and any other placed_by without a session is an object whose
        // person_session_id is null.
        if (*col(18) == std::optional<std::string>("rule") && !*col(19)) {
            out += "null";
            return;
        }
        append_text_object<2>(out, Keys2{"person_session_id", "placed_by"}, {col(19), col(18)});
    } else if (group == "tag") {
        if (!*col(23) && !*col(24)) {
            out += "null";
            return;
        }
        append_text_object<2>(out, Keys2{"note_for", "tag"}, {col(24), col(23)});
    } else if (group == "time") {
        if (!*col(14) && !*col(15)) {
            out += "null";
            return;
        }
        append_text_object<2>(out, Keys2{"person_time", "spoken_time"}, {col(14), col(15)});
    } else {
        // Takes "values" and also any name not handled above, so a new group without a branch of
        // its own would be written with the content of "values".
        append_json_column(out, raw.values());
    }
}

void append_local_stamp(std::string& out, std::string_view device_id, const JournalRow& row) {
    out += "{\"edit_device\":";
    json_text::append_string(out, device_id);
    out += ",\"edit_id\":";
    json_text::append_string(out, row.edit_id);
    out += ",\"edit_time\":";
    json_text::append_string(out, row.created_at);
    out += '}';
}

// Room for one answer like the row's: its stored texts and the answer's own keys and stamps.
std::size_t answer_size_guess(const DayRow& row) {
    // Only a guess for reserving memory; too low a figure costs another allocation, not a wrong
    // answer. An id of 36 bytes with two texts of 10 and 20 gives 1024 + 36 + 18 + 28 = 1106.
    std::size_t size = 1024 + row.id.size();
    for (const auto& text : row.raw.texts) size += text ? text->size() + 8 : 0;
    return size;
}

// The groups of the answer in the order its object writes them (by name).
constexpr std::array<std::string_view, 8> kGroupsByName{"confirm", "deleted", "facts", "pair",
                                                        "place",   "tag",     "time",  "values"};
// Stops the build when a group is added out of order, since the tree writes its keys sorted and
// the text has to match it.
static_assert(std::is_sorted(kGroupsByName.begin(), kGroupsByName.end()));

// The text answer_of(...) compacts to for the reading, written without its tree. The cloud's
// images are read once for the reading, and only when a group's stamp comes from one.
db::Result<void> append_answer_text(std::string& out, db::Connection& conn, const Scope& scope,
                                    std::string_view device_id, const DayRow& row,
                                    const velmora::track_log::View& view) {
    out += "{\"days_left\":";
    if (view.days_left)
        out += std::to_string(*view.days_left);
    else
        out += "null";
    out += ",\"groups\":{";
    // Empty means not read yet. A reading with a cloud id and no waiting edits takes all eight
    // stamps from images, and this keeps that to one query instead of eight. A reading whose
    // stamps all come from waiting rows, or are null, runs none.
    std::optional<std::map<std::string, journal::ServerImage, std::less<>>> images;
    for (std::size_t g = 0; g < kGroupsByName.size(); ++g) {
        const std::string_view group = kGroupsByName[g];
        if (g > 0) out += ',';
        out += '"';
        out += group;
        out += "\":{\"stamp\":";
        const StampPick pick = pick_stamp(row.rows, row.state.cloud_id, group);
        if (pick.row) {
            append_local_stamp(out, device_id, *pick.row);
        } else if (pick.image) {
            if (!images) {
                auto read = journal::record_images(conn, scope, kRecordType, *row.state.cloud_id);
                if (!read) return std::unexpected(read.error());
                images = std::move(*read);
            }
            const auto it = images->find(group);
            // Goes through the same stamp_of_image as the tree path, so a group without an image
            // gets null in both.
            json_text::append_compact(out, stamp_of_image(it == images->end() ? nullptr : &it->second));
        } else {
            out += "null";
        }
        out += ",\"value\":";
        append_group_value(out, group, row.raw);
        out += '}';
    }
    out += "},\"id\":";
    json_text::append_string(out, row.id);
    out += ",\"reading_time\":";
    append_text_or_null(out, view.reading_time);
    out += ",\"record_revision\":";
    // This query can fail after most of the answer is written, so an error leaves an unfinished
    // object in `out`.
    auto revision = revision_of(conn, scope, row.state);
    if (!revision) return std::unexpected(revision.error());
    out += std::to_string(*revision);
    out += ",\"refused\":";
    json_text::append_compact(out, refused_of(row.state));
    out += '}';
    return {};
}

}  // namespace

db::Result<json> entries_of_day(db::Connection& conn, const Scope& scope, std::string_view day, std::int64_t now_ms) {
    // Read once for the whole scope and shared by all the day's readings, in place of a journal
    // query for each. It also brings the device id for their local stamps.
    auto waiting = journal_rows(conn, scope);
    if (!waiting) return std::unexpected(waiting.error());
    auto rows = day_rows(conn, scope, day, *waiting);
    if (!rows) return std::unexpected(rows.error());
    json out = json::array();
    for (const auto& [row, view] : views_of_day(*rows, now_ms)) {
        // The views are ready by now, so group_parts is called directly, without the view input
        // that build_parts would prepare. Each answer's tree is built and moved into the array
        // before the next one starts.
        auto parts = group_parts(conn, scope, detail::groups_of_raw(row->raw), row->state, row->rows, waiting->device_id);
        if (!parts) return std::unexpected(parts.error());
        out.push_back(answer_of(row->id, std::move(*parts), view));
    }
    return out;
}

db::Result<void> append_entries_of_day_text(std::string& out, db::Connection& conn, const Scope& scope,
                                            std::string_view day, std::int64_t now_ms) {
    auto waiting = journal_rows(conn, scope);
    if (!waiting) return std::unexpected(waiting.error());
    auto rows = day_rows(conn, scope, day, *waiting);
    if (!rows) return std::unexpected(rows.error());
    // A day's text is megabytes: grown step by step it would be copied over and over.
    std::size_t size = out.size() + 2;
    // The size starts from what `out` already holds plus the two brackets, because reserve takes
    // the total capacity and not the extra room.
    for (const DayRow& row : *rows) size += answer_size_guess(row);
    out.reserve(size);
    out += '[';
    bool first = true;
    for (const auto& view : typed_views_of_day(*rows, now_ms)) {
        if (!first) out += ',';
        first = false;
        // `input` is the position of the view's reading in `rows`, as typed_views_of_day numbered
        // them. The answers follow the order of the views, not that of the rows.
        if (auto done = append_answer_text(out, conn, scope, waiting->device_id, (*rows)[view.input], view); !done)
            return std::unexpected(done.error());
    }
    // A day without readings comes out as "[]".
    out += ']';
    return {};
}

db::Result<std::string> entries_of_day_text(db::Connection& conn, const Scope& scope, std::string_view day,
                                            std::int64_t now_ms) {
    std::string out;
    auto done = append_entries_of_day_text(out, conn, scope, day, now_ms);
    // The text built so far is dropped with the local string, so unlike the appending form this
    // one does not hand a partial answer to its caller.
    if (!done) return std::unexpected(done.error());
    return out;
}

db::Result<json> group_stamp(db::Connection& conn, const Scope& scope, std::string_view id, std::string_view group) {
    auto hit = people::resolve_hit(conn, scope, kRecordType, id);
    if (!hit) return std::unexpected(hit.error());
    // An unknown id is answered with null, which looks the same as a reading whose group has no
    // stamp.
    if (!*hit) return json(nullptr);
    const std::string local_id = (*hit)->id;
    auto rows = reading_journal_rows(conn, scope, local_id);
    if (!rows) return std::unexpected(rows.error());
    auto device = device_id_of(conn);
    if (!device) return std::unexpected(device.error());
    auto state = entry_state(conn, scope, local_id);
    if (!state) return std::unexpected(state.error());
    // Without a stored state there is no cloud id, so the stamp can come only from a waiting
    // journal row and is null otherwise.
    const std::optional<std::string> cloud_id = *state ? (*state)->cloud_id : std::nullopt;
    return stamp_of_group(conn, scope, *rows, *device, cloud_id, group);
}

}  // namespace velmora::library::track_log
