#pragma once
// The mark a write of the library's own leaves in a folder until it has ended (a library-folder
// move, a video import), so that what an unfinished one left can be told from the user's files.

#include <filesystem>
#include <optional>

#include <nlohmann/json.hpp>

namespace velmora::library::folder_mark {

// The "files" list of the mark at `path`; none when the file is missing, is no regular file
// (a folder of that name), cannot be read or is not a mark, so a damaged mark claims nothing.
// Never throws.
std::optional<nlohmann::json> read_files(const std::filesystem::path& path);

}  // namespace velmora::library::folder_mark
