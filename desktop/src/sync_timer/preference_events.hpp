#pragma once
// The language choice and the display formats as they were before a run of the passes, so
// that the front end is told what the run changed.
#include <optional>
#include <string>

#include "account/display_formats.hpp"

namespace velmora::auth {
class CloudState;
}
namespace velmora::platform {
class EventSink;
}

namespace velmora::sync_timer {

struct NotedPreferences {
    std::optional<std::string> language;
    account::StoredFormats formats;

    static NotedPreferences note();
    // "language-changed" when the remembered choice changed to a language, then
    // "formats-changed" when any of the three formats changed.
    void emit_changes(auth::CloudState& cloud, platform::EventSink& events) const;
};

}  // namespace velmora::sync_timer
