#pragma once
// After a cloud download: one pull of the change feed and the weather feed, so downloaded
// sessions show at once what other devices gave them. The download does not wait for it.
#include <functional>

#include "app/state.hpp"
#include "auth/cloud_state.hpp"

namespace velmora::sync {

// Marks the captured sign-in expired (the download's own expiry step); when empty, the
// sign-in is marked expired under the library lock.
using ExpireSignIn = std::function<void(app::AppLibrary&, auth::CloudState&, const auth::CloudSession&)>;

// The task's whole work: waits for the upload-pass lock without a time-out, then pulls while
// `session` is still the current sign-in, and writes one log line. Blocks its thread; the
// caller runs it apart from the download.
void pull_after_download(auth::CloudState& cloud, app::AppLibrary& library, const auth::CloudSession& session,
                         const ExpireSignIn& expire);

}  // namespace velmora::sync
