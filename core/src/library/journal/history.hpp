#pragma once
// History rows keep the values a group gave up and why; conflict rows keep the cases where one
// value replaced another that someone might still want, until the user settles them.
#include <cstdint>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "library/journal/scope.hpp"
#include "library/journal/server_images.hpp"
#include "library/store/db.hpp"

namespace velmora::library::journal {

enum class HistoryReason { LocalEdit, Pull, Lost, Refused, ReplacedRemote, UnmatchedLap };
// "local_edit", "pull", "lost", "refused", "replaced_remote", "unmatched_lap"
std::string_view history_reason_text(HistoryReason reason);

enum class ConflictKind { Replaced, UnmatchedLap, Refused, DeletedElsewhere };
// "replaced", "unmatched_lap", "refused", "deleted_elsewhere"
std::string_view conflict_kind_text(ConflictKind kind);

// One history row of a session group (lap roles are kept under their session). No scope binds
// NULL to both scope columns; a null or absent stamp stores NULL.
db::Result<void> insert_history(db::Connection& conn, const std::optional<Scope>& scope, std::string_view session_id,
                                std::string_view group, const nlohmann::json& value,
                                const std::optional<nlohmann::json>& stamp, HistoryReason reason,
                                std::optional<std::string_view> edit_id, std::optional<std::string_view> note);

// One open conflict of a session group, with a new random id.
db::Result<void> insert_conflict(db::Connection& conn, const std::optional<Scope>& scope, std::string_view session_id,
                                 std::string_view group, ConflictKind kind, const std::optional<Side>& kept,
                                 const Side& replaced, std::optional<std::int64_t> lap_number);

}  // namespace velmora::library::journal
