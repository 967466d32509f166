/*
 * Takes a snapshot of the preferences before a run and compares it with the current values
 * afterwards, emitting events only for differences.
 */
#include "sync_timer/preference_events.hpp"

#include "account/language.hpp"

namespace velmora::sync_timer {

NotedPreferences NotedPreferences::note() {
    return {language::remembered_choice(), account::FormatsCopy::process().read()};
}

void NotedPreferences::emit_changes(auth::CloudState& cloud, platform::EventSink& events) const {
    const auto now_language = language::remembered_choice();
    // A choice that is now none emits nothing, even if one was noted before.
    if (now_language && now_language != language) language::emit_language_changed(cloud, events, *now_language);
    if (account::FormatsCopy::process().read() != formats) account::FormatsCopy::process().emit_changed(events);
}

}  // namespace velmora::sync_timer
