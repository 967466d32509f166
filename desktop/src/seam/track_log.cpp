/*
 * Turns requests about readings into store calls and journal records, and each result into a
 * reply. A create or edit has its shape checked, is tied to the account scope in force, and is
 * gathered into a Write whose edit id is looked up first; the value checks run only when no
 * outcome is stored under it. An applied change and its outcome are committed in one transaction,
 * while answers that a later try could change, such as 409, 503 and storage failures, are not
 * stored. With no scope in force, reads give an empty answer and saves ask for a sign-in.
 */
#include "seam/track_log.hpp"

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/json_text.hpp"
#include "base/uuid.hpp"
#include "library/store/settings.hpp"
#include "library/edits/log_records.hpp"
#include "library/edits/record_edit_worker.hpp"
#include "library/people/people.hpp"
#include "library/track_log/track_log.hpp"
#include "library/track_log/track_log_checks.hpp"
#include "seam/request_bodies.hpp"

namespace velmora::seam::track_log {
namespace {

namespace db = library::db;
namespace store = library::track_log;
namespace checks = velmora::track_log;
using library::journal::JournalError;
using library::journal::Scope;
using nlohmann::json;

// Readings are resolved and edited under this type name, so a lookup and the edit that follows it
// must both use it.
constexpr std::string_view kRecordType = "track_log_entry";
constexpr std::string_view kBadRequest = "The request is not valid.";
constexpr std::string_view kSignIn = "Sign in once on the Cloud screen to add readings on this computer.";
constexpr std::string_view kNotFound = "Reading not found";
constexpr std::string_view kPurged = "This reading was removed after 30 days in the trash.";
constexpr std::string_view kNewer = "This change needs a newer release of Velmora.";

// Readings carry numbers as typed, so they are written in this system's own number form.
Reply json_reply(std::uint16_t status, const json& value) { return Reply::json_text(status, json_text::compact(value)); }

Reply bad_request() { return Reply::error_with_code(400, kBadRequest, "bad_request"); }
Reply sign_in() { return Reply::error_with_code(400, kSignIn, "sign_in"); }
Reply day_invalid() { return Reply::error_with_code(400, "The day is not valid.", "day_invalid"); }
Reply not_found() { return Reply::error_with_code(404, kNotFound, "reading_not_found"); }
Reply needs_newer() { return Reply::error_with_code(503, kNewer, "needs_newer_release"); }

// Text that read_body does not take and JSON that is not an object, such as [1], both end as no
// value, so callers may look up members without a further type check.
std::optional<json> parsed_object(std::string_view body) {
    auto value = read_body(body);
    if (!value || !value->is_object()) return std::nullopt;
    return value;
}

// The id goes back through to_string, so the store sees one spelling of it however the page wrote
// it. A member that is missing, not a string or not a UUID gives no value, which the routes answer
// with 400.
std::optional<std::string> uuid_member(const json& body, const char* key) {
    const auto it = body.find(key);
    if (it == body.end() || !it->is_string()) return std::nullopt;
    const auto id = uuid::parse(it->get_ref<const std::string&>());
    if (!id) return std::nullopt;
    return id->to_string();
}

// An empty string counts as present here. A number is not turned into text: it gives no value,
// like a missing member.
std::optional<std::string> text_member(const json& body, const char* key) {
    const auto it = body.find(key);
    if (it == body.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// One write being decided: what its outcome is stored under.
struct Write {
    // The key the outcome is stored and looked up under.
    std::string edit_id;
    Scope scope;
    // The id as the request gave it; decide_edit resolves it to a local id before it touches the
    // reading.
    std::string record_id;
    // A hash over the request's content, which tells a repeat of this write from another one sent
    // under the same edit id.
    std::string hash;
};

// Reads the reading back from the store rather than echoing the request, so the page gets what was
// really saved. A reading the store does not have gives 404, and a storage failure its own reply.
Reply entry_reply(db::Connection& conn, const clock_reading::Source& clock, const Scope& scope, std::string_view id) {
    auto answer = store::entry_answer(conn, scope, id, clock.reading().wall_ms);
    if (!answer) return Reply::fail(answer.error());
    if (!*answer) return not_found();
    return json_reply(200, json{{"entry", std::move(**answer)}});
}

// The return value is turned round: nothing means the outcome was stored, and a reply means
// storing failed and the caller must return that reply. An applied write passes no refusal, so its
// code and sentence stay empty.
std::optional<Reply> store_outcome(db::Connection& conn, const Write& write, std::uint16_t status,
                                   const std::optional<checks::Refusal>& refusal) {
    store::RouteOutcome outcome{write.scope.base_url, write.scope.account_user_id, write.record_id, write.hash, status,
                                std::nullopt, std::nullopt};
    if (refusal) {
        outcome.code = refusal->code;
        outcome.sentence = refusal->sentence;
    }
    if (auto done = store::store_route_outcome(conn, write.edit_id, outcome); !done) return Reply::fail(done.error());
    return std::nullopt;
}

// Stores the refusal before answering with it. If storing fails the page gets that failure
// instead, so it is not told of a refusal that a repeat could not find again. create_entry calls
// this before it opens its transaction, edit_entry's decision inside one that is committed on 422.
Reply refuse(db::Connection& conn, const Write& write, const checks::Refusal& refusal) {
    if (auto failed = store_outcome(conn, write, 422, refusal)) return std::move(*failed);
    return Reply::error_with_code(422, refusal.sentence, refusal.code);
}

// An edit id counts as a repeat only when the content hash, the server and the account all match
// what was stored. Otherwise the answer is edit_id_reused, and the first outcome stays as it was.
Reply replay_outcome(db::Connection& conn, const clock_reading::Source& clock, const Scope& scope,
                     const store::RouteOutcome& stored, std::string_view hash) {
    if (stored.content_sha256 != hash || stored.base_url != scope.base_url ||
        stored.account_user_id != scope.account_user_id)
        return Reply::error_with_code(422, "This edit id was already used for a different edit.", "edit_id_reused");
    // The stored outcome of an applied write holds no reading, so the reading is fetched as it
    // stands now, with any edits made since.
    if (stored.status == 200) return entry_reply(conn, clock, scope, stored.record_id);
    return Reply::error_with_code(stored.status, stored.sentence.value_or(std::string(kBadRequest)),
                                  stored.code.value_or("bad_request"));
}

// Storage trouble is sorted out first, as only then is error.storage read. SessionNotFound gets
// the same 404 as a reading that does not resolve, and the other kinds become a 422 about the
// value.
Reply record_error_reply(const JournalError& error) {
    if (error.is_storage()) return Reply::fail(error.storage);
    if (error.kind == JournalError::Kind::SessionNotFound) return not_found();
    return Reply::error_with_code(422, "This value is not valid for this part of a reading.", "group_invalid");
}

// The scope in force; a failure is already the reply.
std::expected<std::optional<Scope>, Reply> scope_of(db::Connection& conn) {
    // An empty optional is no failure: it means no scope is in force, and each route answers that
    // in its own way. Callers therefore test the result twice, first for the error and then for
    // the scope.
    auto scope = library::people::scope_in_force(conn);
    if (!scope) return std::unexpected(Reply::fail(scope.error()));
    return std::move(*scope);
}

// A replay of a stored outcome, when the edit id has one.
std::optional<Reply> replayed(db::Connection& conn, const clock_reading::Source& clock, const Write& write) {
    // No value tells the caller to go on with the write. A failed lookup is returned as a reply
    // and so stops the write, because going on could apply the same edit twice.
    auto stored = store::route_outcome(conn, write.edit_id);
    if (!stored) return Reply::fail(stored.error());
    if (!*stored) return std::nullopt;
    return replay_outcome(conn, clock, write.scope, **stored, write.hash);
}

// The newer-release answer is not stored, so the same edit id can still be applied once the
// release can take it. A refusal is final for its edit id and is stored.
Reply rejection_reply(db::Connection& conn, const Write& write, const checks::Rejection& rejection) {
    if (std::holds_alternative<checks::NeedsNewerRelease>(rejection)) return needs_newer();
    return refuse(conn, write, std::get<checks::Refusal>(rejection));
}

// The decision of an edit, inside the route's transaction.
Reply decide_edit(db::Connection& conn, const clock_reading::Source& clock, const Write& write, const std::string& group,
                  const json& value, const json& base_stamp) {
    const Scope& scope = write.scope;
    // An id that does not resolve has two meanings. With a tombstone the reading was purged, which
    // is final and stored as a refusal; without one the answer is a plain 404 that is not stored,
    // so the same edit can be tried again later.
    auto local = library::people::resolve(conn, scope, kRecordType, write.record_id);
    if (!local) return Reply::fail(local.error());
    if (!*local) {
        auto tombstone = store::has_tombstone(conn, scope, write.record_id);
        if (!tombstone) return Reply::fail(tombstone.error());
        if (*tombstone) return refuse(conn, write, checks::Refusal{"purged_reading", std::string(kPurged)});
        return not_found();
    }
    const std::string local_id = **local;
    // Comes before the stamp check, so a group this route does not take is refused whatever base
    // the page sent.
    if (auto refused = checks::route_never_takes(group)) return refuse(conn, write, *refused);
    auto stamp = store::group_stamp(conn, scope, local_id, group);
    if (!stamp) return Reply::fail(stamp.error());
    // The page's base stamp must still fit the stamp of this one group. The 409 is not stored, so
    // the edit id stays free for another try.
    if (checks::stale_base(*stamp, base_stamp))
        return Reply::error_with_code(409, "This reading changed. Reload it.", "reading_changed");
    // A reading the cloud refused takes no change to its content, but moving it to the trash or
    // back is still let through.
    if (group != "deleted") {
        auto refused = store::is_refused(conn, scope, local_id);
        if (!refused) return Reply::fail(refused.error());
        if (*refused)
            return refuse(conn, write,
                          checks::Refusal{"reading_refused",
                                          "This reading was not saved in the cloud, so it takes no change."});
    }
    if (auto too_large = checks::check_edit_size(value)) return refuse(conn, write, *too_large);
    auto facts = store::facts_of(conn, scope, local_id);
    if (!facts) return Reply::fail(facts.error());
    if (!*facts) return not_found();
    const auto now_ms = clock.reading().wall_ms;
    // What is recorded below is the value this check gives back, not the one the request carried.
    auto checked = checks::check_edit(group, value, **facts, now_ms);
    if (!checked) return rejection_reply(conn, write, checked.error());

    const auto evidence = library::journal::evidence_of(clock.reading());
    std::optional<JournalError> failed;
    // A checked value of true moves the reading to the trash and any other takes it out again.
    // Both have journal calls of their own instead of the general record edit.
    if (group == "deleted") {
        auto done = *checked == json(true)
                        ? library::edits::log_records::record_log_delete(conn, scope, local_id, evidence)
                        : library::edits::log_records::record_log_restore(conn, scope, local_id, evidence);
        if (!done) failed = done.error();
    } else {
        auto done =
            library::edits::records::record_record_edit(conn, scope, kRecordType, local_id, group, *checked, evidence);
        if (!done) failed = done.error();
    }
    if (failed) return record_error_reply(*failed);
    // Written in the transaction edit_entry opened, so the edit and its outcome are kept or
    // dropped together.
    if (auto store_failed = store_outcome(conn, write, 200, std::nullopt)) return std::move(*store_failed);
    // Read over the same connection before the commit, so it already shows the edit. Should the
    // reading not be found here, the 404 makes edit_entry roll the edit back.
    return entry_reply(conn, clock, scope, local_id);
}

}  // namespace

// The day is checked before the scope, so an unreadable day gets its 400 even when nobody is
// signed in.
Reply day_entries(db::Connection& conn, const clock_reading::Source& clock, const QueryMap& query) {
    const auto day = query_text(query, "day");
    if (!day || !checks::day_reads(*day)) return day_invalid();
    auto scope = scope_of(conn);
    if (!scope) return std::move(scope.error());
    // Has the same three keys as a full answer, so the page needs no special case for being signed
    // out.
    if (!*scope) return json_reply(200, json{{"day", std::string(*day)}, {"entries", json::array()},
                                              {"late_change_readings", 0}});
    // A full day is a few megabytes of text: it is written as it is shaped, in the key order
    // the built value would have ("day", "entries", "late_change_readings").
    std::string text = "{\"day\":";
    json_text::append_string(text, *day);
    text += ",\"entries\":";
    // Appends straight to the text begun above. On failure the half-written text is simply
    // dropped, as nothing has been sent yet.
    auto entries = store::append_entries_of_day_text(text, conn, **scope, *day, clock.reading().wall_ms);
    if (!entries) return Reply::fail(entries.error());
    auto late = store::late_change_readings(conn, **scope, *day);
    if (!late) return Reply::fail(late.error());
    text += ",\"late_change_readings\":";
    text += std::to_string(*late);
    text += '}';
    return Reply::json_text(200, std::move(text));
}

Reply create_entry(db::Connection& conn, const clock_reading::Source& clock, std::string_view body_text) {
    const auto body = parsed_object(body_text);
    if (!body) return bad_request();
    auto edit_id = uuid_member(*body, "edit_id");
    auto record_id = uuid_member(*body, "record_id");
    const auto value_it = body->find("value");
    if (!edit_id || !record_id || value_it == body->end()) return bad_request();
    const json& value = *value_it;
    auto scope = scope_of(conn);
    if (!scope) return std::move(scope.error());
    if (!*scope) return sign_in();
    // A create has no id in its path, so the hash is given none; the record id is part of the body
    // and is covered that way.
    const Write write{std::move(*edit_id), **scope, std::move(*record_id), checks::body_hash("web", std::nullopt, *body)};
    // Must come before the checks below: after a first success the record exists, and a repeat
    // would otherwise get 409 instead of its stored answer.
    if (auto replay = replayed(conn, clock, write)) return std::move(*replay);

    if (auto too_large = checks::check_edit_size(value)) return refuse(conn, write, *too_large);
    auto checked = checks::check_create(value, clock.reading().wall_ms);
    if (!checked) return rejection_reply(conn, write, checked.error());
    auto existing = library::people::resolve(conn, write.scope, kRecordType, write.record_id);
    if (!existing) return Reply::fail(existing.error());
    if (*existing) return Reply::error_with_code(409, "This record already exists.", "record_exists");
    auto tombstone = store::has_tombstone(conn, write.scope, write.record_id);
    if (!tombstone) return Reply::fail(tombstone.error());
    // The id of a purged reading cannot be used again for a new one.
    if (*tombstone) return refuse(conn, write, checks::Refusal{"purged_reading", std::string(kPurged)});
    // Counted for the day the checked value falls on, which is known only once check_create has
    // passed.
    auto count = store::day_count(conn, write.scope, checked->day());
    if (!count) return Reply::fail(count.error());
    if (auto full = checks::check_day_count(*count)) return refuse(conn, write, *full);
    auto device = library::device_id(conn);
    if (!device) return Reply::fail(device.error());

    // From here the new reading and its stored outcome are committed together; each early return
    // drops the transaction and with it both writes.
    auto tx = conn.transaction();
    if (!tx) return Reply::fail(tx.error());
    const auto evidence = library::journal::evidence_of(clock.reading());
    auto created =
        library::edits::log_records::record_log_create(conn, write.scope, write.record_id, *checked, *device, evidence);
    if (!created) return record_error_reply(created.error());  // the dropped transaction rolls back
    if (auto failed = store_outcome(conn, write, 200, std::nullopt)) return std::move(*failed);
    if (auto done = tx->commit(); !done) return Reply::fail(done.error());
    return entry_reply(conn, clock, write.scope, write.record_id);
}

Reply edit_entry(db::Connection& conn, const clock_reading::Source& clock, std::string_view segment,
                 std::string_view body_text) {
    const auto reading = uuid::parse(segment);
    // Text that is no UUID cannot name a reading, so it is answered as a missing one and not as a
    // bad request.
    if (!reading) return not_found();
    const auto body = parsed_object(body_text);
    if (!body) return bad_request();
    auto edit_id = uuid_member(*body, "edit_id");
    const auto group = text_member(*body, "group");
    const auto value = body->find("value");
    const auto base = body->find("base");
    // Only the presence of "stamp" is required. A null stamp passes and is left for stale_base to
    // judge.
    if (!edit_id || !group || value == body->end() || base == body->end() || !base->is_object() ||
        !base->contains("stamp"))
        return bad_request();
    auto scope = scope_of(conn);
    if (!scope) return std::move(scope.error());
    if (!*scope) return sign_in();
    const std::string reading_id = reading->to_string();
    // The reading's id stands in the path and not in the body, so it is hashed in separately; the
    // same body sent to another reading then counts as a different edit.
    const Write write{std::move(*edit_id), **scope, reading_id, checks::body_hash("web", reading_id, *body)};
    if (auto replay = replayed(conn, clock, write)) return std::move(*replay);

    auto tx = conn.transaction();
    if (!tx) return Reply::fail(tx.error());
    // Indexing a const json object requires the key to exist, which the contains test above has
    // made sure of.
    Reply reply = decide_edit(conn, clock, write, *group, *value, (*base)["stamp"]);
    // An applied edit and a stored refusal belong together with the rest of the decision.
    if (reply.status == 200 || reply.status == 422) {
        if (auto done = tx->commit(); !done) return Reply::fail(done.error());
    } else {
        (void)tx->rollback();
    }
    return reply;
}

// No scope and no saved person both give a 200 with JSON null, so the page treats them alike.
Reply read_person(db::Connection& conn) {
    auto scope = scope_of(conn);
    if (!scope) return std::move(scope.error());
    if (!*scope) return json_reply(200, json(nullptr));
    auto person = store::person(conn, **scope);
    if (!person) return Reply::fail(person.error());
    if (!*person) return json_reply(200, json(nullptr));
    return json_reply(200, json{{"name", (*person)->name}, {"role", (*person)->role}});
}

// Carries no edit id and stores no outcome: saving the same person twice leaves the same state.
// The reply holds the name and role as check_person returned them, which are the ones stored.
Reply save_person(db::Connection& conn, std::string_view body_text) {
    const auto body = parsed_object(body_text);
    if (!body) return bad_request();
    const auto name = text_member(*body, "name");
    const auto role = text_member(*body, "role");
    if (!name || !role) return bad_request();
    auto scope = scope_of(conn);
    if (!scope) return std::move(scope.error());
    if (!*scope) return sign_in();
    auto person = checks::check_person(*name, *role);
    if (!person) return Reply::error_with_code(422, person.error().sentence, person.error().code);
    if (auto done = store::set_person(conn, **scope, person->name, person->role); !done)
        return Reply::fail(done.error());
    return json_reply(200, json{{"name", person->name}, {"role", person->role}});
}

Reply forget_late_changes(db::Connection& conn, std::string_view day) {
    if (!checks::day_reads(day)) return day_invalid();
    auto scope = scope_of(conn);
    if (!scope) return std::move(scope.error());
    // With no scope there is nothing to dismiss, so the request counts as done.
    if (!*scope) return Reply::no_content();
    if (auto done = store::dismiss_late_changes(conn, **scope, day); !done) return Reply::fail(done.error());
    return Reply::no_content();
}

}  // namespace velmora::seam::track_log
