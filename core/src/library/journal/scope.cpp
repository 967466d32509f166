#include "library/journal/scope.hpp"

#include "library/settings.hpp"

namespace velmora::library::journal {

std::optional<Scope> parse_scope(std::string_view json) {
    auto scope = record_codec::from_text<Scope>(json);
    if (!scope) return std::nullopt;
    return std::move(*scope);
}

db::Result<std::optional<Scope>> stored_scope(db::Connection& conn, std::string_view key) {
    auto text = setting_value(conn, key);
    if (!text) return std::unexpected(text.error());
    if (!*text) return std::optional<Scope>{};
    return parse_scope(**text);
}

}  // namespace velmora::library::journal
