#pragma once
// The assistant chat's register of running chats, so that a chat can be cancelled by its
// request id and every page load can cancel them all. A cancel that arrives before its chat
// has started is remembered for a while, and that chat then does not run.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "base/poisonable.hpp"

namespace velmora::app {

// A notice given while nobody waits is kept and taken by the next wait.
class CancelNotice {
public:
    void notify();
    // Takes a pending notice without waiting.
    bool take();
    // Waits up to `timeout` for a notice and takes it.
    bool wait_for(std::chrono::milliseconds timeout);

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool pending_ = false;
};

class AssistantChats {
public:
    static constexpr std::int64_t kRememberMs = 120'000;
    static constexpr std::size_t kRememberMax = 64;

    explicit AssistantChats(std::function<std::int64_t()> monotonic_ms) : now_ms_(std::move(monotonic_ms)) {}

    // The chat's cancel notice, or none when the chat must not run (cancelled before it began,
    // or the register is poisoned).
    std::shared_ptr<CancelNotice> start(const std::string& request_id);
    void cancel(const std::string& request_id);
    void finish(const std::string& request_id);
    // Every page load that starts: notices every running chat and forgets remembered cancels.
    void cancel_all();

    std::size_t running_count();
    std::size_t remembered_count();

private:
    struct Register {
        std::map<std::string, std::shared_ptr<CancelNotice>> running;
        std::map<std::string, std::int64_t> remembered;  // request id -> monotonic ms of the cancel
    };
    std::function<std::int64_t()> now_ms_;
    Poisonable<Register> register_;
};

}  // namespace velmora::app
