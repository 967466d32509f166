/*
 * Serves media files over HTTP on 127.0.0.1. VideoPort::start draws a token, binds a port the
 * system picks and runs one io_context on a few threads. Each accepted socket becomes a Connection
 * that lives as long as a pending read or write holds it, and goes round from read to on_head,
 * send and send_piece, then back to read or to close. PortAnswers judges each parsed request by
 * its Host, token and method before media::open_answer sees it. The connections share the answers
 * and the open count in Impl, which must outlive them.
 */
#include "seam/video_port.hpp"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <array>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <asio/buffer.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read_until.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/streambuf.hpp>
#include <asio/write.hpp>

#include "base/text.hpp"

namespace velmora::seam {
namespace {

// The most a connection buffers while it looks for the end of a request head; a longer head is
// answered with 400.
constexpr std::size_t kHeadLimit = 16 * 1024;
// Sockets accepted beyond this many open connections are closed without an answer.
constexpr std::size_t kConnectionLimit = 64;
// How long a connection may wait for a complete request head before it is closed.
constexpr auto kIdle = std::chrono::seconds(60);
constexpr std::size_t kThreads = 4;
// A streamed body goes out in pieces of this size, one in memory at a time.
constexpr std::size_t kPiece = 512 * 1024;
// Every range is answered whole.
constexpr std::uint64_t kNoCap = UINT64_MAX;
// Stands in front of the path taken from the target, so that open_answer gets a media URI.
constexpr std::string_view kMediaPrefix = "media://localhost/";

// Gives a view into the same text, so the result is good only as long as that text is.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// The map tells "Range" from "range" but HTTP does not, so the entries are walked instead of
// looked up. The pointer leads into the map and is null when the header is absent.
const std::string* header(const std::map<std::string, std::string>& headers, std::string_view name) {
    for (const auto& [n, v] : headers) {
        if (text::equals_ignoring_ascii_case(n, name)) return &v;
    }
    return nullptr;
}

std::string_view reason(std::uint16_t status) {
    switch (status) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 416: return "Range Not Satisfiable";
    case 500: return "Internal Server Error";
    default: return "Unknown";
    }
}

// Sixteen random bytes become 32 hex digits, high half first, so 0xAF is written "af". An empty
// result means the random source failed, and start then gives up.
std::string random_token() {
    std::array<unsigned char, 16> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) return {};
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        out += kHex[b >> 4];
        out += kHex[b & 15];
    }
    return out;
}

media::OpenedAnswer refused(std::uint16_t status, std::string_view origin) {
    media::OpenedAnswer out;
    out.head = media::status(status, origin);
    return out;
}

// A request line's version decides whether the connection stays open after the answer.
bool wants_keep_alive(std::string_view head, const PortRequest& request) {
    const std::size_t eol = head.find("\r\n");
    const std::string_view line = head.substr(0, eol);
    const bool http11 = line.ends_with("HTTP/1.1");
    const std::string* connection = header(request.headers, "Connection");
    // A Connection header that is exactly "close" or "keep-alive" wins over the version. Without
    // one, HTTP/1.1 stays open and HTTP/1.0 closes, which are the defaults of the protocol.
    if (connection && text::equals_ignoring_ascii_case(trim(*connection), "close")) return false;
    if (connection && text::equals_ignoring_ascii_case(trim(*connection), "keep-alive")) return true;
    return http11;
}

// Bodies are not read on this port. One left in the buffer would be taken for the next request's
// head, so on_head answers such a request with 400 and closes. A Content-Length of "0" is no body.
bool has_body(const PortRequest& request) {
    if (header(request.headers, "Transfer-Encoding")) return true;
    const std::string* length = header(request.headers, "Content-Length");
    return length && trim(*length) != "0";
}

}  // namespace

