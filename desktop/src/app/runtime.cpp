#include "app/runtime.hpp"
#include "app/program_runtime.hpp"

#include <algorithm>
#include <thread>
#include <vector>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>

#include "log/desktop_log.hpp"

namespace velmora::app {

namespace {

// One context and the threads that run it, kept alive by a work guard until stopped.
struct Pool {
    asio::io_context io;
    asio::executor_work_guard<asio::io_context::executor_type> guard{io.get_executor()};
    std::vector<std::thread> threads;

    void start(std::size_t count) {
        threads.reserve(count);
        for (std::size_t i = 0; i < count; ++i) threads.emplace_back([io = &io] { io->run(); });
    }
    void stop_and_join() {
        guard.reset();
        io.stop();
        for (auto& t : threads) {
            if (t.joinable()) t.join();
        }
        threads.clear();
    }
};

}  // namespace

struct AsioRuntime::Impl {
    Pool workers;
    Pool blocking;
};

AsioRuntime::AsioRuntime(std::size_t workers, std::size_t blocking) : impl_(std::make_unique<Impl>()) {
    // When the system gives no more threads, the ones already started are ended and joined
    // before the error goes on: the caller gets the system's error, not a process abort.
    try {
        impl_->workers.start(workers);
        impl_->blocking.start(blocking);
    } catch (...) {
        impl_->workers.stop_and_join();
        impl_->blocking.stop_and_join();
        throw;
    }
}

AsioRuntime::~AsioRuntime() {
    impl_->workers.stop_and_join();
    impl_->blocking.stop_and_join();
}

namespace {

// A task that throws must not take its worker thread down with it.
std::function<void()> guarded(std::function<void()> task) {
    return [t = std::move(task)] {
        try {
            t();
        } catch (const std::exception& e) {
            desktop_log::error("velmora_desktop", "a task ended with an exception", {{"error", e.what()}});
        } catch (...) {
            desktop_log::error("velmora_desktop", "a task ended with an exception", {{"error", "unknown"}});
        }
    };
}

}  // namespace

void AsioRuntime::spawn(std::function<void()> task) { asio::post(impl_->workers.io, guarded(std::move(task))); }

void AsioRuntime::spawn_blocking(std::function<void()> task) {
    asio::post(impl_->blocking.io, guarded(std::move(task)));
}

asio::io_context& AsioRuntime::io() { return impl_->workers.io; }

std::shared_ptr<AsioRuntime> program_runtime() {
    return std::make_shared<AsioRuntime>(std::max(2u, std::thread::hardware_concurrency()), 8);
}

}  // namespace velmora::app
