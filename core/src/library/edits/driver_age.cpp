/*
 * Turns an answer about a driver's age into a stored age group, and erases height, photo, bio and
 * weights from the local database. plan_answer works on values alone and returns an AnswerPlan,
 * which record_answer then journals; erasing is a separate call that takes its own flags. An
 * erasure first scrubs old values from the journal, conflicts and history, then records a null
 * where a value is still current, then scrubs again and drops the matching server images. Driver
 * data is handled under each key that people::record_keys returns, and the public erasing
 * functions run inside a savepoint.
 */
#include "library/edits/driver_age.hpp"

#include <algorithm>
#include <set>
#include <variant>

#include <fmt/format.h>

#include "base/iso_date.hpp"
#include "base/text.hpp"
#include "base/json_text.hpp"
#include "base/logging.hpp"
#include "library/edits/edits.hpp"
#include "library/sessions/local_values.hpp"
#include "library/edits/record_edit_worker.hpp"
#include "library/edits/record_rows.hpp"
#include "library/journal/record_values.hpp"
#include "library/edits/people_purge.hpp"
#include "library/sessions/setup.hpp"
#include "session/session_setup.hpp"
#include "library/people/people.hpp"

namespace velmora::library::driver_age {
namespace {

using driver_privacy::AgeGroup;
using nlohmann::json;

using OptText = std::optional<std::string>;
using journal::JournalResult;
using journal::storage_failure;

constexpr std::string_view kWeightGroup = "setup_driver_weight";

// Text of nothing but whitespace counts as blank; a value that is not a string never does.
bool is_blank_text(const json& v) { return v.is_string() && text::trim(v.get_ref<const std::string&>()).empty(); }
// Neither null nor a blank string.
bool non_empty_member(const json& v) { return !v.is_null() && !is_blank_text(v); }

// Whether a stored value text still carries a value worth erasing.
bool holds_something(const OptText& text) {
    if (!text) return false;
    const json v = json::parse(*text, nullptr, /*allow_exceptions=*/false);
    // Text that is not JSON cannot be judged empty, so it counts as a value and gets erased.
    if (v.is_discarded()) return true;
    if (v.is_null()) return false;
    if (v.is_string()) return !is_blank_text(v);
    if (v.is_object()) {
        // Looks one level deep: {"a": null, "b": " "} holds nothing, while {"a": 0} or a nested
        // object, even an empty one, does.
        for (const auto& [key, member] : v.items())
            if (non_empty_member(member)) return true;
        return false;
    }
    // Numbers, booleans and arrays count whatever they contain, so 0, false and [] are values too.
    return true;
}

// Whether a create value holds a non-empty member named like one of the groups.
bool create_holds(const OptText& text, const std::vector<std::string_view>& groups) {
    if (!text) return false;
    // Unlike holds_something, text that does not parse answers false here. A true answer therefore
    // promises that the text is present and is a JSON object, which scrub_driver relies on.
    const json v = json::parse(*text, nullptr, /*allow_exceptions=*/false);
    if (!v.is_object()) return false;
    for (const auto g : groups) {
        const auto it = v.find(g);
        if (it != v.end() && non_empty_member(*it)) return true;
    }
    return false;
}

bool listed(std::string_view group, const std::vector<std::string_view>& groups) {
    return std::ranges::find(groups, group) != groups.end();
}

// Drops the row count, so a statement that touched no row is a success like any other.
db::Result<void> run(db::Result<std::int64_t> done) {
    if (!done) return std::unexpected(done.error());
    return {};
}

// The same list feeds the SELECT and the INSERT of rewrite_create, so both agree on the order.
// rewrite_create also depends on its length of 19 and on value being at index 6, counted from 0; a
// column added here needs both checked, and a table column left out would not be carried over to
// the rewritten row.
constexpr std::string_view kJournalColumns =
    "seq, edit_id, session_id, record_type, record_id, group_name, value, evidence, base, delete_base, source, "
    "created_at, base_url, account_user_id, sent_evidence, state, last_error, sent_base_stamp, lap";

// The journal forbids updates of its rows: a create that held an erased value is deleted and
// written again with the same seq and edit id, so the push order stays.
db::Result<void> rewrite_create(db::Connection& conn, std::string_view edit_id, const json& value) {
    constexpr int kColumns = 19;
    using Cell = std::variant<db::Null, std::int64_t, double, std::string, std::vector<std::uint8_t>>;
    std::vector<Cell> cells;
    {
        // The inner block ends the life of the SELECT statement before its row is deleted below;
        // the cells keep their own copies.
        auto stmt = conn.prepare(fmt::format("SELECT {} FROM sync_journal WHERE edit_id = ?1", kJournalColumns));
        if (!stmt) return std::unexpected(stmt.error());
        if (auto bound = stmt->bind(edit_id); !bound) return bound;
        auto row = stmt->step();
        if (!row) return std::unexpected(row.error());
        // An edit that is no longer in the journal leaves nothing to rewrite and is no error.
        if (!*row) return {};
        for (int c = 0; c < kColumns; ++c) {
            Cell cell;
            // Reads by the type stored in the row, not by a fixed type per column, so that
            // everything except the value goes back as it was.
            switch (stmt->column_type(c)) {
            case db::ColumnType::Integer: {
                auto v = stmt->get<std::int64_t>(c);
                if (!v) return std::unexpected(v.error());
                cell = *v;
                break;
            }
            case db::ColumnType::Real: {
                auto v = stmt->get<double>(c);
                if (!v) return std::unexpected(v.error());
                cell = *v;
                break;
            }
            case db::ColumnType::Text: {
                auto v = stmt->get<std::string>(c);
                if (!v) return std::unexpected(v.error());
                cell = std::move(*v);
                break;
            }
            case db::ColumnType::Blob: {
                auto v = stmt->get<std::vector<std::uint8_t>>(c);
                if (!v) return std::unexpected(v.error());
                cell = std::move(*v);
                break;
            }
            // A fresh Cell already holds db::Null, the first alternative of the variant.
            case db::ColumnType::Null: break;
            }
            cells.push_back(std::move(cell));
        }
    }
    cells[6] = json_text::compact(value);  // the value column
    // Between this delete and the insert the edit exists only in memory. If the insert fails the
    // row is gone from the table, so this must run inside a savepoint, as it does under
    // erase_local.
    if (auto done = run(conn.execute("DELETE FROM sync_journal WHERE edit_id = ?1", edit_id)); !done) return done;
    auto insert = conn.prepare(fmt::format("INSERT INTO sync_journal ({}) VALUES ({})", kJournalColumns,
                                           db::numbered_parameters(1, static_cast<std::size_t>(kColumns))));
    if (!insert) return std::unexpected(insert.error());
    for (int c = 0; c < kColumns; ++c) {
        // SQL parameters count from 1 and cells from 0, hence c + 1. Texts and blobs are passed as
        // views into cells, which stays alive and unchanged until the statement has run.
        auto bound = std::visit(
            [&](const auto& v) -> db::Result<void> {
                using V = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<V, std::vector<std::uint8_t>>) return insert->bind_value(c + 1, db::Blob(v));
                else if constexpr (std::is_same_v<V, std::string>) return insert->bind_value(c + 1, std::string_view(v));
                else return insert->bind_value(c + 1, v);
            },
            cells[static_cast<std::size_t>(c)]);
        if (!bound) return bound;
    }
    auto ran = insert->run();
    if (!ran) return std::unexpected(ran.error());
    return {};
}

// Clears the erased groups from three tables under each of the driver's ids. A journal edit of one
// listed group is deleted, but a create edit carries other fields as well, so it is rewritten
// without the erased ones.
db::Result<void> scrub_driver(db::Connection& conn, const Scope& scope, const std::vector<std::string>& ids,
                              const std::vector<std::string_view>& groups) {
    for (const auto& id : ids) {
        auto edits = conn.query_rows<std::string, std::string, OptText>(
            "SELECT edit_id, group_name, value FROM sync_journal WHERE base_url = ?1 AND account_user_id = ?2 AND "
            "record_type = 'driver' AND record_id = ?3",
            scope.base_url, scope.account_user_id, id);
        if (!edits) return std::unexpected(edits.error());
        for (const auto& [edit_id, group, value] : *edits) {
            if (listed(group, groups)) {
                // An edit whose value is already empty stays. This keeps the null edits that
                // erase_local records between its two passes; deleting them here would lose the
                // erasure from the journal.
                if (holds_something(value))
                    if (auto done = run(conn.execute("DELETE FROM sync_journal WHERE edit_id = ?1", edit_id)); !done)
                        return done;
            } else if (group == "create" && create_holds(value, groups)) {
                // This parse may throw on bad text, but create_holds has just shown that the value
                // is a JSON object.
                json object = json::parse(*value);
                // Members that are present become null and none are added. With photo_url and bio
                // as groups, {"name":"A","bio":"x"} becomes {"name":"A","bio":null}; create_holds
                // is then false, so the second pass leaves the row alone.
                for (const auto g : groups)
                    if (object.contains(g)) object[std::string(g)] = nullptr;
                if (auto done = rewrite_create(conn, edit_id, object); !done) return done;
            }
        }
        auto conflicts = conn.query_rows<std::int64_t, std::string, OptText, OptText>(
            "SELECT id, group_name, kept_value, replaced_value FROM sync_conflicts WHERE base_url = ?1 AND "
            "account_user_id = ?2 AND record_type = 'driver' AND record_id = ?3",
            scope.base_url, scope.account_user_id, id);
        if (!conflicts) return std::unexpected(conflicts.error());
        for (const auto& [cid, group, kept, replaced] : *conflicts) {
            // A conflict on a listed group goes even when both of its values are empty. One on a
            // create goes when either the kept or the replaced value holds an erased field.
            const bool drop = listed(group, groups) ||
                              (group == "create" && (create_holds(kept, groups) || create_holds(replaced, groups)));
            if (drop)
                if (auto done = run(conn.execute("DELETE FROM sync_conflicts WHERE id = ?1", cid)); !done) return done;
        }
        auto history = conn.query_rows<std::int64_t, std::string, OptText>(
            "SELECT id, group_name, value FROM sync_history WHERE base_url = ?1 AND account_user_id = ?2 AND "
            "record_type = 'driver' AND record_id = ?3",
            scope.base_url, scope.account_user_id, id);
        if (!history) return std::unexpected(history.error());
        for (const auto& [hid, group, value] : *history) {
            // History is deleted and not rewritten, so a create entry that holds an erased field
            // goes as a whole, along with its other fields. Entries of a listed group with an
            // empty value stay.
            const bool drop = (listed(group, groups) && holds_something(value)) ||
                              (group == "create" && create_holds(value, groups));
            if (drop)
                if (auto done = run(conn.execute("DELETE FROM sync_history WHERE id = ?1", hid)); !done) return done;
        }
    }
    return {};
}

// The counterpart of scrub_driver for one session's set-up weight. It matches on the local session
// id without a scope, and has no create case to rewrite. Journal and history entries with an empty
// value stay, while conflicts go whatever they hold.
db::Result<void> scrub_session_weight(db::Connection& conn, std::string_view session_id) {
    auto edits = conn.query_rows<std::string, OptText>(
        "SELECT edit_id, value FROM sync_journal WHERE session_id = ?1 AND record_type = 'session' AND group_name = ?2",
        session_id, kWeightGroup);
    if (!edits) return std::unexpected(edits.error());
    for (const auto& [edit_id, value] : *edits)
        if (holds_something(value))
            if (auto done = run(conn.execute("DELETE FROM sync_journal WHERE edit_id = ?1", edit_id)); !done) return done;
    if (auto done = run(conn.execute(
            "DELETE FROM sync_conflicts WHERE session_id = ?1 AND record_type = 'session' AND group_name = ?2",
            session_id, kWeightGroup));
        !done)
        return done;
    auto history = conn.query_rows<std::int64_t, OptText>(
        "SELECT id, value FROM sync_history WHERE session_id = ?1 AND record_type = 'session' AND group_name = ?2",
        session_id, kWeightGroup);
    if (!history) return std::unexpected(history.error());
    for (const auto& [hid, value] : *history)
        if (holds_something(value))
            if (auto done = run(conn.execute("DELETE FROM sync_history WHERE id = ?1", hid)); !done) return done;
    return {};
}

// Erases the set-up weight of each session in order; answers how many held one.
JournalResult<std::uint64_t> erase_weights_of(db::Connection& conn, const std::vector<std::string>& sessions,
                                              bool include_trashed, const TimeEvidence& evidence) {
    std::uint64_t count = 0;
    for (const auto& session : sessions) {
        auto row = conn.query_row<bool, OptText>("SELECT deleted_at IS NULL, cloud_id FROM sessions WHERE id = ?1",
                                                 session);
        if (!row) return storage_failure(row.error());
        // An id without a session row is passed over, so a stale list does not stop the run.
        if (!*row) continue;
        const auto& [live, cloud_id] = **row;
        if (!live && !include_trashed) continue;
        if (auto done = scrub_session_weight(conn, session); !done) return storage_failure(done.error());
        auto current = sessions::local_group_value(conn, session, kWeightGroup);
        if (!current) return storage_failure(current.error());
        if (*current && !(*current)->is_null()) {
            // A live session gets a journaled null edit. A trashed one has its set-up columns
            // written directly through write_group, without going through record_edit.
            if (live) {
                auto edit = edits::record_edit(conn, session, kWeightGroup, json(nullptr), evidence);
                if (!edit) return std::unexpected(edit.error());
            } else {
                // The result is used without a test, so kWeightGroup must stay a name that
                // session_setup::group knows.
                const auto group = session_setup::group(kWeightGroup);
                auto columns = session_setup::group_columns(*group, json(nullptr));
                if (!columns) return journal::refusal(columns.error().text());
                if (auto done = library::setup::write_group(conn, session, *group, *columns); !done)
                    return storage_failure(done.error());
            }
            // The first pass ran before the write above, so a second one removes any entry with a
            // value that the write left behind. The null edit itself survives, because
            // holds_something is false for it.
            if (auto done = scrub_session_weight(conn, session); !done) return storage_failure(done.error());
            // Counts sessions whose current value was not null. A session with only old traces is
            // scrubbed but not counted.
            ++count;
        }
        // Server images are matched on the cloud id here, not on the local id, so a session
        // without one has nothing to look up.
        if (cloud_id) {
            if (auto done = run(conn.execute("DELETE FROM sync_server_images WHERE record_type = 'session' AND "
                                             "record_id = ?1 AND group_name = ?2",
                                             *cloud_id, kWeightGroup));
                !done)
                return storage_failure(done.error());
        }
    }
    return count;
}

std::optional<AgeGroup> group_of_column(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return driver_privacy::age_group_of_text(*text);
}

}  // namespace

