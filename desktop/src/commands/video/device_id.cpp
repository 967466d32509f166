/*
 * Gives this computer a lasting id by reading the settings row, and on first use writing a random
 * one. A missing and an empty value are treated alike, as not yet made.
 */
#include "commands/video/device_id.hpp"

#include "base/uuid.hpp"
#include "library/store/settings.hpp"

namespace velmora::commands::video {

library::db::Result<std::string> device_id(library::db::Connection& conn) {
    auto stored = library::setting_value(conn, "device_id");
    if (!stored) return std::unexpected(stored.error());
    if (*stored && !(*stored)->empty()) return std::move(**stored);
    std::string made = uuid::v4().to_string();
    // Kept only when no other writer stored one first.
    if (auto done = conn.execute("INSERT INTO settings (key, value) VALUES ('device_id', ?1) ON CONFLICT(key) DO "
                                 "UPDATE SET value = excluded.value WHERE settings.value = ''",
                                 made);
        !done)
        return std::unexpected(done.error());
    // Read again because another writer may have won the insert; the stored id is returned then,
    // not the one made here.
    auto now = library::setting_value(conn, "device_id");
    if (!now) return std::unexpected(now.error());
    return now->value_or(made);
}

}  // namespace velmora::commands::video
