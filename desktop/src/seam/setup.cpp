/*
 * Answers the requests for a session's setup sheet and for the tire makes and setup fields around
 * it. Reading and saving a sheet both require a live session, then combine the details switch with
 * the driver's age facts to decide whether the weight may be shown or accepted. A save fills the
 * sent sheet up from the stored one, records the groups that differ inside one savepoint and
 * answers with the row read back. The make and field lists depend on the account scope in force
 * instead; without one they are the built-in makes and an empty list.
 */
#include "seam/setup.hpp"

#include <expected>
#include <optional>

#include <nlohmann/json.hpp>

#include "base/clock.hpp"
#include "base/clock_reading.hpp"
#include "base/utc_time.hpp"
#include "log/desktop_log.hpp"
#include "library/sessions/local_values.hpp"
#include "library/journal/measurements.hpp"
#include "library/journal/time_evidence.hpp"
#include "base/time_text.hpp"
#include "library/people/people.hpp"
#include "library/people/people_records.hpp"
#include "library/sessions/setup.hpp"
#include "library/sessions/tire_makes.hpp"
#include "library/store/settings.hpp"
#include "seam/log_targets.hpp"
#include "seam/privacy.hpp"
#include "seam/writes.hpp"
#include "session/driver_privacy.hpp"
#include "session/session_setup.hpp"

