/*
 * Waits block the calling thread for real; the time comes from the platform clock handed in.
 */
#include "seam/runtime.hpp"

#include <chrono>
#include <thread>

#include "platform/interfaces.hpp"

namespace velmora::seam {

std::int64_t PlatformWaitClock::monotonic_ms() const { return clock_.monotonic_ms(); }

void PlatformWaitClock::sleep_ms(std::int64_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace velmora::seam
