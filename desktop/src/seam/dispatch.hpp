#pragma once
// The blocking path's answer: with the library locked by the frame, the request is matched
// to its route again and the route's arm reads the library. An arm that is not part of this
// build answers as an unmatched request of its method would. Never fails: every problem
// becomes a reply.
#include "library/store/library.hpp"
#include "seam/frame.hpp"

namespace velmora::seam {

Reply dispatch(library::Library& library, const Request& request);

// `dispatch` with the disk syncs of its commits put off until the library lock is let go, so
// that the requests waiting for the lock do not wait for the disk too: the reply's step after
// the unlock syncs them before the answer leaves (see db::CommitSyncs), and answers 500 in the
// reply's place should the sync fail. A reply without commits is the same reply.
Reply dispatch_synced_after_unlock(library::Library& library, const Request& request);

}  // namespace velmora::seam
