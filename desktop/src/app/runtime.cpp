#include "app/runtime.hpp"

#include <thread>
#include <vector>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

#include "desktop_log.hpp"

namespace velmora::app {

struct AsioRuntime::Impl {
    asio::io_context io;
    asio::executor_work_guard<asio::io_context::executor_type> guard{io.get_executor()};
    std::vector<std::thread> workers;
    asio::thread_pool blocking;
    explicit Impl(std::size_t blocking_threads) : blocking(blocking_threads) {}
};

AsioRuntime::AsioRuntime(std::size_t workers, std::size_t blocking) : impl_(std::make_unique<Impl>(blocking)) {
    for (std::size_t i = 0; i < workers; ++i) impl_->workers.emplace_back([io = &impl_->io] { io->run(); });
}

AsioRuntime::~AsioRuntime() {
    impl_->guard.reset();
    impl_->io.stop();
    for (auto& t : impl_->workers) t.join();
    impl_->blocking.stop();
    impl_->blocking.join();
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

void AsioRuntime::spawn(std::function<void()> task) { asio::post(impl_->io, guarded(std::move(task))); }

void AsioRuntime::spawn_blocking(std::function<void()> task) {
    asio::post(impl_->blocking, guarded(std::move(task)));
}

asio::io_context& AsioRuntime::io() { return impl_->io; }

}  // namespace velmora::app
