/*
 * Keeps one tyre make list per base URL and account in the tire_makes table, where a row holds a
 * name, a listed flag and, while a choice waits for the cloud, the time of that choice. choose
 * writes such a waiting row, pending hands the waiting rows out for sending, and acknowledge
 * clears the mark again. replace_cached swaps the rows without a mark for a downloaded list, and
 * shown turns the listed rows into the sorted answer. A scope without rows stands for the built-in
 * makes, so both writers add built-in rows where that meaning would otherwise change.
 */
#include "library/sessions/tire_makes.hpp"

#include <algorithm>
#include <optional>
#include <unordered_set>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "base/logging.hpp"
#include "library/store/held_choice.hpp"
#include "library/store/settings.hpp"
#include "session/session_setup.hpp"

namespace velmora::library::tire_makes {
namespace {

// Drops the number execute answers, for callers that need only success or the error.
db::Result<void> done_or(db::Result<std::int64_t> r) {
    if (!r) return std::unexpected(r.error());
    return {};
}

// One row of a scope. An unlisted row still counts as a row, so it keeps shown from falling back
// to the built-in makes.
struct StoredMake {
    std::string name;
    bool listed = false;
    bool pending = false;
};

// Reads listed and unlisted rows alike. The query sets no order, so shown sorts the names itself.
db::Result<std::vector<StoredMake>> stored_makes(db::Connection& conn, std::string_view base_url,
                                                 std::string_view user_id) {
    auto rows = conn.query_rows<std::string, bool, bool>(
        "SELECT name, listed != 0, pending_chosen_at IS NOT NULL FROM tire_makes WHERE base_url = ?1 AND "
        "account_user_id = ?2",
        base_url, user_id);
    if (!rows) return std::unexpected(rows.error());
    std::vector<StoredMake> out;
    out.reserve(rows->size());
    for (auto& [name, listed, pending] : *rows) out.push_back({std::move(name), listed, pending});
    return out;
}

// The settings key for the time of the scope's last choice. Base URL and user are both part of it,
// so one account's choices do not move another's time.
std::string last_key(std::string_view base_url, std::string_view user_id) {
    return fmt::format("tire_makes_last {} {}", base_url, user_id);
}

// Inserts a make unless the scope holds it already (letter case aside).
db::Result<void> insert_make(db::Connection& conn, std::string_view base_url, std::string_view user_id,
                             std::string_view name, bool listed) {
    // A row that is already there keeps its listed flag and its pending time; the conflict counts
    // as success.
    return done_or(conn.execute(
        "INSERT INTO tire_makes (base_url, account_user_id, name, listed, pending_chosen_at) VALUES (?1, ?2, ?3, ?4, "
        "NULL) ON CONFLICT DO NOTHING",
        base_url, user_id, name, listed));
}

// Stops at the first failure and leaves the rows inserted so far to the caller's savepoint.
db::Result<void> insert_builtins(db::Connection& conn, std::string_view base_url, std::string_view user_id,
                                 bool listed) {
    for (const auto name : session_setup::builtin_tire_makes())
        if (auto done = insert_make(conn, base_url, user_id, name, listed); !done) return done;
    return {};
}

}  // namespace

// Tells a scope without rows from one whose rows are all unlisted: the first answers the built-in
// makes in their own order, the second an empty list.
db::Result<std::vector<std::string>> shown(db::Connection& conn, std::string_view base_url,
                                           std::string_view account_user_id) {
    auto rows = stored_makes(conn, base_url, account_user_id);
    if (!rows) return std::unexpected(rows.error());
    std::vector<std::string> out;
    if (rows->empty()) {
        for (const auto name : session_setup::builtin_tire_makes()) out.emplace_back(name);
        return out;
    }
    std::unordered_set<std::string> keys;
    std::vector<std::pair<std::pair<std::string, std::string>, std::string>> keyed;
    for (auto& row : *rows) {
        // Unlisted rows are passed over before their key is noted, so an unlisted spelling does
        // not hide a listed one with the same key.
        if (!row.listed) continue;
        if (!keys.insert(session_setup::tire_make_key(row.name)).second) continue;
        // std::move is only a cast here: the sort key is computed from the name before
        // emplace_back takes the string.
        keyed.emplace_back(session_setup::tire_make_sort_key(row.name), std::move(row.name));
    }
    // Only the sort keys are compared, so names with equal sort keys stay in the order they were
    // read.
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    out.reserve(keyed.size());
    for (auto& [key, name] : keyed) out.push_back(std::move(name));
    return out;
}

// The last choice time, the built-in rows and the choice itself are written under one savepoint,
// so a failure at any step leaves none of them.
db::Result<std::vector<std::string>> choose(db::Connection& conn, std::string_view base_url,
                                            std::string_view account_user_id, std::string_view name, bool listed,
                                            std::string_view now) {
    {
        auto sp = conn.savepoint("tire_makes_choose");
        if (!sp) return std::unexpected(sp.error());
        const std::string key = last_key(base_url, account_user_id);
        auto last = setting_value(conn, key);
        if (!last) return std::unexpected(last.error());
        std::optional<std::string_view> last_text;
        if (*last) last_text = **last;
        // acknowledge tells two choices of one make apart by this text alone, so a new choice
        // needs another time than the last one, even when the clock stood still or went back.
        const std::string chosen_at = held_choice::later_than_last(last_text, now);
        // A time that ms_of gets nothing from is not remembered as the last one, though the row
        // below still takes it.
        if (held_choice::ms_of(chosen_at)) {
            if (auto done = write_setting(conn, key, chosen_at); !done) return std::unexpected(done.error());
        }
        auto rows = stored_makes(conn, base_url, account_user_id);
        if (!rows) return std::unexpected(rows.error());
        // The first choice in an empty scope turns the built-in makes into rows. Without them,
        // taking one built-in make off would leave a single unlisted row, and shown would answer
        // nothing instead of the remaining built-ins.
        if (rows->empty()) {
            if (auto done = insert_builtins(conn, base_url, account_user_id, true); !done)
                return std::unexpected(done.error());
            // Looked up again so a choice of a built-in make in another case lands on its row.
            rows = stored_makes(conn, base_url, account_user_id);
            if (!rows) return std::unexpected(rows.error());
        }
        // SQLite's NOCASE folds ASCII only: the row is found by the make's key, so "ÉVINCO"
        // and "évinco" stay one make.
        std::string stored(name);
        const std::string wanted = session_setup::tire_make_key(name);
        // The first row with the same key lends its spelling, so the conflict clause below meets
        // that row. A make without a match is stored as given.
        for (const auto& row : *rows) {
            if (session_setup::tire_make_key(row.name) == wanted) {
                stored = row.name;
                break;
            }
        }
        // Taking a make off keeps its row with listed = 0, so the removal can still be sent. A
        // newer choice overwrites an unacknowledged one, so a row holds only its latest choice.
        if (auto done = conn.execute(
                "INSERT INTO tire_makes (base_url, account_user_id, name, listed, pending_chosen_at) VALUES (?1, ?2, "
                "?3, ?4, ?5) ON CONFLICT (base_url, account_user_id, name) DO UPDATE SET listed = excluded.listed, "
                "pending_chosen_at = excluded.pending_chosen_at",
                base_url, account_user_id, stored, listed, chosen_at);
            !done)
            return std::unexpected(done.error());
        if (auto released = sp->release(); !released) return std::unexpected(released.error());
    }
    return shown(conn, base_url, account_user_id);
}

// The name enters through its key, so two spellings of one make give the same id, while the time
// counts as exact text. Changing the parts or their order would give a choice already sent a new
// id.
std::string op_id(std::string_view account_user_id, std::string_view name, bool listed, std::string_view chosen_at) {
    const std::string key = session_setup::tire_make_key(name);
    return held_choice::op_id_of_parts({account_user_id, std::string_view(key), listed ? "1" : "0", chosen_at});
}

// The order is that of the stored time text; the name decides between equal times.
db::Result<std::vector<PendingChoice>> pending(db::Connection& conn, std::string_view base_url,
                                               std::string_view account_user_id) {
    auto rows = conn.query_rows<std::string, bool, std::string>(
        "SELECT name, listed != 0, pending_chosen_at FROM tire_makes WHERE base_url = ?1 AND account_user_id = ?2 AND "
        "pending_chosen_at IS NOT NULL ORDER BY pending_chosen_at, name",
        base_url, account_user_id);
    if (!rows) return std::unexpected(rows.error());
    std::vector<PendingChoice> out;
    for (auto& [name, listed, at] : *rows) {
        // The id is built first, because the next line moves the name and the time away.
        std::string id = op_id(account_user_id, name, listed, at);
        out.push_back({std::move(name), listed, std::move(at), std::move(id)});
    }
    return out;
}

// Name and time must be passed as pending gave them. If a make is chosen at T1 and again at T2
// before the answer to T1 arrives, acknowledging T1 matches no row and T2 stays pending; that is
// still a success. The listed flag is left as it is.
db::Result<void> acknowledge(db::Connection& conn, std::string_view base_url, std::string_view account_user_id,
                             std::string_view name, std::string_view chosen_at) {
    return done_or(conn.execute(
        "UPDATE tire_makes SET pending_chosen_at = NULL WHERE base_url = ?1 AND account_user_id = ?2 AND name = ?3 AND "
        "pending_chosen_at = ?4",
        base_url, account_user_id, name, chosen_at));
}

// The names are filtered before the database is touched; the delete and the inserts then share one
// savepoint, so a failure leaves the earlier copy in place.
db::Result<void> replace_cached(db::Connection& conn, std::string_view base_url, std::string_view account_user_id,
                                const std::vector<std::string>& names) {
    std::vector<std::string> kept;
    std::unordered_set<std::string> kept_keys;
    std::size_t refused = 0, repeated = 0, over_limit = 0;
    for (const auto& given : names) {
        auto name = session_setup::tire_make_name(given);
        if (!name) {
            ++refused;
            continue;
        }
        // The first spelling of a key wins, and later ones are only counted.
        if (!kept_keys.insert(session_setup::tire_make_key(*name)).second) {
            ++repeated;
            continue;
        }
        kept.push_back(std::move(*name));
    }
    // The limit applies after refused and repeated names are gone, so those take up no places. Of
    // 510 names with 4 refused and 3 repeated, 503 are kept, the last 3 are cut and over_limit is
    // 3.
    if (kept.size() > kMaxStoredMakes) {
        over_limit = kept.size() - kMaxStoredMakes;
        kept.resize(kMaxStoredMakes);
    }
    if (refused + repeated + over_limit > 0)
        logging::get("velmora::library")
            ->warn("the downloaded tyre make list held names that are not stored refused={} repeated={} over_limit={}",
                   refused, repeated, over_limit);

    auto sp = conn.savepoint("tire_makes_replace");
    if (!sp) return std::unexpected(sp.error());
    if (auto done = conn.execute(
            "DELETE FROM tire_makes WHERE base_url = ?1 AND account_user_id = ?2 AND pending_chosen_at IS NULL", base_url,
            account_user_id);
        !done)
        return std::unexpected(done.error());
    // The delete has left just the pending rows, and their keys decide which downloaded names are
    // skipped.
    auto rows = stored_makes(conn, base_url, account_user_id);
    if (!rows) return std::unexpected(rows.error());
    std::unordered_set<std::string> pending_keys;
    for (const auto& row : *rows)
        if (row.pending) pending_keys.insert(session_setup::tire_make_key(row.name));
    // A pending choice outranks the download: a make the user took off stays unlisted even when
    // the cloud still lists it. Keys are compared because the table itself folds only ASCII case.
    const auto insert_unless_pending = [&](std::string_view name, bool listed) -> db::Result<void> {
        if (pending_keys.contains(session_setup::tire_make_key(name))) return {};
        return insert_make(conn, base_url, account_user_id, name, listed);
    };
    for (const auto& name : kept)
        if (auto done = insert_unless_pending(name, true); !done) return done;
    // An empty list must not leave an empty scope, which shown would answer with the built-in
    // makes. Storing those unlisted makes the answer empty, apart from pending choices that are
    // listed. The same happens when every downloaded name was refused.
    if (kept.empty()) {
        for (const auto name : session_setup::builtin_tire_makes())
            if (auto done = insert_unless_pending(name, false); !done) return done;
    }
    return sp->release();
}

}  // namespace velmora::library::tire_makes
