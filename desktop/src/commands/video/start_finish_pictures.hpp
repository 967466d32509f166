#pragma once
// The pictures of recordings for the lists: each recording's beginning picture and the
// start-finish picture of each session linked to it. A missing start-finish picture is copied
// from the cached frame nearest to the session's moment in the video, and put in place only
// after the link has been checked again under the library lock.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/state.hpp"
#include "library/store/library.hpp"

namespace velmora::commands::video {

// (session id, video time of the anchor with the smallest session time) per confirmed
// alignment with an anchor.
std::expected<std::vector<std::pair<std::string, double>>, std::string> first_anchor_video_times(
    ::velmora::library::Library& lib, std::string_view recording_id);

// The cached frame within 500 ms of `target_ms` in the first folder that has one.
std::optional<std::filesystem::path> nearest_cached_frame(const std::vector<std::filesystem::path>& video_folders,
                                                          std::string_view recording_id, std::uint64_t target_ms);

std::expected<nlohmann::ordered_json, std::string> video_pictures(app::AppLibrary& lib, const app::LibraryPaths& paths,
                                                                  const app::VideoPictures& pictures,
                                                                  const std::optional<std::filesystem::path>& second_videos,
                                                                  const std::vector<std::string>& recording_ids);

}  // namespace velmora::commands::video
