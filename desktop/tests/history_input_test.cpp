/*
 * Feeds hand-made scroll samples and event facts to the reader of back and forward gestures and
 * checks the steps that come out. ScrollGestureDetector is tried alone first: it sums samples
 * until they make a step or rule one out. Monitor takes whole events with their relation to the
 * main window, hands steps to a callback and returns whether the event is still delivered. Finally
 * install joins a monitor to fakes of the input and of the page, where the payloads can be read.
 * Times come from the samples, so no test waits.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "app/state.hpp"
#include "history_input/history_input.hpp"
#include "support/case_names.hpp"
#include "support/fakes.hpp"
#include "support/log_capture.hpp"

namespace velmora::history_input {
namespace {

using testing::FakeEvents;
using testing::FakeInput;
using testing::LogCapture;

// A trackpad sample, whose deltas count as they are. The default point differs from the one a test
// gives at the start, so that a step which reports the wrong sample's point is noticed.
ScrollSample phased(unsigned phase, double dx, double dy, double x = 10, double y = 20) {
    ScrollSample s;
    s.phase = phase;
    s.delta_x = dx;
    s.delta_y = dy;
    s.precise = true;
    s.x = x;
    s.y = y;
    return s;
}

// A wheel sample has no phase, so the time between samples has to tell one gesture from the next.
// One unit is a notch and counts as 40.
ScrollSample wheel(double t, double dx, double dy = 0) {
    ScrollSample s;
    s.timestamp_s = t;
    s.delta_x = dx;
    s.delta_y = dy;
    return s;
}

TEST(ScrollGesture, ASidewaysTrackpadScrollStepsOnceAtTheThreshold) {
    ScrollGestureDetector d;
    // A positive sum sideways means back, a negative one forward. 100 is not yet enough, 130 is.
    EXPECT_FALSE(d.push(phased(kPhaseBegan, 50, 5, 300, 400)));
    EXPECT_FALSE(d.push(phased(kPhaseChanged, 50, 5)));  // 100 sideways, 10 down
    auto step = d.push(phased(kPhaseChanged, 30, 0));   // 130
    ASSERT_TRUE(step);
    EXPECT_EQ(step->step, Step::Back);
    EXPECT_EQ(step->x, 300) << "the point where the gesture began";
    EXPECT_EQ(step->y, 400);
    EXPECT_FALSE(d.push(phased(kPhaseChanged, 300, 0))) << "a decided gesture gives nothing more";
    EXPECT_FALSE(d.push(phased(kPhaseEnded, 0, 0)));
    // A new beginning clears the decision, and a single sample past the threshold is enough for a
    // step.
    step = d.push(phased(kPhaseBegan, -130, 0));
    ASSERT_TRUE(step);
    EXPECT_EQ(step->step, Step::Forward);
}

// The sums would be 300 sideways against 130 down, which is past the threshold and more than twice
// the vertical. What holds the step back is the decision taken at the first sample.
TEST(ScrollGesture, AVerticalStartDecidesTheGestureAsAScroll) {
    ScrollGestureDetector d;
    EXPECT_FALSE(d.push(phased(kPhaseBegan, 0, 130)));
    EXPECT_FALSE(d.push(phased(kPhaseChanged, 300, 0)));
}

// The second sample comes without the modifier and still gives nothing: a modifier held at the
// start rules out the gesture that follows.
TEST(ScrollGesture, AHeldModifierNeverSteps) {
    ScrollGestureDetector d;
    auto s = phased(kPhaseBegan, 200, 0);
    s.modifier_held = true;
    EXPECT_FALSE(d.push(s));
    EXPECT_FALSE(d.push(phased(kPhaseChanged, 200, 0)));
}

// Momentum is the coasting after the fingers have left the trackpad; 500 would otherwise be far
// past the threshold.
TEST(ScrollGesture, MomentumNeverNavigates) {
    ScrollGestureDetector d;
    auto s = phased(0, 500, 0);
    s.momentum_phase = 0x4;
    EXPECT_FALSE(d.push(s));
}

TEST(ScrollGesture, AFlatSidewaysTrackpadMoveThatIsNotTwiceTheVerticalKeepsTracking) {
    ScrollGestureDetector d;
    // Unlike a vertical start, this is no decision yet. The sums are kept, and the next sample
    // brings them to 150 against 70.
    EXPECT_FALSE(d.push(phased(kPhaseBegan, 130, 70)));  // 130 < 2 * 70
    EXPECT_TRUE(d.push(phased(kPhaseChanged, 20, 0)));   // 150 >= 140
}

TEST(ScrollGesture, WheelNotchesStepOnTheThirdAndAreThenSuppressed) {
    ScrollGestureDetector d;
    EXPECT_FALSE(d.push(wheel(10.0, 1)));
    EXPECT_FALSE(d.push(wheel(10.1, 1)));
    auto step = d.push(wheel(10.2, 1));  // 3 x 40 = 120
    ASSERT_TRUE(step);
    EXPECT_EQ(step->step, Step::Back);
    // The helper sets no point, and the step then carries NaN. NaN equals nothing, itself
    // included, so it takes isnan to check it.
    EXPECT_TRUE(std::isnan(step->x));
    // Before 11.0 everything is ignored, even after a pause.
    EXPECT_FALSE(d.push(wheel(10.6, 1)));
    // The step came at 10.2 and the suppression lasts 0.8 s, so this sample still falls inside it.
    EXPECT_FALSE(d.push(wheel(10.99, 1)));
    // Continuous scrolling past the suppression time starts no new gesture.
    EXPECT_FALSE(d.push(wheel(11.1, 1)));
    // From 10.99 on the gaps are about 0.1 s, so these notches still belong to the old gesture,
    // though three of them would make 120.
    EXPECT_FALSE(d.push(wheel(11.2, 1)));
    EXPECT_FALSE(d.push(wheel(11.3, 1)));
    // A pause of more than 0.25 s does.
    EXPECT_FALSE(d.push(wheel(11.7, -1)));
    // The gesture began at 11.7, 0.4 s after the last notch, and counts from zero: three notches
    // of -40 make the step forward at 11.9.
    EXPECT_FALSE(d.push(wheel(11.8, -1)));
    step = d.push(wheel(11.9, -1));
    ASSERT_TRUE(step);
    EXPECT_EQ(step->step, Step::Forward);
}

// Button 3 is back and 4 is forward. The time of 12.5 and the single click turn up again in the
// log line that the logging test expects.
EventFacts button(int type, std::int64_t b) {
    EventFacts f;
    f.type = type;
    f.timestamp_s = 12.5;
    f.button = b;
    f.clicks = 1;
    return f;
}

// delivered is the return value of handle: true lets the event go on, false takes it out. An event
// can be taken out without a step, as the press of the back button is, so payload is a separate
// expectation.
struct MonitorCase {
    const char* name;
    EventFacts facts;
    WindowRelation relation;
    bool delivered;
    std::optional<std::string> payload;
};
// GoogleTest finds this through the argument's namespace and prints the case's name where it would
// otherwise print the bytes of the struct.
void PrintTo(const MonitorCase& c, std::ostream* os) { *os << c.name; }

EventFacts swipe(double dx) {
    EventFacts f;
    f.type = event_type::Swipe;
    f.delta_x = dx;
    f.delta_y = 0;
    return f;
}

class MonitorTable : public ::testing::TestWithParam<MonitorCase> {};

TEST_P(MonitorTable, DecidesEachEvent) {
    const auto& c = GetParam();
    std::vector<StepRecord> steps;
    // The first flag says that the main window is known, the second turns the logging of events
    // on.
    Monitor m(true, false, [&](const StepRecord& r) { steps.push_back(r); });
    EXPECT_EQ(m.handle(c.facts, c.relation), c.delivered) << c.name;
    if (c.payload) {
        ASSERT_EQ(steps.size(), 1u) << c.name;
        EXPECT_EQ(step_payload(steps[0]), *c.payload) << c.name;
    } else {
        EXPECT_TRUE(steps.empty()) << c.name;
    }
}

// A side button steps on its release; its press and drag are swallowed, so that one click makes
// one step. A swipe of 0 or NaN has no direction and passes through, and so does a button of
// another window or of none.
INSTANTIATE_TEST_SUITE_P(
    Cases, MonitorTable,
    ::testing::Values(
        MonitorCase{"back button released", button(event_type::OtherMouseUp, 3), WindowRelation::Main, false,
                    R"({"step":"back","source":"button","x":null,"y":null})"},
        MonitorCase{"forward button released", button(event_type::OtherMouseUp, 4), WindowRelation::Main, false,
                    R"({"step":"forward","source":"button","x":null,"y":null})"},
        MonitorCase{"back button pressed", button(event_type::OtherMouseDown, 3), WindowRelation::Main, false,
                    std::nullopt},
        MonitorCase{"forward button dragged", button(event_type::OtherMouseDragged, 4), WindowRelation::Main, false,
                    std::nullopt},
        MonitorCase{"middle button", button(event_type::OtherMouseUp, 2), WindowRelation::Main, true, std::nullopt},
        MonitorCase{"swipe to the right", swipe(1), WindowRelation::Main, false,
                    R"({"step":"back","source":"swipe","x":null,"y":null})"},
        MonitorCase{"swipe to the left", swipe(-1), WindowRelation::Main, false,
                    R"({"step":"forward","source":"swipe","x":null,"y":null})"},
        MonitorCase{"swipe without a direction", swipe(0), WindowRelation::Main, true, std::nullopt},
        MonitorCase{"swipe of no number", swipe(std::nan("")), WindowRelation::Main, true, std::nullopt},
        MonitorCase{"another window's button", button(event_type::OtherMouseUp, 3), WindowRelation::Other, true,
                    std::nullopt},
        MonitorCase{"a button with no window", button(event_type::OtherMouseUp, 3), WindowRelation::None, true,
                    std::nullopt}),
    test_support::NameOfCase{});

// The table lets the back button through for the relations Other and None. With the first flag
// false the relation no longer matters, and both releases are taken out and give a step.
TEST(Monitor, WithoutARememberedWindowEveryWindowIsExamined) {
    int steps = 0;
    Monitor m(false, false, [&](const StepRecord&) { ++steps; });
    EXPECT_FALSE(m.handle(button(event_type::OtherMouseUp, 3), WindowRelation::Other));
    EXPECT_FALSE(m.handle(button(event_type::OtherMouseUp, 4), WindowRelation::None));
    EXPECT_EQ(steps, 2);
}

// Unlike a button's step, this one leaves the event delivered: handle returns true although a step
// was made.
TEST(Monitor, AScrollStepIsDeliveredAndCarriesWhereTheGestureBegan) {
    std::vector<StepRecord> steps;
    Monitor m(true, false, [&](const StepRecord& r) { steps.push_back(r); });
    EventFacts f;
    f.type = event_type::ScrollWheel;
    f.phase = kPhaseBegan;
    f.scrolling_x = -130;
    f.scrolling_y = 0;
    f.precise = true;
    // The payload keeps the fraction of a whole number and writes 12.0, while the text of
    // describe_native_event writes 100 for 100.0.
    f.page_point = std::pair{640.5, 12.0};
    EXPECT_TRUE(m.handle(f, WindowRelation::Main));
    ASSERT_EQ(steps.size(), 1u);
    EXPECT_EQ(step_payload(steps[0]), R"({"step":"forward","source":"scroll","x":640.5,"y":12.0})");
}

TEST(Describe, WritesTheEventFactsInTheirOrder) {
    EventFacts f;
    f.type = event_type::ScrollWheel;
    f.timestamp_s = 1234.5;
    // The low bits are left out of the text: of 0x21234 the line shows 0x20000.
    f.modifier_flags = 0x20000 | 0x1234;
    f.phase = 0x1;
    f.momentum_phase = 0;
    f.delta_x = -1.25;
    f.delta_y = 0;
    f.scrolling_x = -12.5;
    f.scrolling_y = 0.1;
    f.precise = true;
    // This is the double next above 0.3, so the text needs its 17 digits to tell the two apart.
    f.page_point = std::pair{100.0, 0.30000000000000004};
    EXPECT_EQ(describe_native_event(f),
              "native ScrollWheel(22) 1234.5 flags=0x20000 phase=0x1 momentum=0x0 delta=-1.25,0 scrolling=-12.5,0.1 "
              "precise=true at=100,0.30000000000000004");
    // A key event writes its key code and no phases or deltas: the type decides which fields
    // appear, not which ones are set.
    EventFacts k;
    k.type = 10;
    k.timestamp_s = 3;
    k.modifier_flags = 0x100000;
    k.key_code = 33;
    EXPECT_EQ(describe_native_line(k, WindowRelation::Other, EventOutcome{}),
              "native KeyDown(10) 3 flags=0x100000 keycode=33 window=other -> pass");
    EventFacts s;
    s.type = 14;
    s.subtype = 8;
    s.data1 = 0xabc;
    s.page_point = std::pair{1.0, 2.0};  // not written for system-defined events
    EXPECT_EQ(describe_native_event(s), "native SystemDefined(14) 0 flags=0x0 subtype=8 data1=0xabc");
    EventFacts o;
    // A type without a name is written as Other and keeps its number, so that the line still tells
    // what came.
    o.type = 99;
    EXPECT_EQ(describe_native_event(o), "native Other(99) 0 flags=0x0");
    EXPECT_EQ((EventOutcome{EventOutcome::Kind::Emitted, Step::Forward}).label(), "emitted forward");
    EXPECT_EQ((EventOutcome{EventOutcome::Kind::Removed}).label(), "removed");
    // Large and small numbers are written without an exponent.
    EXPECT_EQ(plain_number(1e21), "1000000000000000000000");
    EXPECT_EQ(plain_number(0.0001), "0.0001");
}

TEST(LogInput, EveryEventButTypedTextIsLogged) {
    LogCapture log;
    Monitor m(true, true, [](const StepRecord&) {});
    EventFacts typed;
    typed.type = event_type::KeyDown;
    typed.key_code = 38;
    // Shift still produces text, so the event leaves no line at all, not even its key code. With
    // Control the same key is a shortcut and is logged.
    typed.modifier_flags = kShiftFlag;
    m.handle(typed, WindowRelation::Main);
    EXPECT_TRUE(log.lines().empty()) << "a plain or shifted key press is typed text";
    EventFacts shortcut = typed;
    shortcut.modifier_flags = kControlFlag;
    m.handle(shortcut, WindowRelation::Main);
    m.handle(button(event_type::OtherMouseUp, 3), WindowRelation::Main);
    const auto lines = log.lines();
    // Three events were handled and two lines stand, so the typed key added nothing later either.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text, "input native KeyDown(10) 0 flags=0x40000 keycode=38 window=main -> pass");
    EXPECT_EQ(lines[1].text, "input native OtherMouseUp(26) 12.5 flags=0x0 button=3 clicks=1 window=main -> emitted back");
}

// Two steps are sent and one is logged, since the flag is set for the first alone. The log has its
// own spelling, Back and Some(30), where the payload has back and 30.0.
TEST(Emit, SendsTheStepAndLogsItWithTheFlag) {
    LogCapture log;
    FakeEvents events;
    emit(events, StepRecord{Step::Back, Source::Scroll, std::pair{12.5, 30.0}}, true);
    emit(events, StepRecord{Step::Forward, Source::Button, std::nullopt}, false);
    ASSERT_EQ(events.sent.size(), 2u);
    EXPECT_EQ(events.sent[0].event, "history-step");
    EXPECT_EQ(events.sent[0].payload, R"({"step":"back","source":"scroll","x":12.5,"y":30.0})");
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].text, "input native step=Back source=Scroll at=Some(12.5),Some(30)");

    // A page that cannot be reached does not make emit fail. The refusal is logged even with the
    // flag off, as the flag governs the line about the step.
    events.refuse = true;
    emit(events, StepRecord{Step::Forward, Source::Swipe, std::nullopt}, false);
    EXPECT_TRUE(log.has("could not send a history step to the page error=\"the page is gone\""));
}

TEST(Install, RecordsBothFlagsOnlyOnTheMainThread) {
    LogCapture log;
    FakeEvents events;
    FakeInput input;
    app::HistoryInputState state;
    install(input, events, state, true);
    EXPECT_TRUE(input.monitor);
    EXPECT_TRUE(history_input_config(state).native_steps);
    EXPECT_TRUE(history_input_config(state).log_input);
    EXPECT_TRUE(log.has("history input configured native_steps=true log_input=true"));

    // Off the main thread install hands over no monitor, leaves native_steps false and logs the
    // reason.
    FakeInput elsewhere;
    elsewhere.main_thread = false;
    app::HistoryInputState off;
    install(elsewhere, events, off, false);
    EXPECT_FALSE(elsewhere.monitor);
    EXPECT_FALSE(history_input_config(off).native_steps);
    EXPECT_TRUE(log.has("history input: not on the main thread, native reader not installed"));

    // The toolkit can also turn the monitor down on the main thread. native_steps must then stay
    // false too, so that the state never claims a reader that is not there.
    FakeInput refusing;
    refusing.accept = false;
    install(refusing, events, off, false);
    EXPECT_TRUE(log.has("history input: GTK refused the event monitor"));
    EXPECT_FALSE(history_input_config(off).native_steps);
}

TEST(Install, TheMonitorSendsStepsToThePage) {
    FakeEvents events;
    FakeInput input;
    app::HistoryInputState state;
    install(input, events, state, false);
    ASSERT_TRUE(input.monitor);
    // Goes the whole way: the monitor that install handed to the fake input takes the release out,
    // and the step arrives at the fake page as one payload.
    EXPECT_FALSE(input.monitor->handle(button(event_type::OtherMouseUp, 4), WindowRelation::Main));
    ASSERT_EQ(events.sent.size(), 1u);
    EXPECT_EQ(events.sent[0].payload, R"({"step":"forward","source":"button","x":null,"y":null})");
}

}  // namespace
}  // namespace velmora::history_input
