#pragma once
// What the alignment map draws for a session: its track, the track's start/finish line and
// where the logger recorded the session's start.
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/state.hpp"

namespace velmora::app {
class Dispatcher;
}

namespace velmora::commands::alignment_map {

// {"track_id", "track_name", "start_finish", "device_start"}.
std::expected<nlohmann::ordered_json, std::string> alignment_map_facts_impl(::velmora::library::Library& lib,
                                                                            std::string_view session_id);
std::expected<nlohmann::ordered_json, std::string> alignment_map_facts(app::AppLibrary& lib,
                                                                       std::string_view session_id);

void add_alignment_map_commands(app::Dispatcher& d);

}  // namespace velmora::commands::alignment_map
