/*
 * Takes the account's value for hiding driver details into the library settings; a missing or
 * unreadable value leaves the stored one alone. The date is written anew from its parsed parts, so
 * the setting has one form whatever text came in.
 */
#include "account/driver_details_switch.hpp"

#include <cstdio>

#include "auth/auth.hpp"
#include "log/desktop_log.hpp"
#include "library/edits/driver_age.hpp"

namespace velmora::driver_privacy {

std::expected<void, std::string> apply_account_value(::velmora::library::db::Connection& conn,
                                                     const std::optional<std::optional<std::string>>& value) {
    if (!value) return {};
    if (!*value) return auth::put_setting(conn, kHiddenFromKey, "");
    const auto date = library::driver_age::read_date(**value);
    if (!date) {
        desktop_log::warn("velmora_desktop::privacy",
                          "the date of the switch of the driver details does not read; the stored value stays");
        return {};
    }
    // YYYY-MM-DD needs 11 bytes with the terminator; snprintf cuts anything longer at the buffer's
    // end.
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(date->year), date->month, date->day);
    return auth::put_setting(conn, kHiddenFromKey, text);
}

}  // namespace velmora::driver_privacy
