#pragma once
// The seam's cloud side: the guard around the routes that run as tasks of their own.
#include <functional>

#include "seam/frame.hpp"

namespace velmora::seam::cloud {

// Runs the route's answer and hands `done` exactly one reply, logged: the route's own, or
// 500 "The library could not answer this request." when the answer throws or drops its
// `done` without calling it (a cancelled task).
void respond_guarded_async(const AsyncRoute& answer, const routes::Route& route, const Request& request,
                           std::function<void(Reply)> done);

}  // namespace velmora::seam::cloud
