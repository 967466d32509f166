#include "history_input/scroll_gesture.hpp"

#include <cmath>

namespace velmora::history_input {
namespace {

constexpr double kThreshold = 120;       // accumulated points before a gesture is decided
constexpr double kWheelLineScale = 40;   // a wheel notch as points
constexpr double kPauseS = 0.25;         // a longer pause between wheel events starts a new gesture
constexpr double kSuppressS = 0.8;       // wheel events ignored after a step

}  // namespace

void ScrollGestureDetector::begin(const ScrollSample& s) {
    acc_x_ = 0;
    acc_y_ = 0;
    start_x_ = s.x;
    start_y_ = s.y;
    state_ = s.modifier_held ? State::Decided : State::Tracking;
}

std::optional<GestureStep> ScrollGestureDetector::accumulate_and_decide(const ScrollSample& s) {
    if (state_ != State::Tracking) return std::nullopt;
    const double scale = s.precise ? 1 : kWheelLineScale;
    acc_x_ += s.delta_x * scale;
    acc_y_ += s.delta_y * scale;
    const double ax = std::fabs(acc_x_);
    const double ay = std::fabs(acc_y_);
    if (ax >= kThreshold && ax >= 2 * ay) {
        state_ = State::Decided;
        return GestureStep{acc_x_ > 0 ? Step::Back : Step::Forward, start_x_, start_y_};
    }
    if (ay >= kThreshold && ay >= 2 * ax) state_ = State::Decided;
    return std::nullopt;
}

std::optional<GestureStep> ScrollGestureDetector::push(const ScrollSample& s) {
    // The coasting after a flick never navigates.
    if (s.momentum_phase != 0) return std::nullopt;
    if (s.phase != 0) {
        if (s.phase & (kPhaseBegan | kPhaseMayBegin)) begin(s);
        if (s.phase & (kPhaseEnded | kPhaseCancelled)) {
            state_ = State::Idle;
            return std::nullopt;
        }
        return accumulate_and_decide(s);
    }
    if (s.timestamp_s < suppress_until_s_) {
        last_unphased_s_ = s.timestamp_s;
        return std::nullopt;
    }
    if (!last_unphased_s_ || s.timestamp_s - *last_unphased_s_ > kPauseS) begin(s);
    last_unphased_s_ = s.timestamp_s;
    auto step = accumulate_and_decide(s);
    if (step) suppress_until_s_ = s.timestamp_s + kSuppressS;
    return step;
}

}  // namespace velmora::history_input
