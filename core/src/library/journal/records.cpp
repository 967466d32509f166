/*
 * Turns a stored cloud refusal into the sentence for the user. record_refusal_sentence resolves
 * the key to a row, reads its refused text within the scope and hands it to
 * refused_record_sentence for the wording.
 */
#include "library/journal/records.hpp"

#include <fmt/format.h>

#include "library/people.hpp"
#include "base/text.hpp"

namespace velmora::library::journal::records {
namespace {

std::string_view subject_of(std::string_view record_type) {
    if (record_type == "kart_profile") return "this kart profile";
    if (record_type == "driver_weight") return "this weight reading";
    if (record_type == "track_log_entry") return "this reading";
    return "this driver";
}

}  // namespace

bool is_record_type(std::string_view record_type) { return people::table_of(record_type).has_value(); }

// The two "not found" texts pass unchanged, and only on an exact match; another refusal is trimmed
// and put behind the name of its subject.
std::string refused_record_sentence(std::string_view record_type, std::string_view refusal) {
    if (refusal == "Kart profile not found" || refusal == "Driver not found") return std::string(refusal);
    return fmt::format("The cloud refused {}: {}", subject_of(record_type), text::trim(refusal));
}

db::Result<std::optional<std::string>> record_refusal_sentence(db::Connection& conn, const std::optional<Scope>& scope,
                                                               std::string_view record_type, std::string_view key) {
    const auto table = people::table_of(record_type);
    if (!scope || !table) return std::optional<std::string>{};
    auto hit = people::resolve_hit(conn, *scope, record_type, key);
    if (!hit) return std::unexpected(hit.error());
    if (!*hit) return std::optional<std::string>{};
    // A table name cannot be bound as a parameter, so it is formatted in from people::table_of;
    // the other values are bound.
    auto refused = conn.query_value<std::optional<std::string>>(
        fmt::format("SELECT refused FROM {} WHERE base_url = ?1 AND account_user_id = ?2 AND id = ?3", *table),
        scope->base_url, scope->account_user_id, (*hit)->id);
    if (!refused) return std::unexpected(refused.error());
    // The outer optional is empty when no row matched, the inner one when the column is null.
    if (!*refused || !**refused) return std::optional<std::string>{};
    return std::optional<std::string>(refused_record_sentence(record_type, ***refused));
}

}  // namespace velmora::library::journal::records
