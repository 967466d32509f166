#pragma once
// This computer's own id (settings key "device_id"): a random UUID made on first use.
#include <string>

#include "library/store/db.hpp"

namespace velmora::commands::video {

library::db::Result<std::string> device_id(library::db::Connection& conn);

}  // namespace velmora::commands::video
