/*
 * Allows one pass run at a time in the process, using a shared start time that is also the busy
 * mark. The PassRun object returned by begin must be kept for the whole run, because its
 * destruction clears the mark.
 */
#include "sync/pass_run.hpp"

#include <mutex>

#include "base/rfc3339.hpp"

namespace velmora::sync {
namespace {

struct Running {
    std::mutex mutex;
    std::optional<UtcTime> since;
};

Running& running() {
    static Running state;
    return state;
}

}  // namespace

std::optional<PassRun> PassRun::begin(UtcTime now) {
    auto& state = running();
    const std::lock_guard lock(state.mutex);
    if (state.since) return std::nullopt;
    state.since = now;
    return PassRun{};
}

std::optional<UtcTime> PassRun::running_since() {
    auto& state = running();
    const std::lock_guard lock(state.mutex);
    return state.since;
}

std::optional<std::string> PassRun::running_since_text() {
    const auto since = running_since();
    if (!since) return std::nullopt;
    auto text = rfc3339::format(*since, rfc3339::Fraction::Trimmed, rfc3339::Years::FourDigit);
    if (!text) return std::nullopt;
    return std::move(*text);
}

PassRun::~PassRun() {
    // A moved-from object owns nothing; without this test, destroying it would end a run that is
    // still going.
    if (!owns_) return;
    auto& state = running();
    const std::lock_guard lock(state.mutex);
    state.since.reset();
}

}  // namespace velmora::sync
