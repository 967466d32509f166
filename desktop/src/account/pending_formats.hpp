#pragma once
// The display formats between this computer and the cloud account: the account's own values
// applied unless a local choice still waits for it, waiting choices grouped for sending with
// a send time on the cloud's clock that never runs backwards and an operation id that every
// retry repeats, and the settling of a group once the cloud stored it.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "account/display_formats.hpp"
#include "base/clock_reading.hpp"
#include "library/journal/measurements.hpp"

namespace velmora::account {

using Measurement = library::journal::Measurement;

// One field of an account answer: none when the answer does not name it, an inner none for
// null, else the text (a non-string JSON value as its JSON text, never a known value).
using AccountValue = std::optional<std::optional<std::string>>;

struct AccountFormats {
    std::array<AccountValue, 3> values;  // by Field
    const AccountValue& operator[](Field f) const { return values[static_cast<std::size_t>(f)]; }
    AccountValue& operator[](Field f) { return values[static_cast<std::size_t>(f)]; }
};

// The three keys of an account answer's object; none when the value is not an object.
std::optional<AccountFormats> account_formats_of(const nlohmann::json& answer);
AccountValue account_value_of(const nlohmann::json& object, std::string_view key);

// Inside the caller's transaction.
Result<bool> write_stored_formats(db::Connection& conn, std::string_view base_url, std::string_view user_id,
                                  const AccountFormats& account);
// In a transaction of its own; the copy is refreshed after the commit.
Result<bool> apply_account_values(db::Connection& conn, std::string_view base_url, std::string_view user_id,
                                  const AccountFormats& account);

Result<PendingFormats> pending_for(db::Connection& conn, std::string_view base_url, std::string_view user_id);
// The first present field in field order.
const PendingField* lead_field(const PendingFormats& group);
std::vector<PendingFormats> send_groups(const PendingFormats& pending);

std::optional<Measurement> measurement_for_choice(db::Connection& conn, const std::optional<std::string>& boot_id);
Result<std::string> corrected_chosen_at(const PendingField& field, const std::optional<Measurement>& measurement);
Result<std::string> corrected_now(db::Connection& conn, const clock_reading::Reading& reading);

inline std::string last_send_key(std::string_view base_url, std::string_view user_id) {
    return "formats_last " + trimmed_base_url(base_url) + " " + std::string(user_id);
}

// None when the group is empty or no longer pending as it was read.
Result<std::optional<PendingFormats>> fix_send_time(db::Connection& conn, std::string_view base_url,
                                                     std::string_view user_id, const PendingFormats& group,
                                                     const std::optional<Measurement>& measurement);
nlohmann::ordered_json request_body(const PendingFormats& group, std::string_view send_time);
// The operation id as hyphenated lower-case text; it depends on the choice only.
std::string op_id(std::string_view user_id, const PendingField& lead);

Result<bool> acknowledge_and_apply(db::Connection& conn, std::string_view base_url, std::string_view user_id,
                                   const PendingFormats& sent, const std::optional<AccountFormats>& answer);

}  // namespace velmora::account
