#pragma once
// The set-up step's library services until the library store is part of the program: a
// library that opens, holds no session and no setting, and stores nothing. The start-up
// checks find nothing to do.
#include "app/setup.hpp"

namespace velmora::app {

SetupServices store_stand_in_services(std::function<std::int64_t()> monotonic_ms);

}  // namespace velmora::app
