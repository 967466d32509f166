/*
 * Turns a health answer into a verdict and sorts request paths into kinds. read_health and
 * read_sync_kinds check the JSON strictly, and Compat::apply_answer compares the releases they
 * yield with this app's own and with the minimum it asks of a server. The record changes only for
 * a current answer, and the revision rises when the visible part of it changes. Payload carries
 * that part out as text and JSON. Nothing here locks, so a Compat shared between threads needs its
 * owner's lock.
 */
#include "server/server_compat.hpp"

#include <algorithm>

#include "app/build_info.hpp"

namespace velmora::server_compat {
namespace {

using Json = nlohmann::json;

std::optional<Json> health_object(int status, std::string_view body) {
    if (status != 200) return std::nullopt;
    // With exceptions turned off, malformed JSON comes back as a discarded value, which the next
    // test catches.
    Json value = Json::parse(body, nullptr, false);
    if (value.is_discarded() || !value.is_object()) return std::nullopt;
    return value;
}

// Null or absent: not named; a release text; anything else does not read.
std::optional<Named> named(const Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return Named{NotNamed{}};
    if (!it->is_string()) return std::nullopt;
    const auto v = Version::parse(it->get<std::string>());
    // An empty result makes read_health reject the whole answer, so a malformed release such as
    // "2.18" is not mistaken for one that was not named.
    if (!v) return std::nullopt;
    return Named{*v};
}

SyncKinds sync_kinds_of(const Json& object) {
    const auto it = object.find("sync_kinds");
    if (it == object.end() || it->is_null()) return NotNamed{};
    if (!it->is_array()) return SyncKindsUnreadable{};
    std::vector<std::string> seen;
    for (const auto& e : *it) {
        // One entry that is not a string spoils the whole list.
        if (!e.is_string()) return SyncKindsUnreadable{};
        seen.push_back(e.get<std::string>());
    }
    std::vector<std::string> out;
    // Walking the known kinds fixes the order of the result, drops names this app does not know
    // and collapses repeats. A list with no known kind gives an empty vector, which is distinct
    // from NotNamed.
    for (const auto kind : kKnownSyncKinds)
        if (std::find(seen.begin(), seen.end(), kind) != seen.end()) out.emplace_back(kind);
    return out;
}

// "*" stands for exactly one segment, even an empty one. Leading slashes are skipped, but a
// trailing one adds an empty segment: "/laps/7/summary/" has four and does not match a row of
// three.
bool segments_match(std::string_view path, std::initializer_list<std::string_view> row) {
    while (path.starts_with('/')) path.remove_prefix(1);
    std::vector<std::string_view> segments;
    while (true) {
        const auto slash = path.find('/');
        segments.push_back(path.substr(0, slash));
        if (slash == std::string_view::npos) break;
        path = path.substr(slash + 1);
    }
    if (segments.size() != row.size()) return false;
    std::size_t i = 0;
    for (const auto want : row) {
        if (want != "*" && segments[i] != want) return false;
        ++i;
    }
    return true;
}

// Matches whole segments only: "/health" and "/health/x" match the prefix "/health", "/healthy"
// does not. The size test must come before the index, which would otherwise read past the end.
bool prefix_row(std::string_view path, std::string_view prefix) {
    return path == prefix || (path.starts_with(prefix) && path.size() > prefix.size() && path[prefix.size()] == '/');
}

// Keeps two cases apart for the reader of the payload: no value while nothing has been learned,
// "none" when the server answered without naming a release.
std::optional<std::string> known_text(const Known& k) {
    if (std::holds_alternative<NotAsked>(k)) return std::nullopt;
    if (std::holds_alternative<NotNamed>(k)) return std::string("none");
    return std::get<Version>(k).to_string();
}

Known to_known(const Named& n) {
    if (const auto* v = std::get_if<Version>(&n)) return *v;
    return NotNamed{};
}

bool same(const Known& a, const Known& b) {
    // Once the indexes are equal, the std::get below cannot throw.
    if (a.index() != b.index()) return false;
    if (const auto* v = std::get_if<Version>(&a)) return *v == std::get<Version>(b);
    return true;
}

}  // namespace

std::optional<Version> build_min_release() {
    // Without a minimum, apply_answer can never reach too_old.
    if (app::kMinServerRelease == "none") return std::nullopt;
    return Version::parse(app::kMinServerRelease);
}

RequestKind request_kind_of_path(std::string_view path) {
    path = path.substr(0, path.find_first_of("?#"));
    if (prefix_row(path, "/health")) return RequestKind::health;
    if (prefix_row(path, "/auth")) return RequestKind::auth;
    // "/users/me/weather-locations" needs its own row, since the singular form is followed there
    // by "s" and not by a slash.
    for (const auto p : {"/dashboard", "/weather", "/users/me/weather-location", "/users/me/weather-locations"})
        if (prefix_row(path, p)) return RequestKind::feature;
    if (segments_match(path, {"assistant", "chat"}) || segments_match(path, {"coaching", "*"}) ||
        segments_match(path, {"laps", "*", "summary"}) || segments_match(path, {"anomalies", "*", "dismiss"}) ||
        segments_match(path, {"sessions", "*", "summary"}) || segments_match(path, {"sessions", "*", "anomalies"}) ||
        segments_match(path, {"sessions", "*", "health-analysis"}))
        return RequestKind::feature;
    // Any path not listed above counts as sync and is therefore subject to the hold:
    // "/sessions/12" ends up here, "/sessions/12/summary" is a feature.
    return RequestKind::sync;
}

std::optional<Health> read_health(int status, std::string_view body) {
    const auto object = health_object(status, body);
    if (!object) return std::nullopt;
    Health health;
    if (object->contains("release")) {
        const auto release = named(*object, "release");
        if (!release) return std::nullopt;
        health.release = *release;
    } else {
        const auto s = object->find("status");
        // An answer without a release key is accepted only as exactly {"status":"ok"}; one more
        // member or another status makes it unreadable.
        if (object->size() != 1 || s == object->end() || !s->is_string() || s->get<std::string>() != "ok")
            return std::nullopt;
        health.release = NotNamed{};
    }
    const auto min_desktop = named(*object, "min_desktop");
    if (!min_desktop) return std::nullopt;
    health.min_desktop = *min_desktop;
    // A bad kinds list invalidates the releases as well, so a health answer is taken whole or not
    // at all.
    if (std::holds_alternative<SyncKindsUnreadable>(sync_kinds_of(*object))) return std::nullopt;
    return health;
}

SyncKinds read_sync_kinds(int status, std::string_view body) {
    if (!read_health(status, body)) return SyncKindsUnreadable{};
    // read_health succeeded on the same input, so health_object is certain to return an object
    // here.
    return sync_kinds_of(*health_object(status, body));
}

std::string_view to_text(State state) {
    switch (state) {
        case State::ok: return "ok";
        case State::too_old: return "too_old";
        case State::app_too_old: return "app_too_old";
        case State::unknown: break;
    }
    return "unknown";
}

nlohmann::ordered_json Payload::to_json() const {
    nlohmann::ordered_json j;
    // ordered_json writes the members in the order they are set here.
    j["state"] = state;
    j["serverRelease"] = server_release ? nlohmann::ordered_json(*server_release) : nlohmann::ordered_json(nullptr);
    j["minRelease"] = min_release;
    j["minDesktop"] = min_desktop ? nlohmann::ordered_json(*min_desktop) : nlohmann::ordered_json(nullptr);
    j["revision"] = revision;
    return j;
}

Compat::Compat() : app_release(*Version::parse(app::kAppVersion)) {}

bool Compat::apply_answer(std::uint64_t given_generation, std::uint64_t check, const std::optional<Health>& health,
                          const SyncKinds& kinds) {
    // Checks can overlap: if check 5 was applied first, a late check 4 is dropped. An answer from
    // before a reset fails on its generation.
    if (given_generation != generation || (answered && check < last_applied_check)) return false;
    answered = true;
    last_applied_check = check;
    // A failed check still counts as the latest one applied, but the last known verdict stays.
    if (!health) return false;
    // Stored ahead of the comparison below, so a change in the kinds alone is kept yet returns
    // false and leaves the revision as it was. Unreadable kinds keep the former value.
    if (std::holds_alternative<NotNamed>(kinds)) sync_kinds = NotNamed{};
    else if (const auto* list = std::get_if<std::vector<std::string>>(&kinds)) sync_kinds = *list;
    State next = State::ok;
    const auto* min_desktop_v = std::get_if<Version>(&health->min_desktop);
    const auto* server_v = std::get_if<Version>(&health->release);
    // The app's own age is tested first and wins if both sides are too old. App 2.18.0 against a
    // min_desktop of 2.19.0 gives app_too_old; equal releases fit.
    if (min_desktop_v && app_release < *min_desktop_v) next = State::app_too_old;
    else if (server_v && min_release && *server_v < *min_release) next = State::too_old;
    const Known next_server = to_known(health->release);
    const Known next_min_desktop = to_known(health->min_desktop);
    // The releases are compared along with the state, so a server moving from one fitting release
    // to another is still reported.
    if (next == state && same(next_server, server_release) && same(next_min_desktop, min_desktop)) return false;
    state = next;
    server_release = next_server;
    min_desktop = next_min_desktop;
    ++revision;
    return true;
}

Payload Compat::payload() const {
    return Payload{std::string(to_text(state)), known_text(server_release),
                   min_release ? min_release->to_string() : std::string("none"), known_text(min_desktop), revision};
}

}  // namespace velmora::server_compat
