/*
 * Reads, changes and stores the set of hidden cloud sessions, which lives in one settings row.
 * Hiding or showing given sessions normalizes the ids first, then takes the library lock and holds
 * it while the whole set is read, altered in memory and written back, so that no other holder of
 * the lock changes the row in between. Showing everything skips the read and deletes the row.
 * These operations fail with fixed sentences, while the database's own text goes to the log.
 */
#include "sync/hidden_sessions.hpp"

#include <nlohmann/json.hpp>

#include "auth/auth.hpp"
#include "base/json_text.hpp"
#include "base/text.hpp"
#include "base/uuid.hpp"
#include "log/desktop_log.hpp"
#include "library/store/library.hpp"

namespace velmora::sync_sessions_down {
namespace {

using library::db::ColumnType;

void warn_unsaved(const std::string& error) {
    desktop_log::warn(kLogTarget, "the hidden cloud sessions were not saved", {{"error", error}});
}

}  // namespace

std::expected<std::string, std::string> normalize_cloud_id(std::string_view id) {
    auto parsed = uuid::parse(text::trim(id));
    if (!parsed) return std::unexpected(std::string(kNotACloudId));
    // Writing the parsed id back gives each session one spelling, so the set holds it once and a
    // later erase finds it however it was typed.
    return parsed->to_string();
}

std::expected<HiddenSet, std::string> read_hidden(library::db::Connection& conn) {
    // For database errors only. They are returned and not read as the empty set, because a change
    // would then save over a set it had never seen.
    auto failed = [](const std::string& error) -> std::expected<HiddenSet, std::string> {
        desktop_log::warn(kLogTarget, "the hidden cloud sessions were not read", {{"error", error}});
        return std::unexpected(std::string(kHiddenUnreadable));
    };
    auto stmt = conn.prepare("SELECT value FROM settings WHERE key = ?1");
    if (!stmt) return failed(stmt.error().text());
    if (auto b = stmt->bind(kHiddenKey); !b) return failed(b.error().text());
    auto row = stmt->step();
    if (!row) return failed(row.error().text());
    HiddenSet set;
    if (!*row) return set;
    if (stmt->column_type(0) != ColumnType::Text) {
        desktop_log::warn(kLogTarget, "the hidden cloud sessions are not text; read as none");
        return set;
    }
    auto value = stmt->get<std::string>(0);
    if (!value) return failed(value.error().text());
    nlohmann::json parsed;
    std::string error;
    try {
        parsed = nlohmann::json::parse(*value);
        if (!parsed.is_array()) error = "the value is not an array";
        // The first error is kept, so a value that is no array is reported as that, though its
        // elements are visited too.
        for (const auto& e : parsed)
            if (error.empty() && !e.is_string()) error = "the array holds a value that is not a string";
    } catch (const nlohmann::json::exception& e) {
        error = e.what();
    }
    if (!error.empty()) {
        desktop_log::warn(kLogTarget, "the hidden cloud sessions are unreadable; read as none", {{"error", error}});
        return set;
    }
    for (const auto& e : parsed)
        if (auto id = uuid::parse(e.get<std::string>())) set.insert(id->to_string());
    return set;
}

std::expected<std::int64_t, std::string> delete_setting(library::db::Connection& conn, std::string_view key) {
    // A key without a row is no error. The error text is the database's own; the callers here log
    // it and return a fixed sentence instead.
    auto removed = conn.execute("DELETE FROM settings WHERE key = ?1", key);
    if (!removed) return std::unexpected(removed.error().text());
    return *removed;
}

std::expected<std::size_t, std::string> save_hidden(library::db::Connection& conn, const HiddenSet& set) {
    if (set.empty()) {
        if (auto r = delete_setting(conn, kHiddenKey); !r) {
            warn_unsaved(r.error());
            return std::unexpected(std::string(kHiddenUnsaved));
        }
        return 0;
    }
    std::string stored = "[";
    for (const auto& id : set) {  // std::set keeps ascending byte order
        // The text is longer than the bracket once an id is in it, so only the first id goes
        // without a comma: a and b are stored as ["a","b"].
        if (stored.size() > 1) stored += ',';
        json_text::append_string(stored, id);
    }
    stored += ']';
    if (auto r = auth::put_setting(conn, kHiddenKey, stored); !r) {
        warn_unsaved(r.error());
        return std::unexpected(std::string(kHiddenUnsaved));
    }
    return set.size();
}

std::expected<Poisonable<app::LibraryBox>::Guard, std::string> lock_library(app::AppLibrary& lib) {
    auto guard = lib.lock();
    // An empty box behind the lock is refused like a poisoned lock, so callers can use the library
    // without a test of their own.
    if (!guard || !**guard) {
        desktop_log::warn(kLogTarget, "the library lock is poisoned; the hidden set was not changed");
        return std::unexpected(std::string(kHiddenUnsaved));
    }
    // The guard is moved out still locked; the lock lasts until the caller lets go of it.
    return std::move(*guard);
}

std::expected<void, std::string> hide_cloud_session_impl(app::AppLibrary& lib, std::string_view cloud_id) {
    auto id = normalize_cloud_id(cloud_id);
    if (!id) return std::unexpected(id.error());
    auto guard = lock_library(lib);
    if (!guard) return std::unexpected(guard.error());
    auto& conn = (**guard)->connection();
    auto set = read_hidden(conn);
    if (!set) return std::unexpected(set.error());
    // Hiding a session that is hidden already succeeds without a write.
    if (!set->insert(*id).second) return {};
    auto saved = save_hidden(conn, *set);
    if (!saved) return std::unexpected(saved.error());
    desktop_log::info(kLogTarget, "hid a cloud session on this computer", {{"cloud_id", *id}, {"hidden", *saved}});
    return {};
}

std::expected<void, std::string> show_cloud_sessions_impl(app::AppLibrary& lib, const std::vector<std::string>& ids) {
    std::vector<std::string> normalized;
    // Every id is checked before the set is touched, so one bad id fails the call with nothing
    // changed.
    for (const auto& raw : ids) {
        auto id = normalize_cloud_id(raw);
        if (!id) return std::unexpected(id.error());
        normalized.push_back(std::move(*id));
    }
    auto guard = lock_library(lib);
    if (!guard) return std::unexpected(guard.error());
    auto& conn = (**guard)->connection();
    auto set = read_hidden(conn);
    if (!set) return std::unexpected(set.error());
    std::size_t shown = 0;
    // erase gives 1 or 0, so an id that is not hidden or comes twice adds nothing: with a and b
    // hidden, asking for a, a and c makes 1.
    for (const auto& id : normalized) shown += set->erase(id);
    if (shown == 0) return {};
    auto saved = save_hidden(conn, *set);
    if (!saved) return std::unexpected(saved.error());
    desktop_log::info(kLogTarget, "showed hidden cloud sessions again", {{"shown", shown}, {"hidden", *saved}});
    return {};
}

std::expected<void, std::string> show_hidden_cloud_sessions_impl(app::AppLibrary& lib) {
    auto guard = lock_library(lib);
    if (!guard) return std::unexpected(guard.error());
    // The row goes unread, so this also clears a stored value that read_hidden could not make
    // sense of.
    auto cleared = delete_setting((**guard)->connection(), kHiddenKey);
    if (!cleared) {
        warn_unsaved(cleared.error());
        return std::unexpected(std::string(kHiddenUnsaved));
    }
    desktop_log::info(kLogTarget, "showed the hidden cloud sessions again", {{"cleared", *cleared}});
    return {};
}

}  // namespace velmora::sync_sessions_down
