/*
 * Turns native mouse-button, swipe and scroll events into back and forward steps for the page.
 * `install` builds a `Monitor` whose callback is `emit`, and attaches it to the input source.
 * `Monitor::handle` then judges an event, logs it if asked, passes a found step to the callback,
 * and returns whether the event may travel on. `emit` sends the step to the sink as a
 * "history-step" event. The outcome of `install` is kept in the shared state under its mutex,
 * where `history_input_config` reads it.
 */
#include "history_input/history_input.hpp"

#include <array>
#include <charconv>
#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/state.hpp"
#include "log/desktop_log.hpp"
#include "platform/interfaces.hpp"

namespace velmora::history_input {
namespace {

constexpr std::string_view kTarget = "velmora_desktop::history_input";

// These lower-case words reach the page through `step_payload`; the capitalised ones of `step_log`
// appear only in the log line of `emit`.
std::string_view step_text(Step s) { return s == Step::Back ? "back" : "forward"; }
std::string_view step_log(Step s) { return s == Step::Back ? "Back" : "Forward"; }

std::string_view source_text(Source s) {
    switch (s) {
    case Source::Button: return "button";
    case Source::Swipe: return "swipe";
    case Source::Scroll: return "scroll";
    }
    // The switch has no default, so a compiler can warn about an enumerator left out; this return
    // covers a value outside the enum.
    return "button";
}
std::string_view source_log(Source s) {
    switch (s) {
    case Source::Button: return "Button";
    case Source::Swipe: return "Swipe";
    case Source::Scroll: return "Scroll";
    }
    return "Button";
}

// For the log only. `describe_native_event` prints the number beside the name, so types that share
// "Other" can still be told apart.
std::string_view type_name(int type) {
    switch (type) {
    case 10: return "KeyDown";
    case 11: return "KeyUp";
    case 12: return "FlagsChanged";
    case 14: return "SystemDefined";
    case 18: return "Rotate";
    case 19: return "BeginGesture";
    case 20: return "EndGesture";
    case 22: return "ScrollWheel";
    case 25: return "OtherMouseDown";
    case 26: return "OtherMouseUp";
    case 27: return "OtherMouseDragged";
    case 29: return "Gesture";
    case 30: return "Magnify";
    case 31: return "Swipe";
    case 32: return "SmartMagnify";
    case 34: return "Pressure";
    default: return "Other";
    }
}

bool is_other_mouse(int type) {
    return type == event_type::OtherMouseDown || type == event_type::OtherMouseUp ||
           type == event_type::OtherMouseDragged;
}

// Decides for the log line alone whether the place is printed; `handle` reads the page point of a
// scroll without asking here.
bool carries_point(int type) {
    return type == event_type::Rotate || type == event_type::Magnify || type == event_type::ScrollWheel ||
           is_other_mouse(type) || type == event_type::Swipe;
}

std::string some_or_none(const std::optional<std::pair<double, double>>& p, bool first) {
    if (!p) return "None";
    return "Some(" + plain_number(first ? p->first : p->second) + ")";
}

}  // namespace

// Writes the shortest digits that read back as the same double, without an exponent: 12.5 gives
// "12.5" and 1.0 gives "1". The buffer has room for the longest results, since the largest double
// has 309 digits and the tiniest take about 330 characters.
std::string plain_number(double v) {
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
    std::array<char, 400> buf{};
    auto r = std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::fixed);
    return std::string(buf.data(), r.ptr);
}

// Keys keep the order they are added in. A step without a place still has both coordinates, as
// null: a back button gives {"step":"back","source":"button","x":null,"y":null}.
std::string step_payload(const StepRecord& r) {
    nlohmann::ordered_json j;
    j["step"] = step_text(r.step);
    j["source"] = source_text(r.source);
    if (r.point) {
        j["x"] = r.point->first;
        j["y"] = r.point->second;
    } else {
        j["x"] = nullptr;
        j["y"] = nullptr;
    }
    return j.dump();
}

std::string EventOutcome::label() const {
    switch (kind) {
    case Kind::Emitted: return "emitted " + std::string(step_text(step));
    case Kind::Pass: return "pass";
    case Kind::Removed: return "removed";
    }
    return "pass";
}

std::string describe_native_event(const EventFacts& f) {
    std::string out = fmt::format("native {}({}) {}", type_name(f.type), f.type, plain_number(f.timestamp_s));
    // The low 16 bits are cleared before printing, so 0x40101 is logged as 0x40000.
    out += fmt::format(" flags=0x{:x}", f.modifier_flags & ~std::uint64_t{0xFFFF});
    if (f.button) out += fmt::format(" button={}", *f.button);
    if (f.clicks) out += fmt::format(" clicks={}", *f.clicks);
    if (f.phase) out += fmt::format(" phase=0x{:x}", *f.phase);
    if (f.momentum_phase) out += fmt::format(" momentum=0x{:x}", *f.momentum_phase);
    if (f.delta_x && f.delta_y) out += " delta=" + plain_number(*f.delta_x) + "," + plain_number(*f.delta_y);
    if (f.scrolling_x && f.scrolling_y)
        out += " scrolling=" + plain_number(*f.scrolling_x) + "," + plain_number(*f.scrolling_y);
    if (f.precise) out += fmt::format(" precise={}", *f.precise);
    if (f.key_code) out += fmt::format(" keycode={}", *f.key_code);
    if (f.subtype) out += fmt::format(" subtype={}", *f.subtype);
    // The cast prints a negative value as its bits instead of with a minus sign: -1 becomes
    // 0xffffffffffffffff.
    if (f.data1) out += fmt::format(" data1=0x{:x}", static_cast<std::uint64_t>(*f.data1));
    if (f.page_point && carries_point(f.type))
        out += " at=" + plain_number(f.page_point->first) + "," + plain_number(f.page_point->second);
    return out;
}

