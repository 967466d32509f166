/*
 * Spreads indexed tasks over threads that each pull the next index from one shared atomic counter,
 * so a slow task holds up only its own worker.
 */
#include "base/parallel.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace velmora::parallel {

std::size_t workers_for(std::size_t work, std::size_t per_worker, std::size_t cap) {
    const std::size_t hardware = std::thread::hardware_concurrency();
    // A hardware count of 0 (unknown) makes the minimum 0, which the outer max lifts to 1; 250
    // units at 100 per worker give at most 2.
    return std::max<std::size_t>(1, std::min({work / std::max<std::size_t>(per_worker, 1), cap, hardware}));
}

void run_tasks(std::size_t count, std::size_t workers,
               const std::function<void(std::size_t index, std::size_t worker)>& task) {
    // A count of 0 still leaves one worker, which finds no index to run.
    workers = std::max<std::size_t>(1, std::min(workers, count));
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::exception_ptr first_error;
    std::mutex error_lock;
    auto work = [&](std::size_t worker) {
        // A failure stops new tasks; those already running finish.
        for (std::size_t i = next++; i < count && !failed; i = next++) {
            try {
                task(i, worker);
            } catch (...) {
                const std::lock_guard lock(error_lock);
                if (!first_error) first_error = std::current_exception();
                failed = true;
            }
        }
    };
    std::vector<std::jthread> helpers;
    try {
        helpers.reserve(workers - 1);
        for (std::size_t w = 1; w < workers; ++w) helpers.emplace_back(work, w);
    } catch (const std::system_error&) {
        // No more threads to be had: the ones started and this one do the work.
    }
    work(0);
    // After the join no helper can still write first_error, so it is read without the lock.
    helpers.clear();  // joins
    if (first_error) std::rethrow_exception(first_error);
}

}  // namespace velmora::parallel
