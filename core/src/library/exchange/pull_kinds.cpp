/*
 * Keeps three settings per account that decide how the next pull starts: the kinds last delivered,
 * a time mark for kinds that stayed undelivered, and the state of the lap keys. pull_start_for
 * consults them before a pull, first for the kinds and then for the lap keys, while
 * note_pulled_kinds, note_pull_from_start and narrow_pulled_kinds record how a pull went. A
 * setting that holds "tried <ms>" in place of its normal value marks an attempt that fell short,
 * and holds off the next start from the beginning for 24 hours.
 */
#include "library/exchange/pull_kinds.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "base/text.hpp"
#include "library/store/settings.hpp"

namespace velmora::library::exchange {
namespace {

constexpr std::string_view kTried = "tried ";

// Empty text gives a list of one empty name, not an empty list. No known kind is empty, so such a
// list matches none of them.
std::vector<std::string> split_commas(std::string_view text) {
    std::vector<std::string> out;
    for (;;) {
        const auto comma = text.find(',');
        out.emplace_back(text.substr(0, comma));
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    return out;
}

std::string join_commas(std::span<const std::string> names) {
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i) out += ',';
        out += names[i];
    }
    return out;
}

bool contains(std::span<const std::string> list, std::string_view name) {
    return std::find(list.begin(), list.end(), name) != list.end();
}

bool is_tried(std::string_view value) { return value.substr(0, kTried.size()) == kTried; }

std::string tried_mark(std::int64_t now_ms) { return fmt::format("{}{}", kTried, now_ms); }

// An absent or unreadable mark is stale.
bool fresh_text(std::string_view mark, std::int64_t now_ms) {
    const auto read = read_time_mark(mark);
    return read && mark_is_fresh(*read, now_ms);
}

std::vector<std::string> known_kinds() { return {std::begin(kKnownKinds), std::end(kKnownKinds)}; }

bool unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

std::string percent_encoded(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    // Taken as unsigned, so that a byte of 0x80 or above cannot turn into a negative index into
    // kHex: 0xC3 becomes "%C3", a space "%20".
    for (unsigned char c : text) {
        if (unreserved(c)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        }
    }
    return out;
}

}  // namespace

// Unknown asks for every known kind, Unnamed for all but people_tombstone. Named kinds are found
// by walking kKnownKinds, so the result has our order, without duplicates or names we do not know,
// and it can be empty.
std::vector<std::string> pull_kinds(const OfferedKinds& offered) {
    switch (offered.kind) {
        case OfferedKinds::Case::Unknown: return known_kinds();
        case OfferedKinds::Case::Unnamed: return {"driver", "kart_profile", "driver_weight", "track_log_entry"};
        case OfferedKinds::Case::Named: break;
    }
    std::vector<std::string> out;
    for (std::string_view kind : kKnownKinds)
        if (contains(offered.names, kind)) out.emplace_back(kind);
    return out;
}

std::string kinds_query(std::span<const std::string> kinds) { return join_commas(kinds); }

bool has_people_kinds(std::span<const std::string> kinds) {
    return contains(kinds, "driver") && contains(kinds, "kart_profile");
}

std::optional<std::int64_t> read_time_mark(std::string_view mark) { return text::parse_i64_strict(mark); }

// The subtraction overflows only when the signs differ: a positive mark is then far in the future
// and the age becomes the minimum (fresh), a negative one far in the past and the age the maximum
// (stale). The bound is strict: an age of 86'399'999 is fresh, 86'400'000 is stale.
bool mark_is_fresh(std::int64_t mark, std::int64_t now_ms) {
    std::int64_t age = 0;
    if (__builtin_sub_overflow(now_ms, mark, &age))
        age = mark > 0 ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
    return age < kTriedFreshMs;
}

std::string kinds_key(const Scope& scope) { return fmt::format("sync_kinds {} {}", scope.base_url, scope.account_user_id); }
std::string kinds_tried_key(const Scope& scope) {
    return fmt::format("sync_kinds_tried {} {}", scope.base_url, scope.account_user_id);
}
std::string lap_keys_key(const Scope& scope) {
    return fmt::format("sync_lap_keys {} {}", scope.base_url, scope.account_user_id);
}

// True when nothing is recorded yet, when a "tried" mark has gone stale, or when a kind asked for
// is not in the stored list. In the last case a fresh mark under kinds_tried_key still answers
// false, so a kind the cloud keeps leaving out costs one full pull a day, not one each time.
db::Result<bool> kinds_pull_from_start_for(db::Connection& conn, const Scope& scope, std::span<const std::string> kinds,
                                           std::int64_t now_ms) {
    auto value = setting_value(conn, kinds_key(scope));
    if (!value) return std::unexpected(value.error());
    if (!*value) return true;
    const std::string_view text = **value;
    if (is_tried(text)) return !fresh_text(text.substr(kTried.size()), now_ms);
    if (kinds.empty()) return false;
    const auto listed = split_commas(text);
    if (std::all_of(kinds.begin(), kinds.end(), [&](const std::string& k) { return contains(listed, k); })) return false;
    auto tried = setting_value(conn, kinds_tried_key(scope));
    if (!tried) return std::unexpected(tried.error());
    if (!*tried) return true;
    return !fresh_text(**tried, now_ms);
}

