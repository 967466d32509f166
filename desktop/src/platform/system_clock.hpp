#pragma once
#include "platform/interfaces.hpp"

namespace velmora::platform {

// The wall clock, CLOCK_BOOTTIME (which keeps counting across suspend) and the kernel's boot id.
class SystemClock final : public Clock {
public:
    std::int64_t wall_ms() const override;
    std::int64_t monotonic_ms() const override;
    std::optional<std::string> boot_id() const override;
};

}  // namespace velmora::platform