std::optional<CalendarDate> read_date(std::string_view text) { return iso_date::parse(text::trim(text)); }

// The outer optional tells whether the driver has a row at all; the fields inside tell what was
// answered. Callers must keep the two apart, because plan_answer treats a driver without a row
// differently from one with an empty answer.
db::Result<std::optional<StoredAnswer>> stored_answer(db::Connection& conn, const Scope& scope,
                                                      std::string_view driver_id) {
    auto row = conn.query_row<std::optional<std::string>, std::optional<std::string>, bool>(
        "SELECT age_group, date_of_birth, guardian_confirmed_at IS NOT NULL FROM drivers WHERE base_url = ?1 AND "
        "account_user_id = ?2 AND id = ?3",
        scope.base_url, scope.account_user_id, driver_id);
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::optional<StoredAnswer>{};
    const auto& [group, born, confirmed] = **row;
    StoredAnswer out;
    out.age_group = group_of_column(group);
    // A stored date that cannot be read is treated as no date, not as an error.
    if (born) out.date_of_birth = read_date(*born);
    out.guardian_confirmed = confirmed;
    return std::optional<StoredAnswer>(out);
}

// Combines the stored group and birth date with the caller's day and hidden flag. The day is
// passed in, so the age is judged on the date that the caller chose. A driver without a row gives
// no facts.
db::Result<std::optional<driver_privacy::PrivacyFacts>> facts(db::Connection& conn, const Scope& scope,
                                                              std::string_view driver_id, bool details_hidden,
                                                              const CalendarDate& today) {
    auto stored = stored_answer(conn, scope, driver_id);
    if (!stored) return std::unexpected(stored.error());
    if (!*stored) return std::optional<driver_privacy::PrivacyFacts>{};
    driver_privacy::PrivacyFacts out;
    out.date_of_birth = (*stored)->date_of_birth;
    out.age_group = (*stored)->age_group;
    out.at = today;
    out.details_hidden = details_hidden;
    return std::optional<driver_privacy::PrivacyFacts>(out);
}

