#pragma once
// The "media" scheme: local video and picture files streamed with byte ranges, but only from
// inside the folders the application allowed. A media URL names an absolute file path;
// a missing file and a file outside every folder both answer 403.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/unique_fd.hpp"
#include "media/media_roots.hpp"
#include "seam/reply.hpp"
#include "seam/runtime.hpp"

namespace velmora::seam::media {

// The most one answer carries: larger files go out in pieces the web view asks for.
inline constexpr std::uint64_t kAnswerCap = 8'388'608;  // 8 MiB

// The shell's one list of allowed folders: it adds (--allow-media-root, the set-up step),
// the handler reads.
using velmora::media::MediaRoots;

// "media://localhost/" and the path with every byte but A-Z a-z 0-9 - . / _ ~ written as
// %XX (upper-case hex), backslashes read as "/", leading slashes dropped; bytes that are not
// UTF-8 count as U+FFFD.
std::string media_url_for(const std::filesystem::path& file);

// %XX (either case) becomes its byte; any other "%" and "+" stay. The result is UTF-8, each
// ill-formed sequence replaced by U+FFFD.
std::string percent_decode(std::string_view text);

// True when `path` holds no NUL byte, resolves, and its canonical form lies under one of the
// roots, component by component (/a/b/c lies under /a/b, /a/bc/x does not).
bool is_allowed(const std::filesystem::path& path, const std::vector<std::filesystem::path>& roots);

// A parsed byte range of a Range header.
struct ByteRange {
    std::uint64_t start = 0;
    std::uint64_t length = 0;
    bool operator==(const ByteRange&) const = default;
};
struct NoOverlap {
    bool operator==(const NoOverlap&) const = default;
};
struct InvalidRange {
    bool operator==(const InvalidRange&) const = default;
};
// The overlapping ranges in header order, none overlapping, or a header not to be read.
using ParsedRanges = std::variant<std::vector<ByteRange>, NoOverlap, InvalidRange>;
ParsedRanges parse_ranges(std::string_view value, std::uint64_t total);

struct Full {
    std::uint64_t total = 0;
    bool operator==(const Full&) const = default;
};
struct Partial {
    std::uint64_t start = 0, length = 0, total = 0;
    bool operator==(const Partial&) const = default;
};
struct Unsatisfiable {
    std::uint64_t total = 0;
    bool operator==(const Unsatisfiable&) const = default;
};
using RangePlan = std::variant<Full, Partial, Unsatisfiable>;

// What to send of a file of `total` bytes for the Range value `range` (none: no header).
// Only the first range is served; without a readable Range a file over `cap` is sent as its
// first piece.
RangePlan plan(std::optional<std::string_view> range, std::uint64_t total, std::uint64_t cap = kAnswerCap);

// By the extension, ASCII case ignored: mp4 m4v mov webm jpg jpeg png; else
// "application/octet-stream".
std::string_view mime_for(const std::filesystem::path& path);

// An empty answer with `status` and Access-Control-Allow-Origin `origin`.
Response status(std::uint16_t status, std::string_view origin);

// The warning "media range request failed" with status, range ("none") and file size ("unknown").
void warn_failed_range(std::uint16_t status, std::optional<std::string_view> range,
                       std::optional<std::uint64_t> file_size);

struct MediaRequest {
    std::string method;
    std::string uri;  // "media://localhost/…", not decoded
    std::map<std::string, std::string> headers;
};

// A request checked and its file opened, its body not read yet: the answer's status and
// headers, and the bytes of `file` the body is to carry (none for HEAD and every refusal).
// An answer carries at most `cap` bytes. Whoever sends the body reads it; a read that fails
// or ends early is that sender's to report.
struct OpenedAnswer {
    Response head;
    UniqueFd file;
    std::uint64_t start = 0;
    std::uint64_t length = 0;
    std::uint64_t file_size = 0;
};
OpenedAnswer open_answer(const MediaRoots& roots, std::string_view origin, const MediaRequest& request,
                         std::uint64_t cap);

// Exactly `length` bytes of `fd` from `offset`; false on an error or an early end of file.
bool read_exactly(int fd, std::uint64_t offset, std::uint8_t* out, std::size_t length);

class MediaHandler {
public:
    // `front_end_origin` is the origin the page is served from ("velmora://localhost").
    MediaHandler(std::shared_ptr<const MediaRoots> roots, Executor& executor, std::string front_end_origin);

    // Answers on the blocking pool; `respond` gets exactly one response.
    void handle(MediaRequest request, Responder respond) const;
    // The answer itself, on the calling thread.
    Response answer(const MediaRequest& request) const;

private:
    std::shared_ptr<const MediaRoots> roots_;
    Executor& executor_;
    std::string origin_;
};

}  // namespace velmora::seam::media
