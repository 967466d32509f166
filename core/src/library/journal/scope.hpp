#pragma once
// The journal's account scope: a cloud base URL with an account's user id. Every pull
// position, server image and bound journal row belongs to one scope; a session or lap edit
// made while nobody is signed in stays unbound until it is bound once.
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "library/store/db.hpp"
#include "library/store/settings.hpp"
#include "base/record_codec.hpp"

namespace velmora::library::journal {

struct Scope {
    std::string base_url;         // ends in "/api/v1", no surrounding white space, no trailing '/'
    std::string account_user_id;  // as the cloud gave it
    bool operator==(const Scope&) const = default;

    // Trims Unicode white space around the base URL, then every trailing '/'; the user id
    // is taken unchanged.
    static Scope make(std::string_view base_url, std::string_view account_user_id);
};

constexpr auto describe_record(record_codec::Tag<Scope>) {
    using namespace record_codec;
    return record("Scope", required<&Scope::base_url>("base_url"),
                  required<&Scope::account_user_id>("account_user_id"));
}

// Settings keys that hold a scope's JSON ({"base_url", "account_user_id"}).
inline constexpr std::string_view kScopeKey = "sync_scope";
inline constexpr std::string_view kLastScopeKey = "sync_last_scope";

// The journal owns these settings keys besides the two scopes.
inline constexpr std::string_view kLastEditIdKey = "sync_last_edit_id";
inline constexpr std::string_view kLastEditEvidenceKey = "sync_last_edit_evidence";

using library::setting_value;
using library::write_setting;

// Reads a scope's JSON text; none when it is no scope (the reason is dropped).
std::optional<Scope> parse_scope(std::string_view json);
// The JSON text, fields in declaration order.
std::string scope_json(const Scope& scope);

// The scope stored under a settings key; none when the key is absent or its value is no
// scope. Only a database failure is an error.
db::Result<std::optional<Scope>> stored_scope(db::Connection& conn, std::string_view key);

// The signed-in scope, else the last scope ever set.
db::Result<std::optional<Scope>> current_scope(db::Connection& conn);

// With a scope: stores it as the signed-in and as the last scope. Without: removes the
// signed-in scope and keeps the last one, so work done signed out can still be attributed.
db::Result<void> set_scope(db::Connection& conn, const std::optional<Scope>& scope);

// The scope that holds a cloud session: the last scope when it holds it, else the scope
// whose record row was written last; none when no scope holds it.
db::Result<std::optional<Scope>> scope_holding(db::Connection& conn, std::string_view session_cloud_id);

// Binds each unbound edit to the scope, in order; bound or missing edits are left alone.
db::Result<void> bind_scope(db::Connection& conn, std::span<const std::string> edit_ids, const Scope& scope);

}  // namespace velmora::library::journal
