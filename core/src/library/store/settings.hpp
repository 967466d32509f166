#pragma once
// The library-wide settings: key and value texts in table settings. Each owner reads and
// writes its own keys.
#include <optional>
#include <string>
#include <string_view>

#include "library/store/db.hpp"

namespace velmora::library {

// The value under `key`, or none.
db::Result<std::optional<std::string>> setting_value(db::Connection& conn, std::string_view key);
// Inserts the key or replaces its value, in one statement.
db::Result<void> write_setting(db::Connection& conn, std::string_view key, std::string_view value);
db::Result<void> remove_setting(db::Connection& conn, std::string_view key);

// This computer's own id (settings key "device_id"): a random UUID made on first use.
db::Result<std::string> device_id(db::Connection& conn);

}  // namespace velmora::library
