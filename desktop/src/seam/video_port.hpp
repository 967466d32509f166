#pragma once
// The media protocol's file answers once more on a loopback HTTP port, for <video> only: the
// web view hands a video URL to its media framework, which reads http but no custom scheme.
//
// The port listens on 127.0.0.1 at a port the system picks at start. Every URL is
// "http://127.0.0.1:<port>/<token>/<percent-encoded path>", the token being 128 random bits
// made at start; the path is read exactly as a media URL's path, from the same folders, with
// the same checks and the same status answers. A request without the token, or whose Host is
// not this address and port, answers 403; a method but GET and HEAD answers 405. The local
// API is never served here.
//
// Unlike the scheme, the port sends every range whole, streamed from the file a piece at a
// time: the media framework takes an answer's length for the file's, so a first answer cut
// at the scheme's cap would end every recording there, and a file whose index lies past it
// (as cameras write them) would not open at all.
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "seam/media.hpp"

namespace velmora::seam {

// One request as it came off the socket.
struct PortRequest {
    std::string method;
    std::string target;  // as sent: "/<token>/<path>[?query]"
    std::map<std::string, std::string> headers;  // names as sent
};

// The head of an HTTP/1.x request (request line, header lines, the blank line); none when it
// is not one. Header names keep their case; a repeated header keeps its first value.
std::optional<PortRequest> parse_request_head(std::string_view head);

// The checks of the port and then the media protocol's own answer over `roots`, uncapped: the
// head, and the opened file with the bytes its body carries.
class PortAnswers {
public:
    PortAnswers(std::shared_ptr<const media::MediaRoots> roots, std::uint16_t port, std::string token, std::string page_origin);
    media::OpenedAnswer answer(const PortRequest& request) const;

private:
    std::shared_ptr<const media::MediaRoots> roots_;
    std::string host_;  // "127.0.0.1:<port>"
    std::string token_;
    std::string origin_;
};

// The serialised answer: status line, headers (Content-Length always), blank line, body.
// A head whose body is streamed after it names the body's length in its own Content-Length.
std::string to_http(const Response& response, bool keep_alive);

// `policy` with `origin` added to its media-src and connect-src directives (each after 'self'
// when the policy has none): the page plays the port's files, and reads the index of one it
// cannot play to say which codec it lacks.
std::string with_media_origin(std::string_view policy, std::string_view origin);

class VideoPort {
public:
    // Binds, makes the token and serves on threads of its own until destroyed, from the media
    // scheme's shared folders; `page_origin` is the origin the front end's pages come from,
    // the only one the CORS headers name.
    static std::expected<std::unique_ptr<VideoPort>, std::string> start(std::shared_ptr<const media::MediaRoots> roots,
                                                                        std::string page_origin);
    ~VideoPort();
    VideoPort(const VideoPort&) = delete;
    VideoPort& operator=(const VideoPort&) = delete;

    std::uint16_t port() const;
    // "http://127.0.0.1:<port>"
    std::string origin() const;
    // origin + "/" + token + "/": a media URL's path after "media://localhost/" appended to it
    // makes the file's URL on the port.
    std::string base_url() const;

    struct Impl;

private:
    explicit VideoPort(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace velmora::seam
