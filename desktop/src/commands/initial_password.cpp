/*
 * Sets a new password at the cloud and moves the session to the token that comes back. The request
 * runs without the library lock, on a copy of the session taken at the start. Because a sign-out
 * or another sign-in can happen meanwhile, later changes to the sign-in state first check that the
 * copy is still current. Success replaces the token in the token store, then in memory and the
 * database; certain refusals sign the user out instead.
 */
#include "commands/initial_password.hpp"

#include "auth/auth.hpp"
#include "base/json_text.hpp"
#include "cloud/cloud_call.hpp"
#include "cloud/failure_sentence.hpp"
#include "commands/sync/cloud_status.hpp"
#include "log/desktop_log.hpp"
#include "library/sessions/sync.hpp"
#include "library/store/library.hpp"

namespace velmora::commands::account {
namespace {

constexpr std::string_view kTarget = "velmora_desktop::auth";

// Also false for the discarded value that a failed parse yields, since that is not an object; the
// callers need no separate check for a malformed body.
bool is_nonempty_text(const nlohmann::json& j, const char* key) {
    return j.is_object() && j.contains(key) && j[key].is_string() && !j[key].get<std::string>().empty();
}

}  // namespace

std::expected<nlohmann::ordered_json, std::string> set_initial_password(app::AppLibrary& lib, auth::CloudState& cloud,
                                                                        auth::TokenStore& store,
                                                                        const std::string& new_password) {
    auto client = http::HttpClient::make({std::chrono::seconds(10), std::chrono::seconds(30)});
    if (!client) return std::unexpected(client.error());
    const auto captured = cloud.active_session();
    if (!captured) return std::unexpected(std::string("Sign in to the cloud first."));

    cloud::CloudCall call;
    call.method = "PUT";
    call.path = "/auth/initial-password";
    call.version_header = false;
    call.gated = false;
    std::string body = "{\"new_password\":";
    // The surrounding pieces carry no quotes for the value, so this call has to write them along
    // with the escapes.
    json_text::append_string(body, new_password);
    body += '}';
    call.json_body = std::move(body);
    const auto outcome = cloud::send_to_cloud(*client, *captured, call);

    std::string message;
    std::optional<int> status;
    std::optional<std::string> code;
    std::optional<std::string> token;
    if (const auto* failure = std::get_if<http::HttpFailure>(&outcome)) {
        // When only the body could not be read, the status had already arrived. Keeping it lets a
        // 401 with a broken body still lead to the sign-out below.
        if (failure->kind == http::FailureKind::BodyRead) status = failure->status;
        desktop_log::warn(kTarget, "the new password got no answer", {{"email", captured->email}, {"error", failure->message}});
        message = cloud::failure_sentence(*failure);
    } else {
        const auto& answer = std::get<http::HttpAnswer>(outcome);
        status = answer.status;
        const auto json = nlohmann::json::parse(answer.body, nullptr, false);
        if (answer.status >= 200 && answer.status <= 299) {
            // A success status alone is not enough: without a new token the session cannot go on,
            // so the call is treated as failed.
            if (is_nonempty_text(json, "token")) token = json["token"].get<std::string>();
            else message = "unexpected answer to the new password";
        } else {
            message = is_nonempty_text(json, "error")
                          ? json["error"].get<std::string>()
                          : "the new password failed with status " + http::status_line(answer.status);
            if (is_nonempty_text(json, "code")) code = json["code"].get<std::string>();
        }
    }

    // No token means one of three things: no usable answer, a success without a token, or a
    // refusal. Each has set the message by now.
    if (!token) {
        desktop_log::warn(kTarget, "the cloud refused the new password",
                          {{"email", captured->email}, {"status", status}, {"code", code}, {"error", message}});
        // A 401 signs out whatever its code, and the listed codes do so under any status. A 500
        // without a code, or a lost connection, keeps the session so that the user can try again.
        const bool sign_out = status == 401 || code == "account_inactive" || code == "sign_in_again" ||
                              code == "not_required";
        if (sign_out && cloud.is_current_session(*captured)) {
            // Called with no library lock held here, because the sign-out takes that lock itself.
            // Its failure is only logged; the caller still gets the reason for the refusal.
            if (auto out = sync::cloud_sign_out_impl(lib, cloud, store); !out)
                desktop_log::warn(kTarget, "the sign-out after the refusal failed", {{"error", out.error()}});
        }
        return std::unexpected(message);
    }

    {
        // The library lock is held from the current-session test through the store's save and
        // the guarded write: a sign-out removes the stored token only after taking this lock,
        // so it cannot remove it before the save and leave the new token behind.
        auto guard = lib.lock();
        if (!guard || !**guard) return std::unexpected(std::string("library lock"));
        auto& conn = (**guard)->connection();
        // If the session has changed, the new token is dropped and the function goes on to answer
        // the present status.
        if (cloud.is_current_session(*captured)) {
            // Saved first: if the token store fails, the session in memory and in the database
            // still has its old token.
            if (auto saved = store.save(captured->email, *token); !saved) return std::unexpected(saved.error());
            auth::CloudSession next = *captured;
            next.token = *token;
            next.expires_at = auth::jwt_expiry(*token);
            // The result has two layers: empty when the session was no longer current and nothing
            // was written, otherwise the outcome of the database write.
            const auto written = cloud.write_if_current(*captured, [&](auth::CloudStateInner& inner) {
                inner.session = next;
                inner.password_change_required = false;
                return auth::persist(conn, auth::AuthState::signed_in, next);
            });
            if (!written)
                return std::unexpected(std::string("The cloud sign-in changed while the new password was saved. Sign in again."));
            if (!*written) return std::unexpected(written->error());
            // Sync work marked as failed goes back to pending, to be tried again under the new
            // token.
            if (auto reset = library::sync::reset_failed_to_pending(conn); !reset)
                return std::unexpected(reset.error().text());
            desktop_log::info(kTarget, "the new password was saved",
                              {{"email", captured->email}, {"expires_at", auth::expiry_text(next.expires_at)}});
        }
    }
    // The first guard ended with its block, so the lock is taken anew, and the status is the one
    // at this later moment.
    auto guard = lib.lock();
    if (!guard || !**guard) return std::unexpected(std::string("library lock"));
    return sync::cloud_status_impl((**guard)->connection(), cloud);
}

}  // namespace velmora::commands::account
