/*
 * Answers requests about drivers, kart profiles, weight readings and their links to sessions from
 * the local library database, turning each outcome into a Reply. A change usually reads its JSON
 * body, finds the account scope, resolves the id to the local one, applies the age and privacy
 * rules, and then records edits with time evidence. Where several edits belong together they share
 * one transaction, and an early return leaves it uncommitted. Person answers are read back from
 * the database after the write, so the client sees what was stored. Helpers pass a ready Reply up
 * as their error, which callers return unchanged.
 */
#include "seam/people.hpp"

#include <algorithm>
#include <set>

#include <fmt/format.h>
#include <utility>
#include <vector>

#include "base/clock_reading.hpp"
#include "base/text.hpp"
#include "base/uuid.hpp"
#include "library/edits/record_edit_worker.hpp"
#include "library/edits/record_rows.hpp"
#include "library/edits/record_transactions.hpp"
#include "library/journal/record_values.hpp"
#include "library/edits/driver_age.hpp"
#include "library/people/people.hpp"
#include "library/people/people_json.hpp"
#include "library/people/people_records.hpp"
#include "library/sessions/read.hpp"
#include "seam/privacy.hpp"
#include "seam/writes.hpp"
#include "session/driver_privacy.hpp"
#include "session/driver_short_name.hpp"
#include "session/driver_weight.hpp"

