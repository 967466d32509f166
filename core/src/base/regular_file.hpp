#pragma once
// Opening a file from outside for reading, when it is a regular file and only then. A pipe
// without a writer makes a plain open wait for ever, and a device may never end a read, so a
// path that names either is refused before it is opened; and because a path can be replaced
// between a look and the open, the file that was opened is looked at again and is what counts.
#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/unique_fd.hpp"

namespace velmora::regular_file {

struct OpenError {
    int error = 0;    // the system's error number, or 0 when the file is no regular file
    mode_t mode = 0;  // what the file is, when `error` is 0
    // The system's text of the error, or "this is a pipe, not a regular file" and the like.
    std::string text() const;
};

// "a folder", "a pipe", "a socket", "a device" or "a special file", for a file that is no
// regular file.
std::string_view kind_of(mode_t mode);

struct OpenFile {
    UniqueFd fd;
    std::uint64_t size = 0;  // as the open file's own look gave it
};

// The file, open for reading; the open never waits.
std::expected<OpenFile, OpenError> open_for_read(const std::filesystem::path& path);

}  // namespace velmora::regular_file