std::optional<PortRequest> parse_request_head(std::string_view head) {
    if (!head.ends_with("\r\n\r\n")) return std::nullopt;
    // Drops the empty line's break but keeps the one that ends the last field, so that each line
    // left ends the same way.
    head.remove_suffix(2);
    PortRequest request;
    std::size_t eol = head.find("\r\n");
    const std::string_view line = head.substr(0, eol);
    const std::size_t sp1 = line.find(' ');
    // In "GET /a HTTP/1.1" the spaces are at 3 and 6, which gives the method "GET", the target
    // "/a" and the rest as version. A further space would land in the version and fail the
    // comparison below.
    const std::size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
    if (sp1 == std::string_view::npos || sp2 == std::string_view::npos || sp1 == 0) return std::nullopt;
    const std::string_view version = line.substr(sp2 + 1);
    if (version != "HTTP/1.1" && version != "HTTP/1.0") return std::nullopt;
    request.method = std::string(line.substr(0, sp1));
    request.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
    if (request.target.empty() || request.target.front() != '/') return std::nullopt;
    for (unsigned char c : request.target) {
        // Spaces, control characters and bytes outside ASCII are turned away; a client has to
        // percent-encode them.
        if (c <= 32 || c >= 127) return std::nullopt;
    }
    std::size_t at = eol + 2;
    while (at < head.size()) {
        eol = head.find("\r\n", at);
        if (eol == std::string_view::npos) eol = head.size();
        const std::string_view field = head.substr(at, eol - at);
        at = eol + 2;
        const std::size_t colon = field.find(':');
        if (colon == std::string_view::npos || colon == 0) return std::nullopt;
        const std::string_view name = field.substr(0, colon);
        for (char c : name) {
            // Also turns away a field line that starts with a blank, the old way of continuing the
            // line before it.
            if (c == ' ' || c == '\t') return std::nullopt;
        }
        // emplace keeps the first of two fields with the same spelling and ignores the later one.
        request.headers.emplace(std::string(name), std::string(trim(field.substr(colon + 1))));
    }
    return request;
}

PortAnswers::PortAnswers(std::shared_ptr<const media::MediaRoots> roots, std::uint16_t port, std::string token,
                         std::string page_origin)
    : roots_(std::move(roots)),
      host_("127.0.0.1:" + std::to_string(port)),
      token_(std::move(token)),
      origin_(std::move(page_origin)) {}

media::OpenedAnswer PortAnswers::answer(const PortRequest& request) const {
    // Another page, or a name that rebinds to this address, never reaches a file.
    const std::string* host = header(request.headers, "Host");
    // The match is exact, port included, so "localhost" with the right port is refused as well.
    if (!host || *host != host_) return refused(403, origin_);
    const std::string_view target = request.target;
    const std::size_t prefix = token_.size() + 2;  // "/" token "/"
    // The length is tested first, so the comparison stays within the target. With a token of 32
    // characters the prefix is 34 long and the second slash must be at index 33. CRYPTO_memcmp
    // takes the same time wherever the first difference lies.
    if (token_.empty() || target.size() < prefix || target[prefix - 1] != '/' ||
        CRYPTO_memcmp(target.data() + 1, token_.data(), token_.size()) != 0)
        return refused(403, origin_);
    if (request.method != "GET" && request.method != "HEAD") {
        media::OpenedAnswer r = refused(405, origin_);
        r.head.headers.emplace_back("Allow", "GET, HEAD");
        return r;
    }
    // The query (a picture's version) names no part of the file.
    std::string_view path = target.substr(prefix);
    path = path.substr(0, path.find_first_of("?#"));
    // Nothing is decoded here: the path goes on as sent, with the request's headers, among them
    // any Range.
    media::MediaRequest media{request.method, std::string(kMediaPrefix) + std::string(path), request.headers};
    return media::open_answer(*roots_, origin_, media, kNoCap);
}

// A Content-Length already among the headers is kept, as the body may be streamed separately and
// be missing from this response. Only without one is the length of the body at hand written, since
// a connection that stays open needs it to mark the end of the answer.
std::string to_http(const Response& response, bool keep_alive) {
    std::string out = "HTTP/1.1 " + std::to_string(response.status) + " " + std::string(reason(response.status)) + "\r\n";
    bool length = false;
    for (const auto& [name, value] : response.headers) {
        if (text::equals_ignoring_ascii_case(name, "Content-Length")) length = true;
        out += name + ": " + value + "\r\n";
    }
    if (!length) out += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
    out += "Cache-Control: no-store\r\n";
    out += keep_alive ? "Connection: keep-alive\r\n" : "Connection: close\r\n";
    out += "\r\n";
    out.append(response.body.begin(), response.body.end());
    return out;
}

std::string with_media_origin(std::string_view policy, std::string_view origin) {
    std::string out;
    bool media = false;
    bool connect = false;
    std::size_t at = 0;
    const auto names = [](const std::string& directive, std::string_view name) {
        // The name must be the whole directive or be followed by a space, so a longer name that
        // merely begins the same way does not match.
        return directive == name || (directive.starts_with(name) && directive.size() > name.size() && directive[name.size()] == ' ');
    };
    while (at <= policy.size()) {
        std::size_t end = policy.find(';', at);
        if (end == std::string_view::npos) end = policy.size();
        std::string directive(trim(policy.substr(at, end - at)));
        if (names(directive, "media-src") || names(directive, "connect-src")) {
            (names(directive, "media-src") ? media : connect) = true;
            directive += " ";
            directive += origin;
        }
        // Empty pieces, as after a trailing semicolon, are left out.
        if (!directive.empty()) {
            if (!out.empty()) out += "; ";
            out += directive;
        }
        at = end + 1;
    }
    // Without a media-src of its own a policy falls back to default-src. The added directive ends
    // that fallback, so it names 'self' as well as the origin.
    if (!media) {
        if (!out.empty()) out += "; ";
        out += "media-src 'self' " + std::string(origin);
    }
    if (!connect) {
        if (!out.empty()) out += "; ";
        out += "connect-src 'self' " + std::string(origin);
    }
    return out;
}

