#include "base/regular_file.hpp"

#include <cerrno>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>

namespace velmora::regular_file {

std::string OpenError::text() const {
    if (error != 0) return std::error_code(error, std::system_category()).message();
    return "this is " + std::string(kind_of(mode)) + ", not a regular file";
}

std::string_view kind_of(mode_t mode) {
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a pipe";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    return "a special file";
}

std::expected<OpenFile, OpenError> open_for_read(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::unexpected(OpenError{errno, 0});
    if (!S_ISREG(st.st_mode)) return std::unexpected(OpenError{0, st.st_mode});
    // Never waits, on a pipe put in the file's place since the look above; a regular file
    // reads as it would without the flag.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.ok()) return std::unexpected(OpenError{errno, 0});
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(OpenError{errno, 0});
    if (!S_ISREG(st.st_mode)) return std::unexpected(OpenError{0, st.st_mode});
    return OpenFile{std::move(fd), static_cast<std::uint64_t>(st.st_size)};
}

}  // namespace velmora::regular_file
