/*
 * Writes stored server images into local sessions and records the values they replaced. The
 * session groups all pass through show_session_images, while waiting tracks, waiting people and
 * lap roles run their own loops. The loops share one pattern: leave out a group with a waiting
 * edit, read the old value, apply the image, then add a Pull history line with the old value. A
 * storage error ends the call; a value that apply_local_value refuses for another reason is logged
 * and skipped, so it does not hold back the rest.
 */
#include "library/exchange/show_stored.hpp"

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "base/json_text.hpp"
#include "library/edits/group_values.hpp"
#include "library/journal/history.hpp"
#include "library/journal/laps.hpp"
#include "library/journal/session_groups.hpp"
#include "library/sessions/local_values.hpp"
#include "library/journal/record_edits.hpp"
#include "library/journal/revisions.hpp"
#include "library/journal/server_images.hpp"
#include "library/tracks/tracks.hpp"
#include "library/people/people.hpp"
#include "base/logging.hpp"

namespace velmora::library::exchange {
namespace {

using nlohmann::json;

auto logger() { return logging::get("velmora::library::journal"); }

}  // namespace

// Reads the images under the cloud id and writes under the local id, so both ids must belong to
// the same session.
db::Result<std::size_t> show_session_groups(db::Connection& conn, const Scope& scope, std::string_view session_cloud_id,
                                            std::string_view session_id, std::span<const std::string_view> groups) {
    auto images = record_images(conn, scope, "session", session_cloud_id);
    if (!images) return std::unexpected(images.error());
    return show_session_images(conn, scope, session_id, groups, *images);
}

// Works in passes: pick the groups that have an image and no waiting edit, compare and apply them
// one by one, read back what is now stored, then write the history. The result counts the groups
// whose value really changed, so an image that equals the local value, or is accepted without
// changing anything, adds neither to the count nor to the history. An error can return after some
// groups are written, and only the caller's savepoint can take those back.
db::Result<std::size_t> show_session_images(db::Connection& conn, const Scope& scope, std::string_view session_id,
                                            std::span<const std::string_view> groups, const RecordImages& images,
                                            journal::records::PulledHistoryBatch* held) {
    const std::optional<Scope> in_scope = scope;
    // One group on its way through the passes. image points into the caller's map, which must stay
    // unchanged during the call; old is the value before the write and ends up in the history
    // line. applied means the write was accepted, changed that the value read back differs from
    // old.
    struct Shown {
        std::string_view group;
        const journal::ServerImage* image;
        json old;
        bool in_row = false;
        bool applied = false;
        bool changed = false;
    };
    std::vector<Shown> todo;
    for (std::string_view group : groups) {
        // A group without a stored image keeps its local value; a missing image is not a request
        // to clear it.
        const auto found = images.find(group);
        if (found != images.end()) todo.push_back({group, &found->second, json(nullptr)});
    }
    if (todo.empty()) return std::size_t{0};
    // The groups with a waiting edit, read once: showing a value writes no journal row, so what
    // the first group reads is what each would.
    {
        auto rows = conn.query_rows<std::string>("SELECT DISTINCT group_name FROM sync_journal WHERE session_id = ?1",
                                                 session_id);
        if (!rows) return std::unexpected(rows.error());
        std::set<std::string, std::less<>> waiting;
        for (auto& [name] : *rows) waiting.insert(std::move(name));
        std::erase_if(todo, [&](const Shown& s) { return waiting.contains(s.group); });
    }
    // The groups of the session's own row come from one read of it, before any is shown, and
    // are checked against one read after the last: each writes only its own columns, so every
    // group reads there what it would have read right before and right after its own write.
    std::vector<std::string_view> row_groups;
    for (auto& s : todo) {
        s.in_row = sessions::is_session_row_group(s.group);
        if (s.in_row) row_groups.push_back(s.group);
    }
    std::optional<std::vector<json>> row;
    if (!row_groups.empty()) {
        auto read = sessions::session_row_values(conn, session_id, row_groups);
        if (!read) return std::unexpected(read.error());
        row = std::move(*read);
    }
    std::size_t at_row = 0;
    bool row_applied = false;
    for (auto& s : todo) {
        if (s.in_row) {
            if (!row) continue;
            s.old = std::move((*row)[at_row++]);
        } else {
            auto old = sessions::local_group_value(conn, session_id, s.group);
            if (!old) return std::unexpected(old.error());
            if (!*old) continue;
            s.old = std::move(**old);
        }
        auto same = sessions::same_local_value(conn, in_scope, s.group, s.old, s.image->value);
        if (!same) return std::unexpected(same.error());
        // Testing before the write means that the same image can be shown again and again without
        // touching the session.
        if (*same) continue;
        const auto edit_time = journal::stamp_edit_time(s.image->stamp);
        // time is only a view, so what it points at has to outlive the apply call; it stays empty
        // when the stamp gives no edit time.
        std::optional<std::string_view> time;
        if (edit_time) time = *edit_time;
        auto applied = edits::apply_local_value(conn, session_id, s.group, s.image->value, true, time, in_scope);
        if (!applied) {
            if (applied.error().is_storage()) return std::unexpected(applied.error().storage);
            logger()->warn("a pulled value was not shown error={} session={} group={}", applied.error().text(),
                           session_id, s.group);
            continue;
        }
        s.applied = true;
        if (s.in_row) {
            row_applied = true;
            continue;
        }
        auto now = sessions::local_group_value(conn, session_id, s.group);
        if (!now) return std::unexpected(now.error());
        // The value read back is compared with the old one, not with the image, because the
        // question is whether the session changed. A value that is no longer there counts as null.
        auto unchanged = sessions::same_local_value(conn, in_scope, s.group, now->value_or(json(nullptr)), s.old);
        if (!unchanged) return std::unexpected(unchanged.error());
        s.changed = !*unchanged;
    }
    // When no row group was written, the second read of the row is spared and their changed flags
    // stay false.
    if (row_applied) {
        auto now = sessions::session_row_values(conn, session_id, row_groups);
        if (!now) return std::unexpected(now.error());
        std::size_t k = 0;
        for (auto& s : todo) {
            if (!s.in_row) continue;
            const json value = *now ? std::move((**now)[k]) : json(nullptr);
            // Moves on for each row group, also one that was not applied, because now has an entry
            // for each of row_groups. Moving it after the test below would pair later groups with
            // the wrong values.
            ++k;
            if (!s.applied) continue;
            auto unchanged = sessions::same_local_value(conn, in_scope, s.group, value, s.old);
            if (!unchanged) return std::unexpected(unchanged.error());
            s.changed = !*unchanged;
        }
    }
    // Nothing above reads or writes history, so the lines go in after the last group, in the
    // groups' order, with the ids each would have had.
    std::size_t shown = 0;
    for (auto& s : todo) {
        if (!s.changed) continue;
        ++shown;
        // The lines are only queued here, so the caller has to write the batch or the replaced
        // values leave no history. Moving old out is fine because nothing reads the entry
        // afterwards.
        if (held) {
            held->add({"session", "", std::string(s.group), std::move(s.old), std::string(session_id)});
            continue;
        }
        if (auto done = insert_history(conn, in_scope, session_id, s.group, s.old, std::nullopt,
                                       journal::HistoryReason::Pull, std::nullopt, std::nullopt);
            !done)
            return std::unexpected(done.error());
    }
    return shown;
}

// Runs the session groups and the lap roles as one unit: if the roles fail, the savepoint takes
// back the groups shown before them. The result is the sum of both counts.
db::Result<std::size_t> show_stored_images(db::Connection& conn, const Scope& scope, std::string_view session_id,
                                           GroupSet set) {
    auto cloud_id = conn.query_value<std::optional<std::string>>("SELECT cloud_id FROM sessions WHERE id = ?1", session_id);
    if (!cloud_id) return std::unexpected(cloud_id.error());
    // Two cases end here: no session has this id, or its cloud_id is NULL.
    if (!*cloud_id || !**cloud_id) return std::size_t{0};
    const std::string cloud = ***cloud_id;
    // Each set is a prefix of kSessionGroups, so the order of that list matters: Editable drops
    // the last two entries and WithArchived the last one, which gives 23 and 24 of the 25. A new
    // editable group therefore has to stand before those two.
    std::size_t count = journal::kSessionGroups.size() - 2;
    if (set == GroupSet::WithArchived) count = journal::kSessionGroups.size() - 1;
    if (set == GroupSet::All) count = journal::kSessionGroups.size();
    const std::span<const std::string_view> groups(journal::kSessionGroups.data(), count);
    return db::in_savepoint(conn, "journal_show_stored", [&]() -> db::Result<std::size_t> {
        auto shown = show_session_groups(conn, scope, cloud, session_id, groups);
        if (!shown) return shown;
        auto roles = laps::show_lap_roles(conn, scope, cloud, session_id);
        if (!roles) return roles;
        return *shown + *roles;
    });
}

// Collects the cloud ids that have an image for one of the groups, then shows all the groups on
// each session found. One savepoint covers the sessions together, so a storage error in a late one
// also undoes the earlier ones.
db::Result<std::size_t> show_stored_groups(db::Connection& conn, std::span<const std::string_view> groups) {
    auto scope = journal::current_scope(conn);
    if (!scope) return std::unexpected(scope.error());
    if (!*scope) return std::size_t{0};
    const Scope& in_scope = **scope;
    return db::in_savepoint(conn, "journal_show_stored_groups", [&]() -> db::Result<std::size_t> {
        static constexpr std::string_view kRecords =
            "SELECT DISTINCT record_id FROM sync_server_images WHERE base_url = ?1 AND account_user_id = ?2 AND "
            "record_type = 'session' AND group_name = ?3";
        // A record with images for two of the groups comes back from two queries; the set makes
        // sure its session is handled once, with both groups in the same call.
        std::set<std::string> cloud_ids;  // ascending byte order
        for (std::string_view group : groups) {
            auto rows = conn.query_rows<std::string>(kRecords, in_scope.base_url, in_scope.account_user_id, group);
            if (!rows) return std::unexpected(rows.error());
            for (auto& [id] : *rows) cloud_ids.insert(std::move(id));
        }
        std::size_t shown = 0;
        for (const auto& cloud_id : cloud_ids) {
            auto sessions = journal::session_of_cloud_id(conn, cloud_id);
            if (!sessions) return std::unexpected(sessions.error());
            // An image may belong to a session that this library does not hold; it stays stored
            // and is passed over.
            if (sessions->empty()) continue;
            auto count = show_session_groups(conn, in_scope, cloud_id, sessions->front().id, groups);
            if (!count) return count;
            shown += *count;
        }
        return shown;
    });
}

// Finds its work with one query, read in full before the first write, and then treats the sessions
// one after another. It opens no savepoint of its own, so sessions finished before an error are
// not taken back here.
db::Result<std::size_t> show_waiting_track_images(db::Connection& conn, const Scope& scope) {
    // IS NOT treats NULL as a comparable value, so a session without a track or a confidence is
    // selected too, where a plain <> would drop it. An image without a track_id, one whose track
    // is not in tracks, and a session with a waiting track edit stay out.
    static constexpr std::string_view kWaiting =
        "SELECT s.id, i.value, i.stamp, s.track_id, s.track_confidence FROM sync_server_images i JOIN sessions s ON "
        "s.cloud_id = i.record_id WHERE i.base_url = ?1 AND i.account_user_id = ?2 AND i.record_type = 'session' AND "
        "i.group_name = 'track' AND json_extract(i.value, '$.track_id') IS NOT NULL AND (s.track_id IS NOT "
        "json_extract(i.value, '$.track_id') OR s.track_confidence IS NOT 'manual') AND EXISTS (SELECT 1 FROM tracks t "
        "WHERE t.id = json_extract(i.value, '$.track_id')) AND NOT EXISTS (SELECT 1 FROM sync_journal j WHERE "
        "j.session_id = s.id AND j.group_name = 'track')";
    auto rows = conn.query_rows<std::string, std::string, std::optional<std::string>, std::optional<std::string>,
                                std::optional<std::string>>(kWaiting, scope.base_url, scope.account_user_id);
    if (!rows) return std::unexpected(rows.error());
    const std::optional<Scope> in_scope = scope;
    std::size_t shown = 0;
    for (const auto& [session_id, value_text, stamp, track_id, confidence] : *rows) {
        (void)stamp;
        const json value = journal::value_of_text(value_text);
        // The query compares raw ids, but the pulled id may be an alias. If the image says A, A
        // resolves to B and the session already holds B as a manual choice, the query still
        // selects it on each run; this test is what skips it.
        if (value.is_object() && track_id && confidence == "manual") {
            const auto pulled = value.find("track_id");
            if (pulled != value.end() && pulled->is_string()) {
                auto live = tracks::resolve_track_alias(conn, pulled->get_ref<const std::string&>());
                if (!live) return std::unexpected(live.error());
                if (*live == *track_id) continue;
            }
        }
        auto old = sessions::local_group_value(conn, session_id, "track");
        if (!old) return std::unexpected(old.error());
        if (!*old) continue;
        auto applied = edits::apply_local_value(conn, session_id, "track", value, true, std::nullopt, in_scope);
        if (!applied) {
            if (applied.error().is_storage()) return std::unexpected(applied.error().storage);
            logger()->warn("a track choice was not shown error={} session={}", applied.error().text(), session_id);
            continue;
        }
        auto now = sessions::local_group_value(conn, session_id, "track");
        if (!now) return std::unexpected(now.error());
        // An accepted write that left the value as it was gets no history line and is not counted.
        if (sessions::same_value("track", now->value_or(json(nullptr)), **old)) continue;
        if (auto done = insert_history(conn, in_scope, session_id, "track", **old, std::nullopt,
                                       journal::HistoryReason::Pull, std::nullopt, std::nullopt);
            !done)
            return std::unexpected(done.error());
        ++shown;
    }
    return shown;
}

// Handles the drivers first and the kart profiles second, with the same query on another column.
// Both share the savepoint, so a storage error among the profiles also undoes the drivers.
db::Result<std::size_t> show_waiting_people_images(db::Connection& conn, const Scope& scope) {
    return db::in_savepoint(conn, "journal_waiting_people", [&]() -> db::Result<std::size_t> {
        const std::optional<Scope> in_scope = scope;
        std::size_t shown = 0;
        for (const auto& [group, column] : {std::pair<std::string_view, std::string_view>{"driver", "driver_id"},
                                            std::pair<std::string_view, std::string_view>{"kart_profile", "kart_profile_id"}}) {
            // The column name has to go into the text because SQL parameters stand for values
            // only; it comes from the two constants above, while the group is bound. The json_type
            // test keeps out null and other values that are not strings, and json_extract returns
            // the id without its JSON quotes.
            const std::string sql = fmt::format(
                "SELECT s.id, s.{}, json_extract(i.value, '$') FROM sync_server_images i JOIN sessions s ON s.cloud_id "
                "= i.record_id WHERE i.base_url = ?1 AND i.account_user_id = ?2 AND i.record_type = 'session' AND "
                "i.group_name = ?3 AND json_valid(i.value) AND json_type(i.value) = 'text' AND NOT EXISTS (SELECT 1 "
                "FROM sync_journal j WHERE j.session_id = s.id AND j.group_name = ?3) ORDER BY s.id",
                column);
            auto rows = conn.query_rows<std::string, std::optional<std::string>, std::string>(
                sql, scope.base_url, scope.account_user_id, group);
            if (!rows) return std::unexpected(rows.error());
            for (const auto& [session_id, current, pulled] : *rows) {
                auto hit = people::resolve_hit(conn, scope, group, pulled);
                if (!hit) return std::unexpected(hit.error());
                // Without a hit the person is still unknown here, and the image waits for a later
                // call. The resolved id, not the pulled text, is compared with the column, since
                // both may name the same person. An empty column equals no id, so an unlinked
                // session goes on.
                if (!*hit || (*hit)->id == current) continue;
                auto old = sessions::local_group_value(conn, session_id, group);
                if (!old) return std::unexpected(old.error());
                if (!*old) continue;
                auto applied =
                    edits::apply_local_value(conn, session_id, group, json(pulled), true, std::nullopt, in_scope);
                if (!applied) {
                    if (applied.error().is_storage()) return std::unexpected(applied.error().storage);
                    logger()->warn("a link was not shown error={} session={} group={}", applied.error().text(),
                                   session_id, group);
                    continue;
                }
                // There is no second read as in the track pass: the resolved id was already found
                // to differ from the column.
                if (auto done = insert_history(conn, in_scope, session_id, group, **old, std::nullopt,
                                               journal::HistoryReason::Pull, std::nullopt, std::nullopt);
                    !done)
                    return std::unexpected(done.error());
                ++shown;
            }
        }
        return shown;
    });
}

namespace laps {

// Pairs cloud laps with local laps and takes one of two ways for each cloud lap with an image: a
// matched lap gets the role, an unmatched one has its role kept as a conflict. The last pass
// closes the conflicts that the loop did not meet again, so it must run after the whole loop.
db::Result<std::size_t> show_lap_roles(db::Connection& conn, const Scope& scope, std::string_view session_cloud_id,
                                       std::string_view session_id) {
    // Looks for the same lap number with the same role, so a changed role on that lap counts as a
    // new conflict. IS also matches a NULL account column, which = would not.
    static constexpr std::string_view kOpenConflict =
        "SELECT 1 FROM sync_conflicts WHERE session_id = ?1 AND kind = 'unmatched_lap' AND group_name = ?2 AND "
        "lap_number = ?3 AND replaced_value = ?4 AND resolved_at IS NULL AND base_url IS ?5 AND account_user_id IS ?6 "
        "LIMIT 1";
    // Rows whose replaced_source is 'this_mac' are left out, so the closing pass below does not
    // touch them.
    static constexpr std::string_view kOpenConflicts =
        "SELECT id, lap_number, replaced_value FROM sync_conflicts WHERE session_id = ?1 AND kind = 'unmatched_lap' "
        "AND group_name = ?2 AND replaced_source <> 'this_mac' AND resolved_at IS NULL AND base_url IS ?3 AND "
        "account_user_id IS ?4";
    static constexpr std::string_view kClose =
        "UPDATE sync_conflicts SET resolved_at = strftime('%Y-%m-%dT%H:%M:%fZ','now') WHERE id = ?1";
    static constexpr std::string_view kLapRole = "lap_role";

    auto cloud = journal::laps::session_lap_keys(conn, scope, session_cloud_id);
    if (!cloud) return std::unexpected(cloud.error());
    if (cloud->empty()) return std::size_t{0};
    auto local = journal::laps::local_lap_keys(conn, session_id);
    if (!local) return std::unexpected(local.error());
    // matches runs parallel to cloud: entry i holds the index of the local lap that belongs to
    // cloud lap i, or nothing.
    const auto matches = match_lap_keys(*cloud, *local);
    const std::optional<Scope> in_scope = scope;

    // The lap number and role text of each unmatched role met in this run; the closing pass keeps
    // the conflicts found in here.
    std::vector<std::pair<std::int64_t, std::string>> seen;
    std::size_t shown = 0;
    for (std::size_t i = 0; i < cloud->size(); ++i) {
        const auto& k = (*cloud)[i];
        auto image = server_image(conn, scope, "lap", k.record_id, kLapRole);
        if (!image) return std::unexpected(image.error());
        if (!*image) continue;
        if (matches[i]) {
            // The group name carries the id of the local lap, not of the cloud record: a local lap
            // with the id 7 gives "lap_role:7". The waiting edit, the old value and the history
            // line are all looked up or stored under that name.
            const std::string group = fmt::format("lap_role:{}", (*local)[*matches[i]].id);
            auto pending = journal::has_pending(conn, session_id, group);
            if (!pending) return std::unexpected(pending.error());
            if (*pending) continue;
            auto old = sessions::local_group_value(conn, session_id, group);
            if (!old) return std::unexpected(old.error());
            if (!*old) continue;
            if (sessions::same_value(group, **old, (*image)->value)) continue;
            auto applied =
                edits::apply_local_value(conn, session_id, group, (*image)->value, true, std::nullopt, in_scope);
            if (!applied) {
                if (applied.error().is_storage()) return std::unexpected(applied.error().storage);
                logging::get("velmora::library::journal")
                    ->warn("a pulled lap role was not shown error={} session={} group={}", applied.error().text(),
                           session_id, group);
                continue;
            }
            if (auto done = insert_history(conn, in_scope, session_id, group, **old, std::nullopt,
                                           journal::HistoryReason::Pull, std::nullopt, std::nullopt);
                !done)
                return std::unexpected(done.error());
            ++shown;
            continue;
        }
        // Without a role text there is nothing to keep for the user. The lap also stays out of
        // seen, so a conflict still open for it is closed below.
        if (!(*image)->value.is_string()) continue;
        // The stored conflict is compared as JSON text, so a role named out is looked up with its
        // quotes, as "out".
        const std::string text = json_text::dump((*image)->value);
        auto open = conn.query_value<std::int64_t>(kOpenConflict, session_id, kLapRole, k.key.lap_number, text,
                                                   scope.base_url, scope.account_user_id);
        if (!open) return std::unexpected(open.error());
        // A repeated run finds the conflict still open and adds neither a second history line nor
        // a second conflict.
        if (!*open) {
            const std::string note = fmt::format("lap {}", k.key.lap_number);
            if (auto done = insert_history(conn, in_scope, session_id, kLapRole, (*image)->value, (*image)->stamp,
                                           journal::HistoryReason::UnmatchedLap, std::nullopt, note);
                !done)
                return std::unexpected(done.error());
            const journal::Side replaced = journal::side_of_stamp((*image)->value, (*image)->stamp, "");
            if (auto done = insert_conflict(conn, in_scope, session_id, kLapRole, journal::ConflictKind::UnmatchedLap,
                                            std::nullopt, replaced, k.key.lap_number);
                !done)
                return std::unexpected(done.error());
        }
        // Needed for a conflict that was already open as well as for a new one; otherwise the next
        // pass would close it at once.
        seen.emplace_back(k.key.lap_number, text);
    }

    auto open = conn.query_rows<std::string, std::optional<std::int64_t>, std::string>(
        kOpenConflicts, session_id, kLapRole, scope.base_url, scope.account_user_id);
    if (!open) return std::unexpected(open.error());
    for (const auto& [id, lap_number, replaced_value] : *open) {
        // If the role of unmatched lap 5 went from "a" to "b", seen holds (5, "b"): the conflict
        // for "a" is closed and the one for "b" stays. A conflict without a lap number cannot hold
        // and is closed too.
        const bool still_holds =
            lap_number && std::ranges::find(seen, std::pair<std::int64_t, std::string>{*lap_number, replaced_value}) !=
                              seen.end();
        if (still_holds) continue;
        if (auto done = conn.execute(kClose, id); !done) return std::unexpected(done.error());
    }
    return shown;
}


}  // namespace laps

}  // namespace velmora::library::exchange
