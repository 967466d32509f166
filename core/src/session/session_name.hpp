#pragma once
// The names a new session gets: the logger's own file name recovered from a Wi-Fi download,
// and the standard display name built from date, start time, track, driver and file name.
#include <optional>
#include <string>
#include <string_view>

#include "base/utc_time.hpp"
#include "formats/xrk_date.hpp"

namespace velmora::session_name {

// The logger's file name inside a name saved by the Wi-Fi client
// ("velmora-mychron-{logger uuid}-{device file name}"); any other name unchanged.
std::string device_filename(std::string_view name);

struct SessionNameParts {
    CalendarDate date;
    std::optional<xrk_parser::ClockTime> start_time;  // hour and minute are used
    std::optional<std::string_view> track_name;
    std::optional<std::string_view> driver_name;
    std::optional<std::string_view> device_filename;
};

// "2024-05-12_1430_Circuit-dIle_Jose-Perez_run 1.xrk"; none when only the date is known.
std::optional<std::string> standardised_session_name(const SessionNameParts& parts);

// The ASCII slug of a name: accents folded, apostrophes dropped, other runs one "-", at most
// 32 bytes.
std::string slug(std::string_view name);

}  // namespace velmora::session_name
