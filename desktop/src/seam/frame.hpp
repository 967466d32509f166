#pragma once
// The frame around every local API request on the "api" scheme. A request runs either as a
// task of its own (the routes that ask the cloud) or as one job of the blocking pool, which
// waits for the library to open, holds the library lock for the whole answer and calls the
// dispatcher. Every request gets exactly one response, whatever fails on the way.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/poisonable.hpp"
#include "seam/reply.hpp"
#include "seam/routes.hpp"
#include "seam/runtime.hpp"
#include "seam/uri.hpp"

namespace velmora::seam {

// The four pieces the frame takes from the web view's request; nothing else of it is read.
struct Request {
    std::string method;  // as sent, case-sensitive
    std::string path;    // up to the first "?", not decoded
    std::string query;   // after the first "?", not decoded; empty without one
    std::string body;    // whole, as bytes
};

// The request of `method` on `uri` (see split_uri) with `body`.
Request request_from(std::string method, std::string_view uri, std::string body);

inline constexpr std::string_view kApiPrefix = "/api/v1";
inline constexpr std::int64_t kLibraryWaitMs = 5000;
inline constexpr std::int64_t kLibraryPollMs = 50;

// The rest after "/api/v1" ("/" when nothing follows), or none without the prefix. A plain
// prefix test: "/api/v1x/y" gives "x/y".
std::optional<std::string_view> rest_after_prefix(std::string_view path);

// One log event per answer: 500 and 503 as warnings, 400, 404 and 501 at debug level, other
// statuses not at all.
void log_reply(std::string_view method, std::string_view path, const Reply& reply);

// The fixed answers of the table: no prefix and unmatched reads 404 "Not available on this
// computer", unmatched writes 501 "Editing is not available on this computer yet.", OPTIONS
// 204. Until their arms are built, matched routes answer as unmatched ones of their method.
Reply fixed_reply(const Request& request);

// The shell's library cell: null while the library opens, then the library behind its lock.
template <typename Library>
using LibraryCell = std::function<std::shared_ptr<Poisonable<Library>>()>;
// Answers a blocking route with the library locked.
template <typename Library>
using Dispatcher = std::function<Reply(Library&, const Request&)>;

namespace detail {
// The order in which requests take the library lock. The lock alone lets whoever comes first
// in, so a request for one session's detail could wait behind several session lists in a row,
// each of which reads every session. Requests that read the whole library take turns among
// themselves, one at a time, and the one whose turn it is lets the short requests already
// waiting for the lock go first (not those that come later, so that a steady stream of them
// cannot hold a list back); a short request then waits for at most the one long read that
// holds the lock. The yield is also bounded in time.
class LockTurns {
public:
    static constexpr std::chrono::milliseconds kMaxYield{1000};

    // A long read's turn, from the constructor (which may wait) to the destructor.
    class LongTurn {
    public:
        explicit LongTurn(LockTurns& turns);
        ~LongTurn();
        LongTurn(const LongTurn&) = delete;
        LongTurn& operator=(const LongTurn&) = delete;

    private:
        LockTurns& turns_;
    };
    // A short request counted as waiting for the lock until done() or the destructor.
    class ShortWait {
    public:
        explicit ShortWait(LockTurns& turns);
        ~ShortWait() { done(); }
        void done();
        ShortWait(const ShortWait&) = delete;
        ShortWait& operator=(const ShortWait&) = delete;

    private:
        LockTurns* turns_;
        std::uint64_t ticket_ = 0;
    };

