// One value given to many sessions, and the trash: listing it, moving a session in with a
// check that nobody changed it meanwhile, and taking it back out.
#include <limits>
#include <unordered_set>

#include <fmt/format.h>

#include "analysis/session_class.hpp"
#include "base/clock.hpp"
#include "base/clock_reading.hpp"
#include "base/text.hpp"
#include "base/uuid.hpp"
#include "library/edits/edits.hpp"
#include "library/journal/revisions.hpp"
#include "library/journal/time_evidence.hpp"
#include "library/sessions/trash.hpp"
#include "seam/writes.hpp"
#include "session/session_detail.hpp"

namespace velmora::seam::writes {
namespace {

namespace db = library::db;
namespace journal = library::journal;
using nlohmann::json;

constexpr std::string_view kSessionNotFound = "Session not found";

std::string could_not_read(std::string_view noun) { return fmt::format("The {} could not be read.", noun); }

// Null means the key is absent; a key holding JSON null gives a pointer to that null, so callers
// test for both. The pointer leads into the object and is good only while the object lives
// unchanged.
const json* member(const json& object, std::string_view key) {
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// The source is built once, on the first call, but the reading is taken anew on each call, so
// every edit carries the time of its own recording.
journal::TimeEvidence evidence_now() {
    static const clock_reading::SystemSource source;
    return journal::evidence_of(source.reading());
}

// Shared ending of the bulk routes: a refusal passes through as it is, and a count, zero included,
// becomes a 200.
Reply updated(const Answer<std::int64_t>& count) {
    if (!count) return count.error();
    return Reply::json(200, json{{"updated", *count}});
}

json text_or_null(const std::optional<std::string>& text) { return text ? json(*text) : json(nullptr); }

// The live session that holds the file, as the trash lists its rows; null when it cannot be read.
json twin_summary(db::Connection& conn, std::string_view twin_id) {
    // The LEFT JOIN keeps a session without a track, whose city and short name then come out as
    // null. The type list follows the column order of the SELECT, so the two must change together.
    auto row = conn.query_row<std::string, std::string, std::string, std::optional<std::string>, std::string,
                              std::optional<std::string>, std::optional<std::string>, std::optional<std::string>>(
        "SELECT s.id, s.name, s.track_name, t.city, s.session_date, s.metadata, s.pilot, t.short_name FROM sessions s "
        "LEFT JOIN tracks t ON t.id = s.track_id WHERE s.id = ?1",
        twin_id);
    // A failed query and a missing row give the same null, so the restore that asks for the twin
    // can still answer with its id.
    if (!row || !*row) return nullptr;
    auto& [id, name, track_name, city, date, metadata, pilot, short_name] = **row;
    std::optional<std::string> session_time;
    if (metadata) {
        // Metadata that does not parse leaves the time null and the rest of the summary intact.
        if (auto fields = session_detail::metadata_fields_of_text(*metadata)) session_time = fields->time;
    }
    // The stored pilot fills both "driver_name" and "pilot", while the two UTC fields are constant
    // nulls that keep their keys present.
    return json{{"id", id},
                {"name", name},
                {"track_name", track_name},
                {"track_city", text_or_null(city)},
                {"track_short_name", text_or_null(short_name)},
                {"session_date", date},
                {"session_time", text_or_null(session_time)},
                {"start_utc", nullptr},
                {"utc_offset_minutes", nullptr},
                {"driver_name", text_or_null(pilot)},
                {"pilot", text_or_null(pilot)}};
}

}  // namespace

// The order of the checks decides the message: a missing, null or empty list is "required", while
// a list of the wrong type or with a bad element "could not be read". So [] gives the first and
// [1] the second.
Answer<std::vector<std::string>> session_ids_of(const json& body, std::string_view noun) {
    const json* ids = member(body, "session_ids");
    if (!ids || ids->is_null()) return std::unexpected(Reply::error(400, "session_ids are required"));
    if (!ids->is_array()) return std::unexpected(Reply::error(400, could_not_read(noun)));
    for (const auto& id : *ids)
        if (!id.is_string()) return std::unexpected(Reply::error(400, could_not_read(noun)));
    if (ids->empty()) return std::unexpected(Reply::error(400, "session_ids are required"));
    std::vector<std::string> out;
    out.reserve(ids->size());
    for (const auto& id : *ids) {
        // The parse is only a check: the id goes on exactly as sent, not in the parsed form, and
        // bulk_record compares these texts as they are.
        if (!uuid::parse(id.get_ref<const std::string&>())) return std::unexpected(Reply::error(400, could_not_read(noun)));
        out.push_back(id.get<std::string>());
    }
    return out;
}

// Runs record_session_edit once per distinct id inside one savepoint. For the ids A, A, B with B
// unknown, the second A is passed over, B is skipped on its 404, and the answer is 1.
Answer<std::int64_t> bulk_record(db::Connection& conn, const std::vector<std::string>& session_ids,
                                 std::string_view group, const json& value) {
    // A savepoint is a transaction of its own when none is open, and nests when one is.
    auto sp = conn.savepoint("bulk_assign");
    if (!sp) return std::unexpected(Reply::fail(sp.error()));
    // The set holds views into session_ids, which is neither changed nor freed while the loop
    // runs.
    std::unordered_set<std::string_view> seen;
    std::int64_t count = 0;
    for (const auto& id : session_ids) {
        // A repeat is dropped before its edit, so it is neither journalled twice nor counted
        // twice.
        if (!seen.insert(id).second) continue;
        auto done = record_session_edit(conn, id, group, value);
        if (done) {
            ++count;
            continue;
        }
        // Only 404 is passed over. A 400, a 409 or a storage failure concerns the whole request
        // and falls through to the rollback, even when earlier ids were already recorded.
        if (done.error().status == 404) continue;
        (void)sp->rollback();
        // The caller gets the refusal of the edit that stopped the loop; the outcome of the
        // rollback does not replace it.
        return std::unexpected(done.error());
    }
    // The count is answered only once the release has succeeded, since until then the edits are
    // not kept.
    if (auto released = sp->release(); !released) return std::unexpected(Reply::fail(released.error()));
    return count;
}

// Unlike set_class, a missing or null class is accepted and journalled as null for every id. A
// class of another type is refused before the ids are looked at, an unknown code only after them.
Reply bulk_assign_class(db::Connection& conn, std::string_view body) {
    auto object = body_object(body, "class");
    if (!object) return object.error();
    json value = nullptr;
    if (const json* code = member(*object, "class"); code && !code->is_null()) {
        if (!code->is_string()) return Reply::error(400, could_not_read("class"));
        value = *code;
    }
    auto ids = session_ids_of(*object, "class");
    if (!ids) return ids.error();
    // The type test comes first because get_ref to a string throws on the null that stands for no
    // class.
    if (value.is_string() && !session_class::is_session_class(value.get_ref<const std::string&>()))
        return Reply::error(400, fmt::format("Invalid class: {}", value.get_ref<const std::string&>()));
    return updated(bulk_record(conn, *ids, "class", value));
}

// The ids are checked before the label, so a body wrong in both gets the refusal about its ids. An
// absent label is refused by label_value, while a null one is journalled for every session.
Reply bulk_assign_label(db::Connection& conn, std::string_view body) {
    auto object = body_object(body, "label");
    if (!object) return object.error();
    auto ids = session_ids_of(*object, "label");
    if (!ids) return ids.error();
    auto label = label_value(*object);
    if (!label) return label.error();
    return updated(bulk_record(conn, *ids, "label", *label));
}

// A pilot that is missing, not text or only spaces leaves the racer empty, so this route cannot
// clear names the way edit_pilot does.
Reply bulk_assign_pilot(db::Connection& conn, std::string_view body) {
    auto object = body_object(body, "pilot");
    if (!object) return object.error();
    std::string racer;
    if (const json* pilot = member(*object, "pilot"); pilot && pilot->is_string())
        racer = std::string(text::trim(pilot->get_ref<const std::string&>()));
    const json* ids_member = member(*object, "session_ids");
    // Tested ahead of session_ids_of so that a lack of either part gets the one message naming
    // both. Here a session_ids that is not an array gets it too; session_ids_of is left to judge
    // the elements.
    if (racer.empty() || !ids_member || !ids_member->is_array() || ids_member->empty())
        return Reply::error(400, "pilot and session_ids are required");
    auto ids = session_ids_of(*object, "pilot");
    if (!ids) return ids.error();
    return updated(bulk_record(conn, *ids, "pilot", racer));
}

// Takes a track by id only; a track_name in the body is ignored, where set_track would accept it.
Reply bulk_assign_track(db::Connection& conn, std::string_view body) {
    auto object = body_object(body, "track");
    if (!object) return object.error();
    auto ids = session_ids_of(*object, "track");
    if (!ids) return ids.error();
    const json* track = member(*object, "track_id");
    std::optional<Uuid> id;
    if (track && track->is_string()) id = uuid::parse(track->get_ref<const std::string&>());
    if (!id) return Reply::error(400, could_not_read("track"));
    // The id is written back from its parsed form, and both keys are present with the name null,
    // the same value set_track journals for an id.
    return updated(bulk_record(conn, *ids, "track", json{{"track_id", id->to_string()}, {"track_name", nullptr}}));
}

// The weather's presence and type are checked before the ids and its value after them: "fog" with
// an empty list is refused for the list.
Reply bulk_assign_weather(db::Connection& conn, std::string_view body) {
    auto object = body_object(body, "weather");
    if (!object) return object.error();
    const json* weather = member(*object, "weather");
    if (!weather || !weather->is_string()) return Reply::error(400, could_not_read("weather"));
    auto ids = session_ids_of(*object, "weather");
    if (!ids) return ids.error();
    if (auto ok = parse_weather(weather->get_ref<const std::string&>()); !ok) return ok.error();
    return updated(bulk_record(conn, *ids, "weather", *weather));
}

Reply bulk_assign_session_type(db::Connection& conn, std::string_view body) {
    auto object = body_object(body, "session type");
    if (!object) return object.error();
    auto ids = session_ids_of(*object, "session type");
    if (!ids) return ids.error();
    // A missing or non-text type stays empty, matches no known type and is refused as an invalid
    // one. What is journalled is the name, not the number parse_session_type finds for it.
    std::string type;
    if (const json* t = member(*object, "session_type"); t && t->is_string()) type = t->get<std::string>();
    if (!parse_session_type(type)) return Reply::error(400, fmt::format("Invalid session_type: {}", type));
    return updated(bulk_record(conn, *ids, "session_type", type));
}

// ---- the trash

std::optional<std::int64_t> strict_int64(std::string_view digits) { return text::parse_i64_strict(digits); }

Reply trash(db::Connection& conn) {
    // The clock is only the fallback: a purge that succeeds hands back the time used for the rows,
    // and one that fails does not stop the listing. The purge runs before the rows are read, so
    // the list shows what it left.
    UtcTime now = system_clock().now_utc();
    if (auto purge = library::trash::purge_now(conn, evidence_now())) now = *purge;
    auto rows = library::trash::trash_rows(conn, now);
    if (!rows) return Reply::fail(rows.error());
    json sessions = json::array();
    for (const auto& row : *rows) sessions.push_back(library::trash::trash_row_json(row));
    return Reply::json(200, json{{"total", rows->size()}, {"sessions", std::move(sessions)}, {"purge_enabled", true}});
}

// Without a base_revision there is no check for changes and the edit is recorded at once. With
// one, the text must be a whole decimal number, or the request ends with 400 before anything is
// read.
Reply move_to_trash(db::Connection& conn, std::string_view session_id, std::optional<std::string_view> base_revision) {
    if (base_revision) {
        const auto seen = strict_int64(*base_revision);
        if (!seen) return Reply::error(400, "Invalid query value for base_revision.");
        auto unseen = journal::unseen_change(conn, session_id, *seen);
        if (!unseen) return Reply::fail(unseen.error());
        auto live = conn.query_value<std::int64_t>("SELECT 1 FROM sessions WHERE id = ?1 AND deleted_at IS NULL",
                                                   session_id);
        const bool is_live = live && *live;
        // The 409 is for a session still outside the trash; for one unknown or already trashed,
        // the edit below gives the answer. It carries the unseen revision, which the front end can
        // send with its next attempt.
        if (*unseen && is_live)
            return Reply::json(409, json{{"error",
                                          "This session was changed after you opened it. Reload to see the change, "
                                          "then delete again."},
                                         {"code", "changed_since_opened"},
                                         {"sync_revision", **unseen}});
    }
    // Trashing is an edit of the "deleted" group with true; restore_from_trash records the same
    // group with false.
    if (auto done = record_session_edit(conn, session_id, "deleted", true); !done) return done.error();
    return Reply::no_content();
}

Reply restore_from_trash(db::Connection& conn, std::string_view session_id) {
    // Goes to record_edit directly, because record_session_edit would turn a live twin into a 409,
    // and here that case is a 200 with the outcome "alias".
    auto edit = library::edits::record_edit(conn, session_id, "deleted", false, evidence_now());
    if (edit) {
        // Read after the edit, so the answer carries the revision the session has once restored.
        auto revision = journal::session_sync_revision(conn, session_id);
        if (!revision) return Reply::fail(revision.error());
        return Reply::json(200, json{{"outcome", "restored"}, {"id", session_id}, {"sync_revision", *revision}});
    }
    const journal::JournalError& e = edit.error();
    using Kind = journal::JournalError::Kind;
    switch (e.kind) {
        case Kind::LiveTwin:
            // For this kind the message holds the id of the live session, not a sentence, so it
            // serves as both ids and as the key of the summary.
            return Reply::json(200, json{{"outcome", "alias"},
                                         {"id", e.message},
                                         {"alias_of", e.message},
                                         {"twin", twin_summary(conn, e.message)}});
        case Kind::Storage: return Reply::fail(e.storage);
        case Kind::Invalid: return Reply::error(400, e.message);
        case Kind::SessionNotFound: return Reply::error(404, kSessionNotFound);
        case Kind::Conflict: return Reply::error(409, e.message);
    }
    // Reached only by a kind that has no case above.
    return Reply::fail(e.text());
}

}  // namespace velmora::seam::writes
