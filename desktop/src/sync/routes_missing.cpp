#include "sync/routes_missing.hpp"

#include <algorithm>

#include "desktop_log.hpp"

namespace velmora::sync_journal {

RoutesMissingList ROUTES_MISSING;

namespace {

std::string key_of(const library::journal::Scope& scope) { return scope.base_url + " " + scope.account_user_id; }

// Appends the key; true when it was not there yet.
bool note_once(RoutesMissingList& list, const std::string& key) {
    std::lock_guard lock(list.mutex);
    if (std::ranges::find(list.keys, key) != list.keys.end()) return false;
    list.keys.push_back(key);
    return true;
}

}  // namespace

void note_routes_missing(const library::journal::Scope& scope, std::string_view route) {
    if (!note_once(ROUTES_MISSING, key_of(scope))) return;
    desktop_log::warn("velmora_desktop::sync_journal",
                      "the cloud has no sync routes (404); the edits wait until the cloud is updated",
                      {{"route", route}, {"base_url", scope.base_url}});
}

void forget_routes_missing() {
    std::lock_guard lock(ROUTES_MISSING.mutex);
    ROUTES_MISSING.keys.clear();
}

}  // namespace velmora::sync_journal

namespace velmora::sync_weather {

namespace {
sync_journal::RoutesMissingList weather_route_missing;
}

void note_route_missing(const library::journal::Scope& scope) {
    {
        std::lock_guard lock(weather_route_missing.mutex);
        const std::string key = scope.base_url + " " + scope.account_user_id;
        if (std::ranges::find(weather_route_missing.keys, key) != weather_route_missing.keys.end()) return;
        weather_route_missing.keys.push_back(key);
    }
    desktop_log::warn("velmora_desktop::sync_weather",
                      "the cloud has no weather feed (404); the measured weather is read when the cloud is updated",
                      {{"route", "/sync/session-weather"}, {"base_url", scope.base_url}});
}

void forget_route_missing() {
    std::lock_guard lock(weather_route_missing.mutex);
    weather_route_missing.keys.clear();
}

}  // namespace velmora::sync_weather
