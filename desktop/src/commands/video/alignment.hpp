/*
 * Splits the alignment work into functions that can be called without the dispatcher. The estimate
 * is a chain: library rows become `EstimateInputs`, those become camera samples, and these give
 * the JSON result. The `_impl` functions take a `Library&` and do no locking themselves, so the
 * caller must hold the library lock for as long as they run.
 */
#pragma once
// The alignment commands: the estimate of a recording against a session (its library reads
// under the lock, the chapter files and the estimate without it), storing, confirming and
// unlinking an alignment, and the trim.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/video/recordings.hpp"
#include "library/store/library.hpp"
#include "library/video/video.hpp"
#include "video/video_sync/inputs.hpp"

namespace velmora::app {
class Dispatcher;
}

namespace velmora::commands::video {

// Filled under the library lock and read after its release, so it must own its data and keep no
// reference into the library.
struct EstimateInputs {
    video_sync::SessionSignals signals;
    std::vector<std::pair<std::string, double>> files;  // library path, start within the recording
    // End of the latest chapter in seconds, counting chapters whose file is not on this computer.
    double duration_s = 0;
    double frame_rate = 0;
};

std::expected<EstimateInputs, std::string> estimate_alignment_inputs_impl(::velmora::library::Library& lib,
                                                                          std::string_view recording_id,
                                                                          std::string_view session_id);
std::expected<video_sync::CameraInput, std::string> camera_input_from_chapters(const EstimateInputs& inputs);
// An error means unreadable files or a reliability with no JSON form; finding no alignment is a
// normal result with empty anchors and a null method.
std::expected<nlohmann::ordered_json, std::string> estimate_from_inputs(const EstimateInputs& inputs);

// `reliability` must be empty when the method is `manual`, and `anchors` must hold at least one
// entry.
std::expected<RecordingDetail, std::string> set_alignment_impl(::velmora::library::Library& lib,
                                                               std::string_view recording_id,
                                                               std::string_view session_id,
                                                               const std::vector<::velmora::library::video::Anchor>& anchors,
                                                               std::string_view method,
                                                               const std::optional<nlohmann::json>& reliability);
std::expected<RecordingDetail, std::string> confirm_alignment_impl(::velmora::library::Library& lib,
                                                                   std::string_view recording_id,
                                                                   std::string_view session_id);
std::expected<RecordingDetail, std::string> unlink_alignment_impl(::velmora::library::Library& lib,
                                                                  std::string_view recording_id,
                                                                  std::string_view session_id);
// Both times are seconds from the start of the recording, with 0 <= start < end.
std::expected<RecordingDetail, std::string> set_trim_impl(::velmora::library::Library& lib, std::string_view recording_id,
                                                          double start_s, double end_s);

void add_alignment_commands(app::Dispatcher& dispatcher);

}  // namespace velmora::commands::video
