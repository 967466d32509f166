/*
 * Keeps the dated assignments of a device in device_assignments. Each day passes through
 * assignment_day_text before it reaches SQL, so the queries compare plain texts. set_assignment
 * closes the open row and adds a new one that shares the changeover day, and assignment_for
 * settles that overlap by its sort order.
 */
#include "library/sessions/device_assignments.hpp"

#include <fmt/format.h>

namespace velmora::library {

std::string assignment_day_text(const CalendarDate& day) {
    return fmt::format("{:04}-{:02}-{:02}", day.year, day.month, day.day);
}

db::Result<std::optional<Assignment>> assignment_for(db::Connection& conn, std::string_view device_kind,
                                                     std::string_view device_serial, const CalendarDate& day) {
    // With A open from 2024-03-01 and B set from 2024-03-10, A ends on 2024-03-10 and both rows
    // match that day; the later valid_from picks B. The rowid decides when two rows start on the
    // same day.
    static constexpr std::string_view kSql =
        "SELECT driver_name, kart_profile_id FROM device_assignments "
        "WHERE device_kind = ?1 AND device_serial = ?2 AND valid_from <= ?3 AND (valid_to IS NULL OR valid_to >= ?3) "
        "ORDER BY valid_from DESC, rowid DESC LIMIT 1";
    const std::string day_text = assignment_day_text(day);
    auto row = conn.query_row<std::string, std::optional<std::string>>(kSql, device_kind, device_serial,
                                                                        day_text);
    if (!row) return std::unexpected(row.error());
    // No matching row is a success with an empty optional, distinct from a failed query.
    if (!*row) return std::optional<Assignment>{};
    auto& [driver_name, kart_text] = **row;
    Assignment a{std::move(driver_name), std::nullopt};
    if (kart_text) a.kart_profile_id = uuid::parse(*kart_text);
    return std::optional<Assignment>(std::move(a));
}

db::Result<void> set_assignment(db::Connection& conn, std::string_view device_kind, std::string_view device_serial,
                                std::string_view driver_name, std::optional<Uuid> kart_profile_id,
                                const CalendarDate& first_day) {
    // The comparison is strict, so a second assignment on the same first day passes and replaces
    // the first.
    static constexpr std::string_view kLaterOpen =
        "SELECT valid_from FROM device_assignments "
        "WHERE device_kind = ?1 AND device_serial = ?2 AND valid_to IS NULL AND valid_from > ?3 "
        "ORDER BY valid_from DESC LIMIT 1";
    static constexpr std::string_view kClose =
        "UPDATE device_assignments SET valid_to = ?3 WHERE device_kind = ?1 AND device_serial = ?2 AND valid_to IS NULL";
    static constexpr std::string_view kInsert =
        "INSERT INTO device_assignments (id, device_kind, device_serial, driver_name, kart_profile_id, valid_from, "
        "valid_to) VALUES (?1, ?2, ?3, ?4, ?5, ?6, NULL)";

    const std::string day_text = assignment_day_text(first_day);
    // Must run before the close, which would otherwise give the later row a valid_to before its
    // valid_from, so that it covered no day.
    auto later = conn.query_value<std::string>(kLaterOpen, device_kind, device_serial, day_text);
    if (!later) return std::unexpected(later.error());
    if (*later)
        return std::unexpected(LibraryError::schema(
            fmt::format("an open {} assignment for {} already starts on {}, after the new assignment's {} - "
                        "backdating past it would erase it",
                        device_kind, device_serial, **later, day_text)));
    // Has to precede the insert, since it closes whatever row is open and would close the new one
    // too. For a device without an open row it matches nothing, which is no error.
    if (auto closed = conn.execute(kClose, device_kind, device_serial, day_text); !closed)
        return std::unexpected(closed.error());
    std::optional<std::string> kart_text;
    if (kart_profile_id) kart_text = kart_profile_id->to_string();
    auto inserted =
        conn.execute(kInsert, uuid::v4().to_string(), device_kind, device_serial, driver_name, kart_text, day_text);
    // The close has already run at this point, so the caller has to roll back on failure or the
    // device is left without an open assignment.
    if (!inserted) return std::unexpected(inserted.error());
    return {};
}

}  // namespace velmora::library
