/*
 * Signs in to the cloud with an address, an email and a password, and then brings the account's
 * data down once. The token is stored first, then the state in memory is set, then the database is
 * written under the library lock; the passes that talk to the cloud run after that lock is
 * released. A login that fails returns before any of this, so the stored sign-in stays as it was.
 * Preference changes are sent to the page on each way out once the HTTP client exists. The answer
 * is the same status the Cloud screen reads.
 */
#include "commands/sync/sign_in.hpp"

#include "account/display_formats.hpp"
#include "account/language.hpp"
#include "account/language_pass.hpp"
#include "account/pending_formats.hpp"
#include "auth/auth.hpp"
#include "base/json_text.hpp"
#include "base/record_codec.hpp"
#include "base/text.hpp"
#include "clock/cloud_clock.hpp"
#include "cloud/cloud_call.hpp"
#include "cloud/failure_sentence.hpp"
#include "http/http_client.hpp"
#include "commands/sync/cloud_status.hpp"
#include "log/desktop_log.hpp"
#include "library/store/library.hpp"
#include "server/server_check.hpp"
#include "status/cloud_reachability.hpp"
#include "sync/reset_failed.hpp"
#include "sync/routes_missing.hpp"
#include "sync/weather_route_note.hpp"
#include "sync_timer/preference_events.hpp"
#include "sync_timer/sync_task.hpp"

