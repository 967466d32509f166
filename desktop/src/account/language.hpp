#pragma once
// The language of the user interface, a preference of the cloud account: the stored choice,
// the remembered one the front end reads, and a choice made here that the cloud has not
// confirmed yet.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/record_codec.hpp"
#include "base/utc_time.hpp"
#include "library/store/db.hpp"

namespace velmora::auth {
class CloudState;
}
namespace velmora::platform {
class EventSink;
}

namespace velmora::language {

namespace db = ::velmora::library::db;
template <typename T>
using Result = std::expected<T, std::string>;

inline constexpr std::string_view kLanguageKey = "language";
inline constexpr std::string_view kPendingKey = "language_pending";

bool is_supported(std::string_view code);  // exactly "en" or "es"

struct PendingLanguage {
    std::string language;
    std::optional<std::string> base_url;
    std::optional<std::string> user_id;
    std::string chosen_at;
    bool operator==(const PendingLanguage&) const = default;
};
constexpr auto describe_record(record_codec::Tag<PendingLanguage>) {
    using namespace record_codec;
    return record("PendingLanguage", required<&PendingLanguage::language>("language"),
                  optional<&PendingLanguage::base_url>("base_url"), optional<&PendingLanguage::user_id>("user_id"),
                  required<&PendingLanguage::chosen_at>("chosen_at"));
}

struct Account {
    std::string base_url;
    std::string user_id;
};

Result<std::optional<PendingLanguage>> pending(db::Connection& conn);
Result<std::optional<PendingLanguage>> pending_for(db::Connection& conn, std::string_view base_url,
                                                   std::string_view user_id);
bool is_for_account(const PendingLanguage& p, std::string_view base_url, std::string_view user_id);
Result<void> write_pending(db::Connection& conn, const PendingLanguage& p);
Result<void> clear_pending(db::Connection& conn);
Result<void> acknowledge(db::Connection& conn, const PendingLanguage& sent);
// The code that became the stored choice, none when nothing changed.
Result<std::optional<std::string>> apply_account_value(db::Connection& conn, std::string_view base_url,
                                                       std::string_view user_id,
                                                       const std::optional<std::string>& value);
Result<bool> choose(db::Connection& conn, std::string_view chosen, const std::optional<Account>& account, UtcTime now);

void remember_choice(std::optional<std::string> code);
std::optional<std::string> remembered_choice();
// The language cloud requests and messages use.
void set_request_language(std::string code);
std::optional<std::string> request_language();

// Drops the language-dependent caches, then tells the front end.
void emit_language_changed(auth::CloudState& cloud, platform::EventSink& events, std::string_view code);

}  // namespace velmora::language
