#pragma once
// What the window does when the web view's process ends under the page: it opens the page
// again where it stood; a page that ends again soon after is not opened there a second time,
// the start page is; and after a third quick end nothing is opened, so that a page that keeps
// dying never turns into a loop of reloads.
#include <string_view>

namespace velmora::gtk_shell {

// Why the web process ended, as WebKit tells it.
enum class PageEnd { Crashed, ExceededMemoryLimit, EndedByProgram };

inline std::string_view page_end_reason(PageEnd end) {
    switch (end) {
    case PageEnd::Crashed: return "crashed";
    case PageEnd::ExceededMemoryLimit: return "exceeded the memory limit";
    case PageEnd::EndedByProgram: return "ended by the program";
    }
    return "crashed";
}

enum class PageRecovery {
    // Load the page again at the route it showed.
    ReopenRoute,
    // Load the start page, which tells that the page stopped again.
    OpenStartPage,
    // Load nothing more; the user is told in a message of the window.
    GiveUp,
};

// An end counts as quick while the page opened after the previous end is still loading, or
// within this many seconds of its load having finished: a slow load on a busy computer does
// not use up the time the page is given.
inline constexpr double kQuickPageEndSeconds = 60;

struct PageRecoveryState {
    // The ends in a row that came quickly after one another, the first one included.
    int quick_ends = 0;
    // Whether the page opened after the last end has finished loading, and when.
    bool settled = false;
    double settled_s = 0;
};

// The step for an end at `now_s` (seconds on a steady clock), and the state after it.
inline PageRecovery next_page_recovery(PageRecoveryState& state, double now_s) {
    const bool quick =
        state.quick_ends > 0 && (!state.settled || now_s - state.settled_s <= kQuickPageEndSeconds);
    state.quick_ends = quick ? state.quick_ends + 1 : 1;
    state.settled = false;
    if (state.quick_ends == 1) return PageRecovery::ReopenRoute;
    if (state.quick_ends == 2) return PageRecovery::OpenStartPage;
    return PageRecovery::GiveUp;
}

// The page opened after an end has finished loading at `now_s`.
inline void page_recovery_settled(PageRecoveryState& state, double now_s) {
    if (state.quick_ends == 0 || state.settled) return;
    state.settled = true;
    state.settled_s = now_s;
}

// What the reopened page is told, as the value of the global the front end reads once.
inline std::string_view reopened_notice(PageRecovery step) {
    return step == PageRecovery::OpenStartPage ? "stopped-again" : "reopened";
}

}  // namespace velmora::gtk_shell
