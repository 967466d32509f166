#pragma once
// The driver (and kart profile) a logger or camera belongs to from a day on: reading the
// assignment of a MyChron logger in force on a day, and recording a new one.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "app/state.hpp"
#include "commands/common/core_library.hpp"
#include "base/utc_time.hpp"

namespace velmora::commands::devices {

// "YYYY-MM-DD" exactly (four, two and two digits), a day of the calendar; else
// "not a YYYY-MM-DD date: {} ({})" with the text and the reason.
std::expected<CalendarDate, std::string> parse_day(std::string_view text);
// The calendar date in UTC at `wall_ms`.
CalendarDate utc_day(std::int64_t wall_ms);

// {"driver_name", "kart_profile_id"}, or null without an assignment.
nlohmann::ordered_json assignment_json(const std::optional<common::DeviceAssignment>& assignment);

// With the library lock held; no date means `today`.
std::expected<std::optional<common::DeviceAssignment>, std::string> device_assignment_impl(
    common::StoreLibrary& lib, std::string_view serial, const std::optional<std::string>& on_date, CalendarDate today,
    common::CoreLibrary& core = common::core_library());
std::expected<std::optional<common::DeviceAssignment>, std::string> device_assignment(app::AppLibrary& lib,
                                                                                      std::string_view serial,
                                                                                      const std::optional<std::string>& on_date,
                                                                                      CalendarDate today,
                                                                                      common::CoreLibrary& core = common::core_library());

// The kart profile id is read before the day; the write is one transaction.
std::expected<void, std::string> set_device_assignment_impl(common::StoreLibrary& lib, std::string_view kind,
                                                            std::string_view serial, std::string_view driver_name,
                                                            const std::optional<std::string>& kart_profile_id,
                                                            const std::optional<std::string>& valid_from,
                                                            CalendarDate today, common::CoreLibrary& core = common::core_library());
std::expected<void, std::string> set_device_assignment(app::AppLibrary& lib, std::string_view kind,
                                                       std::string_view serial, std::string_view driver_name,
                                                       const std::optional<std::string>& kart_profile_id,
                                                       const std::optional<std::string>& valid_from, CalendarDate today,
                                                       common::CoreLibrary& core = common::core_library());

}  // namespace velmora::commands::devices
