#pragma once
// Native back and forward input: the mouse's side buttons, touchpad swipes and sideways
// scroll gestures on the web view become "history-step" events for the page. With
// "--log-input" every watched event is also logged, except typed text.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "history_input/scroll_gesture.hpp"

namespace velmora::platform {
class EventSink;
}
namespace velmora::app {
struct HistoryInputState;
}

namespace velmora::history_input {

enum class Source { Button, Swipe, Scroll };

struct StepRecord {
    Step step;
    Source source;
    std::optional<std::pair<double, double>> point;  // scroll steps only
};

// {"step": ..., "source": ..., "x": ..., "y": ...} in that order.
std::string step_payload(const StepRecord& record);

enum class WindowRelation { Main, Other, None };

struct EventOutcome {
    enum class Kind { Emitted, Pass, Removed };
    Kind kind = Kind::Pass;
    Step step = Step::Back;  // when emitted
    std::string label() const;
};

// Event type numbers as AppKit gives them; the GTK layer maps its events onto these so that
// the log lines read the same on every platform.
namespace event_type {
inline constexpr int KeyDown = 10;
inline constexpr int SystemDefined = 14;
inline constexpr int Rotate = 18;
inline constexpr int BeginGesture = 19;
inline constexpr int EndGesture = 20;
inline constexpr int ScrollWheel = 22;
inline constexpr int OtherMouseDown = 25;
inline constexpr int OtherMouseUp = 26;
inline constexpr int OtherMouseDragged = 27;
inline constexpr int Gesture = 29;
inline constexpr int Magnify = 30;
inline constexpr int Swipe = 31;
inline constexpr int SmartMagnify = 32;
}  // namespace event_type

// Modifier flags in AppKit's bit positions.
inline constexpr std::uint64_t kShiftFlag = 0x20000;
inline constexpr std::uint64_t kControlFlag = 0x40000;
inline constexpr std::uint64_t kOptionFlag = 0x80000;
inline constexpr std::uint64_t kCommandFlag = 0x100000;
inline constexpr std::uint64_t kAnyModifier = 0x1E0000;
inline constexpr std::uint64_t kShortcutModifier = 0x1C0000;

struct EventFacts {
    int type = 0;
    double timestamp_s = 0;
    std::uint64_t modifier_flags = 0;
    std::optional<std::int64_t> button;  // 3 back, 4 forward
    std::optional<std::int64_t> clicks;
    std::optional<unsigned> phase;
    std::optional<unsigned> momentum_phase;
    std::optional<double> delta_x;
    std::optional<double> delta_y;
    std::optional<double> scrolling_x;
    std::optional<double> scrolling_y;
    std::optional<bool> precise;
    std::optional<std::int64_t> key_code;
    std::optional<std::int64_t> subtype;
    std::optional<std::int64_t> data1;
    std::optional<std::pair<double, double>> page_point;
};

std::string describe_native_event(const EventFacts& facts);
std::string describe_native_line(const EventFacts& facts, WindowRelation relation, const EventOutcome& outcome);
// Shortest decimal that reads back to the same value, never with an exponent.
std::string plain_number(double value);

// The event monitor's decisions; its state persists across events on the main thread.
class Monitor {
public:
    using Emit = std::function<void(const StepRecord&)>;
    Monitor(bool main_window_remembered, bool log_input, Emit emit)
        : main_remembered_(main_window_remembered), log_input_(log_input), emit_(std::move(emit)) {}
    // True when the event goes on to the web view, false when it is swallowed.
    bool handle(const EventFacts& facts, WindowRelation relation);

private:
    bool main_remembered_;
    bool log_input_;
    Emit emit_;
    ScrollGestureDetector detector_;
};

// The platform's event monitor on the main window's web view.
class InputSource {
public:
    virtual ~InputSource() = default;
    virtual bool on_main_thread() const = 0;
    virtual bool main_window_exists() const = 0;
    // Feeds every watched event to the monitor from now on; false when the platform refuses.
    virtual bool attach(std::shared_ptr<Monitor> monitor, bool log_input) = 0;
};

// Sends the step to the page, logging it first with the log flag.
void emit(platform::EventSink& sink, const StepRecord& record, bool log_input);

// Installs the monitor (on the main thread only), records both flags and logs them.
void install(InputSource& source, platform::EventSink& sink, app::HistoryInputState& state, bool log_input);

struct HistoryInputConfig {
    bool native_steps;
    bool log_input;
};
HistoryInputConfig history_input_config(const app::HistoryInputState& state);

}  // namespace velmora::history_input
