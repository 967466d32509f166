#pragma once
// What the folder choice reads and writes of the open library's `settings` and `sessions`.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::paths {

class LibrarySettings {
public:
    virtual ~LibrarySettings() = default;
    // "SELECT value FROM settings WHERE key = ?1": the first row's first column as text; a
    // database error, a missing row and NULL are all none.
    virtual std::optional<std::string> setting_text(std::string_view key) = 0;
    // "INSERT INTO settings (key, value) VALUES ('library_dir', ?1) ON CONFLICT(key) DO UPDATE
    // SET value = excluded.value"; the error is its display text.
    virtual std::expected<void, std::string> store_library_dir(std::string_view folder) = 0;
    // "SELECT NOT EXISTS (SELECT 1 FROM sessions)" (trashed sessions count); an error is false.
    virtual bool holds_no_session() = 0;
};

}  // namespace velmora::paths
