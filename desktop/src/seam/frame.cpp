/*
 * Matches each local request to a route and sends it to an executor task, a blocking job or a
 * single shared lane for whole-library reads. ApiHandler::handle makes that choice; the blocking
 * path then runs through detail::guarded, which turns exceptions into replies and logs the result.
 * LockTurns orders the threads about to take the library lock: long reads hold numbered turns, and
 * short requests are counted so that a long read can let them pass. Its counters are guarded by
 * one mutex, and the lane's queue and running flag by another.
 */
#include "seam/frame.hpp"

#include <exception>
#include <vector>

#include <nlohmann/json.hpp>

#include "log/desktop_log.hpp"
#include "seam/cloud.hpp"
#include "seam/log_targets.hpp"

namespace velmora::seam {
namespace {

constexpr std::string_view kNotAvailable = "Not available on this computer";
constexpr std::string_view kNoEditing = "Editing is not available on this computer yet.";
constexpr std::string_view kCouldNotAnswer = "The library could not answer this request.";

// The text under "error" when the body is a JSON object whose "error" is a string.
std::string error_text_of(const std::string& body) {
    // With exceptions switched off, a malformed body parses to a discarded value, which is not an
    // object and so gives an empty text.
    const auto value = nlohmann::json::parse(body, nullptr, false);
    if (!value.is_object()) return {};
    const auto it = value.find("error");
    if (it == value.end() || !it->is_string()) return {};
    return it->get<std::string>();
}

}  // namespace

Request request_from(std::string method, std::string_view uri, std::string body) {
    auto parts = split_uri(uri);
    return Request{std::move(method), std::move(parts.path), std::move(parts.query), std::move(body)};
}

std::optional<std::string_view> rest_after_prefix(std::string_view path) {
    if (!path.starts_with(kApiPrefix)) return std::nullopt;
    // The result is a view into the caller's path, so the path must outlive it and must not be
    // moved from while it is in use.
    const std::string_view rest = path.substr(kApiPrefix.size());
    return rest.empty() ? std::string_view("/") : rest;
}

void log_reply(std::string_view method, std::string_view path, const Reply& reply) {
    desktop_log::Level level;
    std::string_view message;
    switch (reply.status) {
    case 500:
    case 503:
        level = desktop_log::Level::Warn;
        message = "the seam answered with a failure";
        break;
    case 400:
    case 404:
    case 501:
        level = desktop_log::Level::Debug;
        message = "the seam refused a request";
        break;
    default: return;
    }
    // The body is parsed only for the statuses logged above; the others have already returned.
    const std::string error = error_text_of(reply.body);
    desktop_log::write(log_targets::kSeam, level, message,
                       {{"method", desktop_log::bare(method)},
                        {"path", desktop_log::bare(path)},
                        {"message", desktop_log::bare(error)}});
}

Reply fixed_reply(const Request& request) {
    const auto rest = rest_after_prefix(request.path);
    if (!rest) return Reply::error(404, kNotAvailable);
    const auto route = routes::match_route(request.method, *rest);
    if (std::holds_alternative<routes::Preflight>(route)) return Reply::no_content();
    if (std::holds_alternative<routes::ReadNotMatched>(route)) return Reply::error(404, kNotAvailable);
    if (std::holds_alternative<routes::WriteNotMatched>(route)) return Reply::error(501, kNoEditing);
    // A matched route whose arm is not part of this build.
    return request.method == "GET" ? Reply::error(404, kNotAvailable) : Reply::error(501, kNoEditing);
}

void fixed_async_route(const routes::Route&, const Request& request, std::function<void(Reply)> done) {
    done(fixed_reply(request));
}

namespace detail {

LockTurns::LongTurn::LongTurn(LockTurns& turns) : turns_(turns) {
    std::unique_lock lock(turns.mutex_);
    const std::uint64_t ticket = turns.next_ticket_++;
    // Tickets are served strictly in the order taken: with serving_ at 3, the holder of ticket 4
    // sleeps until ticket 3's destructor raises serving_ to 4.
    turns.changed_.wait(lock, [&] { return turns.serving_ == ticket; });
    // Snapshot of the short requests to let pass. If next_short_ is 7 and two are still waiting,
    // only tickets below 7 count down yield_waiting_ from 2; a request arriving now gets ticket 7
    // and is not waited for.
    turns.yield_below_ = turns.next_short_;
    turns.yield_waiting_ = turns.shorts_waiting_;
    // The wait releases the mutex, so short requests can register and finish meanwhile. After a
    // timeout yield_waiting_ may still be above zero; the next long turn overwrites it.
    turns.changed_.wait_for(lock, kMaxYield, [&] { return turns.yield_waiting_ == 0; });
}

LockTurns::LongTurn::~LongTurn() {
    {
        std::lock_guard lock(turns_.mutex_);
        ++turns_.serving_;
    }
    // Long reads with different tickets and the yielding one share this condition variable, so all
    // must wake and check their own condition; waking just one could pick a thread that cannot
    // proceed.
    turns_.changed_.notify_all();
}

// Only counts and never waits for a turn. It must be created before the library lock is requested,
// or a long read would not see this request in its snapshot.
LockTurns::ShortWait::ShortWait(LockTurns& turns) : turns_(&turns) {
    std::lock_guard lock(turns.mutex_);
    ticket_ = turns.next_short_++;
    ++turns.shorts_waiting_;
}

void LockTurns::ShortWait::done() {
    // A null turns_ marks the wait as already ended, so the destructor after an explicit done()
    // does not count down twice.
    if (!turns_) return;
    bool last = false;
    {
        std::lock_guard lock(turns_->mutex_);
        --turns_->shorts_waiting_;
        // Tickets at or above yield_below_ arrived after the snapshot and leave yield_waiting_
        // alone. Just the step to zero wakes the long read.
        if (ticket_ < turns_->yield_below_ && turns_->yield_waiting_ > 0) last = --turns_->yield_waiting_ == 0;
    }
    if (last) turns_->changed_.notify_all();
    turns_ = nullptr;
}

LockTurns& LockTurns::shared() {
    static LockTurns turns;
    return turns;
}

bool reads_whole_library(const Request& request) {
    if (request.method != "GET") return false;
    const auto rest = rest_after_prefix(request.path);
    return rest && std::holds_alternative<routes::SessionList>(routes::match_route(request.method, *rest));
}

bool wait_for_library(const std::function<bool()>& is_open, std::int64_t wait_ms, WaitClock& clock) {
    const std::int64_t deadline = clock.monotonic_ms() + wait_ms;
    // The check comes before the deadline test, so an open library succeeds even with a wait of 0,
    // and a library that opens during the last sleep is still found.
    while (!is_open()) {
        if (clock.monotonic_ms() >= deadline) return false;
        clock.sleep_ms(kLibraryPollMs);
    }
    return true;
}

Reply guarded(const Request& request, const std::function<Reply()>& answer) {
    Reply reply;
    try {
        reply = answer();
    } catch (const std::exception& e) {
        desktop_log::error(log_targets::kSeam, "the seam panicked while answering a request",
                           {{"panic", desktop_log::bare(e.what())}});
        reply = Reply::error(500, kCouldNotAnswer);
    } catch (...) {
        desktop_log::error(log_targets::kSeam, "the seam panicked while answering a request");
        reply = Reply::error(500, kCouldNotAnswer);
    }
    // Logging after the try block covers the replies built from exceptions as well.
    log_reply(request.method, request.path, reply);
    return reply;
}

}  // namespace detail

// Queued jobs hold their own shared pointers to the lane and both paths, so they do not depend on
// the handler's lifetime. The executor is held by reference and must outlive every call to handle.
ApiHandler::ApiHandler(BlockingPath blocking, AsyncRoute async_routes, Executor& executor)
    : lane_(std::make_shared<Lane>()),
      blocking_(std::make_shared<const BlockingPath>(std::move(blocking))),
      async_(std::make_shared<const AsyncRoute>(std::move(async_routes))),
      executor_(executor) {}

void ApiHandler::handle(Request request, Responder respond) const {
    std::optional<routes::Route> task_route;
    if (const auto rest = rest_after_prefix(request.path)) {
        auto route = routes::match_route(request.method, *rest);
        if (routes::runs_as_task(route)) task_route = std::move(route);
    }
    if (task_route) {
        executor_.spawn([async = async_, route = std::move(*task_route), request = std::move(request),
                         respond = std::move(respond)] {
            // Taken by value into the callback, because the answer may arrive after this task has
            // returned.
            const bool image = std::holds_alternative<routes::RadarFrame>(route);
            cloud::respond_guarded_async(*async, route, request, [respond, image](Reply reply) {
                respond(image ? reply.into_image_response() : reply.into_response_typed(kJsonType));
            });
        });
        return;
    }
    // The blocking job works from the request alone: the dispatcher matches the route again.
    if (!detail::reads_whole_library(request)) {
        executor_.spawn_blocking([blocking = blocking_, request = std::move(request), respond = std::move(respond)] {
            respond((*blocking)(request).into_response_typed(kJsonType));
        });
        return;
    }
    {
        // Queueing and testing running happen under the same lock that the job holds when it finds
        // the queue empty and clears running. Otherwise a request could be added just as the job
        // stops, and nobody would answer it.
        std::lock_guard lock(lane_->mutex);
        lane_->waiting.push_back({std::move(request), std::move(respond)});
        if (lane_->running) return;
        lane_->running = true;
    }
    executor_.spawn_blocking([lane = lane_, blocking = blocking_] {
        const auto same = [](const Request& a, const Request& b) {
            return a.method == b.method && a.path == b.path && a.query == b.query && a.body == b.body;
        };
        for (;;) {
            std::vector<Lane::Waiting> batch;
            {
                // The lock covers only the gathering of a batch, not the read, so new requests can
                // queue meanwhile. With A, B, A waiting, the first batch is both A requests and
                // the next is B; an A arriving during the read goes into a later batch.
                std::lock_guard lock(lane->mutex);
                if (lane->waiting.empty()) {
                    lane->running = false;
                    return;
                }
                batch.push_back(std::move(lane->waiting.front()));
                lane->waiting.pop_front();
                for (auto it = lane->waiting.begin(); it != lane->waiting.end();) {
                    if (!same(it->request, batch.front().request)) {
                        ++it;
                        continue;
                    }
                    batch.push_back(std::move(*it));
                    it = lane->waiting.erase(it);
                }
            }
            // An exception leaving this job would end it with running still true, and later
            // whole-library reads would queue without a job to take them.
            try {
                const Reply reply = (*blocking)(batch.front().request);
                const Response response = reply.into_response_typed(kJsonType);
                // The read through detail::guarded has already logged the first answer, so only
                // the duplicates are logged here.
                for (std::size_t i = 0; i < batch.size(); ++i) {
                    // One log event per answer, as each would have had alone.
                    if (i > 0) log_reply(batch[i].request.method, batch[i].request.path, reply);
                    batch[i].respond(response);
                }
            } catch (...) {
                // The blocking path answers its own failures; the lane goes on with the next one.
            }
        }
    });
}

}  // namespace velmora::seam
