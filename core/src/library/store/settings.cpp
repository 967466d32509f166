/*
 * Each function runs on the caller's connection and hands a database error back unchanged.
 * device_id builds on setting_value, which it calls both before and after its own insert.
 */
#include "library/store/settings.hpp"

#include "base/uuid.hpp"

namespace velmora::library {

db::Result<std::optional<std::string>> setting_value(db::Connection& conn, std::string_view key) {
    static constexpr std::string_view kSql = "SELECT value FROM settings WHERE key = ?1";
    return conn.query_value<std::string>(kSql, key);
}

db::Result<void> write_setting(db::Connection& conn, std::string_view key, std::string_view value) {
    static constexpr std::string_view kSql =
        "INSERT INTO settings (key, value) VALUES (?1, ?2) ON CONFLICT(key) DO UPDATE SET value = excluded.value";
    auto done = conn.execute(kSql, key, value);
    if (!done) return std::unexpected(done.error());
    return {};
}

db::Result<void> remove_setting(db::Connection& conn, std::string_view key) {
    static constexpr std::string_view kSql = "DELETE FROM settings WHERE key = ?1";
    // Removing a key that has no row also succeeds, since the number of deleted rows is not looked
    // at.
    auto done = conn.execute(kSql, key);
    if (!done) return std::unexpected(done.error());
    return {};
}

db::Result<std::string> device_id(db::Connection& conn) {
    auto stored = setting_value(conn, "device_id");
    if (!stored) return std::unexpected(stored.error());
    // An empty stored text counts as no id, so a new one is made below.
    if (*stored && !(*stored)->empty()) return std::move(**stored);
    std::string made = uuid::v4().to_string();
    // Kept only when no other writer stored one first.
    if (auto done = conn.execute("INSERT INTO settings (key, value) VALUES ('device_id', ?1) ON CONFLICT(key) DO "
                                 "UPDATE SET value = excluded.value WHERE settings.value = ''",
                                 made);
        !done)
        return std::unexpected(done.error());
    // Read again because another writer may have come first: if this call made A but B was already
    // stored, B is returned and both callers agree. The value made here serves only if the row is
    // gone by now.
    auto now = setting_value(conn, "device_id");
    if (!now) return std::unexpected(now.error());
    return now->value_or(made);
}

}  // namespace velmora::library
