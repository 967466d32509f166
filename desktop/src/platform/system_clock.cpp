/*
 * Reads two kernel clocks through one helper and the boot id from procfs, keeping no state between
 * calls.
 */
#include "platform/system_clock.hpp"

#include <time.h>

#include <fstream>

namespace velmora::platform {
namespace {

std::int64_t read_ms(clockid_t id) {
    timespec ts{};
    ::clock_gettime(id, &ts);
    // Cuts to whole milliseconds: 5 s and 1,999,999 ns give 5001.
    return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}

}  // namespace

std::int64_t SystemClock::wall_ms() const { return read_ms(CLOCK_REALTIME); }

std::int64_t SystemClock::monotonic_ms() const { return read_ms(CLOCK_BOOTTIME); }

std::optional<std::string> SystemClock::boot_id() const {
    std::ifstream f("/proc/sys/kernel/random/boot_id");
    std::string id;
    if (!std::getline(f, id) || id.empty()) return std::nullopt;
    return id;
}

}  // namespace velmora::platform
