#pragma once
// Short bursts of independent work spread over a few threads for the duration of one call:
// the call returns once every task has run, so callers stay pure and their results do not
// depend on how the tasks were shared out.
#include <cstddef>
#include <functional>

namespace velmora::parallel {

// The workers worth starting for `work` units when each worker needs `per_worker` of them
// to pay off: 1 below that, and never more than `cap` or the machine's hardware threads.
std::size_t workers_for(std::size_t work, std::size_t per_worker, std::size_t cap);

// Runs task(index, worker) for every index in [0, count) on up to `workers` threads, the
// caller's among them. Worker numbers run from 0 to the number of workers used − 1, and
// one worker runs one task at a time, so per-worker scratch needs no lock. When a task
// throws, the remaining tasks are skipped and the first exception is rethrown here once
// every worker has stopped.
void run_tasks(std::size_t count, std::size_t workers,
               const std::function<void(std::size_t index, std::size_t worker)>& task);

}  // namespace velmora::parallel
