#pragma once
// The shell's own operations that the page may call, besides the program's named commands:
// the four window actions of the page's own title bar and drag regions. They travel on the
// command channel as "shell:window.<action>"; every other "shell:" name is refused.
#include <optional>
#include <string>
#include <string_view>

namespace velmora::app {

inline constexpr std::string_view kShellPrefix = "shell:";

enum class WindowAction {
    Minimize,        // "shell:window.minimize"
    ToggleMaximize,  // "shell:window.toggle_maximize"
    Close,           // "shell:window.close"
    StartDragging,   // "shell:window.start_dragging": a window move from the pointer, button held
};

// The action a permitted name asks for; none for every other name.
std::optional<WindowAction> permitted_window_action(std::string_view name);

// The refusal of a "shell:" name outside the permission set.
std::string shell_operation_refused(std::string_view name);

}  // namespace velmora::app
