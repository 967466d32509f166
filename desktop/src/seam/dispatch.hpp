#pragma once
// The blocking path's answer: with the library locked by the frame, the request is matched
// to its route again and the route's arm reads the library. An arm that is not part of this
// build answers as an unmatched request of its method would. Never fails: every problem
// becomes a reply.
#include "library/store/library.hpp"
#include "seam/frame.hpp"

namespace velmora::seam {

Reply dispatch(library::Library& library, const Request& request);

}  // namespace velmora::seam
