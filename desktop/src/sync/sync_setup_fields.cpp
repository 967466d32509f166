/*
 * Fetches the account's field definitions in one gated GET, replaces the stored set with them and
 * logs how it went. The session is checked before the request and again by write_if_current at the
 * write, so an answer that arrives after the session changed is not stored. Errors travel as plain
 * strings: the recorder compares the outcome with "unauthorized" to expire the session, so that
 * spelling is part of the contract between the two steps.
 */
#include "sync/sync_setup_fields.hpp"

#include <vector>

#include "auth/auth.hpp"
#include "base/record_codec.hpp"
#include "log/desktop_log.hpp"
#include "library/journal/scope.hpp"
#include "library/sessions/setup.hpp"
#include "library/store/library.hpp"

namespace velmora::sync_setup_fields {

using sync_tracks::GetError;

std::string failure_sentence(const GetError& error) { return error.short_sentence(); }

SetupFieldsOutcome setup_fields_down(app::AppLibrary& library, const sync::PassClient& client,
                                     auth::CloudState& cloud, const auth::CloudSession& captured) {
    if (!cloud.is_current_session(captured)) return std::unexpected(std::string("stopped"));
    cloud::CloudCall call;
    call.path = "/setup-fields";
    call.version_header = true;
    call.gated = true;
    auto body = sync_tracks::get_text(client, call);
    // Starts as an error only to have a value; each of the three branches below overwrites it.
    std::expected<std::vector<library::setup::CloudFieldDefinition>, GetError> definitions =
        std::unexpected(GetError{});
    if (!body) {
        definitions = std::unexpected(std::move(body.error()));
    } else if (auto read = record_codec::from_text<std::vector<library::setup::CloudFieldDefinition>>(*body)) {
        definitions = std::move(*read);
    } else {
        // A body that does not decode gets the kind `other`, so it ends in the "could not read"
        // text and is not mistaken for offline or unauthorized.
        definitions = std::unexpected(GetError{GetError::Kind::other, 0, read.error().text()});
    }
    if (!definitions) {
        if (definitions.error().kind == GetError::Kind::unauthorized) return std::unexpected(std::string("unauthorized"));
        if (definitions.error().kind == GetError::Kind::no_answer) return std::unexpected(std::string("offline"));
        return std::unexpected("could not read the setup fields: " + failure_sentence(definitions.error()));
    }
    const auto scope = library::journal::Scope::make(client.base_url, captured.user_id);
    auto lib = library.lock();
    if (!lib || !**lib) return std::unexpected(std::string("the library lock was poisoned"));
    auto& conn = (**lib)->connection();
    // The library lock is taken before the session guard, the same order as in the other passes;
    // the reverse order in one place could deadlock.
    auto written = cloud.write_if_current(captured, [&](auth::CloudStateInner&) {
        return library::setup::replace_field_definitions(conn, scope, *definitions);
    });
    // The outer result says whether the session was still current, the inner one whether the
    // database write worked.
    if (!written) return std::unexpected(std::string("stopped"));
    if (!*written) return std::unexpected(written->error().text());
    return definitions->size();
}

void record_setup_fields_down_for_session(app::AppLibrary& library, auth::CloudState& cloud,
                                          const auth::CloudSession& captured, const SetupFieldsOutcome& outcome) {
    // Handled before the session check below, since mark_expired_locked is handed the captured
    // session itself.
    if (!outcome && outcome.error() == "unauthorized") {
        auth::mark_expired_locked(library, cloud, captured);
        return;
    }
    if (!cloud.is_current_session(captured)) return;
    if (!outcome) {
        desktop_log::warn(kTarget, "could not read the cloud's setup fields",
                          {{"base_url", captured.base_url}, {"error", outcome.error()}});
        return;
    }
    desktop_log::info(kTarget, "read the cloud's setup fields", {{"base_url", captured.base_url}, {"fields", *outcome}});
}

SetupFieldsOutcome setup_fields_pass_for_session(app::AppLibrary& library, const sync::PassClient& client,
                                                 auth::CloudState& cloud, const auth::CloudSession& captured) {
    auto outcome = setup_fields_down(library, client, cloud, captured);
    record_setup_fields_down_for_session(library, cloud, captured, outcome);
    return outcome;
}

}  // namespace velmora::sync_setup_fields
