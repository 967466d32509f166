#pragma once
// The cloud sessions hidden on this computer: a set of cloud session ids kept in the
// library's settings under "cloud_sessions_hidden" as a sorted compact JSON array, never sent
// to the cloud. No row stands for the empty set. A stored value that does not read counts as
// empty (with a warning) and the next save overwrites it.
#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/state.hpp"
#include "base/poisonable.hpp"
#include "library/store/db.hpp"

namespace velmora::sync_sessions_down {

inline constexpr std::string_view kLogTarget = "velmora_desktop::sync_sessions_down";
inline constexpr std::string_view kHiddenKey = "cloud_sessions_hidden";
inline constexpr std::string_view kNotACloudId = "That is not the id of a cloud session.";
inline constexpr std::string_view kHiddenUnreadable = "The hidden sessions of this computer could not be read.";
inline constexpr std::string_view kHiddenUnsaved = "The hidden sessions of this computer could not be saved.";

using HiddenSet = std::set<std::string>;

// Trimmed, then read as a UUID in any of its four text forms; the lower-case hyphenated form.
std::expected<std::string, std::string> normalize_cloud_id(std::string_view id);

// The caller holds the library lock.
std::expected<HiddenSet, std::string> read_hidden(library::db::Connection& conn);
std::expected<std::size_t, std::string> save_hidden(library::db::Connection& conn, const HiddenSet& set);
std::expected<std::int64_t, std::string> delete_setting(library::db::Connection& conn, std::string_view key);

// The library lock for a change of the hidden set; a poisoned lock is logged and refused.
std::expected<Poisonable<app::LibraryBox>::Guard, std::string> lock_library(app::AppLibrary& lib);

std::expected<void, std::string> hide_cloud_session_impl(app::AppLibrary& lib, std::string_view cloud_id);
std::expected<void, std::string> show_cloud_sessions_impl(app::AppLibrary& lib, const std::vector<std::string>& ids);
std::expected<void, std::string> show_hidden_cloud_sessions_impl(app::AppLibrary& lib);

}  // namespace velmora::sync_sessions_down
