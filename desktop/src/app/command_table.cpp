/*
 * Holds the closed list of command names the page may call, each with the way it is run, and
 * answers lookups in it. The rows are constant data and their names are string literals, so the
 * spans and row pointers handed out stay valid for the whole run and need no lock. Lookup relies
 * on the rows standing in ascending byte order: a new command has to be inserted at its sorted
 * place, not appended.
 */
#include "app/command_table.hpp"

#include <algorithm>
#include <array>

namespace velmora::app {
namespace {

// Sorted by name, so a lookup is a binary search over whole names.
constexpr std::array kTable = std::to_array<CommandRow>({
    {"alignment_map_facts", Runs::Task},
    {"app_version", Runs::Task},
    {"assistant_chat", Runs::Task},
    {"assistant_chat_cancel", Runs::AtOnce},
    {"cancel_cloud_download", Runs::Task},
    {"cancel_download", Runs::Task},
    {"cancel_video_import", Runs::Task},
    {"cancel_video_move", Runs::Task},
    {"candidate_sessions", Runs::Task},
    {"check_library_dir", Runs::Task},
    {"choose_formats", Runs::Task},
    {"choose_language", Runs::Task},
    {"cloud_reach_status", Runs::Task},
    {"cloud_sessions_not_here", Runs::Task},
    {"cloud_sign_in", Runs::Task},
    {"cloud_sign_out", Runs::Task},
    {"cloud_status", Runs::Task},
    {"confirm_alignment", Runs::Task},
    {"core_version", Runs::AtOnce},
    {"current_location", Runs::Task},
    {"delete_gate", Runs::Task},
    {"device_assignment", Runs::Task},
    {"discover_devices", Runs::Task},
    {"dismiss_conflict", Runs::Task},
    {"download_and_import", Runs::Task},
    {"download_cloud_sessions", Runs::Task},
    {"estimate_alignment", Runs::Task},
    {"formats_state", Runs::Task},
    {"frame_urls", Runs::Task},
    {"gate_options", Runs::Task},
    {"get_line_correction", Runs::Task},
    {"hide_cloud_session", Runs::Task},
    {"history_input_config", Runs::AtOnce},
    {"import_paths", Runs::Task},
    {"import_video", Runs::Task},
    {"language_state", Runs::Task},
    {"library_info", Runs::Task},
    {"list_device_sessions", Runs::Task},
    {"list_recordings_cmd", Runs::Task},
    {"list_sessions", Runs::Task},
    {"log_diagnostic", Runs::Task},
    {"map_imagery", Runs::AtOnce},
    {"map_service", Runs::AtOnce},
    {"open_legal_page", Runs::AtOnce},
    {"open_web_page", Runs::AtOnce},
    {"pick_files", Runs::Task},
    {"pick_folder", Runs::Task},
    {"pick_video_files", Runs::Task},
    {"pick_video_folder", Runs::Task},
    {"plan_video_import", Runs::Task},
    {"plan_video_move", Runs::Task},
    {"preview_line_correction", Runs::Task},
    {"recording_detail", Runs::Task},
    {"recordings_for_session", Runs::Task},
    {"remove_video", Runs::Task},
    {"replace_video", Runs::Task},
    {"report_frontend_error", Runs::Task},
    {"report_language", Runs::Task},
    {"resolve_review", Runs::Task},
    {"restore_conflict", Runs::Task},
    {"review_candidates", Runs::Task},
    {"review_cloud_session", Runs::Task},
    {"save_frame", Runs::Task},
    {"save_gate", Runs::Task},
    {"save_line_correction", Runs::Task},
    {"save_picture", Runs::Task},
    {"save_track_gps_shift", Runs::Task},
    {"server_compat", Runs::Task},
    {"session_recordings", Runs::Task},
    {"session_video_statuses", Runs::Task},
    {"set_alignment", Runs::Task},
    {"set_device_assignment", Runs::Task},
    {"set_initial_password", Runs::Task},
    {"set_library_dir", Runs::Task},
    {"set_session_pilot", Runs::Task},
    {"set_trim", Runs::Task},
    {"set_video_dir", Runs::Task},
    {"show_hidden_cloud_sessions", Runs::Task},
    {"submit_line_correction", Runs::Task},
    {"sync_conflicts", Runs::Task},
    {"sync_now", Runs::Task},
    {"track_gps_capability", Runs::Task},
    {"unlink_alignment", Runs::Task},
    {"video_move_running", Runs::Task},
    {"video_pictures", Runs::Task},
});

}  // namespace

// Gives the rows in lookup order, as a view of the constant table with nothing copied.
std::span<const CommandRow> command_table() { return kTable; }

// Finds a row in logarithmic time and returns a pointer into the table, which the caller must not
// free. Null is the ordinary answer for a name that is no command.
const CommandRow* find_command(std::string_view name) {
    // Compares the name field alone and yields the first row not less than the name. Underscore
    // sorts before the lower-case letters, which is why "recording_detail" stands before
    // "recordings_for_session"; a row out of that order could be missed although it is present.
    auto it = std::ranges::lower_bound(kTable, name, {}, &CommandRow::name);
    // The search gives a position, not a match, so the name is compared again. "sync" lands on
    // "sync_conflicts" and is refused, an empty name lands on the first row and is refused, and a
    // name past the last row gives end, which must be tested before it is dereferenced.
    if (it == kTable.end() || it->name != name) return nullptr;
    return &*it;
}

}  // namespace velmora::app