// A swipe at 12.5 s with delta 1,0 and no flags reads "native Swipe(31) 12.5 flags=0x0 delta=1,0
// window=main -> emitted back".
std::string describe_native_line(const EventFacts& f, WindowRelation relation, const EventOutcome& outcome) {
    std::string_view window = relation == WindowRelation::Main ? "main" : relation == WindowRelation::Other ? "other" : "none";
    return fmt::format("{} window={} -> {}", describe_native_event(f), window, outcome.label());
}

bool Monitor::handle(const EventFacts& f, WindowRelation relation) {
    EventOutcome outcome;
    bool deliver = true;
    std::optional<StepRecord> record;
    // While no main window is remembered, events of any window are examined; afterwards only those
    // of the main one. An event that is not examined is still delivered and may be logged as
    // "pass".
    const bool examine = !main_remembered_ || relation == WindowRelation::Main;
    if (examine) {
        if (is_other_mouse(f.type)) {
            const bool side = f.button && (*f.button == 3 || *f.button == 4);
            // The step comes on release, while the press and drags of buttons 3 and 4 are only
            // withheld, so one click makes one step. Other buttons pass untouched.
            if (side && f.type == event_type::OtherMouseUp) {
                const Step s = *f.button == 3 ? Step::Back : Step::Forward;
                outcome = {EventOutcome::Kind::Emitted, s};
                record = StepRecord{s, Source::Button, std::nullopt};
                deliver = false;
            } else if (side) {
                outcome.kind = EventOutcome::Kind::Removed;
                deliver = false;
            }
        } else if (f.type == event_type::Swipe) {
            const double dx = f.delta_x.value_or(0);
            // Zero and NaN fail both comparisons, so such a swipe passes on as an ordinary event.
            // A delta of 1 steps back, -1 forward.
            if (dx > 0 || dx < 0) {
                const Step s = dx > 0 ? Step::Back : Step::Forward;
                outcome = {EventOutcome::Kind::Emitted, s};
                record = StepRecord{s, Source::Swipe, std::nullopt};
                deliver = false;
            }
        } else if (f.type == event_type::ScrollWheel) {
            // Scroll events are delivered even when they complete a step, unlike buttons and
            // swipes. Each examined one goes to the detector, which can answer with a step; absent
            // values count as 0.
            ScrollSample s;
            s.phase = f.phase.value_or(0);
            s.momentum_phase = f.momentum_phase.value_or(0);
            s.delta_x = f.scrolling_x.value_or(0);
            s.delta_y = f.scrolling_y.value_or(0);
            s.timestamp_s = f.timestamp_s;
            if (f.page_point) {
                s.x = f.page_point->first;
                s.y = f.page_point->second;
            }
            s.precise = f.precise.value_or(false);
            s.modifier_held = (f.modifier_flags & kAnyModifier) != 0;
            if (auto step = detector_.push(s)) {
                outcome = {EventOutcome::Kind::Emitted, step->step};
                std::optional<std::pair<double, double>> at;
                // A place with a coordinate that is not finite is dropped whole, and the page then
                // gets null for both.
                if (std::isfinite(step->x) && std::isfinite(step->y)) at = std::pair{step->x, step->y};
                record = StepRecord{step->step, Source::Scroll, at};
            }
        }
    }
    // Typed text is never logged: a key press counts only with Control, Alt or Super held.
    const bool typed = f.type == event_type::KeyDown && (f.modifier_flags & kShortcutModifier) == 0;
    if (log_input_ && !typed) desktop_log::info(kTarget, "input " + describe_native_line(f, relation, outcome));
    // Called after the event is logged, so the line written by `emit` follows the line of the
    // event that caused it.
    if (record && emit_) emit_(*record);
    return deliver;
}

void emit(platform::EventSink& sink, const StepRecord& r, bool log_input) {
    if (log_input) {
        desktop_log::info(kTarget, fmt::format("input native step={} source={} at={},{}", step_log(r.step),
                                               source_log(r.source), some_or_none(r.point, true),
                                               some_or_none(r.point, false)));
    }
    // A failed send is logged and the step is dropped; nothing is queued or tried again.
    if (auto sent = sink.emit("history-step", step_payload(r)); !sent) {
        desktop_log::warn(kTarget, "could not send a history step to the page", {{"error", sent.error()}});
    }
}

void install(InputSource& source, platform::EventSink& sink, app::HistoryInputState& state, bool log_input) {
    bool installed = false;
    if (!source.on_main_thread()) {
        desktop_log::warn(kTarget, "history input: not on the main thread, native reader not installed");
    } else {
        // The callback holds the sink by reference, so the sink must outlive the monitor, which
        // the source may share.
        auto monitor = std::make_shared<Monitor>(source.main_window_exists(), log_input,
                                                 [&sink, log_input](const StepRecord& r) { emit(sink, r, log_input); });
        installed = source.attach(monitor, log_input);
        if (!installed) desktop_log::warn(kTarget, "history input: GTK refused the event monitor");
    }
    {
        // Both values are written under one lock, even when nothing was attached, so a reader
        // never sees a half-updated pair. The block ends the lock before the log call.
        std::lock_guard lock(state.mutex);
        state.native_steps = installed;
        state.log_input = log_input;
    }
    desktop_log::info(kTarget, "history input configured", {{"native_steps", installed}, {"log_input", log_input}});
}

HistoryInputConfig history_input_config(const app::HistoryInputState& state) {
    std::lock_guard lock(state.mutex);
    return {state.native_steps, state.log_input};
}

}  // namespace velmora::history_input
