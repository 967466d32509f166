#pragma once
// The runtime the program runs on, in a header of its own for the few that build one.
#include <memory>

#include "app/runtime.hpp"

namespace velmora::app {

// A worker per hardware thread (two at least) and eight threads for blocking library work.
// The load benchmark measures the request path on it.
std::shared_ptr<AsioRuntime> program_runtime();

}  // namespace velmora::app
