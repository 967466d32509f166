#pragma once
// The sign-in as it survives a restart: the settings rows keep the state, the base URL, the
// account and the token's expiry; the token itself lives only in the token store. Also the
// two claims of the access token the program reads, the expiry marking after a 401, the
// sign-in answer's records, and the shared one-row settings reader and writer.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "app/state.hpp"
#include "auth/cloud_state.hpp"
#include "auth/token_store.hpp"
#include "base/record_codec.hpp"
#include "base/utc_time.hpp"
#include "library/store/db.hpp"

namespace velmora::auth {

namespace db = ::velmora::library::db;

// Used when the library knows no base URL of its own.
inline constexpr std::string_view kDefaultBaseUrl = "https://cloud.velmora.app/api/v1";

inline constexpr std::string_view kAuthStateKey = "cloud_auth_state";
inline constexpr std::string_view kBaseUrlKey = "cloud_base_url";
inline constexpr std::string_view kAccountKey = "cloud_account";
inline constexpr std::string_view kExpiresAtKey = "cloud_token_expires_at";
inline constexpr std::string_view kLegacyTokenKey = "cloud_token";

struct CloudAccount {
    std::string email;
    std::string name;
    std::string user_id;
};
constexpr auto describe_record(record_codec::Tag<CloudAccount>) {
    using namespace record_codec;
    return record("CloudAccount", required<&CloudAccount::email>("email"), required<&CloudAccount::name>("name"),
                  required<&CloudAccount::user_id>("user_id"));
}

struct LoginUser {
    std::string id;
    std::string email;
    std::string name;
    std::optional<std::string> locale;
    std::optional<std::string> date_format;
    std::optional<std::string> time_format;
    std::optional<std::string> pressure_unit;
    std::optional<bool> password_change_required;
};
constexpr auto describe_record(record_codec::Tag<LoginUser>) {
    using namespace record_codec;
    return record("LoginUser", required<&LoginUser::id>("id"), required<&LoginUser::email>("email"),
                  required<&LoginUser::name>("name"), optional<&LoginUser::locale>("locale"),
                  optional<&LoginUser::date_format>("date_format"), optional<&LoginUser::time_format>("time_format"),
                  optional<&LoginUser::pressure_unit>("pressure_unit"),
                  optional<&LoginUser::password_change_required>("password_change_required"));
}

struct LoginResponse {
    std::string access_token;
    LoginUser user;
};
constexpr auto describe_record(record_codec::Tag<LoginResponse>) {
    using namespace record_codec;
    return record("LoginResponse", required<&LoginResponse::access_token>("access_token"),
                  required<&LoginResponse::user>("user"));
}

struct StoredAcceptance {
    std::string base_url;
    std::string user_id;
    std::string accepted_at;
};
constexpr auto describe_record(record_codec::Tag<StoredAcceptance>) {
    using namespace record_codec;
    return record("StoredAcceptance", required<&StoredAcceptance::base_url>("base_url"),
                  required<&StoredAcceptance::user_id>("user_id"),
                  required<&StoredAcceptance::accepted_at>("accepted_at"));
}

std::expected<void, std::string> put_setting(db::Connection& conn, std::string_view key, std::string_view value);
std::expected<std::optional<std::string>, std::string> get_setting(db::Connection& conn, std::string_view key);

// Writes the state and, with a session, the account rows and the journal scope; without one
// removes the account and expiry rows and clears the scope. Stops at the first failure.
std::expected<void, std::string> persist(db::Connection& conn, AuthState state, const std::optional<CloudSession>& session);

// The sign-in at start-up from the rows and the store; never fails, logs nothing. `now`
// decides whether a known expiry has passed.
CloudStateInner restore(db::Connection& conn, TokenStore& store, UtcTime now);
CloudStateInner restore(db::Connection& conn, TokenStore& store);

// The token's `exp` claim (a JSON integer of seconds within years -9999..9999), read from an
// unverified payload: only this side's own expiry bookkeeping rests on it.
std::optional<OffsetDateTime> jwt_expiry(std::string_view token);
// The `pcr` claim: true only for the JSON value true.
bool jwt_password_change_required(std::string_view token);

// After a 401: the captured session becomes expired when it is still the signed-in one, and
// the state row says so. None when the session changed or the state is poisoned. The caller
// holds the library lock; this takes the sign-in lock second.
std::optional<std::expected<void, std::string>> mark_expired(CloudState& cloud, const CloudSession& captured,
                                                             db::Connection& conn);
// The same with the library lock taken here, as the recorders of the passes do after a 401;
// nothing when the library is poisoned or not open.
void mark_expired_locked(app::AppLibrary& library, CloudState& cloud, const CloudSession& captured);

// The RFC 3339 text the expiry row holds: whole seconds, a fraction only when not zero;
// the empty text without an expiry or outside years 0..9999.
std::string expiry_text(const std::optional<OffsetDateTime>& expires_at);

}  // namespace velmora::auth
