#pragma once
// What the program runs with: the GTK shell, the store's services, its identity and the
// embedded front end.
#include "program/run.hpp"

namespace velmora::gtk_shell {

program::RunOptions program_options();

}  // namespace velmora::gtk_shell
