/*
 * Finds the driver and kart profile that a device's stored assignments give for a day, comparing
 * the day as zero-padded text inside a single query.
 */
#include "library/device_assignments.hpp"

#include <fmt/format.h>

namespace velmora::library {

std::string assignment_day_text(const CalendarDate& day) {
    return fmt::format("{:04}-{:02}-{:02}", day.year, day.month, day.day);
}

db::Result<std::optional<Assignment>> assignment_for(db::Connection& conn, std::string_view device_kind,
                                                     std::string_view device_serial, const CalendarDate& day) {
    static constexpr std::string_view kSql =
        "SELECT driver_name, kart_profile_id FROM device_assignments WHERE device_kind = ?1 AND device_serial = ?2 "
        "AND valid_from <= ?3 AND (valid_to IS NULL OR valid_to >= ?3) ORDER BY valid_from DESC, rowid DESC LIMIT 1";
    // The one day text is bound to ?3 and tested against both ends, which are inclusive: equal
    // valid_from and valid_to cover a single day.
    auto row = conn.query_row<std::string, std::optional<std::string>>(kSql, device_kind, device_serial,
                                                                        assignment_day_text(day));
    if (!row) return std::unexpected(row.error());
    // No covering assignment is a success with an empty optional, apart from a failed query.
    if (!*row) return std::optional<Assignment>{};
    auto& [driver_name, kart_text] = **row;
    Assignment out{std::move(driver_name), std::nullopt};
    if (kart_text) out.kart_profile_id = uuid::parse(*kart_text);
    return std::optional<Assignment>(std::move(out));
}

}  // namespace velmora::library
