#include "account/legal_acceptance.hpp"

#include "account/display_formats.hpp"
#include "auth/auth.hpp"

namespace velmora::legal {

std::optional<std::string> accepted_at_for(::velmora::library::db::Connection& conn, std::string_view base_url,
                                           std::string_view user_id) {
    auto text = auth::get_setting(conn, kAcceptedKey);
    if (!text || !*text) return std::nullopt;
    auto stored = record_codec::from_text<auth::StoredAcceptance>(**text);
    if (!stored) return std::nullopt;
    if (stored->base_url != formats::trimmed_base_url(base_url) || stored->user_id != user_id) return std::nullopt;
    return stored->accepted_at;
}

}  // namespace velmora::legal
