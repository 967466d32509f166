// The arms that change one session. None writes the sessions table itself: each change is one
// journal edit, which checks the value, applies it and keeps it until the cloud takes it.
#include <array>

#include <fmt/format.h>

#include "analysis/session_class.hpp"
#include "base/clock_reading.hpp"
#include "base/text.hpp"
#include "base/uuid.hpp"
#include "library/edits/edits.hpp"
#include "library/sessions/local_values.hpp"
#include "library/journal/time_evidence.hpp"
#include "seam/request_bodies.hpp"
#include "seam/writes.hpp"
#include "session/session_label.hpp"

namespace velmora::seam::writes {
namespace {

namespace db = library::db;
namespace journal = library::journal;
using nlohmann::json;

constexpr std::string_view kSessionNotFound = "Session not found";

// The result converts to an Answer of whatever type the caller returns, so one helper serves them
// all; the routes that return a plain Reply use Reply::error.
std::unexpected<Reply> refused(std::uint16_t status, std::string_view text) {
    return std::unexpected(Reply::error(status, text));
}

std::string could_not_read(std::string_view noun) { return fmt::format("The {} could not be read.", noun); }

// Null stands for an absent key only. label_value depends on that to refuse a missing label yet
// accept a null one.
const json* member(const json& object, std::string_view key) {
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// An absent key, a JSON null and a value of another type all give null, so callers cannot tell
// them apart. The text is not copied: the parsed body must outlive the pointer.
const std::string* text_member(const json& object, std::string_view key) {
    const json* value = member(object, key);
    return value && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

// The clock source is shared by all calls, but each call takes a new reading, so evidence is never
// reused between edits.
journal::TimeEvidence evidence_now() {
    static const clock_reading::SystemSource source;
    return journal::evidence_of(source.reading());
}

// The position is the number parse_session_type answers, "heat" being 3, so a reordering or an
// insertion before the end would change those numbers.
constexpr std::array<std::string_view, 5> kSessionTypes{"testing", "free_practice", "qualifying", "heat", "race"};
// Only membership is tested here, so the order carries no meaning.
constexpr std::array<std::string_view, 5> kLapTypes{"racing", "in_lap", "out_lap", "formation", "dnf"};

// The match is exact: "Racing" or a text with a space around it is not a lap type.
bool is_lap_type(std::string_view text) {
    for (const auto t : kLapTypes)
        if (t == text) return true;
    return false;
}

}  // namespace

// A body that does not parse and one that parses to an array, text or number get the same 400.
// Past this call the routes can look up keys without testing for an object again.
Answer<json> body_object(std::string_view body, std::string_view noun) {
    auto value = read_body(body);
    if (!value || !value->is_object()) return refused(400, could_not_read(noun));
    return std::move(*value);
}

// The one place where the journal's error kinds become statuses for ordinary edits. bulk_record
// depends on it: it skips an id on 404 and undoes everything on any other error, so a changed
// status here changes what a bulk request keeps.
Answer<std::string> record_session_edit(db::Connection& conn, std::string_view session_id, std::string_view group,
                                        const json& value) {
    auto edit = library::edits::record_edit(conn, session_id, group, value, evidence_now());
    if (edit) return std::move(*edit);
    const journal::JournalError& e = edit.error();
    using Kind = journal::JournalError::Kind;
    switch (e.kind) {
        case Kind::Storage: return std::unexpected(Reply::fail(e.storage));
        case Kind::Invalid: return refused(400, e.message);
        case Kind::SessionNotFound: return refused(404, kSessionNotFound);
        // A fixed sentence is used because the message of this kind holds the other session's id,
        // as restore_from_trash reads it.
        case Kind::LiveTwin: return refused(409, "This file is already in your sessions as another session.");
        case Kind::Conflict: return refused(409, e.message);
    }
    return std::unexpected(Reply::fail(e.text()));
}

// Three inputs are kept apart: no "label" key is a 400, a null is journalled as null, and a text
// is normalised first. Both the single and the bulk route come through here, so they accept the
// same labels.
Answer<json> label_value(const json& body) {
    const json* label = member(body, "label");
    if (!label) return refused(400, could_not_read("label"));
    if (label->is_null()) return json(nullptr);
    if (!label->is_string()) return refused(400, could_not_read("label"));
    auto normal = session_label::normalize_optional_label(std::string_view(label->get_ref<const std::string&>()));
    if (!normal) return refused(400, normal.error().text());
    // Normalising can succeed and leave no label; that becomes the same null as one sent by the
    // caller.
    return *normal ? json(**normal) : json(nullptr);
}

// Zero is a valid answer, for "testing", so callers must test whether there is a value and not the
// number itself.
std::optional<int> parse_session_type(std::string_view text) {
    for (std::size_t i = 0; i < kSessionTypes.size(); ++i)
        if (kSessionTypes[i] == text) return static_cast<int>(i);
    return std::nullopt;
}

Answer<void> parse_weather(std::string_view text) {
    if (text == "dry" || text == "wet") return {};
    return refused(400, fmt::format("Invalid weather: {}", text));
}

// The class must be a text here: a null is refused as unreadable, though bulk_assign_class takes
// it. The code is checked before the edit, so an unknown one never reaches the journal.
Reply set_class(db::Connection& conn, std::string_view session_id, std::string_view body) {
    auto object = body_object(body, "class");
    if (!object) return object.error();
    const std::string* code = text_member(*object, "class");
    if (!code) return Reply::error(400, could_not_read("class"));
    if (!session_class::is_session_class(*code)) return Reply::error(400, fmt::format("Invalid class: {}", *code));
    if (auto done = record_session_edit(conn, session_id, "class", *code); !done) return done.error();
    return Reply::json(200, json{{"session_id", session_id}, {"class", *code}});
}

Reply set_session_type(db::Connection& conn, std::string_view session_id, std::string_view body) {
    auto object = body_object(body, "session type");
    if (!object) return object.error();
    const std::string* type = text_member(*object, "session_type");
    if (!type) return Reply::error(400, could_not_read("session type"));
    if (!parse_session_type(*type)) return Reply::error(400, fmt::format("Invalid session_type: {}", *type));
    if (auto done = record_session_edit(conn, session_id, "session_type", *type); !done) return done.error();
    // The confidence and the source are constants of this answer and are not read back from the
    // session.
    return Reply::json(200, json{{"session_id", session_id},
                                 {"session_type", *type},
                                 {"session_type_confidence", 1.0},
                                 {"session_type_source", "manual"}});
}

Reply set_label(db::Connection& conn, std::string_view session_id, std::string_view body) {
    auto object = body_object(body, "label");
    if (!object) return object.error();
    auto label = label_value(*object);
    if (!label) return label.error();
    if (auto done = record_session_edit(conn, session_id, "label", *label); !done) return done.error();
    // The label is read back after the edit, so the answer shows what the session holds and not
    // what was sent. No value here means the session was not found, which is a 404.
    auto now = library::sessions::local_group_value(conn, session_id, "label");
    if (!now) return Reply::fail(now.error());
    if (!*now) return Reply::error(404, kSessionNotFound);
    return Reply::json(200, json{{"session_id", session_id}, {"label", std::move(**now)}});
}

// Takes an id or a name, and the id wins when both are texts. A track_id that is not a text counts
// as absent, so a name beside it is still used; one that is a text but no UUID is a 400 whatever
// the name.
Reply set_track(db::Connection& conn, std::string_view session_id, std::string_view body) {
    auto object = body_object(body, "track");
    if (!object) return object.error();
    const std::string* id_text = text_member(*object, "track_id");
    std::optional<std::string> name;
    if (const std::string* n = text_member(*object, "track_name")) {
        const std::string_view trimmed = text::trim(*n);
        // A name of spaces only counts as not given: sent alone, it ends in the 400 below.
        if (!trimmed.empty()) name = std::string(trimmed);
    }
    if (!id_text && !name) return Reply::error(400, "Either track_id or track_name must be provided");
    json value;
    std::optional<std::string> track_id;
    if (id_text) {
        const auto id = uuid::parse(*id_text);
        if (!id) return Reply::error(400, could_not_read("track"));
        // Journalled in the one written form, so the cloud and the tracks table see the same id.
        track_id = id->to_string();
        // The name sent beside an id is dropped, so that the answer cannot pair the id with a name
        // that was never journalled.
        name.reset();
        value = json{{"track_id", *track_id}, {"track_name", nullptr}};
    } else {
        value = json{{"track_id", nullptr}, {"track_name", *name}};
    }
    if (auto done = record_session_edit(conn, session_id, "track", value); !done) return done.error();
    auto row = conn.query_row<std::optional<std::string>, std::optional<std::string>>(
        "SELECT track_id, track_name FROM sessions WHERE id = ?1", session_id);
    // The stored pair replaces the sent one only when the row was read and has a name. Otherwise
    // the answer keeps what was journalled, with an empty name when an id was sent.
    if (row && *row && std::get<1>(**row)) {
        track_id = std::get<0>(**row);
        name = std::get<1>(**row);
    }
    return Reply::json(200, json{{"session_id", session_id},
                                 {"track_id", track_id ? json(*track_id) : json(nullptr)},
                                 {"track_name", name.value_or("")},
                                 {"track_confidence", "manual"},
                                 {"sessions_updated", 0}});
}

Reply set_lap_type(db::Connection& conn, std::string_view session_id, std::string_view lap, std::string_view body) {
    auto object = body_object(body, "lap role");
    if (!object) return object.error();
    const std::string* type = text_member(*object, "lap_type");
    if (!type) return Reply::error(400, could_not_read("lap role"));
    if (!is_lap_type(*type)) return Reply::error(400, fmt::format("Invalid lap_type: {}", *type));
    // Checked first because the lap edit's own not-found is answered as "Lap not found" below;
    // without this, an unknown or trashed session would be reported as a missing lap.
    auto live = conn.query_value<std::int64_t>("SELECT 1 FROM sessions WHERE id = ?1 AND deleted_at IS NULL", session_id);
    if (!live) return Reply::fail(live.error());
    if (!*live) return Reply::error(404, kSessionNotFound);
    // A lap's role has a journal call of its own that also takes the lap, so its errors are mapped
    // here and not by record_session_edit.
    auto edit = library::edits::record_lap_role(conn, session_id, lap, *type, evidence_now());
    if (!edit) {
        const journal::JournalError& e = edit.error();
        using Kind = journal::JournalError::Kind;
        switch (e.kind) {
            case Kind::Storage: return Reply::fail(e.storage);
            case Kind::Invalid: return Reply::error(400, e.message);
            case Kind::SessionNotFound: return Reply::error(404, "Lap not found");
            case Kind::LiveTwin:
            case Kind::Conflict: return Reply::error(409, e.text());
        }
    }
    return Reply::json(200, json{{"lap_id", lap}, {"lap_type", *type}});
}

// Archiving and taking back out are the same edit with true or false; there is no body to read and
// none in the answer.
Reply set_archived(db::Connection& conn, std::string_view session_id, bool archived) {
    if (auto done = record_session_edit(conn, session_id, "archived", archived); !done) return done.error();
    return Reply::no_content();
}

// An empty or blank racer is not refused but journalled as null. With "  Ann " the value
// journalled is "Ann".
Answer<json> edit_pilot(db::Connection& conn, std::string_view session_id, std::string_view racer) {
    const std::string_view trimmed = text::trim(racer);
    const json value = trimmed.empty() ? json(nullptr) : json(std::string(trimmed));
    if (auto done = record_session_edit(conn, session_id, "pilot", value); !done) return std::unexpected(done.error());
    json pilot = nullptr;
    auto stored = conn.query_value<std::optional<std::string>>("SELECT pilot FROM sessions WHERE id = ?1", session_id);
    // The three tests are the query, the row and the NULL column, in that order; if one of them
    // fails the answer says null, and the edit stands.
    if (stored && *stored && **stored) pilot = ***stored;
    return json{{"id", session_id}, {"pilot", std::move(pilot)}};
}

// Without a weather nothing is journalled and the call only reads the current value, in the same
// answer form as after an edit.
Answer<json> edit_weather(db::Connection& conn, std::string_view session_id, std::optional<std::string_view> weather) {
    if (weather) {
        if (auto ok = parse_weather(*weather); !ok) return std::unexpected(ok.error());
        if (auto done = record_session_edit(conn, session_id, "weather", std::string(*weather)); !done)
            return std::unexpected(done.error());
    }
    auto deleted = library::sessions::local_group_value(conn, session_id, "deleted");
    if (!deleted) return std::unexpected(Reply::fail(deleted.error()));
    // Needed above all when no weather was given, as then no edit has checked the session. Both an
    // unknown session, which has no value, and a trashed one, whose value is not false, end as
    // 404.
    if (!*deleted || **deleted != json(false)) return refused(404, kSessionNotFound);
    auto value = library::sessions::local_group_value(conn, session_id, "weather");
    if (!value) return std::unexpected(Reply::fail(value.error()));
    if (!*value) return refused(404, kSessionNotFound);
    return json{{"id", session_id}, {"weather", std::move(**value)}};
}

}  // namespace velmora::seam::writes
