#pragma once
// The sync conflicts as the front end works with them: list, dismiss a refused change,
// restore a value that gave way. They need no sign-in: they work on what the library holds.
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/state.hpp"
#include "library/store/db.hpp"

namespace velmora::app {
class Dispatcher;
}

namespace velmora::commands::sync {

inline constexpr std::string_view kConflictGone = "This change is no longer on this computer.";
inline constexpr std::string_view kLiveTwin = "This file is already in your sessions as another session.";

// With the library locked by the caller.
std::expected<nlohmann::ordered_json, std::string> sync_conflicts_impl(::velmora::library::db::Connection& conn);
std::expected<void, std::string> dismiss_conflict_impl(::velmora::library::db::Connection& conn, std::string_view id);
std::expected<std::string, std::string> restore_conflict_impl(::velmora::library::db::Connection& conn,
                                                              std::string_view id);

// Each takes the library lock for its whole work; a poisoned lock answers "library lock".
std::expected<nlohmann::ordered_json, std::string> sync_conflicts(app::AppLibrary& lib);
std::expected<void, std::string> dismiss_conflict(app::AppLibrary& lib, std::string_view id);
std::expected<std::string, std::string> restore_conflict(app::AppLibrary& lib, std::string_view id);

void add_conflict_commands(app::Dispatcher& d);

}  // namespace velmora::commands::sync