db::Result<std::optional<std::string>> horizon(db::Connection& conn, const Scope& scope) {
    return conn.query_value<std::string>("SELECT horizon FROM sync_pull_state WHERE base_url = ?1 AND account_user_id = ?2",
                                         scope.base_url, scope.account_user_id);
}

// The stored horizon counts only once the lap keys are "ready" or were tried within 24 hours.
// Otherwise the result is none, which makes the pull begin at the start of the feed.
db::Result<std::optional<std::string>> pull_horizon(db::Connection& conn, const Scope& scope, std::int64_t now_ms) {
    auto value = setting_value(conn, lap_keys_key(scope));
    if (!value) return std::unexpected(value.error());
    if (!*value) return std::optional<std::string>{};
    const std::string_view text = **value;
    if (text == "ready" || (is_tried(text) && fresh_text(text.substr(kTried.size()), now_ms))) return horizon(conn, scope);
    return std::optional<std::string>{};
}

// from_start is true only when the kinds demand it. A pull that begins at the start because of the
// lap keys, or because no horizon is stored, has no horizon but from_start false.
db::Result<PullStart> pull_start_for(db::Connection& conn, const Scope& scope, std::span<const std::string> kinds,
                                     std::int64_t now_ms) {
    auto from_start = kinds_pull_from_start_for(conn, scope, kinds, now_ms);
    if (!from_start) return std::unexpected(from_start.error());
    if (*from_start) return PullStart{std::nullopt, true};
    auto stored = pull_horizon(conn, scope, now_ms);
    if (!stored) return std::unexpected(stored.error());
    return PullStart{std::move(*stored), false};
}

db::Result<void> note_pull_from_start(db::Connection& conn, const Scope& scope, bool lap_key_missing, std::int64_t now_ms) {
    return write_setting(conn, lap_keys_key(scope), lap_key_missing ? tried_mark(now_ms) : std::string("ready"));
}

db::Result<bool> people_kinds_ready(db::Connection& conn, const Scope& scope) {
    auto value = setting_value(conn, kinds_key(scope));
    if (!value) return std::unexpected(value.error());
    if (!*value || is_tried(**value)) return false;
    return has_people_kinds(split_commas(**value));
}

// Every asked kind delivered stores the list and clears the separate mark. With only driver and
// kart_profile out of a longer request, the list is stored too, and the bare time goes under
// kinds_tried_key. Anything less replaces the list with "tried <ms>". An absent request stands for
// all known kinds; an empty one stores whatever was delivered.
db::Result<void> note_pulled_kinds(db::Connection& conn, const Scope& scope,
                                   const std::optional<std::vector<std::string>>& asked_given,
                                   const std::optional<std::vector<std::string>>& delivered, std::int64_t now_ms) {
    const std::string key = kinds_key(scope);
    const auto mark_tried = [&] { return write_setting(conn, key, tried_mark(now_ms)); };
    const auto write_list = [&] { return write_setting(conn, key, join_commas(*delivered)); };
    const auto drop_tried = [&] { return remove_setting(conn, kinds_tried_key(scope)); };
    if (!delivered) return mark_tried();
    const std::vector<std::string> asked = asked_given ? *asked_given : known_kinds();
    if (asked.empty()) {
        if (auto done = write_list(); !done) return done;
        return drop_tried();
    }
    if (delivered->empty()) return mark_tried();
    if (std::all_of(asked.begin(), asked.end(), [&](const std::string& k) { return contains(*delivered, k); })) {
        if (auto done = write_list(); !done) return done;
        return drop_tried();
    }
    if (has_people_kinds(*delivered)) {
        if (auto done = write_list(); !done) return done;
        return write_setting(conn, kinds_tried_key(scope), fmt::format("{}", now_ms));
    }
    return mark_tried();
}

// Drops the stored kinds that were not asked for, so that a later pull asking for one of them
// again finds it unlisted and can start from the beginning. It writes only when a name was
// dropped; if all were, the stored text is empty.
db::Result<void> narrow_pulled_kinds(db::Connection& conn, const Scope& scope, std::span<const std::string> asked) {
    auto value = setting_value(conn, kinds_key(scope));
    if (!value) return std::unexpected(value.error());
    if (!*value || is_tried(**value)) return {};
    const auto stored = split_commas(**value);
    std::vector<std::string> kept;
    for (const auto& name : stored)
        if (contains(asked, name)) kept.push_back(name);
    if (kept.size() < stored.size()) return write_setting(conn, kinds_key(scope), join_commas(kept));
    return {};
}

std::string changes_path(const std::optional<std::string>& horizon, const std::optional<std::string>& page,
                         std::string_view kinds_query) {
    std::string out = "/sync/changes?";
    if (horizon) out += "horizon=" + percent_encoded(*horizon) + "&";
    if (page) out += "page=" + percent_encoded(*page) + "&";
    // The kind names are our own words joined by commas, sent as they are.
    out += "kinds=";
    out += kinds_query;
    return out;
}

}  // namespace velmora::library::exchange
