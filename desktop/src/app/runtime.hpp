#pragma once
// The asynchronous runtime: worker threads for command tasks and background loops, and a
// separate pool for library work that blocks.
#include <cstddef>
#include <functional>
#include <memory>

namespace asio {
class io_context;
}

namespace velmora::app {

class TaskRunner {
public:
    virtual ~TaskRunner() = default;
    virtual void spawn(std::function<void()> task) = 0;
    virtual void spawn_blocking(std::function<void()> task) = 0;
};

class AsioRuntime final : public TaskRunner {
public:
    AsioRuntime(std::size_t workers, std::size_t blocking);
    ~AsioRuntime() override;  // stops both pools and joins their threads
    void spawn(std::function<void()> task) override;
    void spawn_blocking(std::function<void()> task) override;
    // For timers and sockets of the background loops.
    asio::io_context& io();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace velmora::app