struct VideoPort::Impl {
    // Before the io_context: connections still queued in it count down `open` as it goes.
    std::unique_ptr<PortAnswers> answers;
    std::uint16_t port = 0;
    std::string token;
    // Atomic because connections may end on different threads of the pool while accept reads the
    // count.
    std::atomic<std::size_t> open{0};
    asio::io_context io;
    asio::ip::tcp::acceptor acceptor{io};
    std::vector<std::thread> threads;

    void accept();
};

namespace {

class Connection : public std::enable_shared_from_this<Connection> {
public:
    // The timer takes the socket's executor, which is the strand made in accept. The streambuf's
    // maximum size is what enforces the head limit.
    Connection(asio::ip::tcp::socket socket, VideoPort::Impl& port)
        : socket_(std::move(socket)), timer_(socket_.get_executor()), port_(port), buffer_(kHeadLimit) {
        // Counted for the object's whole life and given back by the destructor, so a connection
        // that is closed but still held by a handler keeps its place.
        ++port_.open;
    }
    ~Connection() { --port_.open; }

    // Needs a shared_ptr to exist already, so it cannot be called from the constructor. The read
    // holds the connection alive, while the timer has only a weak pointer and does not prolong its
    // life.
    void read() {
        timer_.expires_after(kIdle);
        timer_.async_wait([weak = weak_from_this()](const std::error_code& ec) {
            if (ec) return;
            if (auto self = weak.lock()) self->close();
        });
        asio::async_read_until(socket_, buffer_, "\r\n\r\n",
                               [self = shared_from_this()](const std::error_code& ec, std::size_t n) {
                                   self->on_head(ec, n);
                               });
    }

private:
    // May run twice: when the timer closes the socket, the pending read fails and on_head closes
    // again. Errors are ignored for that reason.
    void close() {
        std::error_code ignored;
        socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
        socket_.close(ignored);
    }

    void on_head(const std::error_code& ec, std::size_t n) {
        timer_.cancel();
        if (ec) {
            // A head over the limit gets its answer; a closed or idle connection none.
            if (ec == asio::error::not_found) send(refused_head(), false);
            else close();
            return;
        }
        // The buffer may hold bytes past the head, so only the first n are taken and consumed. The
        // rest stays for the next read, as when a client sends two requests at once.
        std::string head(asio::buffers_begin(buffer_.data()), asio::buffers_begin(buffer_.data()) + static_cast<std::ptrdiff_t>(n));
        buffer_.consume(n);
        const auto request = parse_request_head(head);
        if (!request || has_body(*request)) {
            send(refused_head(), false);
            return;
        }
        media::OpenedAnswer answer;
        try {
            // An exception leaving this handler would escape io->run() and end the program, so it
            // becomes a 500 for this request alone.
            answer = port_.answers->answer(*request);
        } catch (...) {
            answer = refused_answer(500);
        }
        // Kept for the warning send_piece writes if the file cannot be read, when the request
        // itself is gone.
        if (answer.length > 0) range_ = request_range(request->headers);
        send(std::move(answer), wants_keep_alive(head, *request));
    }

    static media::OpenedAnswer refused_answer(std::uint16_t status) {
        media::OpenedAnswer r;
        r.head.status = status;
        return r;
    }
    static media::OpenedAnswer refused_head() { return refused_answer(400); }

    static std::string request_range(const std::map<std::string, std::string>& headers) {
        const std::string* range = header(headers, "Range");
        return range ? *range : std::string("none");
    }

    // The head, then the body's bytes straight from the file a piece at a time, so that a range
    // of gigabytes holds no more than one piece in memory.
    void send(media::OpenedAnswer answer, bool keep_alive) {
        body_ = std::move(answer);
        keep_alive_ = keep_alive;
        // The text is held by the handler, because asio::buffer only points at it and the write
        // ends after this function has returned.
        auto text = std::make_shared<std::string>(to_http(body_.head, keep_alive));
        asio::async_write(socket_, asio::buffer(*text), [self = shared_from_this(), text](const std::error_code& ec, std::size_t) {
            if (ec) return self->close();
            self->send_piece();
        });
    }

