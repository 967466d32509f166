#pragma once
// What the seam needs of the asynchronous runtime: somewhere to run a task, somewhere to run
// work that blocks, and a clock to wait on. The shell's runtime provides them in the program;
// tests bring their own.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace velmora::seam {

class Executor {
public:
    virtual ~Executor() = default;
    // A task of the asynchronous runtime.
    virtual void spawn(std::function<void()> task) = 0;
    // A job of the blocking pool (library work, file reads).
    virtual void spawn_blocking(std::function<void()> job) = 0;
};

// The monotonic clock the library wait runs on.
class WaitClock {
public:
    virtual ~WaitClock() = default;
    virtual std::int64_t monotonic_ms() const = 0;
    virtual void sleep_ms(std::int64_t ms) = 0;
};

// steady_clock and a real sleep.
class SteadyWaitClock final : public WaitClock {
public:
    std::int64_t monotonic_ms() const override;
    void sleep_ms(std::int64_t ms) override;
};

// Two asio thread pools: one for tasks, one for blocking jobs. The destructor lets queued
// work finish and joins the threads.
class ThreadPools final : public Executor {
public:
    ThreadPools(std::size_t task_threads, std::size_t blocking_threads);
    ~ThreadPools() override;
    void spawn(std::function<void()> task) override;
    void spawn_blocking(std::function<void()> job) override;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace velmora::seam