namespace velmora::seam::people {
namespace {

namespace db = library::db;
namespace journal = library::journal;
namespace records = library::edits::records;
namespace store = library::people;
using driver_privacy::AgeGroup;
using journal::JournalError;
using journal::Scope;
using nlohmann::json;
using writes::Answer;

constexpr std::string_view kDriverNotFound = "Driver not found";
constexpr std::string_view kKartNotFound = "Kart profile not found";
constexpr std::string_view kSessionNotFound = "Session not found";
constexpr std::string_view kReadingNotFound = "Weight reading not found";
constexpr std::string_view kNoGroupYet = "Choose the age group of this driver first.";
constexpr std::string_view kOutsideKart = "kart_profile_id does not belong to the authenticated user";

// What differs between drivers and kart profiles, so that one set of functions serves both: the
// journal's record type, the noun used when a body is read, and the text of a 404.
struct PersonKind {
    std::string_view record_type;
    std::string_view noun;
    std::string_view not_found;
};
constexpr PersonKind kDriverKind{"driver", "driver", kDriverNotFound};
constexpr PersonKind kKartKind{"kart_profile", "kart profile", kKartNotFound};
const PersonKind& kind_of(Kind k) { return k == Kind::Driver ? kDriverKind : kKartKind; }

std::unexpected<Reply> refused(std::uint16_t status, std::string_view text) {
    return std::unexpected(Reply::error(status, text));
}

// Time evidence for one write. Callers that record several edits take it once and pass it on, so
// those edits carry the same reading.
journal::TimeEvidence evidence_now() {
    static const clock_reading::SystemSource source;
    return journal::evidence_of(source.reading());
}

// Maps a journal error to an HTTP status. The caller supplies the 404 text, because the
// SessionNotFound kind also stands for a driver, kart profile or reading that is not there.
Reply record_error_reply(const JournalError& e, std::string_view not_found) {
    using K = JournalError::Kind;
    switch (e.kind) {
    case K::Storage: return Reply::fail(e.storage);
    case K::Invalid: return Reply::error(400, e.message);
    case K::SessionNotFound: return Reply::error(404, not_found);
    case K::Conflict: return Reply::error(409, e.message);
    case K::LiveTwin: return Reply::error(409, e.text());
    }
    return Reply::fail(e.text());
}

// A journal error of a session weight erase: library errors fail, others answer their text.
Reply journal_error_text_reply(const JournalError& e) {
    if (e.is_storage()) return Reply::fail(e.storage);
    return Reply::error(400, e.text());
}

// The hidden-details switch is read once for the whole list, so all cards of an answer follow the
// same setting. Callers send driver cards through here before they leave, because this is where
// the privacy facts are put on them.
Answer<std::vector<json>> with_card_facts(db::Connection& conn, std::vector<json> list) {
    auto hidden = privacy::details_switch(conn);
    if (!hidden) return std::unexpected(hidden.error());
    for (auto& card : list) privacy::card_facts(card, *hidden);
    return list;
}

// Runs a single driver through the list functions, so that a card looks the same alone and in the
// list. An empty result becomes JSON null, which is why driver checks for an object before it
// reads the age group.
Answer<json> driver_card(db::Connection& conn, const store::LocalDriver& d) {
    auto list = store::drivers_to_cloud_json(conn, {d});
    if (!list) return std::unexpected(Reply::fail(list.error()));
    auto cards = with_card_facts(conn, std::move(*list));
    if (!cards) return std::unexpected(cards.error());
    return cards->empty() ? json(nullptr) : std::move(cards->front());
}

// Reads the person afresh and builds the answer. The id is resolved again here, so callers may
// pass the client's id or the local one. The status applies to success only, which lets
// create_person compare it with 201 to notice a failure.
Reply person_answer(db::Connection& conn, const Scope& scope, const PersonKind& kind, std::string_view id,
                    std::uint16_t status = 200) {
    auto local = store::resolve(conn, scope, kind.record_type, id);
    if (!local) return Reply::fail(local.error());
    if (!*local) return Reply::error(404, kind.not_found);
    if (kind.record_type == "kart_profile") {
        auto row = store::kart_profile(conn, scope, **local);
        if (!row) return Reply::fail(row.error());
        if (!*row) return Reply::error(404, kind.not_found);
        return Reply::json(status, (*row)->to_cloud_json());
    }
    auto row = store::driver(conn, scope, **local);
    if (!row) return Reply::fail(row.error());
    if (!*row) return Reply::error(404, kind.not_found);
    auto card = driver_card(conn, **row);
    if (!card) return card.error();
    return Reply::json(status, *card);
}

// For calls that name one record: without an account scope there is nothing to find, so the answer
// is the caller's 404. The list calls do not use this and answer an empty array instead.
Answer<Scope> scope_or(db::Connection& conn, std::string_view not_found) {
    auto scope = store::scope_in_force(conn);
    if (!scope) return std::unexpected(Reply::fail(scope.error()));
    if (!*scope) return refused(404, not_found);
    return **scope;
}

// Turns an id from the client into the local id that the journal calls take. A database failure
// and an unknown id stay apart: the first becomes a failure reply, the second the given 404.
Answer<std::string> resolved(db::Connection& conn, const Scope& scope, std::string_view type, std::string_view id,
                             std::string_view not_found) {
    auto local = store::resolve(conn, scope, type, id);
    if (!local) return std::unexpected(Reply::fail(local.error()));
    if (!*local) return refused(404, not_found);
    return **local;
}

// Returns a pointer into the object, or null when the key is absent; a key holding JSON null still
// gives a pointer. The pointer must not be used after that key is erased from the object.
const json* member(const json& object, std::string_view key) {
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// ---- age answers

Answer<library::driver_age::AgeAnswer> age_answer_of_body(const json& body) {
    using library::driver_age::Given;
    // Each field has three states that plan_answer can tell apart: left out of the body, sent as
    // null, or sent with a value. The first stays at its default here and must not be turned into
    // null.
    library::driver_age::AgeAnswer out;
    if (const json* g = member(body, "age_group")) {
        if (g->is_null()) {
            out.age_group = Given<AgeGroup>::null();
        } else {
            const auto group = g->is_string() ? driver_privacy::age_group_of_text(g->get_ref<const std::string&>())
                                              : std::nullopt;
            // Text that names no age group, or a value that is not text, answers 422, while a date
            // of birth that cannot be read answers 400 with the journal's own sentence.
            if (!group) return refused(422, journal::records::not_valid_sentence("age_group"));
            out.age_group = Given<AgeGroup>::of(*group);
        }
    }
    if (const json* d = member(body, "date_of_birth")) {
        auto canonical = journal::records::canonical_record_value("driver", "date_of_birth", *d);
        if (!canonical) return refused(400, canonical.error());
        if (canonical->is_string()) {
            const auto date = library::driver_age::read_date(canonical->get_ref<const std::string&>());
            out.date_of_birth = date ? Given<CalendarDate>::of(*date) : Given<CalendarDate>::null();
        } else {
            out.date_of_birth = Given<CalendarDate>::null();
        }
    }
    const json* tick = member(body, "guardian_confirmed");
    // Only the JSON value true counts as confirmation; "true" as text, 1 or null leave it false.
    out.guardian_confirmed = tick && *tick == json(true);
    return out;
}

// Carries the driver's id beside the text, because record_age_answers takes many drivers in one
// body and the client has to know which one was refused.
Reply age_refusal_for(std::string_view text, std::string_view driver_id) {
    json body = json::object();
    body["error"] = text;
    body["driver_id"] = driver_id;
    return Reply::json(422, body);
}

// The facts the privacy rules see for a driver; none stored counts as no age group.
driver_privacy::PrivacyFacts facts_of(const std::optional<library::driver_age::StoredAnswer>& stored, bool hidden) {
    driver_privacy::PrivacyFacts facts;
    facts.at = utc_today();
    facts.details_hidden = hidden;
    if (stored) {
        facts.age_group = stored->age_group;
        facts.date_of_birth = stored->date_of_birth;
    }
    return facts;
}

// ---- session links

// Erases the set-up weight of the sessions when the driver is under 18 by the stored answer.
std::optional<Reply> erase_young_driver_weights(db::Connection& conn, const std::optional<Scope>& scope,
                                                std::string_view driver_id, const std::vector<std::string>& sessions) {
    // An empty optional means "go on", not "erased". It is returned when there is no scope, when
    // the driver does not resolve, and when no answer is stored.
    if (!scope) return std::nullopt;
    auto local = store::resolve(conn, *scope, "driver", driver_id);
    if (!local) return Reply::fail(local.error());
    if (!*local) return std::nullopt;
    auto stored = library::driver_age::stored_answer(conn, *scope, **local);
    if (!stored) return Reply::fail(stored.error());
    if (!*stored) return std::nullopt;
    // The group is worked out for today from the stored group and date of birth. With no group
    // known the optional differs from both young groups, so the next line leaves the weights
    // alone.
    const auto group = driver_privacy::age_group((*stored)->age_group, (*stored)->date_of_birth, utc_today());
    if (group != AgeGroup::Under14 && group != AgeGroup::From14To17) return std::nullopt;
    // Runs on the caller's connection inside the caller's open transaction, so the erasure and the
    // new link are committed together or not at all.
    auto erased = library::driver_age::erase_session_weights(conn, sessions, evidence_now());
    if (!erased) return journal_error_text_reply(erased.error());
    return std::nullopt;
}

// Tells whether the person resolves in the scope. No scope gives false rather than an error, and
// each caller picks its own status for that.
Answer<bool> person_in_scope(db::Connection& conn, const std::optional<Scope>& scope, std::string_view type,
                             std::string_view id) {
    if (!scope) return false;
    auto local = store::resolve(conn, *scope, type, id);
    if (!local) return std::unexpected(Reply::fail(local.error()));
    return local->has_value();
}

// The parts of a session link that differ between drivers and kart profiles: the journal group,
// the body's key and noun, and the texts for an id that cannot be read and for one outside the
// account.
struct PersonLink {
    std::string_view group;
    std::string_view body_key;
    std::string_view noun;
    std::string_view unreadable;
    std::string_view outside;
};
constexpr PersonLink kDriverLink{"driver", "driver_id", "driver", "The driver could not be read.", "driver not found"};
constexpr PersonLink kKartLink{"kart_profile", "kart_profile_id", "kart profile", "The kart profile could not be read.",
                               kOutsideKart};

// The person id of a link body: none to remove the link; a refusal for anything but a UUID text.
Answer<std::optional<std::string>> link_id(const json& body, const PersonLink& link) {
    const json* v = member(body, link.body_key);
    // A body without the key counts the same as one with null, so an empty object also removes the
    // link.
    if (!v || v->is_null()) return std::optional<std::string>{};
    if (!v->is_string() || !uuid::parse(v->get_ref<const std::string&>())) return refused(400, link.unreadable);
    return std::optional<std::string>(v->get<std::string>());
}

// Links many sessions to one person, or unlinks them. The body is checked before the transaction
// opens; within it the person must belong to the scope in force, a young driver's session weights
// are erased, and then the links are recorded. Removing a link skips the person checks, since
// there is nobody to look up.
Reply bulk_assign_person(db::Connection& conn, std::string_view text, const PersonLink& link) {
    auto body = writes::body_object(text, link.noun);
    if (!body) return body.error();
    auto ids = writes::session_ids_of(*body, link.noun);
    if (!ids) return ids.error();
    auto person = link_id(*body, link);
    if (!person) return person.error();
    auto tx = conn.transaction();
    if (!tx) return Reply::fail(tx.error());
    if (*person) {
        auto scope = store::scope_in_force(conn);
        if (!scope) return Reply::fail(scope.error());
        auto inside = person_in_scope(conn, *scope, link.group, **person);
        if (!inside) return inside.error();
        if (!*inside) return Reply::error(400, link.outside);
        // Only drivers have an age, so a kart profile link skips the erasure. It runs before the
        // links are recorded, and a refusal returns before the commit.
        if (link.group == "driver")
            if (auto refusal = erase_young_driver_weights(conn, *scope, **person, *ids)) return *refusal;
    }
    const json value = *person ? json(**person) : json(nullptr);
    auto count = writes::bulk_record(conn, *ids, link.group, value);
    if (!count) return count.error();
    if (auto done = tx->commit(); !done) return Reply::fail(done.error());
    return Reply::json(200, json{{"updated", *count}});
}

// ---- changes of a person

constexpr std::array<std::string_view, 3> kBodyGroups{"photo_url", "bio", "height_cm"};

// False for an absent key and for a value the privacy rules count as empty. patch_person relies on
// this to let a client clear a field that it may not fill.
bool body_has_value(const json& body, std::string_view key) {
    const json* v = member(body, key);
    return v && !driver_privacy::is_empty_value(*v);
}

using ChangeList = std::vector<std::pair<std::string, json>>;

// Reduces a body to the groups whose value really changes. It walks the record's groups and not
// the body's keys, so unknown keys are ignored, and a form sent back unchanged records nothing.
// The order of the result is that of record_groups.
Answer<ChangeList> changed_groups(db::Connection& conn, const Scope& scope, const PersonKind& kind,
                                  std::string_view local_id, const json& body) {
    ChangeList out;
    for (const auto group : journal::records::record_groups(kind.record_type)) {
        // A patch must not delete a person; that goes through delete_person.
        if (group == "deleted") continue;
        json next;
        if (kind.record_type == "driver" && group == "short_name") {
            const json* v = member(body, group);
            // A short name that is absent, not text, or blank after trimming is left as it is
            // instead of being cleared.
            if (!v || !v->is_string() || text::trim(v->get_ref<const std::string&>()).empty()) continue;
            next = *v;
        } else if (kind.record_type == "driver" && group == "name") {
            const bool names = member(body, "first_name") || member(body, "middle_names") || member(body, "last_name");
            if (!names) continue;
            auto current = records::record_group_value(conn, scope, kind.record_type, local_id, group);
            if (!current) return std::unexpected(Reply::fail(current.error()));
            // The journal holds the name as one group, so the parts sent are laid over the stored
            // ones. With first_name "A" and last_name "B" stored, a body with only last_name "C"
            // records first_name "A" and last_name "C"; starting from an empty object would lose
            // the first name.
            next = *current && (*current)->is_object() ? **current : json::object();
            for (const char* part : {"first_name", "middle_names", "last_name"})
                if (const json* v = member(body, part)) next[part] = *v;
        } else {
            const json* v = member(body, group);
            if (!v) continue;
            next = *v;
        }
        auto current = records::record_group_value(conn, scope, kind.record_type, local_id, group);
        if (!current) return std::unexpected(Reply::fail(current.error()));
        // A group with no stored value compares as null, so sending null for it is no change.
        const json before = current->value_or(json(nullptr));
        if (!journal::records::same_record_value(kind.record_type, group, before, next))
            out.emplace_back(std::string(group), std::move(next));
    }
    return out;
}

// An empty optional means the edit was recorded. The caller owns the transaction and must return a
// refusal before its commit.
std::optional<Reply> record_person_edit(db::Connection& conn, const Scope& scope, const PersonKind& kind,
                                        std::string_view local_id, std::string_view group, const json& value,
                                        const journal::TimeEvidence& evidence) {
    auto edit = records::record_record_edit(conn, scope, kind.record_type, local_id, group, value, evidence);
    if (!edit) return record_error_reply(edit.error(), kind.not_found);
    return std::nullopt;
}

// What the driver's privacy rules refuse of the body's photo link, biography and height,
// given the planned answer: 422 for a refused value, else the refused keys leave the body.
std::optional<Reply> create_body_values(json& body, const library::driver_age::AnswerPlan& plan, bool hidden) {
    // The facts are those of the planned answer, since a new driver has nothing stored yet. The
    // rules therefore judge the body by the age it states itself.
    driver_privacy::PrivacyFacts facts;
    facts.at = utc_today();
    facts.details_hidden = hidden;
    facts.age_group = plan.group;
    facts.date_of_birth = plan.date_of_birth;
    for (const auto group : kBodyGroups) {
        const auto code = driver_privacy::group_refusal("driver", group, facts);
        if (!code) continue;
        const json* v = member(body, group);
        // Refuses only a value that says something. One that is empty, or that the journal treats
        // as equal to null, is taken out of the body instead, so a form with blank fields still
        // creates the driver.
        if (v && !driver_privacy::is_empty_value(*v) &&
            !journal::records::same_record_value("driver", group, *v, json(nullptr)))
            return Reply::error(422, driver_privacy::refusal_text(*code));
        body.erase(std::string(group));
    }
    return std::nullopt;
}

// A part that was not sent becomes null, so a new driver's name always has the same three keys.
json name_parts(const json& body) {
    json name = json::object();
    for (const char* part : {"first_name", "middle_names", "last_name"}) {
        const json* v = member(body, part);
        name[part] = v ? *v : json(nullptr);
    }
    return name;
}

// Builds the value of a new record from the groups the body holds. For a driver the name comes
// from its three parts, and a "name" or "short_name" key in the body is passed over; a kart
// profile's groups are copied as sent.
json record_value_of(const json& body, const PersonKind& kind) {
    json value = json::object();
    if (kind.record_type == "driver") value["name"] = name_parts(body);
    for (const auto group : journal::records::record_groups(kind.record_type)) {
        if (group == "deleted" || (kind.record_type == "driver" && (group == "name" || group == "short_name"))) continue;
        if (const json* v = member(body, group)) value[std::string(group)] = *v;
    }
    return value;
}

// The 409 answer that names the live driver of that name and suggests a distinct one.
Reply same_name_answer(db::Connection& conn, const Scope& scope, const json& value) {
    const json name = value.contains("name") ? value["name"] : json::object();
    const auto part = [&](const char* key) -> std::optional<std::string> {
        const json* v = name.is_object() ? member(name, key) : nullptr;
        return v && v->is_string() ? std::optional<std::string>(v->get<std::string>()) : std::nullopt;
    };
    const auto first = part("first_name"), middle = part("middle_names"), last = part("last_name");
    const auto view = [](const std::optional<std::string>& s) {
        return s ? std::optional<std::string_view>(*s) : std::nullopt;
    };
    const std::string full = driver_short_name::compose_name(view(first), view(middle), view(last));
    // Archived drivers are read too: their names go into the list that with_identifier gets,
    // though only a live driver can be the match reported below.
    auto rows = conn.query_rows<std::string, std::string, bool>(
        "SELECT id, name, archived FROM drivers WHERE base_url = ?1 AND account_user_id = ?2 AND refused IS NULL "
        "ORDER BY id",
        scope.base_url, scope.account_user_id);
    if (!rows) return Reply::fail(rows.error());
    const std::string key = driver_short_name::driver_name_key(full);
    const std::tuple<std::string, std::string, bool>* match = nullptr;
    std::vector<std::string> names;
    for (const auto& row : *rows) {
        names.push_back(std::get<1>(row));
        // Names are compared by their key, not letter for letter. The first live match in id order
        // is kept, and the loop goes on because names still has to be filled. The pointer stays
        // valid since rows does not change.
        if (!match && !std::get<2>(row) && driver_short_name::driver_name_key(std::get<1>(row)) == key) match = &row;
    }
    // The journal reported the name as taken but no live row has the same key, so there is no
    // driver to point at and the plain conflict text is sent.
    if (!match) return Reply::error(409, records::kDriverNameTaken);
    const auto suggested = driver_short_name::with_identifier(view(first), view(middle), view(last), names);
    const std::string composed = driver_short_name::compose_name(view(suggested.first), view(suggested.middle),
                                                                 view(suggested.last));
    json suggestion = nullptr;
    // A suggestion whose composed name is over 255 characters is left null, so the client gets the
    // clash without a proposal.
    if (text::length(composed) <= 255) {
        const auto or_null = [](const std::optional<std::string>& s) { return s ? json(*s) : json(nullptr); };
        suggestion = json::object();
        suggestion["first_name"] = or_null(suggested.first);
        suggestion["middle_names"] = or_null(suggested.middle);
        suggestion["last_name"] = or_null(suggested.last);
    }
    json out = json::object();
    out["error"] = fmt::format("A driver named {} exists.", std::get<1>(*match));
    json same = json::object();
    same["driver_id"] = std::get<0>(*match);
    same["name"] = std::get<1>(*match);
    same["merged_into_name"] = nullptr;
    out["same_name"] = std::move(same);
    out["with_identifier"] = suggestion;
    return Reply::json(409, out);
}

}  // namespace

// ---- reads

Reply drivers(db::Connection& conn) {
    // No account scope means an empty list with status 200, not an error. Privacy facts are put on
    // the cards after the conversion to JSON, as for a single driver.
    auto scope = store::scope_in_force(conn);
    if (!scope) return Reply::fail(scope.error());
    if (!*scope) return Reply::json(200, json::array());
    auto rows = store::listed_drivers(conn, **scope);
    if (!rows) return Reply::fail(rows.error());
    auto list = store::drivers_to_cloud_json(conn, *rows);
    if (!list) return Reply::fail(list.error());
    auto cards = with_card_facts(conn, std::move(*list));
    if (!cards) return cards.error();
    return Reply::json(200, json(std::move(*cards)));
}

// Answers one card together with what is needed to warn before an age answer is changed: the
// counts of stored body values, and for each possible answer whether it would erase them or the
// photo and biography.
Reply driver(db::Connection& conn, std::string_view id) {
    auto scope = scope_or(conn, kDriverNotFound);
    if (!scope) return scope.error();
    auto local = resolved(conn, *scope, "driver", id, kDriverNotFound);
    if (!local) return local.error();
    auto row = store::driver(conn, *scope, *local);
    if (!row) return Reply::fail(row.error());
    if (!*row) return Reply::error(404, kDriverNotFound);
    auto card = driver_card(conn, **row);
    if (!card) return card.error();
    auto counts = library::driver_age::body_value_counts(conn, *scope, *local);
    if (!counts) return Reply::fail(counts.error());
    const json* group = card->is_object() ? member(*card, "age_group") : nullptr;
    // An absent or null age group reads as empty text, which is neither young group, so the table
    // below treats that driver like an adult.
    const std::string current = group && group->is_string() ? group->get<std::string>() : std::string();
    const bool under_14 = current == "under_14";
    const bool young = under_14 || current == "14_to_17";
    json erase = json::object();
    // For a card at "14_to_17", under_14 is true for both kinds and 14_to_17 false for both. For
    // an adult or a driver without a group, under_14 is again true for both, while 14_to_17 is
    // true for the body values only.
    erase["under_14"] = {{"body_values", !under_14}, {"photo_and_bio", !under_14}};
    erase["14_to_17"] = {{"body_values", !young}, {"photo_and_bio", false}};
    erase["adult"] = {{"body_values", false}, {"photo_and_bio", false}};
    (*card)["body_value_counts"] = counts->to_json();
    (*card)["erase_by_answer"] = std::move(erase);
    return Reply::json(200, *card);
}

Reply details_state(db::Connection& conn) {
    auto hidden = privacy::details_switch(conn);
    if (!hidden) return hidden.error();
    return Reply::json(200, json{{"hidden_now", *hidden}});
}

Reply kart_profiles(db::Connection& conn) {
    auto scope = store::scope_in_force(conn);
    if (!scope) return Reply::fail(scope.error());
    if (!*scope) return Reply::json(200, json::array());
    auto rows = store::listed_kart_profiles(conn, **scope);
    if (!rows) return Reply::fail(rows.error());
    json list = json::array();
    for (const auto& k : *rows) list.push_back(k.to_cloud_json());
    return Reply::json(200, list);
}

Reply kart_profile(db::Connection& conn, std::string_view id) {
    auto scope = scope_or(conn, kKartNotFound);
    if (!scope) return scope.error();
    return person_answer(conn, *scope, kKartKind, id);
}

// A driver's weight readings are reached through the driver: one that does not resolve, or
// whose creation was refused, is not found; the privacy facts decide what may be shown.
struct DriverForWeights {
    // What a weight call needs once the driver is found. The facts are only gathered here;
    // weight_readings and add_weight_reading apply them in different ways.
    Scope scope;
    std::string local;
    driver_privacy::PrivacyFacts facts;
};

Answer<DriverForWeights> driver_for_weights(db::Connection& conn, std::string_view driver_id) {
    auto scope = scope_or(conn, kDriverNotFound);
    if (!scope) return std::unexpected(scope.error());
    auto local = resolved(conn, *scope, "driver", driver_id, kDriverNotFound);
    if (!local) return std::unexpected(local.error());
    auto row = store::driver(conn, *scope, *local);
    if (!row) return std::unexpected(Reply::fail(row.error()));
    if (*row && (*row)->refused == std::optional<std::string>(std::string(kDriverNotFound)))
        return refused(404, kDriverNotFound);
    auto hidden = privacy::details_switch(conn);
    if (!hidden) return std::unexpected(hidden.error());
    // Facts may be absent even though the id resolved; value_or then supplies facts without an age
    // group, so the privacy rules still get something to judge.
    auto facts = library::driver_age::facts(conn, *scope, *local, *hidden, utc_today());
    if (!facts) return std::unexpected(Reply::fail(facts.error()));
    return DriverForWeights{std::move(*scope), std::move(*local), facts->value_or(facts_of(std::nullopt, *hidden))};
}

Reply weight_readings(db::Connection& conn, std::string_view driver_id) {
    auto driver = driver_for_weights(conn, driver_id);
    if (!driver) return driver.error();
    const Scope& scope = driver->scope;
    const std::string& local = driver->local;
    const auto shown = driver_privacy::visibility(driver->facts);
    // Hidden readings answer an empty list with status 200, the same as a driver who has none,
    // whereas adding a reading under the same rules can be refused with 422.
    if (!shown.body_values_shown) return Reply::json(200, json::array());
    auto readings = store::driver_readings(conn, scope, local);
    if (!readings) return Reply::fail(readings.error());
    json list = json::array();
    for (const auto& r : *readings) list.push_back(r.to_cloud_json());
    return Reply::json(200, list);
}

// ---- changes

Reply patch_person(db::Connection& conn, std::string_view id, std::string_view text, Kind k) {
    const PersonKind& kind = kind_of(k);
    auto body = writes::body_object(text, kind.noun);
    if (!body) return body.error();
    auto scope = scope_or(conn, kind.not_found);
    if (!scope) return scope.error();
    auto local = resolved(conn, *scope, kind.record_type, id, kind.not_found);
    if (!local) return local.error();

    std::optional<library::driver_age::AnswerPlan> plan;
    if (k == Kind::Driver) {
        auto stored = library::driver_age::stored_answer(conn, *scope, *local);
        if (!stored) return Reply::fail(stored.error());
        if (!*stored) return Reply::error(404, kDriverNotFound);
        auto hidden = privacy::details_switch(conn);
        if (!hidden) return hidden.error();
        // Only these two keys start an age plan; guardian_confirmed sent alone changes nothing.
        // Without a plan the stored answer keeps deciding what is allowed.
        if (member(*body, "age_group") || member(*body, "date_of_birth")) {
            auto answer = age_answer_of_body(*body);
            if (!answer) return answer.error();
            auto planned = library::driver_age::plan_answer(*stored, *answer, utc_today());
            if (!planned) return Reply::error(422, planned.error());
            plan = std::move(*planned);
        }
        // The age group must not reach changed_groups as an ordinary edit, since record_answer
        // writes it from the plan. The date of birth stays in the body and is recorded as an edit
        // of its own.
        body->erase("age_group");
        body->erase("guardian_confirmed");
        if (!*hidden) {
            auto facts = facts_of(*stored, false);
            // Judges the body by the age it is about to set. A request that lowers the age and
            // sends a value the new group may not have is refused as a whole.
            if (plan) {
                facts.age_group = plan->group;
                facts.date_of_birth = plan->date_of_birth;
            }
            for (const auto group : kBodyGroups) {
                const auto code = driver_privacy::group_refusal("driver", group, facts);
                // An empty value is let through, so a client can still clear a field that the
                // driver's age group may not fill.
                if (!code || !body_has_value(*body, group)) continue;
                auto current = records::record_group_value(conn, *scope, "driver", *local, group);
                const json before = current && *current ? **current : json(nullptr);
                // A value equal to the stored one is what a form sends back untouched: the key is
                // dropped and the rest of the patch goes on. Only a real change is refused.
                if (!journal::records::same_record_value("driver", group, (*body)[std::string(group)], before))
                    return Reply::error(422, driver_privacy::refusal_text(*code));
                body->erase(std::string(group));
            }
        }
    }

    auto changes = changed_groups(conn, *scope, kind, *local, *body);
    if (!changes) return changes.error();
    // With the details hidden the test waits until the changes are known. A changed photo,
    // biography or height with a value is refused, and one that would only empty the field is
    // dropped, so that blanks from a client that cannot see the values do not erase them.
    if (k == Kind::Driver) {
        auto hidden = privacy::details_switch(conn);
        if (!hidden) return hidden.error();
        if (*hidden) {
            for (const auto& [group, value] : *changes)
                if (std::ranges::find(kBodyGroups, group) != kBodyGroups.end() &&
                    !driver_privacy::is_empty_value(value))
                    return Reply::error(422, driver_privacy::refusal_text(0));
            std::erase_if(*changes, [](const auto& c) {
                return std::ranges::find(kBodyGroups, c.first) != kBodyGroups.end();
            });
        }
    }

    // No edit has been recorded up to here, so the refusals above leave the record untouched.
    auto tx = conn.transaction();
    if (!tx) return Reply::fail(tx.error());
    const auto evidence = evidence_now();
    // The date of birth goes first, then the age answer, then the erasure that follows from it,
    // and the other groups last. An erasure run after those groups could remove a value accepted
    // in this same request.
    if (plan) {
        const auto born = std::ranges::find_if(*changes, [](const auto& c) { return c.first == "date_of_birth"; });
        if (born != changes->end()) {
            if (auto refusal = record_person_edit(conn, *scope, kind, *local, born->first, born->second, evidence))
                return *refusal;
            // Taken out of the list so that the loop below does not record the date a second time.
            changes->erase(born);
        }
        if (auto done = library::driver_age::record_answer(conn, *scope, *local, *plan, evidence); !done)
            return record_error_reply(done.error(), kind.not_found);
        if (auto done = library::driver_age::erase_local(conn, *scope, *local, plan->lowered, plan->now_under_14,
                                                         evidence);
            !done)
            return record_error_reply(done.error(), kind.not_found);
    }
    for (const auto& [group, value] : *changes)
        if (auto refusal = record_person_edit(conn, *scope, kind, *local, group, value, evidence)) return *refusal;
    if (auto done = tx->commit(); !done) return Reply::fail(done.error());
    // Reads after the commit, so a failure here reports an error although the change is already
    // stored.
    return person_answer(conn, *scope, kind, *local);
}

// Creates a person, or for a driver brings back an archived one when revive_driver finds a fit.
// The driver's body is checked and its age answer planned before anything is written; a kart
// profile goes straight to record_create.
Reply create_person(db::Connection& conn, std::string_view text, Kind k) {
    const PersonKind& kind = kind_of(k);
    auto body = writes::body_object(text, kind.noun);
    if (!body) return body.error();
    if (k == Kind::Driver) {
        auto hidden = privacy::details_switch(conn);
        if (!hidden) return hidden.error();
        // Tested before the account scope, so a value sent while details are hidden answers 422
        // even when nobody has signed in. Empty fields are removed and creation goes on.
        if (*hidden) {
            for (const auto group : kBodyGroups)
                if (body_has_value(*body, group)) return Reply::error(422, driver_privacy::refusal_text(0));
            for (const auto group : kBodyGroups) body->erase(std::string(group));
        }
    }
    auto scope = store::create_scope(conn);
    if (!scope) return Reply::fail(scope.error());
    if (!*scope)
        return Reply::error(400, k == Kind::Driver ? "Sign in once on the Cloud screen to add drivers on this computer."
                                                   : "Sign in once on the Cloud screen to add kart profiles on this computer.");
    std::optional<library::driver_age::AgeAnswer> answer;
    if (k == Kind::Driver) {
        // With "ask" a name already taken gets the detailed 409 with a suggestion; otherwise it
        // gets the plain conflict text.
        const bool ask = member(*body, "on_same_name") && (*body)["on_same_name"] == json("ask");
        auto read = age_answer_of_body(*body);
        if (!read) return read.error();
        answer = *read;
        // Planned without a stored answer, as for a new driver. If an archived driver is revived
        // instead, the answer is planned again below against what that driver had.
        auto plan = library::driver_age::plan_answer(std::nullopt, *read, utc_today());
        if (!plan) return Reply::error(422, plan.error());
        auto hidden = privacy::details_switch(conn);
        if (!hidden) return hidden.error();
        if (auto refusal = create_body_values(*body, *plan, *hidden)) return *refusal;
        body->erase("guardian_confirmed");
        (*body)["age_group"] = plan->value;
        const json value = record_value_of(*body, kind);

        auto tx = conn.transaction();
        if (!tx) return Reply::fail(tx.error());
        // The archived drivers' answers are collected before revive_driver runs, because which of
        // them comes back is known only afterwards, and the second plan needs the answer as it was
        // before the revival.
        std::vector<std::pair<std::string, library::driver_age::StoredAnswer>> archived;
        auto ids = conn.query_rows<std::string>(
            "SELECT id FROM drivers WHERE base_url = ?1 AND account_user_id = ?2 AND archived = 1", (*scope)->base_url,
            (*scope)->account_user_id);
        if (!ids) return Reply::fail(ids.error());
        for (const auto& [id] : *ids) {
            auto stored = library::driver_age::stored_answer(conn, **scope, id);
            if (!stored) return Reply::fail(stored.error());
            if (*stored) archived.emplace_back(id, **stored);
        }
        const auto evidence = evidence_now();
        auto revived = records::revive_driver(conn, **scope, value, evidence);
        if (!revived) {
            // Both the kind and the message are compared, since other conflicts share the kind and
            // must keep their own text.
            const bool taken = revived.error().kind == JournalError::Kind::Conflict &&
                               revived.error().message == records::kDriverNameTaken;
            if (taken && ask) return same_name_answer(conn, **scope, value);
            return record_error_reply(revived.error(), kind.not_found);
        }
        if (*revived) {
            const auto it = std::ranges::find_if(archived, [&](const auto& a) { return a.first == **revived; });
            // Skipped when neither the request nor the archived driver has an age group, as there
            // is then no answer to carry over or to compare.
            if (it != archived.end() && (answer->age_group.value || it->second.age_group)) {
                library::driver_age::AgeAnswer again = *answer;
                // A group sent as null becomes "not given", so reviving a driver does not wipe the
                // age group it already had.
                if (!again.age_group.value) again.age_group = library::driver_age::Given<AgeGroup>::absent();
                auto plan_again = library::driver_age::plan_answer(it->second, again, utc_today());
                if (!plan_again) return Reply::error(422, plan_again.error());
                auto current = records::record_group_value(conn, **scope, "driver", **revived, "age_group");
                if (!current) return Reply::fail(current.error());
                // The second plan compares with the answer from before the revival, so its own
                // changed flag says nothing about what the revived record holds now. The record is
                // therefore read again, and the flag is set when it differs from the planned
                // value.
                if (!journal::records::same_record_value("driver", "age_group", current->value_or(json(nullptr)),
                                                         plan_again->value)) {
                    auto forced = *plan_again;
                    forced.changed = true;
                    if (auto done = library::driver_age::record_answer(conn, **scope, **revived, forced, evidence); !done)
                        return record_error_reply(done.error(), kDriverNotFound);
                }
                // Runs even when the answer needed no new edit, because a lower age group also
                // concerns what the archived driver had kept from earlier.
                if (auto done = library::driver_age::erase_local(conn, **scope, **revived, plan_again->lowered,
                                                                 plan_again->now_under_14, evidence);
                    !done)
                    return record_error_reply(done.error(), kDriverNotFound);
            }
            if (auto done = tx->commit(); !done) return Reply::fail(done.error());
            Reply answer_reply = person_answer(conn, **scope, kind, **revived, 201);
            // The revival is already committed here. The body is parsed only after a 201, because
            // any other reply carries an error and not a card.
            if (answer_reply.status != 201) return answer_reply;
            json out = json::parse(answer_reply.body);
            out["revived"] = true;
            out["archived"] = false;
            return Reply::json(201, out);
        }
    }
    // Reached for a kart profile, and for a driver when nothing was revived. In the second case
    // the driver's transaction has gone out of scope uncommitted before record_create is called.
    const json value = record_value_of(*body, kind);
    auto created = records::record_create(conn, **scope, kind.record_type, value, evidence_now());
    if (!created) return record_error_reply(created.error(), kind.not_found);
    return person_answer(conn, **scope, kind, created->id, 201);
}

// Hands the client's id to record_delete without resolving it first; an id it does not find comes
// back as a journal error and becomes the 404 of this kind.
Reply delete_person(db::Connection& conn, std::string_view id, Kind k) {
    const PersonKind& kind = kind_of(k);
    auto scope = scope_or(conn, kind.not_found);
    if (!scope) return scope.error();
    auto deleted = records::record_delete(conn, *scope, kind.record_type, id, evidence_now());
    if (!deleted) return record_error_reply(deleted.error(), kind.not_found);
    return Reply::no_content();
}

Reply delete_driver(db::Connection& conn, std::string_view id) {
    Reply reply = delete_person(conn, id, Kind::Driver);
    // Deleting a driver archives it, so the client is told so rather than given an empty answer.
    if (reply.status != 204) return reply;
    return Reply::json(200, json{{"archived", true}});
}

// Checks in order: body, driver, privacy rules, weight. A driver who may not have body values
// therefore gets the 422 whatever weight was sent.
Reply add_weight_reading(db::Connection& conn, std::string_view driver_id, std::string_view text) {
    auto body = writes::body_object(text, "weight reading");
    if (!body) return body.error();
    auto driver = driver_for_weights(conn, driver_id);
    if (!driver) return driver.error();
    const Scope& scope = driver->scope;
    const std::string& local = driver->local;
    if (const auto code = driver_privacy::body_values_refusal(driver->facts))
        return Reply::error(422, driver_privacy::refusal_text(*code));
    const json* kg = member(*body, "weight_kg");
    // Only a number can be held against the weight limits. A weight that is absent or of another
    // type goes on to record_weight_reading as null or as sent, and a refusal from there is mapped
    // by record_error_reply.
    if (kg && kg->is_number())
        if (auto checked = driver_weight::check_driver_weight_kg(kg->get<double>()); !checked)
            return Reply::error(400, checked.error());
    const json* on = member(*body, "recorded_on");
    auto reading = records::record_weight_reading(conn, scope, local, on ? *on : json(nullptr),
                                                  kg ? *kg : json(nullptr), evidence_now());
    if (!reading) return record_error_reply(reading.error(), kDriverNotFound);
    // Read back so that the answer shows the reading as stored and not as sent.
    auto stored = store::reading(conn, scope, *reading);
    if (!stored) return Reply::fail(stored.error());
    if (!*stored) return Reply::error(404, kReadingNotFound);
    return Reply::json(201, (*stored)->to_cloud_json());
}

// Goes through scope and driver directly and not through driver_for_weights, so the privacy facts
// play no part: a reading can be deleted even while it may not be shown.
Reply delete_weight_reading(db::Connection& conn, std::string_view driver_id, std::string_view reading_id) {
    auto scope = scope_or(conn, kDriverNotFound);
    if (!scope) return scope.error();
    auto driver = resolved(conn, *scope, "driver", driver_id, kDriverNotFound);
    if (!driver) return driver.error();
    auto local = resolved(conn, *scope, "driver_weight", reading_id, kReadingNotFound);
    if (!local) return local.error();
    auto reading = store::reading(conn, *scope, *local);
    if (!reading) return Reply::fail(reading.error());
    // The reading must belong to the driver in the address; one of another driver in the same
    // account answers as not found.
    if (!*reading || (*reading)->driver_id != *driver) return Reply::error(404, kReadingNotFound);
    auto deleted = records::record_delete(conn, *scope, "driver_weight", *local, evidence_now());
    if (!deleted) return record_error_reply(deleted.error(), kReadingNotFound);
    // A second delete of the same reading answers 404, not another 204.
    if (deleted->outcome == records::DeleteOutcome::AlreadyDeleted) return Reply::error(404, kReadingNotFound);
    return Reply::no_content();
}

// Records the age answers of several drivers, all or none: the first refusal returns before the
// commit and takes the earlier drivers' edits with it. An empty list is accepted and answers an
// empty list.
Reply record_age_answers(db::Connection& conn, std::string_view text) {
    static constexpr std::string_view kUnreadable = "The answers could not be read.";
    auto body = writes::body_object(text, "answers");
    if (!body) return body.error();
    const json* answers = member(*body, "answers");
    if (!answers || !answers->is_array()) return Reply::error(400, kUnreadable);
    auto scope = scope_or(conn, kDriverNotFound);
    if (!scope) return scope.error();
    // The day and the time evidence are taken once, so a batch that runs over midnight judges each
    // driver by the same date.
    const CalendarDate today = utc_today();
    const auto evidence = evidence_now();
    auto tx = conn.transaction();
    if (!tx) return Reply::fail(tx.error());
    std::vector<std::string> answered;
    for (const auto& a : *answers) {
        const json* id = a.is_object() ? member(a, "driver_id") : nullptr;
        if (!id || !id->is_string()) return Reply::error(400, kUnreadable);
        const std::string driver_id = id->get<std::string>();
        auto local = resolved(conn, *scope, "driver", driver_id, kDriverNotFound);
        if (!local) return local.error();
        auto stored = library::driver_age::stored_answer(conn, *scope, *local);
        if (!stored) return Reply::fail(stored.error());
        if (!*stored) return Reply::error(404, kDriverNotFound);
        auto answer = age_answer_of_body(a);
        if (!answer) return answer.error();
        const bool has_group = answer->age_group.given && answer->age_group.value;
        // Either an age group or a date of birth has to be sent. A date sent as null passes this
        // test, and the check of the planned group below then decides whether a group is still
        // known.
        if (!has_group && !answer->date_of_birth.given) return age_refusal_for(kNoGroupYet, driver_id);
        auto plan = library::driver_age::plan_answer(*stored, *answer, today);
        if (!plan) return age_refusal_for(plan.error(), driver_id);
        if (!plan->group) return age_refusal_for(kNoGroupYet, driver_id);
        // The date is recorded only when the plan changes it, and ahead of the answer, as in
        // patch_person. The value sent is used for the edit, or null when the plan drops a date
        // that the body did not mention.
        if (plan->date_of_birth != (*stored)->date_of_birth) {
            const json* sent = member(a, "date_of_birth");
            auto edit = records::record_record_edit(conn, *scope, "driver", *local, "date_of_birth",
                                                    sent ? *sent : json(nullptr), evidence);
            if (!edit) return record_error_reply(edit.error(), kDriverNotFound);
        }
        if (auto done = library::driver_age::record_answer(conn, *scope, *local, *plan, evidence); !done)
            return record_error_reply(done.error(), kDriverNotFound);
        if (auto done =
                library::driver_age::erase_local(conn, *scope, *local, plan->lowered, plan->now_under_14, evidence);
            !done)
            return record_error_reply(done.error(), kDriverNotFound);
        // Keeps the local id for the answer below. A driver named twice in the body is handled
        // twice and appears twice.
        answered.push_back(*local);
    }
    if (auto done = tx->commit(); !done) return Reply::fail(done.error());
    json list = json::array();
    for (const auto& id : answered) {
        // The cards are read only after the commit, so they show the final state. A failure here
        // returns an error although the answers are stored.
        Reply one = person_answer(conn, *scope, kDriverKind, id);
        if (one.status != 200) return one;
        list.push_back(json::parse(one.body));
    }
    return Reply::json(200, json{{"drivers", list}});
}

// ---- links of sessions

Reply set_session_driver(db::Connection& conn, std::string_view session_id, std::string_view text) {
    auto body = writes::body_object(text, "driver");
    if (!body) return body.error();
    auto person = link_id(*body, kDriverLink);
    if (!person) return person.error();
    auto tx = conn.transaction();
    if (!tx) return Reply::fail(tx.error());
    if (*person) {
        auto scope = store::edit_scope(conn, session_id);
        if (!scope) return Reply::fail(scope.error());
        auto inside = person_in_scope(conn, *scope, "driver", **person);
        if (!inside) return inside.error();
        if (!*inside) return Reply::error(404, kSessionNotFound);
        // Must come before the link is recorded and inside this transaction: if the erasure fails,
        // the session does not get the young driver.
        if (auto refusal = erase_young_driver_weights(conn, *scope, **person, {std::string(session_id)}))
            return *refusal;
    }
    auto edit = writes::record_session_edit(conn, session_id, "driver", *person ? json(**person) : json(nullptr));
    if (!edit) return edit.error();
    if (auto done = tx->commit(); !done) return Reply::fail(done.error());
    return Reply::no_content();
}

// Returns the JSON value rather than a Reply, so the caller wraps the success itself. No profile
// id means the link is removed, and then neither the id nor the scope is checked.
std::expected<json, Reply> set_session_kart_profile(db::Connection& conn, std::string_view session_id,
                                                    const std::optional<std::string>& profile_id) {
    if (profile_id) {
        if (!uuid::parse(*profile_id)) return refused(400, kKartLink.unreadable);
        auto scope = store::edit_scope(conn, session_id);
        if (!scope) return std::unexpected(Reply::fail(scope.error()));
        auto inside = person_in_scope(conn, *scope, "kart_profile", *profile_id);
        if (!inside) return std::unexpected(inside.error());
        if (!*inside) return refused(400, kOutsideKart);
    }
    const json value = profile_id ? json(*profile_id) : json(nullptr);
    auto edit = writes::record_session_edit(conn, session_id, "kart_profile", value);
    if (!edit) return std::unexpected(edit.error());
    // Read after the edit, so the vehicle sent back already reflects the new kart profile, or its
    // removal.
    auto vehicle = library::read::session_vehicle(conn, session_id);
    if (!vehicle) return std::unexpected(Reply::fail(vehicle.error()));
    json out = json::object();
    out["id"] = session_id;
    out["kart_profile_id"] = value;
    out["vehicle"] = *vehicle ? json(**vehicle) : json(nullptr);
    return out;
}

Reply bulk_assign_driver(db::Connection& conn, std::string_view body) {
    return bulk_assign_person(conn, body, kDriverLink);
}
Reply bulk_assign_kart_profile(db::Connection& conn, std::string_view body) {
    return bulk_assign_person(conn, body, kKartLink);
}

// Leaves the work to the journal and answers its two counts. Like create_person it needs a scope
// in which drivers can be created, so it answers 400 until someone has signed in.
Reply backfill_from_pilots(db::Connection& conn) {
    auto scope = store::create_scope(conn);
    if (!scope) return Reply::fail(scope.error());
    if (!*scope) return Reply::error(400, "Sign in once on the Cloud screen to add drivers on this computer.");
    auto done = records::backfill_from_pilots(conn, **scope, evidence_now());
    if (!done) return record_error_reply(done.error(), kDriverNotFound);
    return Reply::json(200, json{{"drivers", done->drivers}, {"sessions_linked", done->sessions_linked}});
}

}  // namespace velmora::seam::people
