/*
 * Checks the shared state that keeps writes to the library's files and a move of its folder from
 * running at the same time. A begin call returns at once with either a guard or a refusal text,
 * and the work counts as running for as long as the guard lives. The tests end guards by scope,
 * reset, assignment and on another thread, and then let writers and movers race.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>
#include <vector>

#include "library/store/library_activity.hpp"
#include "support/log_capture.hpp"

namespace velmora {
namespace {

using test_support::LogCapture;

constexpr const char* kMoving = "The videos are moving to another folder. Try again when the move has finished.";
constexpr const char* kWriting =
    "A video import or another change to the library's files is running. Try again when it has finished.";

TEST(LibraryActivity, WritesRunTogetherAndKeepAMoveOut) {
    LibraryActivity activity;
    EXPECT_FALSE(activity.moving());
    auto first = activity.begin_write();
    auto second = activity.begin_write();
    ASSERT_TRUE(first);
    ASSERT_TRUE(second);
    EXPECT_EQ(activity.writes(), 2u);

    auto move = activity.begin_move();
    ASSERT_FALSE(move);
    EXPECT_EQ(move.error().text(), kWriting);

    { auto ended = std::move(*first); }
    // Moving the guard into a scoped local ends that write at the closing brace, although `first`
    // itself lives on to the end of the test. The count is then 1, still enough to refuse a move.
    EXPECT_FALSE(activity.begin_move()) << "one write still runs";
    { auto ended = std::move(*second); }
    EXPECT_EQ(activity.writes(), 0u);
    auto accepted = activity.begin_move();
    ASSERT_TRUE(accepted);
    EXPECT_TRUE(activity.moving());
}

TEST(LibraryActivity, AMoveKeepsWritesAndOtherMovesOut) {
    LibraryActivity activity;
    LogCapture log("velmora::library_activity");
    // The optional outlives the block, so the move goes on after `begun` is destroyed there. A
    // moved-from guard must not end the work it handed over.
    std::optional<LibraryActivity::MoveGuard> move;
    {
        auto begun = activity.begin_move();
        ASSERT_TRUE(begun);
        move.emplace(std::move(*begun));
    }
    EXPECT_TRUE(activity.moving());

    auto second = activity.begin_move();
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().text(), kMoving);
    EXPECT_EQ(log.text(), "") << "a refused move logs nothing";

    auto write = activity.begin_write();
    ASSERT_FALSE(write);
    EXPECT_EQ(write.error().text(), kMoving);
    // The whole captured text is compared, so this also shows that the refused write logged
    // exactly one line.
    EXPECT_EQ(log.text(), "info refused a video write: the videos are moving\n");
    EXPECT_EQ(activity.writes(), 0u) << "a refusal changes nothing";

    move.reset();
    EXPECT_FALSE(activity.moving());
    EXPECT_TRUE(activity.begin_write());
}

TEST(LibraryActivity, GuardsMovedAroundEndTheirWorkOnce) {
    LibraryActivity activity;
    auto begun = activity.begin_write();
    ASSERT_TRUE(begun);
    LibraryActivity::WriteGuard held = std::move(*begun);
    auto other = activity.begin_write();
    ASSERT_TRUE(other);
    held = std::move(*other);  // ends the first write, keeps the second
    EXPECT_EQ(activity.writes(), 1u);
    // The closure owns the guard, so the write ends on a different thread from the one that began
    // it. The join comes before the count is read, and `mutable` is needed to move out of a
    // capture.
    std::thread([g = std::move(held)]() mutable { auto ended = std::move(g); }).join();
    EXPECT_EQ(activity.writes(), 0u);

    // A handle copied into a command shares the one state.
    LibraryActivity copy = activity;
    auto move = copy.begin_move();
    ASSERT_TRUE(move);
    EXPECT_TRUE(activity.moving());
}

TEST(LibraryActivity, ConcurrentWritersAndMovesNeverOverlap) {
    LibraryActivity activity;
    // These counters are the test's own record of who is inside, kept apart from the state under
    // test so that a wrong count there cannot hide an overlap.
    std::atomic<int> writers_inside{0};
    std::atomic<int> movers_inside{0};
    std::atomic<bool> overlap{false};
    std::atomic<int> moves_done{0};
    std::atomic<int> writes_done{0};

    auto writer = [&] {
        // Each side tries until it got in often enough: a refusal does not wait, so either
        // side can keep the other out for a while.
        for (int tries = 0, wrote = 0; wrote < 200 && tries < 2'000'000; ++tries) {
            {
                auto guard = activity.begin_write();
                if (!guard) continue;
                writers_inside.fetch_add(1);
                // Each side raises its own counter before it reads the other's. With the default
                // sequentially consistent order, two sides that are inside together cannot both
                // read 0.
                if (movers_inside.load() != 0) overlap.store(true);
                writes_done.fetch_add(1);
                ++wrote;
                writers_inside.fetch_sub(1);
            }
            std::this_thread::yield();  // leave the movers a gap; a refusal does not wait
        }
    };
    auto mover = [&] {
        for (int tries = 0, moved = 0; moved < 200 && tries < 2'000'000; ++tries) {
            auto guard = activity.begin_move();
            if (!guard) continue;
            // fetch_add returns the value before the addition, so anything but 0 means another
            // mover is already inside.
            if (movers_inside.fetch_add(1) != 0) overlap.store(true);
            if (writers_inside.load() != 0 || activity.writes() != 0) overlap.store(true);
            moves_done.fetch_add(1);
            ++moved;
            std::this_thread::yield();
            // The counter drops before the guard is destroyed at the end of the iteration. The
            // other way round, the next mover could get in and still see this one counted.
            movers_inside.fetch_sub(1);
        }
    };
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) threads.emplace_back(writer);
    for (int i = 0; i < 2; ++i) threads.emplace_back(mover);
    for (auto& t : threads) t.join();

    EXPECT_FALSE(overlap.load());
    // The cap on tries may stop a thread short of its 200 rounds, so only some progress on both
    // sides is required.
    EXPECT_GT(writes_done.load(), 0);
    EXPECT_GT(moves_done.load(), 0);
    EXPECT_EQ(activity.writes(), 0u);
    EXPECT_FALSE(activity.moving());
}

}  // namespace
}  // namespace velmora
