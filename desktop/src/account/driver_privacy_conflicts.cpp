/*
 * Keeps private driver values out of sync conflicts and tells whether a conflict must be refused
 * for privacy. The switch date gives one flag, and the conflict's session, driver or weight record
 * leads to the facts of a driver. conflict_values_shown turns both into two permissions and
 * replaces forbidden values in place with a marker, while conflict_group_refusal turns them into a
 * refusal text or none. A driver who cannot be resolved gets facts marked as unknown, which is
 * kept apart from there being no driver at all.
 */
#include "account/driver_privacy_conflicts.hpp"

#include <array>

#include <nlohmann/json.hpp>

#include "base/text.hpp"
#include "log/desktop_log.hpp"
#include "library/edits/driver_age.hpp"
#include "library/people/people.hpp"
#include "library/people/people_records.hpp"
#include "library/store/settings.hpp"
#include "base/clock.hpp"

namespace velmora::driver_privacy {
namespace {

using Json = nlohmann::json;
using library::exchange::ConflictView;

// Selects which of the two flags in Shown governs a value.
enum class Rule { Body, PhotoOrBio };

struct PrivateGroup {
    std::string_view record_type;
    std::string_view group;
    Rule rule;
};

// The group name doubles as the key inside the value of a "create" conflict, where hide_keys looks
// it up. A new private field needs an entry here to be masked or refused.
constexpr std::array<PrivateGroup, 5> kPrivate = {{
    {"driver_weight", "weight_kg", Rule::Body},
    {"session", "setup_driver_weight", Rule::Body},
    {"driver", "height_cm", Rule::Body},
    {"driver", "photo_url", Rule::PhotoOrBio},
    {"driver", "bio", Rule::PhotoOrBio},
}};

// Null means the group is not private. The pointer goes into the constant table and stays valid.
const PrivateGroup* private_group(std::string_view record_type, std::string_view group) {
    for (const auto& p : kPrivate)
        if (p.record_type == record_type && p.group == group) return &p;
    return nullptr;
}

// Used when the driver cannot be resolved: only today's date and the switch are filled in, so the
// visibility rules still get an answer to work from.
PrivacyFacts unknown_facts(bool hidden_now) { return PrivacyFacts{std::nullopt, utc_today(), std::nullopt, hidden_now}; }

// An object rather than null, so a hidden value can be told from an empty one.
Json hidden_marker() { return Json{{"hidden", true}}; }

std::optional<std::string> driver_id_in(const std::optional<library::journal::Side>& side) {
    if (!side || !side->value.is_object()) return std::nullopt;
    const auto id = side->value.find("driver_id");
    if (id == side->value.end() || !id->is_string()) return std::nullopt;
    return id->get<std::string>();
}

struct Shown {
    bool photo_and_bio = true;
    bool body = true;
};

}  // namespace

std::expected<bool, std::string> details_hidden_now(library::db::Connection& conn) {
    auto value = library::setting_value(conn, "driver_details_hidden_from");
    if (!value) return std::unexpected(value.error().text());
    if (!*value) return false;
    const auto from = library::driver_age::read_date(**value);
    // Text that does not read as a date means not hidden. The date itself is included: with
    // 2024-05-01 stored, details are hidden from that day on.
    return from && utc_today() >= *from;
}

// A missing scope, driver or set of facts is not an error but gives unknown facts, so a successful
// result always holds facts.
std::expected<PrivacyFacts, std::string> facts_for_driver(library::db::Connection& conn, std::string_view driver_id,
                                                          bool hidden_now) {
    auto scope = library::people::scope_in_force(conn);
    if (!scope) return std::unexpected(scope.error().text());
    if (!*scope) return unknown_facts(hidden_now);
    auto id = library::people::resolve(conn, **scope, "driver", driver_id);
    if (!id) return std::unexpected(id.error().text());
    if (!*id) return unknown_facts(hidden_now);
    auto facts = library::driver_age::facts(conn, **scope, **id, hidden_now, utc_today());
    if (!facts) return std::unexpected(facts.error().text());
    if (!*facts) return unknown_facts(hidden_now);
    return **facts;
}

std::expected<std::optional<PrivacyFacts>, std::string> driver_facts_for(library::db::Connection& conn,
                                                                         std::string_view session_id, bool hidden_now) {
    auto driver = conn.query_value<std::optional<std::string>>("SELECT driver_id FROM sessions WHERE id = ?1", session_id);
    if (!driver) return std::unexpected(driver.error().text());
    // Three levels: no such session, a null driver_id, and a blank one. Each returns none, meaning
    // no driver, unlike the unknown facts below for a driver who is named but not found.
    if (!*driver || !**driver || text::trim(***driver).empty()) return std::optional<PrivacyFacts>{};
    // The scope comes from the session itself, whereas facts_for_driver uses the one in force.
    auto scope = library::people::edit_scope(conn, session_id);
    if (!scope) return std::unexpected(scope.error().text());
    if (!*scope) return std::optional<PrivacyFacts>{unknown_facts(hidden_now)};
    auto id = library::people::resolve(conn, **scope, "driver", ***driver);
    if (!id) return std::unexpected(id.error().text());
    if (!*id) return std::optional<PrivacyFacts>{unknown_facts(hidden_now)};
    auto facts = library::driver_age::facts(conn, **scope, **id, hidden_now, utc_today());
    if (!facts) return std::unexpected(facts.error().text());
    if (!*facts) return std::optional<PrivacyFacts>{unknown_facts(hidden_now)};
    return std::optional<PrivacyFacts>{**facts};
}

// None comes back for a session without a driver and for record types other than session, driver
// and driver_weight. Those last two yield at least unknown facts.
std::expected<std::optional<PrivacyFacts>, std::string> facts_for_conflict(library::db::Connection& conn,
                                                                           const ConflictView& conflict,
                                                                           bool hidden_now) {
    using Out = std::expected<std::optional<PrivacyFacts>, std::string>;
    const auto of_driver = [&](std::string_view id) -> Out {
        auto facts = facts_for_driver(conn, id, hidden_now);
        if (!facts) return std::unexpected(facts.error());
        return std::optional<PrivacyFacts>{*facts};
    };
    if (conflict.record_type == "session") return driver_facts_for(conn, conflict.session_id, hidden_now);
    if (conflict.record_type == "driver") {
        if (conflict.record_id) return of_driver(*conflict.record_id);
        return std::optional<PrivacyFacts>{unknown_facts(hidden_now)};
    }
    if (conflict.record_type == "driver_weight") {
        auto scope = library::people::scope_in_force(conn);
        if (!scope) return std::unexpected(scope.error().text());
        // The stored reading decides whose weight it is. Only when it cannot be found does the
        // driver_id in the conflict's own values count, the kept side before the replaced one.
        if (*scope && conflict.record_id) {
            auto id = library::people::resolve(conn, **scope, "driver_weight", *conflict.record_id);
            if (!id) return std::unexpected(id.error().text());
            if (*id) {
                auto reading = library::people::reading(conn, **scope, **id);
                if (!reading) return std::unexpected(reading.error().text());
                if (*reading) return of_driver((*reading)->driver_id);
            }
        }
        auto named = driver_id_in(conflict.kept);
        if (!named) named = driver_id_in(conflict.replaced);
        if (named) return of_driver(*named);
        return std::optional<PrivacyFacts>{unknown_facts(hidden_now)};
    }
    return std::optional<PrivacyFacts>{};
}

// Fails only when the switch cannot be read. An error on a single conflict is logged and hides the
// private values of that conflict, and the loop goes on with the rest.
std::expected<void, std::string> conflict_values_shown(library::db::Connection& conn, std::vector<ConflictView>& conflicts) {
    auto hidden_now = details_hidden_now(conn);
    if (!hidden_now) return std::unexpected(hidden_now.error());
    for (auto& conflict : conflicts) {
        Shown shown;
        std::optional<std::string> failure;
        if (conflict.record_type == "session") {
            auto facts = driver_facts_for(conn, conflict.session_id, *hidden_now);
            if (!facts) {
                failure = facts.error();
            } else {
                // The private session group in the table is a body value, so one answer fills both
                // flags. Empty facts are passed on, as a session may have no driver.
                const bool s = session_weight_visibility(*hidden_now, *facts).shown;
                shown = {s, s};
            }
        } else {
            auto facts = facts_for_conflict(conn, conflict, *hidden_now);
            if (!facts) {
                failure = facts.error();
            } else if (!*facts) {
                shown = {!*hidden_now, !*hidden_now};
            } else {
                const auto v = visibility(**facts);
                shown = {v.photo_and_bio_shown, v.body_values_shown};
            }
        }
        if (failure) {
            desktop_log::warn("velmora_desktop::driver_privacy", "the facts of a card could not be read; its values are hidden",
                              {{"error", *failure}});
            // Facts that fail to load must hide, since Shown starts with everything visible.
            shown = {false, false};
        }
        const auto allowed = [&](Rule rule) { return rule == Rule::Body ? shown.body : shown.photo_and_bio; };
        if (const auto* p = private_group(conflict.record_type, conflict.group)) {
            if (!allowed(p->rule)) {
                conflict.replaced.value = hidden_marker();
                // The kept side may be absent, and for "deleted_elsewhere" it is left as it is.
                if (conflict.kept && conflict.kind != "deleted_elsewhere") conflict.kept->value = hidden_marker();
            }
        } else if (conflict.group == "create" &&
                   (conflict.record_type == "driver_weight" || conflict.record_type == "session" ||
                    conflict.record_type == "driver")) {
            // A "create" conflict carries a whole record, so only its private keys are masked. If
            // body values are hidden but the photo is not, a driver loses height_cm and keeps
            // photo_url.
            const auto hide_keys = [&](Json& value) {
                if (!value.is_object()) return;
                for (const auto& p : kPrivate) {
                    if (p.record_type != conflict.record_type || allowed(p.rule)) continue;
                    const std::string key(p.group);
                    // The check for the key matters: assigning through [] would add a marker for a
                    // field the record never had.
                    if (value.contains(key)) value[key] = hidden_marker();
                }
            };
            hide_keys(conflict.replaced.value);
            if (conflict.kept) hide_keys(conflict.kept->value);
        }
    }
    return {};
}

// An inner none means no objection; a text is the reason to refuse. An unknown or already resolved
// id also gives none.
std::expected<std::optional<std::string>, std::string> conflict_group_refusal(library::db::Connection& conn,
                                                                             std::string_view conflict_id) {
    using Out = std::expected<std::optional<std::string>, std::string>;
    const auto hidden_refusal = [&]() -> Out {
        auto hidden = details_hidden_now(conn);
        if (!hidden) return std::unexpected(hidden.error());
        if (*hidden) return std::optional<std::string>(std::string(refusal_text(0)));
        return std::optional<std::string>{};
    };
    auto open = library::exchange::conflicts(conn);
    if (!open) return std::unexpected(open.error().text());
    for (const auto& conflict : *open) {
        if (conflict.id != conflict_id) continue;
        if (conflict.kind == "deleted_elsewhere") return std::optional<std::string>{};
        // Refused whatever the switch or the facts say, and so tested before the table, which has
        // no entry for this group.
        if (conflict.record_type == "driver" && conflict.group == "age_group")
            return std::optional<std::string>(std::string("Change the age group in the driver form."));
        if (!private_group(conflict.record_type, conflict.group)) return std::optional<std::string>{};
        auto hidden = hidden_refusal();
        // Passes on either the error or the refusal. Past this line the switch is known to be off,
        // which is why the facts are read with false.
        if (!hidden || *hidden) return hidden;
        auto facts = facts_for_conflict(conn, conflict, false);
        if (!facts) return std::unexpected(facts.error());
        if (!*facts) return std::optional<std::string>{};
        const auto code = group_refusal(conflict.record_type, conflict.group, **facts);
        if (!code) return std::optional<std::string>{};
        return std::optional<std::string>(std::string(refusal_text(*code)));
    }
    // The id was not among the listed conflicts, so the table of unresolved ones is asked
    // directly. The row is read without the conflict's values or record id, so only the switch can
    // refuse here.
    auto row = conn.query_row<std::string, std::string, std::string>(
        "SELECT record_type, group_name, kind FROM sync_conflicts WHERE id = ?1 AND resolved_at IS NULL", conflict_id);
    if (!row) return std::unexpected(row.error().text());
    if (!*row) return std::optional<std::string>{};
    const auto& [record_type, group, kind] = **row;
    if (kind == "deleted_elsewhere" || !private_group(record_type, group)) return std::optional<std::string>{};
    return hidden_refusal();
}

}  // namespace velmora::driver_privacy
