#pragma once
// Whether this application and the cloud's server fit together, decided from the server's
// health answer: the server's release against the lowest one this build works with, and
// this application's release against the lowest desktop release the server accepts. Only
// the verdict and its reading; the checks and the request gate run elsewhere.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "server/release_grammar.hpp"

namespace velmora::server_compat {

using release_grammar::Version;

// The build-time minimum server release: none for "none".
std::optional<Version> build_min_release();

enum class RequestKind { sync, health, auth, feature };
RequestKind request_kind_of_path(std::string_view path);

// The sync kinds the server may name, in this order.
inline constexpr std::string_view kKnownSyncKinds[] = {"driver", "kart_profile", "driver_weight", "track_log_entry",
                                                       "people_tombstone"};

struct NotNamed {};
// A release the answer named, or that it named none.
using Named = std::variant<NotNamed, Version>;

struct Health {
    Named release;
    Named min_desktop;
};
std::optional<Health> read_health(int status, std::string_view body);  // none: unreadable

struct SyncKindsUnreadable {};
using SyncKinds = std::variant<SyncKindsUnreadable, NotNamed, std::vector<std::string>>;
SyncKinds read_sync_kinds(int status, std::string_view body);

enum class State { ok, too_old, app_too_old, unknown };
std::string_view to_text(State state);

struct NotAsked {};
using Known = std::variant<NotAsked, NotNamed, Version>;  // not asked, "none", or a release

struct Payload {
    std::string state;
    std::optional<std::string> server_release;
    std::string min_release;
    std::optional<std::string> min_desktop;
    std::uint64_t revision = 0;
    nlohmann::ordered_json to_json() const;
};

struct Compat {
    std::optional<Version> min_release = build_min_release();
    Version app_release;
    bool answered = false;
    std::uint64_t last_applied_check = 0;
    Known server_release = NotAsked{};
    Known min_desktop = NotAsked{};
    std::variant<NotAsked, NotNamed, std::vector<std::string>> sync_kinds = NotAsked{};
    State state = State::unknown;
    std::uint64_t revision = 0;
    std::uint64_t generation = 0;
    std::uint64_t check_counter = 0;

    Compat();
    // True when the verdict as the front end sees it changed.
    bool apply_answer(std::uint64_t generation, std::uint64_t check, const std::optional<Health>& health,
                      const SyncKinds& kinds);
    Payload payload() const;
};

}  // namespace velmora::server_compat
