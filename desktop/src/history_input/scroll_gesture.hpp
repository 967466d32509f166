#pragma once
// Turns sideways scroll gestures into back and forward steps: a gesture is decided once, as a
// step when it runs clearly sideways or as a vertical scroll, and gives nothing more until it ends.
#include <limits>
#include <optional>

namespace velmora::history_input {

enum class Step { Back, Forward };

// Phase bits as AppKit numbers them; the GTK layer maps its events onto them.
inline constexpr unsigned kPhaseBegan = 0x1;
inline constexpr unsigned kPhaseChanged = 0x4;
inline constexpr unsigned kPhaseEnded = 0x8;
inline constexpr unsigned kPhaseCancelled = 0x10;
inline constexpr unsigned kPhaseMayBegin = 0x20;

struct ScrollSample {
    unsigned phase = 0;
    unsigned momentum_phase = 0;
    double delta_x = 0;  // points; positive when the content moves right (fingers move right)
    double delta_y = 0;
    double timestamp_s = 0;
    double x = std::numeric_limits<double>::quiet_NaN();  // page point, NaN when unknown
    double y = std::numeric_limits<double>::quiet_NaN();
    bool precise = false;        // trackpad deltas
    bool modifier_held = false;  // Shift, Control, Alt or Super
};

struct GestureStep {
    Step step;
    double x;  // where the gesture began
    double y;
};

class ScrollGestureDetector {
public:
    std::optional<GestureStep> push(const ScrollSample& s);

private:
    enum class State { Idle, Tracking, Decided };
    void begin(const ScrollSample& s);
    std::optional<GestureStep> accumulate_and_decide(const ScrollSample& s);

    std::optional<double> last_unphased_s_;
    double acc_x_ = 0;
    double acc_y_ = 0;
    double start_x_ = std::numeric_limits<double>::quiet_NaN();
    double start_y_ = std::numeric_limits<double>::quiet_NaN();
    double suppress_until_s_ = -std::numeric_limits<double>::infinity();
    State state_ = State::Idle;
};

}  // namespace velmora::history_input
