#include "seam/cloud.hpp"

#include <atomic>
#include <exception>
#include <memory>
#include <string>

#include "log/desktop_log.hpp"
#include "seam/log_targets.hpp"

namespace velmora::seam::cloud {
namespace {

// Hands over the first reply only. When the last holder lets go before any reply (the
// route dropped its `done`), it answers the failure itself, so the page is never left
// waiting.
class OneReply {
public:
    OneReply(std::function<void(Reply)> done, const Request& request)
        : done_(std::move(done)), method_(request.method), path_(request.path) {}
    OneReply(const OneReply&) = delete;
    OneReply& operator=(const OneReply&) = delete;
    ~OneReply() {
        if (answered_.load()) return;
        try {
            failed();
        } catch (...) {
        }
    }

    void answer(Reply reply) {
        if (answered_.exchange(true)) return;
        deliver(std::move(reply));
    }

    void failed() {
        if (answered_.exchange(true)) return;
        desktop_log::error(log_targets::kCloud, "the seam panicked while answering a request");
        deliver(Reply::error(500, "The library could not answer this request."));
    }

private:
    void deliver(Reply reply) {
        log_reply(method_, path_, reply);
        done_(std::move(reply));
    }

    std::function<void(Reply)> done_;
    std::string method_;
    std::string path_;
    std::atomic<bool> answered_{false};
};

}  // namespace

void respond_guarded_async(const AsyncRoute& answer, const routes::Route& route, const Request& request,
                           std::function<void(Reply)> done) {
    auto once = std::make_shared<OneReply>(std::move(done), request);
    try {
        answer(route, request, [once](Reply reply) { once->answer(std::move(reply)); });
    } catch (...) {
        once->failed();
    }
}

}  // namespace velmora::seam::cloud
