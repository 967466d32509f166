/*
 * Follows a request through the frame: its URI is split, it is sent to a task or the blocking
 * pool, the library and its lock are waited for, and the Reply becomes a logged Response. In the
 * Frame tests ManualExecutor holds all work until run_all and FakeClock moves just by sleeping, so
 * a five-second wait takes no real time. Blocking requests end in test_dispatch, which runs under
 * the library lock; cloud requests end in async_route, which a test can replace. Where the order
 * of waiting requests matters, and for the start-up test, real threads are used instead.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <future>
#include <mutex>
#include <set>
#include <thread>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "app/once_cell.hpp"
#include "platform/system_clock.hpp"
#include "seam/cloud.hpp"
#include "seam/frame.hpp"
#include "support/log_capture.hpp"

namespace velmora::seam {
namespace {

std::string text_of(const std::vector<std::uint8_t>& body) { return {body.begin(), body.end()}; }

// Runs nothing until asked, and tells which pool each piece of work went to.
class ManualExecutor final : public Executor {
public:
    void spawn(std::function<void()> task) override { tasks.push_back(std::move(task)); }
    void spawn_blocking(std::function<void()> job) override { jobs.push_back(std::move(job)); }
    // Goes on until both queues are empty, because a piece of work may queue more. Tasks go before
    // blocking jobs whenever both are waiting.
    void run_all() {
        while (!tasks.empty() || !jobs.empty()) {
            auto& queue = tasks.empty() ? jobs : tasks;
            // Moved out and popped before it runs, so a piece that throws is not run again and one
            // that spawns more just appends.
            auto work = std::move(queue.front());
            queue.pop_front();
            work();
        }
    }
    std::deque<std::function<void()>> tasks;
    std::deque<std::function<void()>> jobs;
};

// Time passes only in sleeps; `on_sleep` sees the number of the sleep just taken.
class FakeClock final : public WaitClock {
public:
    std::int64_t monotonic_ms() const override { return now; }
    void sleep_ms(std::int64_t ms) override {
        now += ms;
        ++sleeps;
        // Called after the time and the count have moved, so a hook that opens the library at n ==
        // 3 does so at the end of the third sleep, before the waiting code looks again.
        if (on_sleep) on_sleep(sleeps);
    }
    // Starts well away from zero; the tests compare differences, not absolute times.
    std::atomic<std::int64_t> now{1'000'000};
    std::atomic<int> sleeps{0};
    std::function<void(int)> on_sleep;
};

struct FakeLibrary {
    int answered = 0;
};
using FakeCell = Poisonable<FakeLibrary>;

// The shell's kind of cell: empty until the library opens.
struct LibrarySlot : app::OnceCell<FakeCell> {
    // Until this runs get() has no cell to give, which the frame takes as a library still opening.
    void open() { set(std::make_shared<FakeCell>()); }
};

// A dispatcher that answers /api/v1/ok with 200 and throws on /api/v1/boom; the rest gets
// the fixed answers.
Reply test_dispatch(FakeLibrary& library, const Request& request) {
    // Counted before the path is looked at, so requests that throw or get a fixed answer count
    // too, and the first /ok answers 1.
    ++library.answered;
    if (request.path == "/api/v1/ok") return Reply::json(200, nlohmann::json{{"answered", library.answered}});
    if (request.path == "/api/v1/boom") throw std::runtime_error("index out of range");
    // An int is not a std::exception and has no message, which covers the failure that cannot be
    // described in the log.
    if (request.path == "/api/v1/boom-odd") throw 42;
    return fixed_reply(request);
}

class Frame : public ::testing::Test {
protected:
    // The cloud side is wrapped in a lambda that reads async_route at call time, so a test may
    // replace it after the handler is built. The lambdas hold this fixture and refer to slot and
    // clock, which is why handler is declared last: it is built after them and destroyed before
    // them.
    Frame()
        : handler(blocking_path<FakeLibrary>([this] { return slot.get(); }, test_dispatch, clock),
                  [this](const routes::Route& route, const Request& request, std::function<void(Reply)> done) {
                      ++async_calls;
                      async_route(route, request, std::move(done));
                  },
                  executor) {}

    // One request through the handler, answered by running the queued work.
    Response call(std::string method, std::string_view uri, std::string body = {}) {
        std::optional<Response> got;
        // Counted apart from the stored response, so an answer given twice is noticed as well as
        // one that is missing.
        int responses = 0;
        handler.handle(request_from(std::move(method), uri, std::move(body)), [&](Response r) {
            ++responses;
            got = std::move(r);
        });
        // The handler has to return before it answers, even for a fixed reply; nothing may arrive
        // until the queued work runs.
        EXPECT_FALSE(got) << "answered inline";
        executor.run_all();
        EXPECT_EQ(responses, 1);
        // A missing answer has already failed the count above; the empty Response lets the test go
        // on without reading an empty optional.
        return got.value_or(Response{});
    }

    testing::LogCapture log;
    ManualExecutor executor;
    FakeClock clock;
    LibrarySlot slot;
    std::atomic<int> async_calls{0};
    AsyncRoute async_route = fixed_async_route;
    ApiHandler handler;
};

TEST(RequestPieces, PathAndQueryAsSent) {
    struct Case {
        const char* uri;
        const char* path;
        const char* query;
    };
    // The path stays as sent, with %2F undecoded, and the first question mark ends it, so "b?c" is
    // a whole query. A URI with no path gives "/" if a query follows and an empty path if nothing
    // does. A fragment is dropped.
    const Case cases[] = {
        {"api://localhost/api/v1/sessions?limit=5&q=a%20b", "/api/v1/sessions", "limit=5&q=a%20b"},
        {"api://localhost/api/v1/dashboard%2F", "/api/v1/dashboard%2F", ""},
        {"api://localhost/api/v1/x?", "/api/v1/x", ""},
        {"api://localhost/a?b?c", "/a", "b?c"},
        {"api://localhost?x=1", "/", "x=1"},
        {"api://localhost", "", ""},
        {"api://localhost/", "/", ""},
        {"/api/v1/tracks?q=k", "/api/v1/tracks", "q=k"},
        {"api://localhost/api/v1/x#frag", "/api/v1/x", ""},
    };
    for (const auto& c : cases) {
        const Request r = request_from("GET", c.uri, "{}");
        EXPECT_EQ(r.path, c.path) << c.uri;
        EXPECT_EQ(r.query, c.query) << c.uri;
        EXPECT_EQ(r.body, "{}");
    }
}

TEST(RequestPieces, ThePrefixIsAPlainPrefix) {
    EXPECT_EQ(rest_after_prefix("/api/v1"), "/");
    EXPECT_EQ(rest_after_prefix("/api/v1/"), "/");
    EXPECT_EQ(rest_after_prefix("/api/v1/sessions"), "/sessions");
    // No slash is required after the prefix, so "/api/v1x/y" counts as inside it with the rest
    // "x/y". That is why a POST to /api/v1x below gets the 501 for edits, while a POST to /other
    // gets 404.
    EXPECT_EQ(rest_after_prefix("/api/v1x/y"), "x/y");
    EXPECT_FALSE(rest_after_prefix("/api/v"));
    EXPECT_FALSE(rest_after_prefix("/api/v2/sessions"));
    EXPECT_FALSE(rest_after_prefix(""));
    EXPECT_FALSE(rest_after_prefix("/other"));
}

TEST_F(Frame, FixedAnswersForWhatNoRouteAnswers) {
    // Without an open library these requests would use up the wait and answer 503 instead of their
    // fixed replies.
    slot.open();
    struct Case {
        const char* method;
        const char* uri;
        std::uint16_t status;
        const char* body;
    };
    constexpr const char* kNotAvailable = R"({"error":"Not available on this computer"})";
    constexpr const char* kNoEditing = R"({"error":"Editing is not available on this computer yet."})";
    const Case cases[] = {
        {"GET", "api://localhost/api/v1", 404, kNotAvailable},
        {"OPTIONS", "api://localhost/api/v1", 204, ""},
        {"OPTIONS", "api://localhost/api/v1/no/such/route", 204, ""},
        {"GET", "api://localhost/api/v1x", 404, kNotAvailable},
        {"POST", "api://localhost/api/v1x", 501, kNoEditing},
        {"HEAD", "api://localhost/api/v1/sessions", 404, kNotAvailable},
        {"TRACE", "api://localhost/api/v1/sessions", 404, kNotAvailable},
        {"CONNECT", "api://localhost/api/v1/sessions", 404, kNotAvailable},
        {"BREW", "api://localhost/api/v1/sessions", 404, kNotAvailable},
        {"OPTIONS", "api://localhost/other", 404, kNotAvailable},
        {"POST", "api://localhost/other", 404, kNotAvailable},
        {"GET", "api://localhost/api/v1/dashboard%2F", 404, kNotAvailable},
        {"PUT", "api://localhost/api/v1/no/such/route", 501, kNoEditing},
        {"DELETE", "api://localhost/api/v1/sessions/not-a-uuid", 501, kNoEditing},
        // Matched routes whose arms are not in this build answer as unmatched ones.
        {"GET", "api://localhost/api/v1/sessions", 404, kNotAvailable},
        {"GET", "api://localhost/api/v1//sessions/", 404, kNotAvailable},
        {"PATCH", "api://localhost/api/v1/sessions/s1", 501, kNoEditing},
        {"GET", "api://localhost/api/v1/dashboard", 404, kNotAvailable},
        {"POST", "api://localhost/api/v1/sessions/s1/fetch-weather", 501, kNoEditing},
    };
    for (const auto& c : cases) {
        const Response r = call(c.method, c.uri);
        EXPECT_EQ(r.status, c.status) << c.method << " " << c.uri;
        EXPECT_EQ(text_of(r.body), c.body) << c.method << " " << c.uri;
        // The header count holds for the empty 204 as well, which still names a JSON content type
        // first.
        ASSERT_EQ(r.headers.size(), 4u);
        EXPECT_EQ(r.headers[0], (std::pair<std::string, std::string>{"Content-Type", "application/json"}));
    }
}

TEST_F(Frame, CloudRoutesRunAsTasksAndTheRestOnTheBlockingPool) {
    slot.open();
    struct Case {
        const char* method;
        const char* uri;
        bool task;
    };
    // The route decides, not the word in the path: /tracks is a cloud route while /tracks/mine is
    // local, and a path outside the prefix or an OPTIONS request stays on the blocking pool even
    // when it names the dashboard.
    const Case cases[] = {
        {"GET", "api://localhost/api/v1/dashboard", true},
        {"GET", "api://localhost/api/v1/tracks?q=lonato", true},
        {"GET", "api://localhost/api/v1/tracks/t1/info", true},
        {"GET", "api://localhost/api/v1/weather/forecast", true},
        {"GET", "api://localhost/api/v1/weather/radar/frames/0123456789abcdef0123456789abcdef.png", true},
        {"PATCH", "api://localhost/api/v1/sessions/s1/weather", true},
        {"POST", "api://localhost/api/v1/coaching/l1", true},
        {"GET", "api://localhost/api/v1/tracks/mine", false},
        {"GET", "api://localhost/api/v1/sessions/s1", false},
        {"OPTIONS", "api://localhost/api/v1/dashboard", false},
        {"GET", "api://localhost/dashboard", false},
    };
    for (const auto& c : cases) {
        // The counter runs on across the cases, so each one is measured from its own start.
        const int before = async_calls;
        handler.handle(request_from(c.method, c.uri, ""), [](Response) {});
        // Read before run_all, which empties both queues.
        EXPECT_EQ(executor.tasks.size(), c.task ? 1u : 0u) << c.uri;
        EXPECT_EQ(executor.jobs.size(), c.task ? 0u : 1u) << c.uri;
        executor.run_all();
        EXPECT_EQ(async_calls - before, c.task ? 1 : 0) << c.uri;
    }
}

TEST_F(Frame, AnOpenLibraryCostsNoWait) {
    slot.open();
    const Response r = call("GET", "api://localhost/api/v1/ok");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(text_of(r.body), R"({"answered":1})");
    EXPECT_EQ(clock.sleeps, 0);
}

TEST(FrameLock, AStepLeftForAfterTheLockRunsWithTheLibraryFree) {
    auto cell = std::make_shared<FakeCell>();
    FakeClock clock;
    const LibraryCell<FakeLibrary> get = [cell] { return cell; };
    bool free_during_step = false;
    const Dispatcher<FakeLibrary> dispatch = [&](FakeLibrary&, const Request&) {
        return Reply::shaped_after_unlock([&] {
            // Another thread takes the lock while the answer is being shaped.
            auto other = std::async(std::launch::async, [&] { return cell->lock().has_value(); });
            // The lock is tried from a second thread, as another request would do it. The flag
            // becomes true just when that thread got the lock while this step was still running.
            free_during_step = other.wait_for(std::chrono::seconds(5)) == std::future_status::ready && other.get();
            return Reply::json_text(200, "[1]");
        });
    };
    const Reply r = reply_for(get, request_from("GET", "api://localhost/api/v1/x", {}), 0, dispatch, clock);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "[1]");
    // The step has been used up, so a caller that looks for one will not run it a second time.
    EXPECT_FALSE(r.after_unlock);
    EXPECT_TRUE(free_during_step);
}

TEST(FrameLock, OnlyTheSessionListReadsTheWholeLibrary) {
    // The query does not matter, but the method and the exact path do: the detail of one session,
    // a POST to the same path and another list are all short requests.
    EXPECT_TRUE(detail::reads_whole_library(request_from("GET", "api://localhost/api/v1/sessions?sort_by=pilot", {})));
    EXPECT_FALSE(detail::reads_whole_library(
        request_from("GET", "api://localhost/api/v1/sessions/00000000-0000-4000-8000-000000000001", {})));
    EXPECT_FALSE(detail::reads_whole_library(request_from("POST", "api://localhost/api/v1/sessions", {})));
    EXPECT_FALSE(detail::reads_whole_library(request_from("GET", "api://localhost/api/v1/tracks", {})));
}

// A request for one session that waits for the lock goes before a session list that waits
// too: it waits for the list that holds the lock, not for every list queued.
TEST(FrameLock, AShortRequestWaitingForTheLockGoesBeforeAWaitingList) {
    auto cell = std::make_shared<FakeCell>();
    FakeClock clock;
    const LibraryCell<FakeLibrary> get = [cell] { return cell; };
    std::mutex order_mutex;
    std::vector<std::string> order;
    std::promise<void> entered, release;
    auto released = release.get_future().share();
    std::atomic<bool> first{true};
    const Dispatcher<FakeLibrary> dispatch = [&](FakeLibrary&, const Request& r) {
        {
            // The block releases order_mutex before the first request parks itself below;
            // otherwise the mutex would stay locked for the whole wait.
            std::lock_guard lock(order_mutex);
            order.push_back(r.path + "?" + r.query);
        }
        // The first request in announces itself and then stays inside the dispatcher, and so keeps
        // the library lock until the test sets release. Later ones pass straight through.
        if (first.exchange(false)) {
            entered.set_value();
            released.wait();
        }
        return Reply::json_text(200, "{}");
    };
    const auto ask = [&](std::string uri) {
        // The uri is copied into the task because the parameter is gone once ask returns, while
        // the thread may still be starting.
        return std::async(std::launch::async, [&, uri] { return reply_for(get, request_from("GET", uri, {}), 0, dispatch, clock); });
    };
    auto holder = ask("api://localhost/api/v1/sessions?first");
    entered.get_future().wait();
    auto waiting_list = ask("api://localhost/api/v1/sessions?second");
    // Gives the second list time to reach the lock before the detail request is even asked. The
    // detail arrives last and must still be served second, so arrival order alone cannot pass the
    // test.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto detail = ask("api://localhost/api/v1/sessions/00000000-0000-4000-8000-000000000001");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    release.set_value();
    EXPECT_EQ(holder.get().status, 200);
    EXPECT_EQ(waiting_list.get().status, 200);
    EXPECT_EQ(detail.get().status, 200);
    EXPECT_EQ(order, (std::vector<std::string>{"/api/v1/sessions?first",
                                               "/api/v1/sessions/00000000-0000-4000-8000-000000000001?",
                                               "/api/v1/sessions?second"}));
}

// Session lists run in a lane of their own; the same list asked for several times while it
// waits there is read once for all of them, a different one on its own.
TEST_F(Frame, SameListsWaitingTogetherAreReadOnce) {
    slot.open();
    std::vector<Response> got;
    for (const char* uri : {"api://localhost/api/v1/sessions?page=1", "api://localhost/api/v1/sessions?page=2",
                            "api://localhost/api/v1/sessions?page=1", "api://localhost/api/v1/sessions?page=1"})
        handler.handle(request_from("GET", uri, {}), [&](Response r) { got.push_back(std::move(r)); });
    EXPECT_EQ(executor.jobs.size(), 1u) << "one lane job for all four";
    executor.run_all();
    ASSERT_EQ(got.size(), 4u);
    // Page 1 is asked for three times and page 2 once, which makes two reads for four answers.
    EXPECT_EQ((**slot.get()->lock()).answered, 2);
    for (const auto& r : got) EXPECT_EQ(r.status, got.front().status);
    EXPECT_EQ(log.lines().size(), 4u) << "one log event per answer";
}

TEST_F(Frame, ALibraryThatOpensLateIsWaitedFor) {
    clock.on_sleep = [this](int n) {
        if (n == 3) slot.open();
    };
    const Response r = call("GET", "api://localhost/api/v1/ok");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(clock.sleeps, 3);
}

TEST_F(Frame, ALibraryNotOpenWithinFiveSecondsAnswers503) {
    const std::int64_t start = clock.now;
    const Response r = call("GET", "api://localhost/api/v1/ok");
    EXPECT_EQ(r.status, 503);
    EXPECT_EQ(text_of(r.body), R"({"error":"The library is not open yet."})");
    // 100 sleeps of 50 ms make the 5000 ms checked next, with no extra sleep once the time is up.
    EXPECT_EQ(clock.sleeps, 100);  // 50 ms steps
    EXPECT_EQ(clock.now - start, 5000);
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, desktop_log::Level::Warn);
    EXPECT_EQ(lines[0].text,
              "the seam answered with a failure method=GET path=/api/v1/ok message=The library is not open yet.");
}

TEST_F(Frame, TheLastStepOpensInTime) {
    clock.on_sleep = [this](int n) {
        // The library opens during the very last sleep, so the frame has to look once more after
        // it before giving up; checking the deadline first would answer 503.
        if (n == 100) slot.open();
    };
    EXPECT_EQ(call("GET", "api://localhost/api/v1/ok").status, 200);
}

TEST_F(Frame, AFailureWhileAnsweringPoisonsTheLibraryForTheRestOfTheRun) {
    slot.open();
    const Response failed = call("GET", "api://localhost/api/v1/boom");
    EXPECT_EQ(failed.status, 500);
    EXPECT_EQ(text_of(failed.body), R"({"error":"The library could not answer this request."})");
    auto lines = log.lines();
    // Two events for one request: the failure itself with its text at Error, then the 500 it led
    // to at Warn.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].level, desktop_log::Level::Error);
    EXPECT_EQ(lines[0].text, "the seam panicked while answering a request panic=index out of range");
    EXPECT_EQ(lines[1].level, desktop_log::Level::Warn);

    // An exception under the lock leaves the cell poisoned, so requests that are harmless in
    // themselves fail as well, even "/x", which no route takes. Their text differs from that of
    // the request that broke it. A poisoned library is not waited for, hence no sleeps.
    for (const char* uri : {"api://localhost/api/v1/ok", "api://localhost/api/v1/sessions", "api://localhost/x"}) {
        const Response r = call("GET", uri);
        EXPECT_EQ(r.status, 500) << uri;
        EXPECT_EQ(text_of(r.body), R"({"error":"The library is not available."})") << uri;
    }
    EXPECT_EQ(clock.sleeps, 0);
}

TEST_F(Frame, AFailureWithoutTextLogsNoPanicField) {
    slot.open();
    EXPECT_EQ(call("GET", "api://localhost/api/v1/boom-odd").status, 500);
    const auto lines = log.lines();
    ASSERT_FALSE(lines.empty());
    // The panic field is left out altogether, not written empty.
    EXPECT_EQ(lines[0].text, "the seam panicked while answering a request");
}

TEST_F(Frame, TheRadarFrameIsConvertedAsAnImage) {
    async_route = [](const routes::Route& route, const Request&, std::function<void(Reply)> done) {
        ASSERT_TRUE(std::holds_alternative<routes::RadarFrame>(route));
        // The reply carries no type of its own, so the image type and the extra fifth header come
        // from the route. The frame may be cached for 10800 s, which is three hours.
        done(Reply{200, "PNG"});
    };
    const Response r = call("GET", "api://localhost/api/v1/weather/radar/frames/0123456789abcdef0123456789abcdef.png");
    EXPECT_EQ(r.status, 200);
    ASSERT_EQ(r.headers.size(), 5u);
    EXPECT_EQ(r.headers[0].second, "image/png");
    EXPECT_EQ(r.headers[4], (std::pair<std::string, std::string>{"Cache-Control", "public, max-age=10800, immutable"}));
    EXPECT_EQ(text_of(r.body), "PNG");
}

TEST_F(Frame, ACloudTaskThatFailsOrDropsItsAnswerStillAnswers) {
    // The first throws before it answers. The second returns with its callback destroyed unused,
    // which must count as a failure too, or the caller would wait for ever.
    const std::function<void(std::function<void(Reply)>)> behaviours[] = {
        [](std::function<void(Reply)>) { throw std::runtime_error("cloud task failed"); },
        [](std::function<void(Reply)>) {},  // cancelled: the answer is dropped unanswered
    };
    for (const auto& behave : behaviours) {
        log.clear();
        async_route = [&behave](const routes::Route&, const Request&, std::function<void(Reply)> done) {
            behave(std::move(done));
        };
        const Response r = call("GET", "api://localhost/api/v1/dashboard");
        EXPECT_EQ(r.status, 500);
        EXPECT_EQ(text_of(r.body), R"({"error":"The library could not answer this request."})");
        const auto lines = log.lines();
        ASSERT_EQ(lines.size(), 2u);
        // The cloud side logs the failure under its own target and without the exception's text;
        // the frame then logs the 500 under the general one.
        EXPECT_EQ(lines[0].target, "velmora_desktop::seam::cloud");
        EXPECT_EQ(lines[0].level, desktop_log::Level::Error);
        EXPECT_EQ(lines[0].text, "the seam panicked while answering a request");
        EXPECT_EQ(lines[1].target, "velmora_desktop::seam");
        EXPECT_EQ(lines[1].text,
                  "the seam answered with a failure method=GET path=/api/v1/dashboard "
                  "message=The library could not answer this request.");
    }
}

TEST_F(Frame, OnlyTheFirstAnswerOfACloudTaskCounts) {
    // The 502 settles the request; the second answer and the exception come too late. The helper
    // also checks that exactly one response arrived.
    async_route = [](const routes::Route&, const Request&, std::function<void(Reply)> done) {
        done(Reply::error(502, "The cloud did not answer."));
        done(Reply::json(200, nlohmann::json::object()));
        throw std::runtime_error("late failure");
    };
    const Response r = call("GET", "api://localhost/api/v1/tracks");
    EXPECT_EQ(r.status, 502);
    EXPECT_TRUE(log.lines().empty());  // 502 is not logged, and the late failure changes nothing
}

TEST(FrameOnThreads, ARequestDuringStartUpIsAnsweredOnceTheLibraryOpens) {
    testing::LogCapture log;
    app::AsioRuntime runtime(2, 4);
    platform::SystemClock system_clock;
    PlatformWaitClock clock(system_clock);
    LibrarySlot slot;
    ApiHandler handler(blocking_path<FakeLibrary>([&] { return slot.get(); }, test_dispatch, clock),
                       fixed_async_route, runtime);
    std::vector<std::future<Response>> answers;
    std::vector<std::shared_ptr<std::promise<Response>>> promises;
    for (int i = 0; i < 4; ++i) {
        // Shared because the callback is stored in a copyable std::function, and a promise can be
        // moved but not copied.
        auto p = std::make_shared<std::promise<Response>>();
        answers.push_back(p->get_future());
        handler.handle(request_from("GET", "api://localhost/api/v1/ok", ""), [p](Response r) { p->set_value(std::move(r)); });
    }
    // Longer than two of the 50 ms waiting steps, so the requests have time to find the library
    // closed before it opens.
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    slot.open();
    // A set, because which request gets the lock first is open; just the four distinct counts are
    // certain.
    std::set<std::string> bodies;
    for (auto& a : answers) {
        const Response r = a.get();
        EXPECT_EQ(r.status, 200);
        bodies.insert(text_of(r.body));
    }
    // Serialised by the library lock: each request saw the count after the one before.
    EXPECT_EQ(bodies, (std::set<std::string>{R"({"answered":1})", R"({"answered":2})", R"({"answered":3})",
                                             R"({"answered":4})"}));
}

}  // namespace
}  // namespace velmora::seam
