#pragma once
// A video import places a new recording's chapter files in their folder before the library
// rows that name them are written. The import marks such a folder with the files it is about
// to place and takes the mark away once the rows are in; a marked folder that no recording
// names at the next start was left by an import that was killed in between, and goes if it
// still holds nothing but those files.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "library/store/db.hpp"

namespace velmora::library::video {

inline constexpr std::string_view kImportMarkName = ".velmora-import.json";

struct MarkedFile {
    std::string name;  // the chapter file's name in the folder
    std::uint64_t size = 0;
    bool operator==(const MarkedFile&) const = default;
};

// Writes the mark into a recording's folder that the import has just created.
std::expected<void, std::error_code> mark_import(const std::filesystem::path& folder,
                                                 const std::vector<MarkedFile>& files);
// Removes the mark; a failure leaves it for the next start, which removes the mark of a
// folder that a recording names.
void unmark_import(const std::filesystem::path& folder);

struct UnfinishedImport {
    std::filesystem::path folder;
    std::vector<std::filesystem::path> removed;  // the marked files that went
    // Entries the mark does not list, or not as they were placed: the folder stays with them.
    std::vector<std::filesystem::path> others;
    bool folder_removed = false;
};

// Every marked folder directly in `video_dir`: removed with its marked files when no recording
// or chapter names it and it holds nothing else (each file of the size it was placed with);
// kept otherwise, also when the file rule refuses a removal. The mark of a named folder is
// only taken away. A video folder that does not exist holds none.
db::Result<std::vector<UnfinishedImport>> remove_unfinished_imports(db::Connection& conn,
                                                                     const std::filesystem::path& video_dir);

}  // namespace velmora::library::video
