#pragma once
// The one run of the sync passes under way in the process (a tick of the periodic task or
// Sync now) and when it began. A second run does not wait behind it: Sync now answers at once
// that one runs and since when, the periodic task leaves that tick to it, and the Cloud screen
// shows it.
#include <optional>
#include <string>

#include "base/utc_time.hpp"

namespace velmora::sync {

class PassRun {
public:
    // The run, begun at `now`, when none is under way; none, with nothing changed, while one is.
    static std::optional<PassRun> begin(UtcTime now);
    // When the run under way began; none while none is.
    static std::optional<UtcTime> running_since();
    // The same as RFC 3339 text in UTC, in the form of the last sync's time.
    static std::optional<std::string> running_since_text();

    PassRun(PassRun&& other) noexcept : owns_(other.owns_) { other.owns_ = false; }
    PassRun(const PassRun&) = delete;
    PassRun& operator=(const PassRun&) = delete;
    PassRun& operator=(PassRun&&) = delete;
    // Ends the run: the next one may begin.
    ~PassRun();

private:
    PassRun() = default;
    bool owns_ = true;
};

}  // namespace velmora::sync
