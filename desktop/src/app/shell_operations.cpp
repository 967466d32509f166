/*
 * Decides which "shell:" names the page may use and words the refusal for the rest.
 */
#include "app/shell_operations.hpp"

namespace velmora::app {

// Names must match exactly, case included: "shell:window.Close" gives none and is refused.
std::optional<WindowAction> permitted_window_action(std::string_view name) {
    if (name == "shell:window.minimize") return WindowAction::Minimize;
    if (name == "shell:window.toggle_maximize") return WindowAction::ToggleMaximize;
    if (name == "shell:window.close") return WindowAction::Close;
    if (name == "shell:window.start_dragging") return WindowAction::StartDragging;
    return std::nullopt;
}

std::string shell_operation_refused(std::string_view name) {
    return "The page may not call the shell operation " + std::string(name) + ".";
}

}  // namespace velmora::app
