/*
 * Runs numbered tasks over differing worker counts and checks, through atomic counters the tasks
 * share, that each index runs exactly once, that a task's exception reaches the caller, and that
 * the worker count picked for a workload keeps to its bounds.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <vector>

#include "base/parallel.hpp"

namespace velmora::parallel {
namespace {

TEST(Parallel, RunsEveryTaskOnceWithWorkersInRange) {
    for (const std::size_t workers : {1u, 3u, 8u}) {
        std::vector<std::atomic<int>> runs(1000);
        std::atomic<bool> worker_out_of_range{false};
        run_tasks(runs.size(), workers, [&](std::size_t i, std::size_t worker) {
            if (worker >= workers) worker_out_of_range = true;
            ++runs[i];
        });
        for (const auto& r : runs) ASSERT_EQ(r.load(), 1) << workers;
        EXPECT_FALSE(worker_out_of_range) << workers;
    }
    bool ran = false;
    // A task count of zero returns without calling the task, even with four workers asked for.
    run_tasks(0, 4, [&](std::size_t, std::size_t) { ran = true; });
    EXPECT_FALSE(ran);
}

TEST(Parallel, ATaskThatThrowsIsRethrownOnceAllHaveStopped) {
    std::atomic<int> running{0};
    EXPECT_THROW(run_tasks(200, 4,
                           [&](std::size_t i, std::size_t) {
                               ++running;
                               if (i == 17) {
                                   // The count goes down before the throw, so a value above zero
                                   // at the end means a task was still in flight.
                                   --running;
                                   throw std::runtime_error("task 17");
                               }
                               --running;
                           }),
                 std::runtime_error);
    // Nothing is left running once the call returns.
    EXPECT_EQ(running.load(), 0);
}

TEST(Parallel, WorkersForAWorkload) {
    EXPECT_EQ(workers_for(10, 100, 8), 1u);
    EXPECT_EQ(workers_for(0, 100, 8), 1u);
    EXPECT_GE(workers_for(10'000, 100, 8), 1u);
    EXPECT_LE(workers_for(10'000, 100, 8), 8u);
    // 250 over 100 gives two full shares; the rest of 50 must not bring a third worker.
    EXPECT_LE(workers_for(250, 100, 8), 2u);
}

}  // namespace
}  // namespace velmora::parallel
