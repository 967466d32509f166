#pragma once
// Before each pull of the cloud's change feed: which record kinds to ask for besides sessions
// and laps, and whether the pull continues from the stored horizon or starts again from the
// beginning, with the per-account bookkeeping in the settings that decides it.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "library/journal/scope.hpp"
#include "library/store/db.hpp"

namespace velmora::library::exchange {

using journal::Scope;

// The known record kinds, in their fixed order.
inline constexpr std::string_view kKnownKinds[] = {"driver", "kart_profile", "driver_weight", "track_log_entry",
                                                   "people_tombstone"};

// What the cloud's health answer said of the kinds it syncs.
struct OfferedKinds {
    enum class Case { Unknown, Unnamed, Named };
    Case kind = Case::Unknown;
    std::vector<std::string> names;  // Named only
};

struct PullStart {
    std::optional<std::string> horizon;  // none: from the beginning of the feed
    bool from_start = false;
    bool operator==(const PullStart&) const = default;
};

inline constexpr std::int64_t kTriedFreshMs = 86'400'000;

std::vector<std::string> pull_kinds(const OfferedKinds& offered);
std::string kinds_query(std::span<const std::string> kinds);
bool has_people_kinds(std::span<const std::string> kinds);

// A time mark: a signed decimal with at most one leading sign, digits only, within 64 bits.
std::optional<std::int64_t> read_time_mark(std::string_view text);
// Fresh while now minus the mark, saturating, is under 24 hours (a mark in the future is fresh).
bool mark_is_fresh(std::int64_t mark, std::int64_t now_ms);

std::string kinds_key(const Scope& scope);
std::string kinds_tried_key(const Scope& scope);
std::string lap_keys_key(const Scope& scope);

db::Result<bool> kinds_pull_from_start_for(db::Connection& conn, const Scope& scope, std::span<const std::string> kinds,
                                           std::int64_t now_ms);
db::Result<std::optional<std::string>> horizon(db::Connection& conn, const Scope& scope);
db::Result<std::optional<std::string>> pull_horizon(db::Connection& conn, const Scope& scope, std::int64_t now_ms);
db::Result<PullStart> pull_start_for(db::Connection& conn, const Scope& scope, std::span<const std::string> kinds,
                                     std::int64_t now_ms);
db::Result<void> note_pull_from_start(db::Connection& conn, const Scope& scope, bool lap_key_missing, std::int64_t now_ms);
db::Result<bool> people_kinds_ready(db::Connection& conn, const Scope& scope);
db::Result<void> note_pulled_kinds(db::Connection& conn, const Scope& scope,
                                   const std::optional<std::vector<std::string>>& asked,
                                   const std::optional<std::vector<std::string>>& delivered, std::int64_t now_ms);
db::Result<void> narrow_pulled_kinds(db::Connection& conn, const Scope& scope, std::span<const std::string> asked);

// The page request's path and query after the base URL: "/sync/changes?horizon=…&page=…&kinds=…".
// The cloud's tokens are percent-encoded, so that no byte of them can change the query.
std::string changes_path(const std::optional<std::string>& horizon, const std::optional<std::string>& page,
                         std::string_view kinds_query);

}  // namespace velmora::library::exchange
