#pragma once
// The journal's account scope: a cloud base URL with an account's user id.
#include <optional>
#include <string>
#include <string_view>

#include "library/db.hpp"
#include "record_codec.hpp"

namespace velmora::library::journal {

struct Scope {
    std::string base_url;
    std::string account_user_id;
    bool operator==(const Scope&) const = default;
};

// Its JSON record: {"base_url", "account_user_id"}, both texts, in that order.
constexpr auto describe_record(record_codec::Tag<Scope>) {
    using namespace record_codec;
    return record("Scope", required<&Scope::base_url>("base_url"),
                  required<&Scope::account_user_id>("account_user_id"));
}

// Settings keys that hold a scope's JSON ({"base_url", "account_user_id"}).
inline constexpr std::string_view kScopeKey = "sync_scope";
inline constexpr std::string_view kLastScopeKey = "sync_last_scope";

// Reads a scope's JSON text as the record codec reads every stored record; none when it is
// no scope (the reason is dropped). record_codec::from_value<Scope> reads a parsed value.
std::optional<Scope> parse_scope(std::string_view json);

// The scope stored under a settings key; none when the key is absent or its value is no
// scope. Only a database failure is an error.
db::Result<std::optional<Scope>> stored_scope(db::Connection& conn, std::string_view key);

}  // namespace velmora::library::journal
