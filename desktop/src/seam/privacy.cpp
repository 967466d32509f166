/*
 * Decides what a driver card may show on this computer. details_switch turns a stored date into a
 * yes or no, and card_facts takes that answer as hidden_now, works out the visibility from the
 * card's own age fields, and then rewrites the card in place. The switch comes first, since
 * card_facts reads no settings itself.
 */
#include "seam/privacy.hpp"

#include "base/clock.hpp"
#include "log/desktop_log.hpp"
#include "library/edits/driver_age.hpp"
#include "library/store/settings.hpp"
#include "seam/log_targets.hpp"
#include "session/driver_privacy.hpp"

namespace velmora::seam::privacy {

std::expected<bool, Reply> details_switch(library::db::Connection& conn) {
    auto value = library::setting_value(conn, "driver_details_hidden_from");
    if (!value) {
        desktop_log::warn(log_targets::kSeam, "the seam could not read the switch of the driver details",
                          {{"error", desktop_log::bare(value.error().text())}});
        return std::unexpected(Reply::error(500, "Operation failed"));
    }
    // No stored value means the switch was never set, so nothing is hidden.
    if (!*value) return false;
    const auto from = library::driver_age::read_date(**value);
    return from && utc_today() >= *from;
}

void card_facts(nlohmann::json& card, bool hidden_now) {
    // Indexing by key would turn a null into an object and throw on an array or a string, so other
    // shapes are left untouched.
    if (!card.is_object()) return;
    driver_privacy::PrivacyFacts facts;
    facts.at = utc_today();
    facts.details_hidden = hidden_now;
    if (const auto it = card.find("age_group"); it != card.end() && it->is_string())
        facts.age_group = driver_privacy::age_group_of_text(it->get_ref<const std::string&>());
    if (const auto it = card.find("date_of_birth"); it != card.end() && it->is_string())
        facts.date_of_birth = library::driver_age::read_date(it->get_ref<const std::string&>());
    const auto shown = driver_privacy::visibility(facts);
    // Both results are computed before any field is written, because date_of_birth, which they
    // depend on, may be nulled below.
    const auto group = driver_privacy::age_group(facts.age_group, facts.date_of_birth, facts.at);
    card["age_group"] = group ? nlohmann::json(driver_privacy::age_group_text(*group)) : nlohmann::json(nullptr);
    card["photo_and_bio_shown"] = shown.photo_and_bio_shown;
    card["body_values_shown"] = shown.body_values_shown;
    card["photo_and_bio_accepted"] = shown.photo_and_bio_accepted;
    card["body_values_accepted"] = shown.body_values_accepted;
    if (!shown.photo_and_bio_shown) {
        card["photo_url"] = nullptr;
        card["bio"] = nullptr;
    }
    if (!shown.body_values_shown) {
        card["height_cm"] = nullptr;
        card["date_of_birth"] = nullptr;
        card["latest_weight_kg"] = nullptr;
        card["latest_weight_on"] = nullptr;
    }
}

}  // namespace velmora::seam::privacy
