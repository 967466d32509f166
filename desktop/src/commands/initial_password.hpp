#pragma once
// The initial password change of an account that must set a new password before it syncs.
#include <expected>
#include <string>

#include <nlohmann/json.hpp>

#include "app/state.hpp"

namespace velmora::auth {
class CloudState;
class TokenStore;
}  // namespace velmora::auth

namespace velmora::commands::account {

// Answers the cloud status, or the failure's text. The password is never logged.
std::expected<nlohmann::ordered_json, std::string> set_initial_password(app::AppLibrary& lib, auth::CloudState& cloud,
                                                                        auth::TokenStore& store,
                                                                        const std::string& new_password);

}  // namespace velmora::commands::account
