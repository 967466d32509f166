/*
 * Asks for the computer's position through fakes of the platform's location service and main
 * thread, and compares the JSON answer as text. A request starts the service with an id and a
 * callback, waits up to a limit for the first report, and finishes the request under the same id.
 * The tests mostly call the function directly; one goes through the command dispatcher and one
 * passes no service at all.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include "commands/location/current_location.hpp"
#include "support/log_capture.hpp"
#include "support/program_fixture.hpp"

namespace velmora {
namespace {

using commands::location::LocationAnswer;
using platform::LocationReport;
using namespace std::chrono_literals;
using Kind = LocationReport::Kind;

// A location service that answers as the test says, on the caller's thread.
class FakeLocation final : public platform::LocationProvider {
public:
    bool enabled = true;
    std::vector<LocationReport> answers;  // sent in order at start
    bool keep_answer = true;              // false: drops the sender without a word
    std::vector<std::uint64_t> started, finished;
    // Keeps the callback alive, as a service that is still working would. When it is not kept, it
    // is destroyed as start returns, and the waiting side learns that no answer can come.
    std::function<void(LocationReport)> held;

    bool services_enabled() const override { return enabled; }
    void start(std::uint64_t id, std::function<void(LocationReport)> answer) override {
        started.push_back(id);
        // The reports are sent before start returns, so the caller must be able to take an answer
        // that came before it began to wait.
        for (const auto& a : answers) answer(a);
        if (keep_answer) held = std::move(answer);
    }
    void finish(std::uint64_t id) override {
        finished.push_back(id);
        held = nullptr;
    }
};

// Runs posted work at once on the calling thread, so no event loop is needed. Setting main to
// false lets a test act as if the work were on the wrong thread.
struct Main final : platform::MainThread {
    bool main = true;
    bool is_main_thread() const override { return main; }
    void post(std::function<void()> work) override { work(); }
};

class CurrentLocation : public ::testing::Test {
protected:
    FakeLocation location;
    Main main;
    testing::LogCapture log;
    // The 2 s are a ceiling, not a delay: the fake answers inside start, so ask normally returns
    // at once.
    std::string ask(std::chrono::milliseconds wait = 2s) {
        return commands::location::current_location(&location, main, wait).to_value().dump();
    }
};

TEST_F(CurrentLocation, AFixAnswersItsPositionLatitudeFirst) {
    location.answers = {{Kind::Fix, 45.4642, 9.19, {}}};
    EXPECT_EQ(ask(), R"({"status":"found","lat":45.4642,"lon":9.19})");
    ASSERT_EQ(location.started.size(), 1u);
    EXPECT_EQ(location.finished, location.started) << "the request is ended after its answer";
    EXPECT_TRUE(log.has("current location answer=\"found\""));
}

TEST_F(CurrentLocation, LocationOffAnswersDeniedWithoutAskingTheService) {
    location.enabled = false;
    // The counter is shared by every request in the process, so the test compares it before and
    // after and does not expect a fixed number.
    const auto next = commands::location::NEXT_ID.load();
    EXPECT_EQ(ask(), R"({"status":"denied"})");
    EXPECT_TRUE(location.started.empty());
    EXPECT_EQ(commands::location::NEXT_ID.load(), next) << "no id is taken";
    EXPECT_TRUE(log.has("current location: Location Services are off"));
    EXPECT_FALSE(log.has("current location answer="));
}

struct ReportCase {
    const char* name;
    LocationReport report;
    const char* answer;
};

TEST_F(CurrentLocation, EachReportHasItsAnswer) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // A fix counts when its latitude and longitude are finite and in range. 91 is refused, while
    // the edges -90 and 180 are accepted. NaN needs care because every ordered comparison with it
    // is false, so a check that looks for values outside the range would let it through.
    const std::vector<ReportCase> cases = {
        {"denied", {Kind::Denied, 0, 0, "access denied"}, R"({"status":"denied"})"},
        {"failed", {Kind::Failed, 0, 0, "no service"}, R"({"status":"unavailable"})"},
        {"latitude91", {Kind::Fix, 91, 9, {}}, R"({"status":"unavailable"})"},
        {"longitudeNaN", {Kind::Fix, 45, nan, {}}, R"({"status":"unavailable"})"},
        {"latitudeInf", {Kind::Fix, inf, 9, {}}, R"({"status":"unavailable"})"},
        {"edges", {Kind::Fix, -90, 180, {}}, R"({"status":"found","lat":-90.0,"lon":180.0})"},
    };
    for (const auto& c : cases) {
        location.answers = {c.report};
        EXPECT_EQ(ask(), c.answer) << c.name;
    }
}

TEST_F(CurrentLocation, OnlyTheFirstAnswerCounts) {
    // Both reports arrive within start. The good position comes second and must not replace the
    // failure.
    location.answers = {{Kind::Failed, 0, 0, "unknown"}, {Kind::Fix, 45, 9, {}}};
    EXPECT_EQ(ask(), R"({"status":"unavailable"})");
}

TEST_F(CurrentLocation, NoAnswerInTimeIsUnavailableAndEndsTheRequest) {
    // The fake keeps the callback and sends nothing, so the time limit is the one thing that can
    // end this wait.
    EXPECT_EQ(ask(30ms), R"({"status":"unavailable"})");
    EXPECT_TRUE(log.has("current location: no answer in time"));
    EXPECT_EQ(location.finished, location.started);
    // The service's late answer after the time-out changes nothing and reaches nobody.
    EXPECT_FALSE(location.held) << "finish let go of the request";
}

TEST_F(CurrentLocation, AServiceThatDropsTheRequestAnswersAtOnce) {
    location.keep_answer = false;
    const auto begun = std::chrono::steady_clock::now();
    // The limit is 10 s and the bound below is 5 s, so the answer has to come from the dropped
    // callback and not from the time-out.
    EXPECT_EQ(ask(10s), R"({"status":"unavailable"})");
    EXPECT_LT(std::chrono::steady_clock::now() - begun, 5s);
    EXPECT_FALSE(log.has("current location: no answer in time"));
}

TEST_F(CurrentLocation, AStartOffTheMainThreadAsksNothing) {
    // With is_main_thread() answering false, the request ends as unavailable and the service is
    // not started.
    main.main = false;
    EXPECT_EQ(ask(), R"({"status":"unavailable"})");
    EXPECT_TRUE(location.started.empty());
}

TEST_F(CurrentLocation, OverlappingRequestsHaveTheirOwnIdsAndAnswers) {
    // The service answers the first request only once the second has started.
    struct Late final : platform::LocationProvider {
        // start is called from two threads, so the list of open requests needs a lock.
        std::mutex m;
        std::vector<std::pair<std::uint64_t, std::function<void(LocationReport)>>> open;
        bool services_enabled() const override { return true; }
        void start(std::uint64_t id, std::function<void(LocationReport)> answer) override {
            std::lock_guard lock(m);
            open.emplace_back(id, std::move(answer));
            // The second call answers both requests from its own thread, with different reports.
            // An answer sent to the wrong caller would show as swapped results below.
            if (open.size() == 2) {
                open[0].second({Kind::Fix, 1, 2, {}});
                open[1].second({Kind::Denied, 0, 0, {}});
            }
        }
        void finish(std::uint64_t) override {}
    } late;
    struct Posting final : platform::MainThread {
        bool is_main_thread() const override { return true; }
        void post(std::function<void()> work) override { work(); }
    } posting;
    std::string first;
    std::thread t([&] { first = commands::location::current_location(&late, posting, 5s).to_value().dump(); });
    // Waits until the thread's request is on the list, so that open[0] belongs to it and open[1]
    // to the call below. The lock is released on every turn, which lets start get in.
    while (true) {
        std::lock_guard lock(late.m);
        if (!late.open.empty()) break;
    }
    const auto second = commands::location::current_location(&late, posting, 5s).to_value().dump();
    // first is written by the thread, so it may be read after the join and not before.
    t.join();
    EXPECT_EQ(first, R"({"status":"found","lat":1.0,"lon":2.0})");
    EXPECT_EQ(second, R"({"status":"denied"})");
    // The request that started first has the lower id.
    EXPECT_LT(late.open[0].first, late.open[1].first);
}

class LocationCommand : public testing::ProgramFixture {
protected:
    // The body runs after the members are built, so the pointer to location refers to a finished
    // fake. start() comes before the commands are added to the dispatcher.
    LocationCommand() {
        start();
        commands::location::add_location_commands(*dispatcher, &location, 2s);
    }
    FakeLocation location;
};

TEST_F(LocationCommand, TheCommandAnswersThePosition) {
    location.answers = {{Kind::Fix, 40.4, -3.7, {}}};
    auto got = call("current_location");
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(last_text, R"({"status":"found","lat":40.4,"lon":-3.7})");
}

TEST(LocationCommandWithoutService, AnswersUnavailable) {
    Main main;
    // A null service is accepted as input and gives an ordinary answer, not an error.
    EXPECT_EQ(commands::location::current_location(nullptr, main).to_value().dump(), R"({"status":"unavailable"})");
}

}  // namespace
}  // namespace velmora
