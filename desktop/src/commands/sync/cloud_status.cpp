/*
 * Gathers the state of the cloud account into one JSON object, and signs the account out. The
 * status joins the in-memory snapshot of the cloud state with what the library database holds; a
 * failed read of the settings, counts or journal scope returns that error and no partial object.
 * Signing out goes through memory, the database and the token store in that order, and a failed
 * database write does not stop the token's removal.
 */
#include "commands/sync/cloud_status.hpp"

#include "account/legal_acceptance.hpp"
#include "auth/auth.hpp"
#include "base/rfc3339.hpp"
#include "log/desktop_log.hpp"
#include "sync/pass_run.hpp"
#include "library/journal/scope.hpp"
#include "library/sessions/sync.hpp"
#include "library/store/library.hpp"

namespace velmora::commands::sync {
namespace {

using Json = nlohmann::ordered_json;
constexpr std::string_view kTarget = "velmora_desktop::sync";

Json text_or_null(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

}  // namespace

std::expected<Json, std::string> cloud_status_impl(::velmora::library::db::Connection& conn, auth::CloudState& cloud) {
    // State and session come from one snapshot, so the fields built on them agree with each other.
    const auto [state, session] = cloud.snapshot();
    auto last_sync = auth::get_setting(conn, "last_sync_at");
    if (!last_sync) return std::unexpected(last_sync.error());
    auto tracks_synced = auth::get_setting(conn, "tracks_synced_at");
    if (!tracks_synced) return std::unexpected(tracks_synced.error());
    auto counts = library::sync::sync_state_counts(conn);
    if (!counts) return std::unexpected(counts.error().text());
    Json out;
    out["auth_state"] = std::string(auth::to_text(state));
    out["email"] = session ? Json(session->email) : Json(nullptr);
    out["name"] = session ? Json(session->name) : Json(nullptr);
    out["base_url"] = cloud.base_url().value_or(std::string(auth::kDefaultBaseUrl));
    std::optional<std::string> expires;
    // A session without an expiry gives null, just as no session does.
    if (session && session->expires_at)
        expires = rfc3339::format(session->expires_at->utc, rfc3339::Fraction::Trimmed, rfc3339::Years::FourDigit);
    out["expires_at"] = text_or_null(expires);
    out["last_sync_at"] = text_or_null(*last_sync);
    out["tracks_synced_at"] = text_or_null(*tracks_synced);
    using S = library::sync::SyncState;
    out["counts"] = Json{{"pending", (*counts)[S::Pending]},
                         {"uploaded", (*counts)[S::Uploaded]},
                         {"duplicate", (*counts)[S::Duplicate]},
                         {"needs_review", (*counts)[S::NeedsReview]},
                         {"failed", (*counts)[S::Failed]}};
    std::optional<std::string> accepted;
    // Acceptance belongs to one user on one server, so it stays null in any state but signed_in,
    // even if a session is present.
    if (state == auth::AuthState::signed_in && session)
        accepted = legal::accepted_at_for(conn, session->base_url, session->user_id);
    out["legal_accepted_at"] = text_or_null(accepted);
    out["password_change_required"] = cloud.password_change_required();
    // Whether an account was ever signed in here: without one, people and readings cannot be
    // added, and the forms say so before they are filled in.
    auto scope = library::journal::current_scope(conn);
    if (!scope) return std::unexpected(scope.error().text());
    out["account_on_computer"] = scope->has_value();
    // A run of the sync passes under way, and since when; null while none runs.
    out["pass_running_since"] = text_or_null(::velmora::sync::PassRun::running_since_text());
    return out;
}

std::expected<Json, std::string> cloud_status(app::AppLibrary& lib, auth::CloudState& cloud) {
    auto guard = lib.lock();
    // A failed lock and a lock that holds no library give the same error text.
    if (!guard || !**guard) return std::unexpected(std::string("library lock"));
    return cloud_status_impl((**guard)->connection(), cloud);
}

std::expected<void, std::string> cloud_sign_out_impl(app::AppLibrary& lib, auth::CloudState& cloud,
                                                     auth::TokenStore& store) {
    // Taken before sign_out because the email is still needed below, as the key of the token to
    // remove.
    const auto [state, session] = cloud.snapshot();
    desktop_log::info(kTarget, "signing out of the cloud", {{"email", session ? session->email : std::string()}});
    cloud.sign_out();
    std::expected<void, std::string> persisted;
    {
        // The guard ends with this block, so the library lock is not held while the token store
        // works.
        auto guard = lib.lock();
        if (!guard || !**guard) persisted = std::unexpected(std::string("library lock"));
        else persisted = auth::persist((**guard)->connection(), auth::AuthState::signed_out, std::nullopt);
    }
    // The token goes even when the signed-out state could not be written: left in the
    // keychain, it would sign the next start back in.
    if (session) {
        if (auto removed = store.remove(session->email); !removed) {
            // Only one error can be returned: if both steps failed, the database error wins and
            // the keychain error is just logged.
            if (!persisted) {
                desktop_log::warn(kTarget, "could not remove the sign-in from the keychain", {{"error", removed.error()}});
                return persisted;
            }
            return std::unexpected(removed.error());
        }
    }
    // Without a session there is no email to remove a token for, and the database write alone
    // decides the result.
    return persisted;
}

}  // namespace velmora::commands::sync
