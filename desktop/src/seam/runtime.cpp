#include "seam/runtime.hpp"

#include <chrono>
#include <thread>

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

namespace velmora::seam {

std::int64_t SteadyWaitClock::monotonic_ms() const {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void SteadyWaitClock::sleep_ms(std::int64_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

struct ThreadPools::Impl {
    asio::thread_pool tasks;
    asio::thread_pool blocking;
    Impl(std::size_t t, std::size_t b) : tasks(t), blocking(b) {}
};

ThreadPools::ThreadPools(std::size_t task_threads, std::size_t blocking_threads)
    : impl_(std::make_unique<Impl>(task_threads, blocking_threads)) {}

ThreadPools::~ThreadPools() {
    impl_->tasks.join();
    impl_->blocking.join();
}

void ThreadPools::spawn(std::function<void()> task) { asio::post(impl_->tasks, std::move(task)); }

void ThreadPools::spawn_blocking(std::function<void()> job) { asio::post(impl_->blocking, std::move(job)); }

}  // namespace velmora::seam
