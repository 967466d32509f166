#include "library/files/folder_mark.hpp"

#include <cerrno>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "library/store/value_readers.hpp"

namespace velmora::library::folder_mark {
namespace {

// Far above the names of any library's files; a larger "mark" is none of ours.
constexpr off_t kMaxMarkBytes = off_t{64} << 20;

// The whole text of a regular file; none for anything else (a folder standing at the mark's
// name, a pipe) or when it cannot be read in full.
std::optional<std::string> read_regular_file(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return std::nullopt;
    std::optional<std::string> out;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kMaxMarkBytes) {
        std::string text;
        char block[1 << 14];
        for (;;) {
            const ssize_t n = ::read(fd, block, sizeof block);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) break;
            if (n == 0) {
                out = std::move(text);
                break;
            }
            if (text.size() + static_cast<std::size_t>(n) > static_cast<std::size_t>(kMaxMarkBytes)) break;
            text.append(block, static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    return out;
}

}  // namespace

std::optional<nlohmann::json> read_files(const std::filesystem::path& path) {
    const auto text = read_regular_file(path);
    if (!text) return std::nullopt;
    auto value = read_json(*text);
    if (!value || !value->is_object()) return std::nullopt;
    const auto files = value->find("files");
    if (files == value->end() || !files->is_array()) return std::nullopt;
    return std::move(*files);
}

}  // namespace velmora::library::folder_mark
