#pragma once
// The web-view shell on Linux: a GtkApplication (one instance per user session), the "main"
// window with its WebKitGTK view, our URI schemes, named calls from the page with one answer
// each, events to the page, native dialogs and the history-input monitor.
#include <memory>

#include "program/run.hpp"

namespace velmora::gtk_shell {

std::unique_ptr<program::Shell> make_shell();

}  // namespace velmora::gtk_shell
