/*
 * Checks the clock that tests move by hand, through the same interface as the real one, and
 * compares the system clock with the standard library's. The manual clock must floor before the
 * epoch, stop at the ends of its range and lose no step when threads share it.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "base/clock.hpp"

namespace velmora {
namespace {

TEST(ManualClock, StandsStillUntilMoved) {
    ManualClock clock = ManualClock::at_unix_ms(1'000);
    const Clock& c = clock;
    EXPECT_EQ(c.now_unix_ms(), 1'000);
    EXPECT_EQ(c.now_unix_ms(), 1'000);
    clock.advance_ms(-1'001);
    EXPECT_EQ(c.now_unix_ms(), -1);
    // Seconds are floored and the fraction counts upwards: -1 s + 0.999 s is -1 ms.
    EXPECT_EQ(c.now_utc(), (UtcTime{-1, 999'000'000}));
    clock.advance_ns(999'999);
    EXPECT_EQ(c.now_unix_ms(), -1);  // still inside millisecond -1
    clock.advance_ns(1);
    EXPECT_EQ(c.now_unix_ms(), 0);
    clock.advance_s(86'400);
    EXPECT_EQ(c.now_unix_ms(), 86'400'000);
    clock.set(UtcTime{5, 7});
    EXPECT_EQ(c.now_utc(), (UtcTime{5, 7}));
}

TEST(ManualClock, StopsAtTheEndsOfTheYears) {
    ManualClock clock(UtcTime::max());
    clock.advance_s(1);
    EXPECT_EQ(clock.now_utc(), UtcTime::max());
    clock.set(UtcTime::min());
    // The most negative step must stop at the minimum without wrapping round.
    clock.advance_ms(std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(clock.now_utc(), UtcTime::min());
}

TEST(ManualClock, MovesFromSeveralThreads) {
    ManualClock clock;
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&] {
            for (int k = 0; k < 1000; ++k) {
                clock.advance_ms(1);
                (void)clock.now_utc();
            }
        });
    for (auto& t : threads) t.join();
    // 4 threads times 1000 steps of 1 ms; a lost update would leave less.
    EXPECT_EQ(clock.now_unix_ms(), 4'000);
}

TEST(SystemClock, ReadsTheComputersClock) {
    const auto before = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch()).count();
    const auto now = system_clock().now_unix_ms();
    EXPECT_GE(now, before);
    EXPECT_LT(now - before, 60'000);
}

}  // namespace
}  // namespace velmora
