#pragma once
// Copying a known recording's chapter files again from the camera's card onto the library's
// own copies. Nothing is replaced unless every card file has the hash its chapter stored at
// import, and each copy is checked against that hash again, flushed, and only then takes the
// place of the library's copy.
#include <atomic>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "commands/video/import_run.hpp"

namespace velmora::commands::video {

// "1 file", "{} files".
std::string file_count(std::size_t n);

std::expected<VideoImportReport, std::string> replace_video_impl(app::AppLibrary& lib, const std::string& recording_id,
                                                                 const std::vector<std::string>& paths,
                                                                 std::atomic<bool>& stop, const ProgressSink& sink,
                                                                 const FreeBytes& free_bytes);

}  // namespace velmora::commands::video