// Without a group the whole value is null, and the guardian confirmation is dropped with it.
json group_value(std::optional<AgeGroup> group, bool guardian_confirmed) {
    if (!group) return json(nullptr);
    nlohmann::ordered_json ordered;
    ordered["age_group"] = driver_privacy::age_group_text(*group);
    ordered["guardian_confirmed"] = guardian_confirmed;
    return json(ordered);
}

// Works out the outcome of an answer without touching the database, so a refusal leaves nothing
// half stored. The groups before and after come from the same function and the same day, so a
// difference between them comes from the answer and not from the passing of time.
std::expected<AnswerPlan, std::string> plan_answer(const std::optional<StoredAnswer>& stored, const AgeAnswer& answer,
                                                   const CalendarDate& today) {
    const StoredAnswer base = stored.value_or(StoredAnswer{});
    AnswerPlan plan;
    plan.group_before = driver_privacy::age_group(base.age_group, base.date_of_birth, today);
    // A date that was given but is empty clears the stored one; a date that was not given keeps
    // it.
    plan.date_of_birth = answer.date_of_birth.given ? answer.date_of_birth.value : base.date_of_birth;

    std::optional<AgeGroup> to_store;
    // A group named in the answer is checked against the resulting birth date and may be refused.
    // Otherwise the stored group stands, an age group given without a value included.
    if (answer.age_group.given && answer.age_group.value) {
        auto checked = driver_privacy::checked_answer(answer.age_group.value, plan.date_of_birth, today);
        if (!checked) return std::unexpected(checked.error());
        to_store = *checked;
    } else {
        to_store = base.age_group;
        // With a stored group and a known date, the date decides: a stored Adult whose new birth
        // date lies twelve years back is replaced by what group_of_birth gives. With a date but no
        // stored group, nothing is stored as the group, though the comparison below still takes
        // the date into account.
        if (to_store && plan.date_of_birth) to_store = driver_privacy::group_of_birth(*plan.date_of_birth, today);
    }
    plan.group = to_store;
    const auto after = driver_privacy::age_group(to_store, plan.date_of_birth, today);
    const bool after_under_14 = after == AgeGroup::Under14;

    // The tick is demanded when a driver moves into the under-14 group. One who was already there
    // can be edited without giving it again.
    if (after_under_14 && plan.group_before != AgeGroup::Under14 && !answer.guardian_confirmed)
        return std::unexpected(std::string(kTickForUnder14));

    bool guardian = false;
    // A stored confirmation is never withdrawn here. It can turn from false to true only when the
    // result is under 14: a tick sent for a stored, unconfirmed driver who ends up Adult is
    // ignored. For a driver without a row the tick likewise counts only under 14.
    if (stored) guardian = after_under_14 && !base.guardian_confirmed ? answer.guardian_confirmed : base.guardian_confirmed;
    else guardian = after_under_14 && answer.guardian_confirmed;

    if (stored && after) {
        // An unknown earlier group counts as Adult, so going from unknown to Under14 is a lowering
        // and from unknown to Adult is not. The comparison relies on the order of the AgeGroup
        // enumerators, youngest first. A driver without a row is never lowered.
        const AgeGroup before = plan.group_before.value_or(AgeGroup::Adult);
        plan.lowered = *after < before;
    }
    // True on the move into the group, not while a driver simply stays in it.
    plan.now_under_14 = plan.lowered && after_under_14;
    plan.value = group_value(to_store, guardian);
    // Compares the group and the confirmation, not the birth date. A new date that leaves both
    // alike gives changed as false, so the date has to be taken from plan.date_of_birth. A driver
    // without a row always counts as changed, even when the value is null.
    plan.changed = !stored || !journal::records::same_value(plan.value, group_value(base.age_group, base.guardian_confirmed));
    return plan;
}

