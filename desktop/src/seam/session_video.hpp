#pragma once
// GET /sessions/{session}/video: the session's confirmed video, answered only when every
// chapter file is on this computer and the sync points are in order.
#include <string_view>

#include "library/store/db.hpp"
#include "seam/reply.hpp"

namespace velmora::seam::arms {

Reply session_video(library::db::Connection& conn, std::string_view session);

}  // namespace velmora::seam::arms
