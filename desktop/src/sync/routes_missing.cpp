/*
 * Keeps a mutex-guarded list of account keys so that the warning about missing sync routes is
 * logged once per account until the list is cleared.
 */
#include "sync/routes_missing.hpp"

#include <algorithm>

#include "log/desktop_log.hpp"

namespace velmora::sync_journal {
namespace {

constexpr std::string_view kTarget = "velmora_desktop::sync_journal";

std::string key_of(const library::journal::Scope& scope) { return scope.base_url + " " + scope.account_user_id; }

}  // namespace

RoutesMissing ROUTES_MISSING;

void note_routes_missing(const library::journal::Scope& scope, std::string_view route) {
    const std::string key = key_of(scope);
    {
        // Search and insert share one lock, so of two threads noting the same account only one
        // goes on to log. The block ends before the log call, which therefore runs without the
        // mutex.
        std::lock_guard lock(ROUTES_MISSING.mutex);
        if (std::ranges::find(ROUTES_MISSING.keys, key) != ROUTES_MISSING.keys.end()) return;
        ROUTES_MISSING.keys.push_back(key);
    }
    desktop_log::warn(kTarget, "the cloud has no sync routes (404); the edits wait until the cloud is updated",
                      {{"route", route}, {"base_url", scope.base_url}});
}

bool routes_missing_noted(const library::journal::Scope& scope) {
    const std::string key = key_of(scope);
    std::lock_guard lock(ROUTES_MISSING.mutex);
    return std::ranges::find(ROUTES_MISSING.keys, key) != ROUTES_MISSING.keys.end();
}

void forget_routes_missing() {
    std::lock_guard lock(ROUTES_MISSING.mutex);
    ROUTES_MISSING.keys.clear();
}

}  // namespace velmora::sync_journal