journal::JournalResult<void> record_answer(db::Connection& conn, const Scope& scope, std::string_view driver_id,
                                           const AnswerPlan& plan, const TimeEvidence& evidence) {
    // An unchanged answer writes no journal entry, so giving the same one twice adds no second
    // edit.
    if (!plan.changed) return {};
    auto id = edits::records::record_record_edit(conn, scope, "driver", driver_id, "age_group", plan.value, evidence);
    if (!id) return std::unexpected(id.error());
    return {};
}

json BodyValueCounts::to_json() const {
    json out = json::object();
    out["height"] = height;
    out["photo_url"] = photo_url;
    out["bio"] = bio;
    out["weight_readings"] = weight_readings;
    out["session_driver_weights"] = session_driver_weights;
    return out;
}

// Counts what a driver still holds, without changing anything. The flags come from the row of
// driver_id itself, while readings and sessions are gathered under all of the driver's keys.
// Trashed sessions and readings marked deleted are left out, though erase_local clears those as
// well, so it can erase more than is counted here.
db::Result<BodyValueCounts> body_value_counts(db::Connection& conn, const Scope& scope, std::string_view driver_id) {
    BodyValueCounts out;
    auto flags = conn.query_row<bool, bool, bool>(
        "SELECT height_cm IS NOT NULL, photo_url IS NOT NULL AND trim(photo_url) <> '', bio IS NOT NULL AND "
        "trim(bio) <> '' FROM drivers WHERE base_url = ?1 AND account_user_id = ?2 AND id = ?3",
        scope.base_url, scope.account_user_id, driver_id);
    if (!flags) return std::unexpected(flags.error());
    if (!*flags) return out;
    // The order here must follow the SELECT; all three are bool, so a swap would compile and go
    // unnoticed.
    std::tie(out.height, out.photo_url, out.bio) = **flags;

    auto keys = people::record_keys(conn, scope, "driver", driver_id);
    if (!keys) return std::unexpected(keys.error());
    // A set keeps a session from being counted twice if the same key is returned more than once.
    std::set<std::string> sessions;
    for (const auto& key : *keys) {
        auto readings = conn.query_rows<std::string>(
            "SELECT id FROM driver_weight_readings WHERE base_url = ?1 AND account_user_id = ?2 AND driver_id = ?3 "
            "AND deleted = 0 ORDER BY id",
            scope.base_url, scope.account_user_id, key);
        if (!readings) return std::unexpected(readings.error());
        out.weight_readings += readings->size();
        auto ids = conn.query_rows<std::string>(
            "SELECT id FROM sessions WHERE driver_id = ?1 AND deleted_at IS NULL ORDER BY id", key);
        if (!ids) return std::unexpected(ids.error());
        for (auto& [id] : *ids) sessions.insert(std::move(id));
    }
    for (const auto& session : sessions) {
        auto has = conn.query_value<bool>("SELECT driver_weight_kg IS NOT NULL FROM session_setups WHERE session_id = ?1",
                                          session);
        if (!has) return std::unexpected(has.error());
        // A session without a set-up row yields an empty optional and is not counted.
        if (has->value_or(false)) ++out.session_driver_weights;
    }
    return out;
}

