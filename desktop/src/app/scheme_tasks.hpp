/*
 * Wraps another scheme handler: `handle` only queues the request, and the inner handler gets it
 * later on a thread of the runner.
 */
#pragma once
// Moves a URI-scheme handler's work off the main thread onto the runtime.
#include <memory>

#include "app/runtime.hpp"
#include "platform/interfaces.hpp"

namespace velmora::app {

class OffMainThread final : public platform::SchemeHandler {
public:
    OffMainThread(std::shared_ptr<platform::SchemeHandler> inner, TaskRunner& runner)
        : inner_(std::move(inner)), runner_(runner) {}
    void handle(platform::SchemeRequest request, std::function<void(platform::SchemeResponse)> respond) override {
        // The task holds its own share of `inner`, so it may outlive this wrapper. `mutable` lets
        // it move the request and `respond` onward.
        runner_.spawn([inner = inner_, request = std::move(request), respond = std::move(respond)]() mutable {
            inner->handle(std::move(request), std::move(respond));
        });
    }

private:
    std::shared_ptr<platform::SchemeHandler> inner_;
    TaskRunner& runner_;
};

}  // namespace velmora::app