    // Calls itself through the write handler, so a piece is read only after the one before it has
    // gone out. A body of 1,300,000 bytes goes out as 524,288, 524,288 and 251,424.
    void send_piece() {
        if (body_.length == 0) {
            // Lets go of the file now, not after the wait for another request.
            body_ = media::OpenedAnswer();
            if (!keep_alive_) return close();
            return read();
        }
        piece_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(body_.length, kPiece)));
        if (!media::read_exactly(body_.file.get(), body_.start, piece_.data(), piece_.size())) {
            // The head is out: all that is left to tell the reader is an answer cut short.
            media::warn_failed_range(500, range_, body_.file_size);
            // The head has promised a length, so the connection cannot be used for another answer;
            // closing it early shows the reader that bytes are missing.
            return close();
        }
        body_.start += piece_.size();
        body_.length -= piece_.size();
        asio::async_write(socket_, asio::buffer(piece_), [self = shared_from_this()](const std::error_code& ec, std::size_t) {
            if (ec) return self->close();
            self->send_piece();
        });
    }

    asio::ip::tcp::socket socket_;
    asio::steady_timer timer_;
    VideoPort::Impl& port_;
    asio::streambuf buffer_;
    // The answer being sent. Its start and length move on with each piece, so they describe what
    // is still to go out.
    media::OpenedAnswer body_;
    bool keep_alive_ = false;
    std::string range_;
    // Must not change while a write is pending, as the write points into it.
    std::vector<std::uint8_t> piece_;
};

}  // namespace

void VideoPort::Impl::accept() {
    // Each connection on a strand of its own: its idle timer and its reads never run at once.
    acceptor.async_accept(asio::make_strand(io), [this](const std::error_code& ec, asio::ip::tcp::socket socket) {
        // The acceptor was closed or cancelled, so accepting ends here. After any other error,
        // accept is called again.
        if (ec == asio::error::operation_aborted) return;
        if (!ec) {
            if (open.load() >= kConnectionLimit) {
                std::error_code ignored;
                socket.close(ignored);
            } else {
                // No one keeps this shared_ptr; the handlers started by read hold the connection
                // from here on.
                std::make_shared<Connection>(std::move(socket), *this)->read();
            }
        }
        accept();
    });
}

std::expected<std::unique_ptr<VideoPort>, std::string> VideoPort::start(std::shared_ptr<const media::MediaRoots> roots,
                                                                        std::string page_origin) {
    // Until the threads start, a failed step can simply return: nothing is running yet and impl
    // cleans up after itself.
    auto impl = std::make_unique<Impl>();
    impl->token = random_token();
    if (impl->token.empty()) return std::unexpected(std::string("no random bytes for the video port's token"));
    std::error_code ec;
    // Port 0 lets the system pick a free one, which is read back from the acceptor once it is
    // bound.
    const asio::ip::tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), 0);
    impl->acceptor.open(endpoint.protocol(), ec);
    if (!ec) impl->acceptor.bind(endpoint, ec);
    if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return std::unexpected("the video port cannot listen on 127.0.0.1: " + ec.message());
    impl->port = impl->acceptor.local_endpoint(ec).port();
    if (ec) return std::unexpected("the video port has no address: " + ec.message());
    // Needs the port, which the expected Host is made from, and must exist before a connection can
    // ask for an answer.
    impl->answers = std::make_unique<PortAnswers>(std::move(roots), impl->port, impl->token, page_origin);
    // Comes before the threads, because run() returns at once when the io_context has no work, and
    // the pending accept is that work.
    impl->accept();
    for (std::size_t i = 0; i < kThreads; ++i) {
        impl->threads.emplace_back([io = &impl->io] { io->run(); });
    }
    return std::unique_ptr<VideoPort>(new VideoPort(std::move(impl)));
}

VideoPort::VideoPort(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

VideoPort::~VideoPort() {
    // Stopping makes each run() return once its current handler is done. The threads must be
    // joined before impl_ goes, since they use its io_context and a thread destroyed unjoined ends
    // the program.
    impl_->io.stop();
    for (auto& t : impl_->threads) t.join();
}

std::uint16_t VideoPort::port() const { return impl_->port; }

std::string VideoPort::origin() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

// Ends in a slash, so a media path without a leading slash can be added directly. It contains the
// token that answer checks.
std::string VideoPort::base_url() const { return origin() + "/" + impl_->token + "/"; }

}  // namespace velmora::seam
