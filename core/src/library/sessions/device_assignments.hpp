#pragma once
// Which driver (by name) and kart profile a logger or a camera belongs to from a given day on.
// An assignment covers valid_from to valid_to, both included (valid_to absent: open ended); at
// most one assignment of a device is open. Days are "YYYY-MM-DD" texts, so text order is date
// order.
#include <optional>
#include <string>
#include <string_view>

#include "library/store/db.hpp"
#include "base/utc_time.hpp"
#include "base/uuid.hpp"

namespace velmora::library {

// Device kinds: a logger by its serial number, a camera.
inline constexpr std::string_view kDeviceMychron = "mychron";
inline constexpr std::string_view kDeviceCamera = "camera";

struct Assignment {
    std::string driver_name;
    std::optional<Uuid> kart_profile_id;  // absent when none is stored or it is no UUID
    bool operator==(const Assignment&) const = default;
};

// The assignment of a device ("mychron" or "camera") in force on `day`: of those covering the
// day, the one that starts latest, and of equal starts the one set last.
db::Result<std::optional<Assignment>> assignment_for(db::Connection& conn, std::string_view device_kind,
                                                     std::string_view device_serial, const CalendarDate& day);

// Runs inside the caller's transaction. Closes the open assignment on `first_day` (both then
// cover that day and the lookup gives the new one) and opens the new one. Refused, writing
// nothing, when the open assignment starts after `first_day`.
db::Result<void> set_assignment(db::Connection& conn, std::string_view device_kind, std::string_view device_serial,
                                std::string_view driver_name, std::optional<Uuid> kart_profile_id,
                                const CalendarDate& first_day);

// A day as stored in device_assignments ("{:04}-{:02}-{:02}").
std::string assignment_day_text(const CalendarDate& day);

}  // namespace velmora::library
