#pragma once
// Which driver (by name) and kart profile a logger or a camera belongs to from a given day on.
#include <optional>
#include <string>
#include <string_view>

#include "library/db.hpp"
#include "utc_time.hpp"
#include "uuid.hpp"

namespace velmora::library {

struct Assignment {
    std::string driver_name;
    std::optional<Uuid> kart_profile_id;  // absent when none is stored or it is no UUID
    bool operator==(const Assignment&) const = default;
};

// The assignment of a device ("mychron" or "camera") in force on `day`: of those covering the
// day, the one that starts latest, and of equal starts the one set last.
db::Result<std::optional<Assignment>> assignment_for(db::Connection& conn, std::string_view device_kind,
                                                     std::string_view device_serial, const CalendarDate& day);

// A day as stored in device_assignments ("YYYY-MM-DD", so text order is date order).
std::string assignment_day_text(const CalendarDate& day);

}  // namespace velmora::library
