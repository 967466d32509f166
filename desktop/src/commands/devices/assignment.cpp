/*
 * Reads and records which driver and kart profile a device belongs to, starting from the text
 * arguments of a command. The outer functions log the request, take the library lock and hand the
 * open library to their _impl partners, which parse the arguments and call the core library. A
 * missing date means the day passed in as today, so nothing here reads the clock. Failures come
 * back as text for the user, and text that does not parse is refused before the database is
 * touched.
 */
#include "commands/devices/assignment.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "log/desktop_log.hpp"
#include "library/store/library.hpp"

namespace velmora::commands::devices {
namespace {

constexpr std::string_view kTarget = "velmora_desktop::commands::devices";
constexpr std::string_view kLibraryLock = "library lock";

// Accepts ASCII digits only, whatever the locale. An empty text passes, so callers have to settle
// the length themselves.
bool digits(std::string_view s) {
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// Tests neither for other characters nor for overflow; parse_day calls it only after digits() and
// with four characters at most. "2024" builds up as 2, 20, 202, 2024.
std::uint32_t number(std::string_view s) {
    std::uint32_t v = 0;
    for (char c : s) v = v * 10 + static_cast<std::uint32_t>(c - '0');
    return v;
}

std::string refusal(std::string_view text, std::string_view reason) {
    return fmt::format("not a YYYY-MM-DD date: {} ({})", text, reason);
}

}  // namespace

std::expected<CalendarDate, std::string> parse_day(std::string_view text) {
    // The length is tested first, because the indexing and the substr calls after it rely on ten
    // characters being there. "2024-2-30" fails here on its length, while "2024-02-30" has the
    // right shape and is refused by the calendar test below.
    if (text.size() != 10 || text[4] != '-' || text[7] != '-' || !digits(text.substr(0, 4)) ||
        !digits(text.substr(5, 2)) || !digits(text.substr(8, 2)))
        return std::unexpected(refusal(text, "expected four digits, two digits and two digits joined by hyphens"));
    const auto year = static_cast<std::int32_t>(number(text.substr(0, 4)));
    const std::uint32_t month = number(text.substr(5, 2));
    const std::uint32_t day = number(text.substr(8, 2));
    if (!is_valid_date(year, month, day)) return std::unexpected(refusal(text, "no such day in the calendar"));
    return CalendarDate{year, month, day};
}

CalendarDate utc_day(std::int64_t wall_ms) {
    constexpr std::int64_t kDayMs = 86'400'000;
    // Division rounds toward zero, so a time before day 0 with a remainder needs one day less to
    // land on the day it falls in. For -1 the quotient is 0 and the remainder -1, which gives day
    // -1; for -86,400,000 the remainder is 0 and the quotient -1 already fits.
    const std::int64_t days = wall_ms / kDayMs - (wall_ms % kDayMs < 0 ? 1 : 0);
    // A day count that has no calendar date gives a default-constructed CalendarDate instead of an
    // error.
    return civil_from_days(days).value_or(CalendarDate{});
}

nlohmann::ordered_json assignment_json(const std::optional<common::DeviceAssignment>& a) {
    if (!a) return nullptr;
    nlohmann::ordered_json v = nlohmann::ordered_json::object();
    v["driver_name"] = a->driver_name;
    // The key is written even without a kart profile, as null, so readers can count on finding it.
    v["kart_profile_id"] = a->kart_profile_id ? nlohmann::ordered_json(a->kart_profile_id->to_string()) : nullptr;
    return v;
}

std::expected<std::optional<common::DeviceAssignment>, std::string> device_assignment_impl(
    common::StoreLibrary& lib, std::string_view serial, const std::optional<std::string>& on_date, CalendarDate today,
    common::CoreLibrary& core) {
    CalendarDate day = today;
    if (on_date) {
        auto parsed = parse_day(*on_date);
        if (!parsed) return std::unexpected(parsed.error());
        day = *parsed;
    }
    // This command reads logger assignments only.
    auto found = core.assignment_for(lib, "mychron", serial, day);
    if (!found) return std::unexpected(found.error().text());
    // An empty optional is a success here: the device has no assignment on that day.
    return std::move(*found);
}

std::expected<std::optional<common::DeviceAssignment>, std::string> device_assignment(app::AppLibrary& lib,
                                                                                      std::string_view serial,
                                                                                      const std::optional<std::string>& on_date,
                                                                                      CalendarDate today, common::CoreLibrary& core) {
    desktop_log::debug(kTarget, "reading a device's driver assignment",
                       {{"serial", serial}, {"on_date", on_date.value_or("")}});
    // Two cases share one answer: the lock could not be had, or it was had but holds no library.
    // The guard lives until the function returns, so the whole read happens under the lock.
    auto guard = lib.lock();
    if (!guard || !**guard) return std::unexpected(std::string(kLibraryLock));
    return device_assignment_impl(***guard, serial, on_date, today, core);
}

// Both optional texts are parsed before the transaction starts, so a bad id or date never opens
// one. An absent kart profile is valid and is passed on as an empty optional.
std::expected<void, std::string> set_device_assignment_impl(common::StoreLibrary& lib, std::string_view kind,
                                                            std::string_view serial, std::string_view driver_name,
                                                            const std::optional<std::string>& kart_profile_id,
                                                            const std::optional<std::string>& valid_from,
                                                            CalendarDate today, common::CoreLibrary& core) {
    std::optional<Uuid> kart;
    if (kart_profile_id) {
        kart = uuid::parse(*kart_profile_id);
        if (!kart) return std::unexpected(fmt::format("`{}` is not a UUID", *kart_profile_id));
    }
    CalendarDate first_day = today;
    if (valid_from) {
        auto parsed = parse_day(*valid_from);
        if (!parsed) return std::unexpected(parsed.error());
        first_day = *parsed;
    }
    auto tx = lib.transaction();
    if (!tx) return std::unexpected(tx.error().text());
    // set_assignment may write more than once, and the commit below is reached only when all of it
    // succeeded. An early return here leaves the transaction uncommitted.
    if (auto set = core.set_assignment(lib, kind, serial, driver_name, kart, first_day); !set)
        return std::unexpected(set.error().text());
    if (auto committed = tx->commit(); !committed) return std::unexpected(committed.error().text());
    return {};
}

std::expected<void, std::string> set_device_assignment(app::AppLibrary& lib, std::string_view kind,
                                                       std::string_view serial, std::string_view driver_name,
                                                       const std::optional<std::string>& kart_profile_id,
                                                       const std::optional<std::string>& valid_from, CalendarDate today,
                                                       common::CoreLibrary& core) {
    desktop_log::debug(kTarget, "recording a device's driver assignment",
                       {{"serial", serial}, {"valid_from", valid_from.value_or("")}, {"driver_name", driver_name}});
    // The lock is held across the whole transaction, so other users of this library lock cannot
    // come between the parts of the write.
    auto guard = lib.lock();
    if (!guard || !**guard) return std::unexpected(std::string(kLibraryLock));
    return set_device_assignment_impl(***guard, kind, serial, driver_name, kart_profile_id, valid_from, today, core);
}

}  // namespace velmora::commands::devices