    // The turns of the process's one library.
    static LockTurns& shared();

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::uint64_t next_ticket_ = 0;
    std::uint64_t serving_ = 0;
    std::size_t shorts_waiting_ = 0;
    std::uint64_t next_short_ = 0;
    // The short requests that the long read in turn lets go first: those that arrived before
    // `yield_below_` and still wait.
    std::uint64_t yield_below_ = 0;
    std::size_t yield_waiting_ = 0;
};

// Whether the request reads every session of the library (the session list).
bool reads_whole_library(const Request& request);

// Looks at `is_open` now and then every poll step until the deadline; false when it passed.
bool wait_for_library(const std::function<bool()>& is_open, std::int64_t wait_ms, WaitClock& clock);
// Runs `answer`; an exception becomes the 500 of a failed answer. The reply is logged.
Reply guarded(const Request& request, const std::function<Reply()>& answer);
}  // namespace detail

// Waits at most `wait_ms` for the library (then 503), locks it (a poisoned lock: 500) and
// answers with `dispatch`, holding the lock while it runs; a step the reply leaves for after
// the lock runs once the lock is let go. An exception from `dispatch` passes on; it poisons
// the lock unless the library recovers from it (see Poisonable).
template <typename Library>
Reply reply_for(const LibraryCell<Library>& cell, const Request& request, std::int64_t wait_ms,
                const Dispatcher<Library>& dispatch, WaitClock& clock) {
    std::shared_ptr<Poisonable<Library>> library;
    const bool open = detail::wait_for_library(
        [&] {
            library = cell();
            return library != nullptr;
        },
        wait_ms, clock);
    if (!open) return Reply::error(503, "The library is not open yet.");
    Reply reply = [&] {
        const bool long_read = detail::reads_whole_library(request);
        std::optional<detail::LockTurns::LongTurn> turn;
        std::optional<detail::LockTurns::ShortWait> waiting;
        if (long_read) turn.emplace(detail::LockTurns::shared());
        else waiting.emplace(detail::LockTurns::shared());
        auto guard = library->lock();
        waiting.reset();
        if (!guard) return Reply::error(500, "The library is not available.");
        return dispatch(**guard, request);
    }();
    if (reply.after_unlock) {
        const auto step = std::move(reply.after_unlock);
        reply = step();
    }
    return reply;
}

// `reply_for` with the five-second wait, no exception escaping, the reply logged.
template <typename Library>
Reply respond_guarded(const LibraryCell<Library>& cell, const Request& request, const Dispatcher<Library>& dispatch,
                      WaitClock& clock) {
    return detail::guarded(request, [&] { return reply_for(cell, request, kLibraryWaitMs, dispatch, clock); });
}

// The blocking path as one function of the request.
using BlockingPath = std::function<Reply(const Request&)>;

template <typename Library>
BlockingPath blocking_path(LibraryCell<Library> cell, Dispatcher<Library> dispatch, WaitClock& clock) {
    return [cell = std::move(cell), dispatch = std::move(dispatch), &clock](const Request& request) {
        return respond_guarded(cell, request, dispatch, clock);
    };
}

// An asynchronous route's answer: it calls `done` once, from any thread, at any later time.
using AsyncRoute = std::function<void(const routes::Route& route, const Request& request,
                                      std::function<void(Reply)> done)>;

// The answer of asynchronous routes that have no arm yet: the fixed answer of their method.
void fixed_async_route(const routes::Route& route, const Request& request, std::function<void(Reply)> done);

// The "api" scheme handler. It never answers inline: each request becomes one task or one
// blocking job, which hands exactly one response to `respond`.
class ApiHandler {
public:
    ApiHandler(BlockingPath blocking, AsyncRoute async_routes, Executor& executor);
    void handle(Request request, Responder respond) const;

    // The whole-library reads, answered one after the other on one thread of the pool at a
    // time: many lists queued at once would otherwise fill the pool, each waiting for its turn
    // at the library, and the short requests behind them would wait for all. Requests that
    // are the same and wait in the lane together are answered by one read, made after all of
    // them arrived: each gets the answer it would have had alone at that moment.
    struct Lane {
        struct Waiting {
            Request request;
            Responder respond;
        };
        std::mutex mutex;
        std::deque<Waiting> waiting;
        bool running = false;
    };

private:
    std::shared_ptr<Lane> lane_;
    std::shared_ptr<const BlockingPath> blocking_;
    std::shared_ptr<const AsyncRoute> async_;
    Executor& executor_;
};

}  // namespace velmora::seam
