#pragma once
// Whether the main window was maximized, kept between runs in "window-state.json" (exactly
// "true" or "false") in the application's configuration folder.
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/state.hpp"

namespace velmora::platform {
class WindowControl;
}

namespace velmora::app {

inline constexpr std::string_view kMainWindow = "main";

// The saved flag: true when the file is missing or is not one JSON boolean; the error text
// for any other read failure.
std::expected<bool, std::string> read_maximized_state(const std::filesystem::path& path);

// Writes the flag through "window-state.json.tmp" and a rename, when it differs from `last`.
std::expected<void, std::string> persist_maximized_state(WindowStateFile& file, bool maximized);

// The start-up part: resolves the file, reads the flag (logging what fails), maximizes the
// main window when it is set, and answers the `WindowStateFile` to register (none when the
// configuration folder could not be named).
std::shared_ptr<WindowStateFile> restore_window_state(const std::optional<std::filesystem::path>& config_dir,
                                                      platform::WindowControl& windows);

enum class WindowEvent { Resized, CloseRequested, Other };

// The window-event hook: saves the main window's flag on a resize or a close request unless
// the window is minimized or in full screen.
void remember_maximized_state(std::string_view label, WindowEvent event, WindowStateFile* file,
                              platform::WindowControl& windows);

}  // namespace velmora::app