namespace velmora::seam::setup {
namespace {

namespace db = library::db;
namespace journal = library::journal;
using nlohmann::json;
using library::setup::StoredSetup;

constexpr std::string_view kSessionNotFound = "Session not found";

void seam_warning(std::string_view message, std::string_view error) {
    desktop_log::warn(log_targets::kSeam, message, {{"error", desktop_log::bare(error)}});
}

Reply operation_failed() { return Reply::error(500, "Operation failed"); }

using privacy::details_switch;

// The age facts of the session's driver, in the scope where the session's people live; none
// without a driver.
db::Result<std::optional<driver_privacy::PrivacyFacts>> driver_facts_for(db::Connection& conn,
                                                                         std::string_view session_id, bool hidden) {
    auto driver_id =
        conn.query_value<std::optional<std::string>>("SELECT driver_id FROM sessions WHERE id = ?1", session_id);
    if (!driver_id) return std::unexpected(driver_id.error());
    // The outer optional is a missing row, the inner one a NULL driver_id; both count as no
    // driver. So does an id whose scope or person is not found further down, and callers then
    // decide by the switch alone.
    if (!*driver_id || !**driver_id) return std::optional<driver_privacy::PrivacyFacts>{};
    auto scope = library::people::edit_scope(conn, session_id);
    if (!scope) return std::unexpected(scope.error());
    if (!*scope) return std::optional<driver_privacy::PrivacyFacts>{};
    auto driver = library::people::driver(conn, **scope, ***driver_id);
    if (!driver) return std::unexpected(driver.error());
    if (!*driver) return std::optional<driver_privacy::PrivacyFacts>{};
    return library::people::privacy_facts(**driver, utc_today(), hidden);
}

// The cause of a failed read goes to the log; the reply says only that the operation failed.
std::expected<driver_privacy::SessionWeightVisibility, Reply> weight_visibility(db::Connection& conn,
                                                                                std::string_view session_id,
                                                                                bool hidden) {
    auto facts = driver_facts_for(conn, session_id, hidden);
    if (!facts) {
        seam_warning("the seam could not read the driver of a session", facts.error().text());
        return std::unexpected(operation_failed());
    }
    return driver_privacy::session_weight_visibility(hidden, *facts);
}

// Callers must test `live`, not the reply: on success the returned Reply is an empty one that is
// not meant to be sent. Any "deleted" value other than false, null included, counts as not live.
Reply require_live_session(db::Connection& conn, std::string_view session_id, bool& live) {
    live = false;
    auto deleted = library::sessions::local_group_value(conn, session_id, "deleted");
    if (!deleted) return Reply::fail(deleted.error());
    if (!*deleted || **deleted != json(false)) return Reply::error(404, kSessionNotFound);
    live = true;
    return {};
}

json sheet_json(const StoredSetup& sheet, bool weight_shown) {
    json out = sheet.to_cloud_json();
    // The key stays, with null in it, so the sheet has the same shape whether or not the weight is
    // shown. Only this outgoing copy changes.
    if (!weight_shown && out.is_object()) out["driver_weight_kg"] = nullptr;
    return out;
}

// The sheet of a session that has none: every column null, both times now.
db::Result<json> empty_setup(db::Connection& conn, std::string_view session_id) {
    // SQLite's 'now' is UTC and %f adds milliseconds. One reading serves both times, so they are
    // equal.
    auto now = conn.query_value<std::string>("SELECT strftime('%Y-%m-%dT%H:%M:%fZ','now')");
    if (!now) return std::unexpected(now.error());
    json out = json::object();
    out["session_id"] = session_id;
    for (const auto& c : session_setup::columns()) out[std::string(c.name)] = nullptr;
    out["created_at"] = now->value_or("");
    out["updated_at"] = now->value_or("");
    return out;
}

// An empty scope is a valid result, not a failure; each caller decides what it means, from
// built-in makes to a refusal.
std::expected<std::optional<journal::Scope>, Reply> scope_in_force(db::Connection& conn) {
    auto scope = library::people::scope_in_force(conn);
    if (!scope) return std::unexpected(Reply::fail(scope.error()));
    return std::move(*scope);
}

Reply makes_answer(const db::Result<std::vector<std::string>>& makes) {
    if (!makes) return Reply::fail(makes.error());
    return Reply::json(200, json{{"makes", *makes}});
}

// The time of a choice: now, on the cloud's clock when a measurement of this boot is known.
db::Result<std::string> corrected_now(db::Connection& conn) {
    static const clock_reading::SystemSource source;
    journal::TimeEvidence evidence = journal::evidence_of(source.reading());
    std::optional<std::string_view> boot;
    // This view points into evidence.boot_id, so `evidence` has to stay alive and keep that field
    // unchanged until measurement_for has returned.
    if (evidence.boot_id) boot = *evidence.boot_id;
    auto measurement = journal::measurement_for(conn, boot);
    if (!measurement) return std::unexpected(measurement.error());
    evidence.measurement = std::move(*measurement);
    return time_text::ms_to_rfc3339(journal::cloud_time_ms(evidence));
}

}  // namespace

Reply tire_makes(db::Connection& conn) {
    auto scope = scope_in_force(conn);
    if (!scope) return scope.error();
    if (!*scope) {
        std::vector<std::string> makes;
        for (const auto name : session_setup::builtin_tire_makes()) makes.emplace_back(name);
        return Reply::json(200, json{{"makes", makes}});
    }
    return makes_answer(library::tire_makes::shown(conn, (*scope)->base_url, (*scope)->account_user_id));
}

Reply choose_tire_make(db::Connection& conn, std::string_view body) {
    auto object = writes::body_object(body, "make");
    if (!object) return object.error();
    const auto name = object->find("name");
    const auto listed = object->find("listed");
    // Both keys are required with their exact types; "listed" has no default, so leaving it out is
    // an error and not a false.
    if (name == object->end() || !name->is_string() || listed == object->end() || !listed->is_boolean())
        return Reply::error(400, "The make could not be read.");
    auto accepted = session_setup::tire_make_name(name->get_ref<const std::string&>());
    if (!accepted) return Reply::error(400, accepted.error().text());
    // The account is looked at only after the body and the name have passed, so a bad name is
    // reported even when nobody is signed in.
    auto scope = scope_in_force(conn);
    if (!scope) return scope.error();
    if (!*scope) return Reply::error(400, "Sign in to the cloud on this computer to use this.");
    auto now = corrected_now(conn);
    if (!now) return operation_failed();
    return makes_answer(library::tire_makes::choose(conn, (*scope)->base_url, (*scope)->account_user_id, *accepted,
                                                    listed->get<bool>(), *now));
}

Reply setup_fields(db::Connection& conn) {
    auto scope = scope_in_force(conn);
    if (!scope) return scope.error();
    if (!*scope) return Reply::json(200, json::array());
    auto fields = library::setup::field_definitions(conn, **scope);
    if (!fields) return Reply::fail(fields.error());
    return Reply::json(200, json(*fields));
}

// This function shares its name with the session_setup namespace. A name in front of :: is looked
// up among namespaces and types only, so calls such as session_setup::columns() still reach the
// namespace.
Reply session_setup(db::Connection& conn, std::string_view session_id) {
    bool live = false;
    if (Reply r = require_live_session(conn, session_id, live); !live) return r;
    auto hidden = details_switch(conn);
    if (!hidden) return hidden.error();
    auto own = weight_visibility(conn, session_id, *hidden);
    if (!own) return own.error();

    // Declared outside the block because it has to outlive the transaction. The transaction gives
    // the read one steady view of the database and is rolled back, as nothing is to be kept from
    // it.
    library::setup::SetupAnswer answer;
    {
        auto tx = conn.transaction();
        if (!tx) return Reply::fail(tx.error());
        auto read = library::setup::setup_answer(conn, session_id);
        if (!read) return Reply::fail(read.error());
        answer = std::move(*read);
        (void)tx->rollback();
    }
    std::optional<StoredSetup> setup;
    std::optional<StoredSetup> previous;
    // A carried sheet comes from another session and fills both places, hence two copies and no
    // move. Otherwise the sheet is the session's own, or none, and the earlier one needs its own
    // lookup.
    if (answer.carried) {
        setup = answer.setup;
        previous = answer.setup;
    } else {
        setup = std::move(answer.setup);
        auto carried = library::setup::carried_forward(conn, session_id);
        if (!carried) return Reply::fail(carried.error());
        previous = std::move(*carried);
    }
    // A sheet from another session may hold another driver's weight, so it shows only when both
    // sessions allow it. If this session hides weights, the second lookup is skipped: the answer
    // is already no.
    const auto shown_for = [&](const std::optional<StoredSetup>& sheet) -> std::expected<bool, Reply> {
        if (!sheet || sheet->session_id == session_id || !own->shown) return own->shown;
        auto theirs = weight_visibility(conn, sheet->session_id, *hidden);
        if (!theirs) return std::unexpected(theirs.error());
        return theirs->shown;
    };
    auto setup_shown = shown_for(setup);
    if (!setup_shown) return setup_shown.error();
    auto previous_shown = shown_for(previous);
    if (!previous_shown) return previous_shown.error();
    // The two driver_weight flags speak for this session's driver, so "driver_weight_shown" can be
    // true while a carried sheet has its weight nulled for the other driver.
    return Reply::json(200, json{{"setup", setup ? sheet_json(*setup, *setup_shown) : json(nullptr)},
                                 {"carried_forward", answer.carried},
                                 {"previous_setup", previous ? sheet_json(*previous, *previous_shown) : json(nullptr)},
                                 {"driver_weight_shown", own->shown},
                                 {"driver_weight_accepted", own->accepted}});
}

Reply save_session_setup(db::Connection& conn, std::string_view session_id, std::string_view body) {
    auto object = writes::body_object(body, "setup");
    if (!object) return object.error();
    auto canonical = session_setup::canonical_setup(*object);
    if (!canonical) return Reply::error(400, canonical.error().text());
    json sheet = std::move(*canonical);
    bool live = false;
    if (Reply r = require_live_session(conn, session_id, live); !live) return r;
    auto hidden = details_switch(conn);
    if (!hidden) return hidden.error();
    auto facts = driver_facts_for(conn, session_id, *hidden);
    if (!facts) {
        seam_warning("the seam could not read the driver of a session", facts.error().text());
        return operation_failed();
    }
    // With a driver, the age facts decide. Without one, the switch does: hidden gives a refusal
    // that is present and holds 0, which still tests as true, and not hidden gives none.
    const driver_privacy::Refusal refusal = *facts ? driver_privacy::body_values_refusal(**facts)
                                                   : (*hidden ? driver_privacy::Refusal(0) : std::nullopt);
    // A refusal stops a change of the weight, not the whole save. With 70 stored, sending 71 gets
    // the 422, while sending 70 or null goes on to save the other fields.
    if (refusal && !sheet["driver_weight_kg"].is_null()) {
        auto stored = library::setup::stored_row(conn, session_id);
        if (!stored) return Reply::fail(stored.error());
        const json stored_weight = *stored ? (*stored)->columns.value("driver_weight_kg", json(nullptr)) : json(nullptr);
        const json& sent = sheet["driver_weight_kg"];
        // Compared as numbers: a weight stored as 70.0 and sent back as 70 is the same weight.
        const bool same = sent.is_number() ? stored_weight.is_number() && session_setup::same_json(sent, stored_weight)
                                           : !stored_weight.is_number();
        if (!same) return Reply::error(422, driver_privacy::refusal_text(*refusal));
    }

    // The groups are recorded one by one, and the savepoint makes them all count or none. Each
    // error return from here to the release has to go through `undo`.
    auto sp = conn.savepoint("setup_save");
    if (!sp) return Reply::fail(sp.error());
    const auto undo = [&](Reply reply) {
        (void)sp->rollback();
        return reply;
    };
    // Looks at the body as sent, not at the canonical sheet, to tell a column left out from one
    // sent as null: the first keeps its stored value, the second is cleared.
    std::vector<std::string> keep;
    for (const auto& c : session_setup::columns())
        if (!object->contains(std::string(c.name))) keep.emplace_back(c.name);
    // Under a refusal the stored weight is kept even when null was sent, so a client that was
    // shown no weight does not erase it. If the column is already listed, the same value is simply
    // assigned twice.
    if (refusal) keep.emplace_back("driver_weight_kg");
    if (!keep.empty()) {
        auto stored = library::setup::stored_row(conn, session_id);
        if (!stored) return undo(Reply::fail(stored.error()));
        json stored_columns = *stored ? (*stored)->canonical_columns() : json::object();
        for (const auto& c : keep) sheet[c] = stored_columns.value(c, json(nullptr));
    }
    // A group is written whole from the filled-up sheet. Without the fill above, changing one
    // column would null the omitted ones in its group. Equal groups are skipped, so saving an
    // unchanged sheet records no edit.
    for (const auto& group : session_setup::groups()) {
        const json value = session_setup::group_value(group, &sheet);
        auto current = library::sessions::local_group_value(conn, session_id, group.key);
        if (!current) return undo(Reply::fail(current.error()));
        if (!*current) return undo(Reply::error(404, kSessionNotFound));
        if (session_setup::same_group_value(group.key, **current, value)) continue;
        if (auto done = writes::record_session_edit(conn, session_id, group.key, value); !done)
            return undo(done.error());
    }
    if (auto released = sp->release(); !released) return Reply::fail(released.error());

    // Read back after the release, so the reply shows what is stored and not what was sent. A
    // weight that may not be shown is nulled here too.
    auto own = weight_visibility(conn, session_id, *hidden);
    if (!own) return own.error();
    auto stored = library::setup::stored_row(conn, session_id);
    if (!stored) return Reply::fail(stored.error());
    // There may still be no row: when a session without a sheet is sent an empty one and no group
    // differs, nothing is recorded.
    if (!*stored) {
        auto empty = empty_setup(conn, session_id);
        if (!empty) return Reply::fail(empty.error());
        return Reply::json(200, *empty);
    }
    return Reply::json(200, sheet_json(**stored, own->shown));
}

}  // namespace velmora::seam::setup
