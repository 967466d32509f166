/*
 * Keeps one acceptance record under a single settings key, tagged with the base URL and user id it
 * belongs to, and gives its time back only when both match. Storing another account's acceptance
 * replaces the record, so the earlier account then reads none.
 */
#include "account/legal_acceptance.hpp"

#include "account/display_formats.hpp"
#include "auth/auth.hpp"
#include "base/rfc3339.hpp"
#include "log/desktop_log.hpp"

namespace velmora::legal {

std::optional<std::string> accepted_at_for(::velmora::library::db::Connection& conn, std::string_view base_url,
                                           std::string_view user_id) {
    auto text = auth::get_setting(conn, kAcceptedKey);
    // A failed read, a missing setting and text that does not decode all end as none; the caller
    // cannot tell them apart.
    if (!text || !*text) return std::nullopt;
    auto stored = record_codec::from_text<auth::StoredAcceptance>(**text);
    if (!stored) return std::nullopt;
    if (stored->base_url != account::trimmed_base_url(base_url) || stored->user_id != user_id) return std::nullopt;
    return stored->accepted_at;
}

std::expected<void, std::string> apply_account_value(::velmora::library::db::Connection& conn,
                                                     std::string_view base_url, std::string_view user_id,
                                                     const std::optional<std::optional<std::string>>& value) {
    if (!value) return {};
    if (!*value) return account::clear_setting(conn, kAcceptedKey);
    if (!rfc3339::parse(**value)) {
        desktop_log::warn("velmora_desktop::legal", "the time of the legal acceptance does not read; it is not stored");
        return {};
    }
    // Stored trimmed because accepted_at_for compares against the trimmed form.
    const auth::StoredAcceptance stored{account::trimmed_base_url(base_url), std::string(user_id), **value};
    return auth::put_setting(conn, kAcceptedKey, record_codec::to_text(stored));
}

}  // namespace velmora::legal