JournalResult<void> erase_local(db::Connection& conn, const Scope& scope, std::string_view driver_id,
                                bool body_values, bool photo_and_bio, const TimeEvidence& evidence) {
    if (!body_values && !photo_and_bio) return {};
    // One savepoint spans all steps, because stopping partway could leave a journal row deleted
    // but not rewritten, or a value cleared while its old copies remain.
    return db::in_savepoint(conn, "driver_age_erase", [&]() -> JournalResult<void> {
        auto ids = people::record_keys(conn, scope, "driver", driver_id);
        if (!ids) return storage_failure(ids.error());
        std::vector<std::string_view> groups;
        if (body_values) groups.push_back("height_cm");
        if (photo_and_bio) {
            groups.push_back("photo_url");
            groups.push_back("bio");
        }
        if (auto done = scrub_driver(conn, scope, *ids, groups); !done) return storage_failure(done.error());
        for (const auto group : groups) {
            auto current = edits::records::record_group_value(conn, scope, "driver", driver_id, group);
            if (!current) return storage_failure(current.error());
            // A value that is already empty gets no edit, so repeating the erasure does not fill
            // the journal with nulls.
            if (!*current || driver_privacy::is_empty_value(**current)) continue;
            auto edit =
                edits::records::record_record_edit(conn, scope, "driver", driver_id, group, json(nullptr), evidence);
            if (!edit) return std::unexpected(edit.error());
        }
        // Removes old values that the edits above may have carried into history or conflicts. The
        // new null edits stay in the journal, since they hold nothing.
        if (auto done = scrub_driver(conn, scope, *ids, groups); !done) return storage_failure(done.error());
        // These rows go under every key and group whatever they contain, including groups that
        // needed no edit above.
        for (const auto& id : *ids)
            for (const auto group : groups)
                if (auto done = run(conn.execute("DELETE FROM sync_server_images WHERE base_url = ?1 AND "
                                                 "account_user_id = ?2 AND record_type = 'driver' AND record_id = ?3 "
                                                 "AND group_name = ?4",
                                                 scope.base_url, scope.account_user_id, id, group));
                    !done)
                    return storage_failure(done.error());
        if (body_values) {
            std::set<std::string> sessions;
            for (const auto& id : *ids) {
                // There is no filter on deleted_at, and true is passed on below, so weights in
                // trashed sessions are erased too.
                auto rows = conn.query_rows<std::string>("SELECT id FROM sessions WHERE driver_id = ?1 ORDER BY id", id);
                if (!rows) return storage_failure(rows.error());
                for (auto& [s] : *rows) sessions.insert(std::move(s));
            }
            auto erased = erase_weights_of(conn, {sessions.begin(), sessions.end()}, true, evidence);
            if (!erased) return std::unexpected(erased.error());
            for (const auto& id : *ids) {
                // Readings already marked deleted are included, because their rows are still
                // there. The ids are fetched in full first, so purging does not disturb a query
                // that is still running.
                auto readings = conn.query_rows<std::string>(
                    "SELECT id FROM driver_weight_readings WHERE base_url = ?1 AND account_user_id = ?2 AND "
                    "driver_id = ?3 ORDER BY id",
                    scope.base_url, scope.account_user_id, id);
                if (!readings) return storage_failure(readings.error());
                for (const auto& [reading] : *readings)
                    if (auto done = people_purge::purge_record(conn, scope, "driver_weight", reading); !done)
                        return storage_failure(done.error());
            }
        }
        // The log line names the kinds of values but neither the driver nor any erased value.
        logging::get("velmora::library::driver_age")
            ->info("the values that the age group of a driver may not hold were erased on this computer "
                   "body_values={} photo_and_bio={}",
                   body_values, photo_and_bio);
        return {};
    });
}

// Passing false skips trashed sessions, so each weight cleared here goes through a journaled edit.
// The savepoint covers the whole list, and the answer counts the sessions that held a weight, not
// the ids passed in.
JournalResult<std::uint64_t> erase_session_weights(db::Connection& conn, const std::vector<std::string>& session_ids,
                                                   const TimeEvidence& evidence) {
    return db::in_savepoint(conn, "driver_age_session_weights",
                                       [&] { return erase_weights_of(conn, session_ids, false, evidence); });
}

}  // namespace velmora::library::driver_age
