/*
 * Runs the folder choice's fixed SQL on the connection of an open library, which must outlive the
 * object; failed reads become none or false, while a failed write returns its text.
 */
#include "paths/store_settings.hpp"

#include "library/store/library.hpp"

namespace velmora::paths {

std::optional<std::string> StoreSettings::setting_text(std::string_view key) {
    static constexpr std::string_view kSql = "SELECT value FROM settings WHERE key = ?1";
    auto value = lib_.connection().query_value<std::optional<std::string>>(kSql, key);
    if (!value || !*value) return std::nullopt;
    // The column is read as an optional of its own, so a NULL value leaves here as none.
    return **value;
}

std::expected<void, std::string> StoreSettings::store_library_dir(std::string_view folder) {
    static constexpr std::string_view kSql =
        "INSERT INTO settings (key, value) VALUES ('library_dir', ?1) ON CONFLICT(key) DO UPDATE SET value = "
        "excluded.value";
    if (auto done = lib_.connection().execute(kSql, folder); !done) return std::unexpected(done.error().text());
    return {};
}

bool StoreSettings::holds_no_session() {
    static constexpr std::string_view kSql = "SELECT NOT EXISTS (SELECT 1 FROM sessions)";
    auto none = lib_.connection().query_value<bool>(kSql);
    // False on a failed query keeps an unreadable library from passing as a first start.
    return none && *none && **none;
}

}  // namespace velmora::paths
