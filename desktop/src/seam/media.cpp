/*
 * Turns a local file path into a media URL, and a request for such a URL into the file's bytes.
 * The requested path is decoded, resolved and held against the allowed folders, then opened
 * component by component; the size read from that open descriptor decides between a whole answer,
 * a partial one and a refusal. open_answer stops after the headers and hands over the descriptor
 * with the span to send, while MediaHandler has that span read into the body, on the calling
 * thread or through the executor. Requests share only the roots, the executor and the origin.
 */
#include "seam/media.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "base/unique_fd.hpp"
#include "log/desktop_log.hpp"
#include "base/json_text.hpp"
#include "base/text.hpp"
#include "seam/log_targets.hpp"
#include "seam/uri.hpp"

namespace velmora::seam::media {
namespace fs = std::filesystem;
namespace {

constexpr char kHex[] = "0123456789ABCDEF";

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool is_url_safe(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '/' || c == '_' || c == '~';
}

// The canonical form of `path` when it is allowed.
std::optional<fs::path> allowed_canonical(const fs::path& path, const std::vector<fs::path>& roots) {
    // A NUL would cut the path short at the system call: what is checked must be what opens.
    if (path.native().find('\0') != std::string::npos) return std::nullopt;
    std::error_code ec;
    // Resolves links and dot-dot parts and fails when the file does not exist, so the comparison
    // below sees where the path really leads.
    fs::path canonical = fs::canonical(path, ec);
    if (ec) return std::nullopt;
    for (const auto& root : roots) {
        // A root that is empty or relative names no place on the disk: it would match every path.
        if (!root.is_absolute()) continue;
        // Roots are compared as given, so a root that itself runs through a symbolic link matches
        // nothing: a canonical path holds no link. A path that ends before the root does, such as
        // /a under /a/b, is outside too.
        auto it = canonical.begin();
        bool inside = true;
        for (const auto& part : root) {
            if (part.empty()) continue;  // the trailing separator of a root kept as given
            if (it == canonical.end() || *it != part) {
                inside = false;
                break;
            }
            ++it;
        }
        if (inside) return canonical;
    }
    return std::nullopt;
}

using Fd = UniqueFd;

// Opens the checked canonical path one component at a time, refusing a symbolic link at
// each step: a folder replaced by a link after the check cannot lead out of the roots.
// Non-blocking, so that a FIFO cannot hold the thread; reads of regular files ignore it.
Fd open_without_links(const fs::path& canonical) {
    Fd dir(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!dir) return Fd();
    std::vector<std::string> parts;
    for (const auto& part : canonical.relative_path()) {
        if (!part.empty()) parts.push_back(part.native());
    }
    // The root directory has no component to walk; it is opened as it is, and open_answer then
    // turns it away because it is not a regular file.
    if (parts.empty()) return Fd(::open("/", O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        // O_DIRECTORY is needed beside O_NOFOLLOW here: with O_PATH, O_NOFOLLOW alone would open
        // the link itself instead of failing.
        Fd next(::openat(dir.get(), parts[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next) return Fd();
        dir = std::move(next);
    }
    return Fd(::openat(dir.get(), parts.back().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
}

std::string_view trim_blanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// ASCII digits only, below 2^64.
std::optional<std::uint64_t> parse_decimal(std::string_view s) {
    if (s.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, so the sum cannot wrap. With value 1844674407370955161 the
        // digit 5 still passes and gives 2^64 - 1, while the digit 6 lowers the bound to
        // 1844674407370955160 and is refused.
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// The Range header's value, read only when it is visible ASCII text (tabs allowed).
std::optional<std::string> range_header(const std::map<std::string, std::string>& headers) {
    // The map's keys differ by case, so the name is compared letter by letter with ASCII case
    // folded. The first match in map order decides, and an unreadable value there ends the search
    // as if no header had been sent.
    for (const auto& [name, value] : headers) {
        if (name.size() != 5) continue;
        bool is_range = true;
        for (std::size_t i = 0; i < 5; ++i) {
            const char c = name[i];
            const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
            if (lower != "range"[i]) is_range = false;
        }
        if (!is_range) continue;
        for (unsigned char c : value) {
            if (c != '\t' && (c < 32 || c > 126)) return std::nullopt;
        }
        return value;
    }
    return std::nullopt;
}

Response answer_request(const MediaRoots& roots, const std::string& origin, const MediaRequest& request) {
    OpenedAnswer opened = open_answer(roots, origin, request, kAnswerCap);
    Response r = std::move(opened.head);
    // The length is zero for HEAD, for a refusal and for an empty file; those go out with their
    // headers alone.
    if (opened.length > 0) {
        r.body.resize(static_cast<std::size_t>(opened.length));
        if (!read_exactly(opened.file.get(), opened.start, r.body.data(), r.body.size())) {
            const auto range = range_header(request.headers);
            warn_failed_range(500, range ? std::optional<std::string_view>(*range) : std::nullopt,
                              opened.file_size);
            // The prepared headers are dropped with the body, because their Content-Length
            // promises bytes that could not be read.
            return status(500, origin);
        }
    }
    return r;
}

}  // namespace

std::string media_url_for(const fs::path& file) {
    const std::string text = text::to_valid_utf8(file.native());
    std::string encoded;
    encoded.reserve(text.size());
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch == '\\' ? '/' : ch);
        if (is_url_safe(c)) {
            encoded += static_cast<char>(c);
        } else {
            encoded += '%';
            encoded += kHex[c >> 4];
            encoded += kHex[c & 0xF];
        }
    }
    const std::size_t first = encoded.find_first_not_of('/');
    return "media://localhost/" + (first == std::string::npos ? std::string() : encoded.substr(first));
}

std::string percent_decode(std::string_view text) {
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // An escape needs two more characters, so a "%" or "%4" at the end of the text is copied
        // as it stands. Decoding runs once: "%2541" becomes "%41", not "A".
        if (text[i] == '%' && i + 2 < text.size()) {
            const int hi = hex_value(text[i + 1]);
            const int lo = hex_value(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                bytes += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        bytes += text[i];
    }
    return text::to_valid_utf8(bytes);
}

bool is_allowed(const fs::path& path, const std::vector<fs::path>& roots) {
    return allowed_canonical(path, roots).has_value();
}

// Refusals return with length 0 and no file, so a caller can send the head without looking at the
// status first. The checks run in a fixed order: allowed folder (403), regular file (404), range
// (416).
OpenedAnswer open_answer(const MediaRoots& roots, std::string_view origin, const MediaRequest& request,
                         std::uint64_t cap) {
    const std::optional<std::string> range = range_header(request.headers);
    const std::optional<std::string_view> range_view =
        range ? std::optional<std::string_view>(*range) : std::nullopt;
    const bool head = request.method == "HEAD";
    OpenedAnswer out;

    // The URI is split before it is decoded, so an escaped "?" in a file name ends up as part of
    // the path and not as a delimiter.
    const fs::path path(percent_decode(split_uri(request.uri).path));
    const auto canonical = allowed_canonical(path, roots.list());
    if (!canonical) {
        out.head = status(403, origin);
        return out;
    }

    Fd fd = open_without_links(*canonical);
    struct stat st {};
    // Type and size come from the open descriptor, not from the path, so they describe the very
    // file whose bytes are sent. A folder or a FIFO answers 404.
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        warn_failed_range(404, range_view, std::nullopt);
        out.head = status(404, origin);
        return out;
    }
    const auto total = static_cast<std::uint64_t>(st.st_size);

    const RangePlan planned = plan(range_view, total, cap);
    if (std::holds_alternative<Unsatisfiable>(planned)) {
        warn_failed_range(416, range_view, total);
        out.head.status = 416;
        out.head.headers = {{"Content-Range", "bytes */" + std::to_string(total)},
                            {"Access-Control-Allow-Origin", std::string(origin)}};
        return out;
    }

    // A full answer is read to its planned length too, so Content-Length always tells the truth.
    std::uint64_t start = 0;
    std::uint64_t n = total;
    if (const auto* part = std::get_if<Partial>(&planned)) {
        start = part->start;
        // A range may ask for more than one answer carries; the rest is left for a later request,
        // and Content-Range tells how far this one reached.
        n = std::min(part->length, cap);
    }
    // The type follows the name that was asked for, not the canonical one, so a link's own
    // extension counts.
    out.head.headers = {
        {"Content-Type", std::string(mime_for(path))},
        {"Accept-Ranges", "bytes"},
        {"Content-Length", std::to_string(n)},
        {"Access-Control-Allow-Origin", std::string(origin)},
    };
    if (std::holds_alternative<Partial>(planned)) {
        out.head.status = 206;
        // The last position is inclusive: start 500 and n 500 of 1000 bytes give "bytes
        // 500-999/1000". The subtraction relies on n being at least 1, which holds for a cap above
        // zero because plan refuses an empty range.
        out.head.headers.emplace_back("Content-Range", "bytes " + std::to_string(start) + "-" +
                                                           std::to_string(start + n - 1) + "/" + std::to_string(total));
    } else {
        out.head.status = 200;
    }
    out.file_size = total;
    // For HEAD the headers still state the length a GET would carry, but no file is handed over,
    // so nothing is read.
    if (!head && n > 0) {
        out.file = std::move(fd);
        out.start = start;
        out.length = n;
    }
    return out;
}

// pread takes its own offset and leaves the descriptor's position alone. It may return fewer bytes
// than asked, so the loop goes on from where the last call ended, and a call broken off by a
// signal is repeated.
bool read_exactly(int fd, std::uint64_t offset, std::uint8_t* out, std::size_t length) {
    std::size_t done = 0;
    while (done < length) {
        const ssize_t n = ::pread(fd, out + done, length - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // The file is shorter than when its size was taken; without this exit the loop would never
        // end.
        if (n == 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// One malformed piece makes the whole header invalid, while a piece that lies past the end is only
// noted in missed. Blank pieces between commas are skipped, and an empty value gives an empty
// list.
ParsedRanges parse_ranges(std::string_view value, std::uint64_t total) {
    if (value.empty()) return std::vector<ByteRange>{};
    constexpr std::string_view kUnit = "bytes=";
    if (!value.starts_with(kUnit)) return InvalidRange{};
    std::string_view rest = value.substr(kUnit.size());

    std::vector<ByteRange> ranges;
    bool missed = false;
    while (true) {
        const std::size_t comma = rest.find(',');
        const std::string_view piece = trim_blanks(rest.substr(0, comma));
        if (!piece.empty()) {
            const std::size_t dash = piece.find('-');
            if (dash == std::string_view::npos) return InvalidRange{};
            const std::string_view first = trim_blanks(piece.substr(0, dash));
            const std::string_view second = trim_blanks(piece.substr(dash + 1));
            if (first.empty()) {
                // "-N": the last N bytes.
                if (second.empty() || second.front() == '-') return InvalidRange{};
                const auto suffix = parse_decimal(second);
                if (!suffix) return InvalidRange{};
                if (*suffix == 0) {
                    missed = true;
                } else {
                    // A suffix longer than the file means all of it: "-500" of 200 bytes gives
                    // start 0 and length 200. On an empty file this adds a range of length 0,
                    // which plan answers as unsatisfiable.
                    const std::uint64_t length = std::min(*suffix, total);
                    ranges.push_back({total - length, length});
                }
            } else {
                const auto start = parse_decimal(first);
                if (!start) return InvalidRange{};
                std::optional<std::uint64_t> end;
                if (!second.empty()) {
                    end = parse_decimal(second);
                    if (!end) return InvalidRange{};
                }
                // Tested before the order of the two ends, so "50-10" on 20 bytes counts as past
                // the end and not as invalid.
                if (*start >= total) {
                    missed = true;
                } else if (!end) {
                    ranges.push_back({*start, total - *start});  // "S-" runs to the end
                } else {
                    if (*end < *start) return InvalidRange{};
                    // The end is inclusive and cut to the last byte: "10-99" of 50 bytes gives
                    // min(99, 49) - 10 + 1 = 40 bytes.
                    ranges.push_back({*start, std::min(*end, total - 1) - *start + 1});
                }
            }
        }
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    // A single overlapping range outweighs those that miss: "bytes=90-,0-4" on 50 bytes keeps the
    // range of 5 bytes.
    if (ranges.empty() && missed) return NoOverlap{};
    return ranges;
}

RangePlan plan(std::optional<std::string_view> range, std::uint64_t total, std::uint64_t cap) {
    // Without a usable range a file over the cap becomes its first cap bytes as a Partial, which
    // open_answer sends as 206 even though no range was asked for.
    const auto whole = [total, cap]() -> RangePlan {
        if (total <= cap) return Full{total};
        return Partial{0, cap, total};
    };
    if (!range) return whole();
    const ParsedRanges parsed = parse_ranges(*range, total);
    if (std::holds_alternative<InvalidRange>(parsed)) return whole();
    const auto* list = std::get_if<std::vector<ByteRange>>(&parsed);
    // An empty list comes from a header without a usable piece, such as "bytes=", and is refused
    // like a range past the end.
    if (!list || list->empty() || list->front().length == 0) return Unsatisfiable{total};
    // No multi-part answers: the web view asks again for what it still needs.
    return Partial{list->front().start, list->front().length, total};
}

std::string_view mime_for(const fs::path& path) {
    std::string ext = path.extension().native();
    if (ext.empty()) return "application/octet-stream";
    ext.erase(0, 1);
    for (char& c : ext) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (ext == "mp4" || ext == "m4v") return "video/mp4";
    if (ext == "mov") return "video/quicktime";
    if (ext == "webm") return "video/webm";
    if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
    if (ext == "png") return "image/png";
    return "application/octet-stream";
}

Response status(std::uint16_t code, std::string_view origin) {
    Response r;
    r.status = code;
    r.headers = {{"Access-Control-Allow-Origin", std::string(origin)}};
    return r;
}

void warn_failed_range(std::uint16_t code, std::optional<std::string_view> range,
                       std::optional<std::uint64_t> file_size) {
    const std::string size_text = file_size ? std::to_string(*file_size) : std::string("unknown");
    desktop_log::warn(log_targets::kMedia, "media range request failed",
                      {{"status", code},
                       {"range", desktop_log::bare(range ? *range : "none")},
                       {"file_size", desktop_log::bare(size_text)}});
}

// The executor is kept by reference, so it has to outlive this handler.
MediaHandler::MediaHandler(std::shared_ptr<const MediaRoots> roots, Executor& executor, std::string front_end_origin)
    : roots_(std::move(roots)), executor_(executor), origin_(std::move(front_end_origin)) {}

Response MediaHandler::answer(const MediaRequest& request) const {
    return answer_request(*roots_, origin_, request);
}

void MediaHandler::handle(MediaRequest request, Responder respond) const {
    // The job owns copies of the roots pointer and the origin and does not touch the handler,
    // which may be gone by the time it runs.
    executor_.spawn_blocking([roots = roots_, origin = origin_, request = std::move(request),
                              respond = std::move(respond)] {
        Response response;
        try {
            response = answer_request(*roots, origin, request);
        } catch (...) {
            // An allocation or filesystem failure on the way still gets its answer.
            const auto range = range_header(request.headers);
            warn_failed_range(500, range ? std::optional<std::string_view>(*range) : std::nullopt, std::nullopt);
            response = status(500, origin);
        }
        // Called outside the try block, so an exception from respond itself cannot lead to a
        // second answer.
        respond(std::move(response));
    });
}

}  // namespace velmora::seam::media
