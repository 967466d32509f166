/*
 * Chooses the session groups to show from the version the library was migrated from and hands each
 * chosen list to show_stored_groups, which does the reading and writing. The set-up groups and the
 * label go through separate calls, so when one fails with a logged warning the other is still
 * tried.
 */
#include "library/exchange/show_migrated.hpp"

#include <array>
#include <span>
#include <string_view>

#include <spdlog/spdlog.h>

#include "base/logging.hpp"
#include "library/exchange/show_stored.hpp"

namespace velmora::library::exchange {
namespace {

// The set-up groups of a session, which libraries up to version 30 could not hold.
constexpr std::array<std::string_view, 13> kSetupGroups{
    "setup_gearing",      "setup_tires",        "setup_pressures_cold", "setup_pressures_hot", "setup_carburetor",
    "setup_chassis",      "setup_brakes",       "setup_driver_weight",  "setup_session_type",  "setup_track_layout",
    "setup_custom",       "setup_notes",        "setup_tire_details",
};
constexpr std::array<std::string_view, 1> kLabelGroups{"label"};
constexpr std::uint32_t kLastVersionWithoutSetups = 30;
// Later versions add nothing the stored label images would show on.
constexpr std::uint32_t kLastVersionWithoutLabels = 34;

void show_stored(db::Connection& conn, std::span<const std::string_view> groups, std::string_view shown,
                 std::string_view not_shown) {
    auto logger = logging::get("velmora::library");
    auto count = show_stored_groups(conn, groups);
    // The failure ends here as a warning, and a count of zero logs nothing.
    if (!count) {
        logger->warn("{} error={}", not_shown, count.error().text());
    } else if (*count > 0) {
        logger->info("{} count={}", shown, *count);
    }
}

}  // namespace

void show_migrated_groups(db::Connection& conn, std::uint32_t migrated_from) {
    // The two tests are independent: from version 30 both lists are shown, from 31 to 34 only the
    // label, from 35 on neither.
    if (migrated_from <= kLastVersionWithoutSetups)
        show_stored(conn, kSetupGroups, "showed the stored setup images", "the stored setup images were not shown");
    if (migrated_from <= kLastVersionWithoutLabels)
        show_stored(conn, kLabelGroups, "showed the stored label images", "the stored label images were not shown");
}

}  // namespace velmora::library::exchange
