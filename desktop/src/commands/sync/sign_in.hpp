#pragma once
// The sign-in: the e-mail and the password go to the cloud once, the token to the keychain,
// the session into the sign-in state and the library; then the account's reference data
// comes down at once. The password is kept nowhere and never logged.
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/state.hpp"
#include "sync_timer/passes.hpp"

namespace velmora::auth {
class CloudState;
class TokenStore;
}  // namespace velmora::auth
namespace velmora::platform {
class EventSink;
}

namespace velmora::commands::sync {

inline constexpr std::string_view kAllNeeded = "the server, the email, and the password are all needed";

// Answers the cloud status after the sign-in, or the failure's text.
std::expected<nlohmann::ordered_json, std::string> cloud_sign_in_impl(
    platform::EventSink& events, app::AppLibrary& lib, auth::CloudState& cloud, auth::TokenStore& store,
    std::string_view base_url, std::string_view email, const std::string& password, const sync_timer::Passes& passes);

}  // namespace velmora::commands::sync
