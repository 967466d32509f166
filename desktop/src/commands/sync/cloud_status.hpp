#pragma once
// The Cloud screen's status of the sign-in and the uploads, and the sign-out, shared by the
// account commands.
#include <expected>
#include <string>

#include <nlohmann/json.hpp>

#include "app/state.hpp"
#include "library/store/db.hpp"

namespace velmora::auth {
class CloudState;
class TokenStore;
}  // namespace velmora::auth

namespace velmora::commands::sync {

// Holds the library lock for the length of `cloud_status_impl`; "library lock" when poisoned.
std::expected<nlohmann::ordered_json, std::string> cloud_status(app::AppLibrary& lib, auth::CloudState& cloud);
// With the library locked by the caller.
std::expected<nlohmann::ordered_json, std::string> cloud_status_impl(::velmora::library::db::Connection& conn,
                                                                     auth::CloudState& cloud);
// Forgets the sign-in, writes it signed out and removes the stored token.
std::expected<void, std::string> cloud_sign_out_impl(app::AppLibrary& lib, auth::CloudState& cloud,
                                                     auth::TokenStore& store);

}  // namespace velmora::commands::sync
