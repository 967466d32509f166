/*
 * Checks a lock around a value that stays refused once a holder has left its scope through an
 * exception. Locking gives an optional guard, empty when poisoned; trying gives an optional inside
 * an optional, where the outer one is empty for poison and the inner one for a value held
 * elsewhere. A value type can take part by repairing itself after a failure and deciding whether
 * the poison stays.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

#include "base/poisonable.hpp"

namespace velmora {
namespace {

TEST(Poisonable, AFailureWhileHoldingPoisonsEveryLaterLock) {
    Poisonable<int> cell(1);
    {
        auto g = cell.lock();
        ASSERT_TRUE(g);
        **g = 2;
    }
    EXPECT_FALSE(cell.is_poisoned());
    try {
        auto g = cell.lock();
        **g = 3;
        throw std::runtime_error("half-way");
    } catch (const std::runtime_error&) {
    }
    EXPECT_TRUE(cell.is_poisoned());
    EXPECT_FALSE(cell.lock().has_value());
}

TEST(Poisonable, AGuardTakenDuringUnwindingPoisonsOnlyWhenItsOwnScopeFails) {
    Poisonable<int> cell(0);
    struct Cleanup {
        Poisonable<int>* c;
        ~Cleanup() {
            // An exception is already in flight when this guard is made, so asking at release
            // merely whether one exists would poison the cell wrongly. What counts is an exception
            // that starts during the guard's life.
            auto g = c->lock();  // taken while an exception unwinds, released normally
            if (g) **g = 7;
        }
    };
    try {
        Cleanup cleanup{&cell};
        throw std::runtime_error("x");
    } catch (...) {
    }
    EXPECT_FALSE(cell.is_poisoned());
}

// A value that can check itself after a failure.
struct Checked {
    int value = 0;
    bool sound_after_failure = true;
    int checks = 0;
};
// Runs while the failed holder's exception unwinds, hence noexcept. Returning true keeps the cell
// usable, false poisons it.
bool recover_after_failure(Checked& c) noexcept {
    ++c.checks;
    c.value = 0;  // made sound again
    return c.sound_after_failure;
}

TEST(Poisonable, AValueThatChecksItselfIsPoisonedOnlyWhenItsCheckFails) {
    for (const bool sound : {true, false}) {
        SCOPED_TRACE(sound ? "sound after the check" : "not sound after the check");
        Poisonable<Checked> cell(Checked{1, sound});
        try {
            auto g = cell.lock();
            (**g).value = 2;
            throw std::runtime_error("half-way");
        } catch (const std::runtime_error&) {
        }
        EXPECT_EQ(cell.is_poisoned(), !sound);
        if (sound) {
            auto g = cell.lock();
            ASSERT_TRUE(g) << "the next holder gets the value";
            // One failure gives one check, and the 0 below shows the repair replaced the half-done
            // 2.
            EXPECT_EQ((**g).checks, 1);
            EXPECT_EQ((**g).value, 0);
        }
    }
    Poisonable<Checked> cell;
    { auto g = cell.lock(); }
    EXPECT_EQ((**cell.lock()).checks, 0) << "a holder that ends normally is not checked";
}

TEST(Poisonable, TryLockTakesOnlyAFreeValueAndStillReportsThePoison) {
    Poisonable<int> cell(1);
    {
        auto held = cell.lock();
        ASSERT_TRUE(held);
        std::thread other([&] {
            auto tried = cell.try_lock();
            ASSERT_TRUE(tried);
            EXPECT_FALSE(tried->has_value());
        });
        other.join();
    }
    {
        auto tried = cell.try_lock();
        ASSERT_TRUE(tried && tried->has_value());
        // Three stars: the outer optional, the inner optional, then the guard.
        EXPECT_EQ(***tried, 1);
    }
    try {
        auto g = cell.lock();
        throw std::runtime_error("half-way");
    } catch (const std::runtime_error&) {
    }
    EXPECT_FALSE(cell.try_lock().has_value());
}

TEST(Poisonable, SerialisesWriters) {
    Poisonable<int> cell(0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            // The temporary guard lives to the end of the full expression, so the increment
            // happens under the lock.
            for (int i = 0; i < 1000; ++i) ++**cell.lock();
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(**cell.lock(), 8000);
}

TEST(PoisonableShared, ReadersAndWriters) {
    PoisonableShared<int> cell(5);
    {
        // Both read guards are alive together, which an exclusive lock would not allow.
        auto r1 = cell.read();
        auto r2 = cell.read();
        EXPECT_EQ(**r1 + **r2, 10);
    }
    try {
        auto w = cell.write();
        **w = 6;
        throw 1;
    } catch (int) {
    }
    EXPECT_FALSE(cell.read().has_value());
}

}  // namespace
}  // namespace velmora