namespace velmora::commands::sync {
namespace {

constexpr std::string_view kTarget = "velmora_desktop::sync";
constexpr std::chrono::seconds kLoginConnect{10};
constexpr std::chrono::seconds kLoginTotal{30};

// Runs when the sign-in ends, whichever way it ends.
struct EmitOnExit {
    // Noted when the guard is made, before the sign-in applies account values, so that later
    // changes can be told from this starting point.
    const sync_timer::NotedPreferences noted;
    auth::CloudState& cloud;
    platform::EventSink& events;
    bool done = false;
    void now() {
        // The exchange makes a second call do nothing, so an explicit now() followed by the
        // destructor emits once.
        if (std::exchange(done, true)) return;
        noted.emit_changes(cloud, events);
    }
    ~EmitOnExit() { now(); }
};

// The login answer, or the failure's text; the answer is noted as an answer of the cloud.
std::expected<std::pair<auth::LoginResponse, account::AccountFormats>, std::string> login(
    const http::HttpClient& client, const std::string& base_url, const std::string& email, const std::string& password) {
    http::HttpRequest request;
    request.method = "POST";
    request.url = cloud::cloud_url(base_url, "/auth/login");
    request.headers.emplace_back("Content-Type", "application/json");
    // Written by our own JSON writer: the password may hold any character.
    std::string body = "{\"email\":";
    json_text::append_string(body, email);
    body += ",\"password\":";
    json_text::append_string(body, password);
    body += '}';
    request.body = std::move(body);

    const auto outcome = client.perform(request);
    if (cloud::answer_arrived(outcome)) {
        status::mark_cloud_answered();
        const auto* answer = std::get_if<http::HttpAnswer>(&outcome);
        // A failure can also count as an arrived answer, for example when the headers came but the
        // exchange broke off later, so the headers are taken from whichever of the two the outcome
        // holds.
        clock::note_answer(answer ? answer->headers : std::get<http::HttpFailure>(outcome).headers);
    }
    if (const auto* failure = std::get_if<http::HttpFailure>(&outcome)) {
        // The transport's text can name the host or a proxy: the log keeps it, the page gets
        // the sentence.
        desktop_log::warn(kTarget, "the sign-in request got no answer", {{"base_url", base_url}, {"error", failure->message}});
        return std::unexpected(cloud::failure_sentence(*failure));
    }
    const auto& answer = std::get<http::HttpAnswer>(outcome);
    if (answer.status < 200 || answer.status > 299) {
        // The cloud's own "error" text is passed on when the body is an object with such a string.
        // A body of another kind, such as an HTML page sent with status 502, falls through to the
        // sentence with the status.
        const auto refusal = nlohmann::json::parse(answer.body, nullptr, false);
        if (refusal.is_object()) {
            const auto it = refusal.find("error");
            if (it != refusal.end() && it->is_string()) return std::unexpected(it->get<std::string>());
        }
        return std::unexpected("sign-in failed with status " + http::status_line(answer.status));
    }
    auto read = record_codec::from_text<auth::LoginResponse>(answer.body);
    if (!read) return std::unexpected("unexpected sign-in response: " + read.error().text());
    // The account's formats keep absent and null apart: the record reader cannot.
    account::AccountFormats account_formats;
    const auto object = nlohmann::json::parse(answer.body, nullptr, false);
    // An answer without a user object or without formats leaves the default formats in place and
    // does not fail the sign-in.
    if (object.is_object() && object.contains("user"))
        if (auto given = account::account_formats_of(object["user"])) account_formats = *given;
    return std::pair{std::move(*read), account_formats};
}

}  // namespace

std::expected<nlohmann::ordered_json, std::string> cloud_sign_in_impl(
    platform::EventSink& events, app::AppLibrary& lib, auth::CloudState& cloud, auth::TokenStore& store,
    std::string_view typed_base_url, std::string_view typed_email, const std::string& password,
    const sync_timer::Passes& passes) {
    auto client = http::HttpClient::make({kLoginConnect, kLoginTotal});
    if (!client) return std::unexpected(client.error());
    // Placed after the client is made and before the first change, so the returns below emit
    // through the destructor.
    EmitOnExit emit_on_exit{sync_timer::NotedPreferences::note(), cloud, events};

    const std::string base_url(http::strip_trailing_slashes(text::trim(typed_base_url)));
    // The address and the email are trimmed before the empty check, so blanks alone count as
    // missing. The password is used exactly as typed, since spaces may be part of it.
    const std::string email(text::trim(typed_email));
    if (base_url.empty() || email.empty() || password.empty()) return std::unexpected(std::string(kAllNeeded));

    desktop_log::info(kTarget, "signing in to the cloud", {{"base_url", base_url}, {"email", email}});
    auto answer = login(*client, base_url, email, password);
    if (!answer) {
        desktop_log::warn(kTarget, "sign-in failed", {{"base_url", base_url}, {"email", email}, {"error", answer.error()}});
        return std::unexpected(answer.error());
    }
    // Both references point into the answer, which must stay in place and not be moved from until
    // the function ends.
    const auth::LoginUser& user = answer->first.user;
    const std::string& token = answer->first.access_token;

    // Stored before the state in memory and the database change: if the store refuses the token,
    // neither of them claims a sign-in.
    if (auto saved = store.save(user.email, token); !saved) return std::unexpected(saved.error());
    const auth::CloudSession session{base_url, user.email, user.name, user.id, token, auth::jwt_expiry(token)};
    // An answer that does not mention the flag counts as no change required.
    const bool password_change_required = user.password_change_required.value_or(false);
    cloud.set_signed_in_with(session, password_change_required);
    server_check::Runtime::process().on_sign_in(base_url);

    {
        // The block ends the hold before the passes run, because they are handed the library
        // itself and not a locked connection. Within it, the steps run in order and the first
        // failure ends the sign-in with its text.
        auto guard = lib.lock();
        if (!guard || !**guard) return std::unexpected(std::string("library lock"));
        auto& conn = (**guard)->connection();
        if (auto done = auth::persist(conn, auth::AuthState::signed_in, session); !done)
            return std::unexpected(done.error());
        if (auto done = ::velmora::sync::reset_failed_to_pending(conn); !done) return std::unexpected(done.error());
        if (auto done = language::apply_account_value(conn, base_url, user.id, user.locale); !done)
            return std::unexpected(done.error());
        if (auto done = account::apply_account_values(conn, base_url, user.id, answer->second); !done)
            return std::unexpected(done.error());
    }

    // Cleared before the passes below, so that they start without what was noted earlier about
    // missing routes and refused writes.
    sync_journal::forget_routes_missing();
    sync_weather::forget_route_missing();
    sync_language::forget_refused_writes(base_url, user.id);
    desktop_log::info(kTarget, "signed in to the cloud",
                      {{"base_url", base_url},
                       {"email", user.email},
                       {"expires_at", auth::expiry_text(session.expires_at)},
                       {"password_change_required", password_change_required}});

    // While a password change is due no pass runs, but the sign-in still succeeds and answers with
    // the status.
    if (!password_change_required) {
        // The next tick of the periodic task uploads; the sign-in only brings the account down.
        const auto pass_client = sync_timer::pass_client_for(session, passes.bound);
        const sync_timer::PassContext ctx{lib, cloud, session, pass_client};
        // A pass that was not supplied is skipped. One that fails does not undo the sign-in: the
        // error of the tracks pass is logged, and the results of the next two are dropped.
        if (passes.tracks) {
            if (auto error = passes.tracks(ctx))
                desktop_log::warn(kTarget, "could not read the cloud's tracks after signing in", {{"error", *error}});
        }
        if (passes.people) (void)passes.people(ctx);
        if (passes.setup_fields) (void)passes.setup_fields(ctx);
        if (passes.tire_makes.run) {
            // The pass may hand back a follow-up that records its result; it is called only when
            // there is one.
            if (const auto ran = passes.tire_makes.run(ctx); ran.record) ran.record();
        }
        if (passes.language) {
            const auto result = passes.language(ctx, false, true);
            if (passes.record_language) passes.record_language(ctx, result);
        }
    }
    // Called by hand so the events go out before the lock is taken again and the status is built;
    // the destructor then finds nothing left to do.
    emit_on_exit.now();

    // A new hold, since the earlier one ended before the passes and cloud_status_impl expects its
    // caller to have the library locked.
    auto guard = lib.lock();
    if (!guard || !**guard) return std::unexpected(std::string("library lock"));
    return cloud_status_impl((**guard)->connection(), cloud);
}

}  // namespace velmora::commands::sync
