/*
 * Runs a real video port on the loopback interface and talks to it over raw sockets, so status
 * lines, headers and body bytes are checked as they travel. Requests mostly go through one path:
 * the fixture builds a URL path from a file and the port's token, sends the text, reads until the
 * port closes the connection and cuts the received text into answers. The fixture's test files are
 * shared by a whole suite, while a new port with its own token is started for each fixture test.
 * The last tests need no port and check the pure text functions for request heads, the content
 * policy and the page's meta element.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>

#include "embedded/app_scheme.hpp"
#include "seam/video_port.hpp"
#include "support/case_names.hpp"
#include "support/fakes.hpp"

namespace velmora::seam {
namespace {
namespace fs = std::filesystem;

// The page origin given to the port at start; the port must repeat it in
// Access-Control-Allow-Origin.
constexpr const char* kOrigin = "velmora://localhost";

// One connection: sends `text`, reads until the port closes it.
std::string exchange(std::uint16_t port, const std::string& text) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        // This text holds no blank line, so answers_of finds no answer in it and ask returns
        // status 0, which no test expects.
        return "no connection";
    }
    std::size_t sent = 0;
    while (sent < text.size()) {
        // send may take only part of the text, hence the loop. MSG_NOSIGNAL matters when the port
        // closes early, as it may with an oversized head: without it the write would raise SIGPIPE
        // and end the whole test program.
        const ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
    }
    std::string answer;
    char buffer[65536];
    // The end of an answer is known only by the port closing, when recv returns 0. A request that
    // leaves the connection open would therefore keep this loop waiting, which is why requests ask
    // for "Connection: close" or are ones the port must close on by itself.
    while (true) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        answer.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return answer;
}

// A status of 0 means that no answer was received.
struct Answer {
    int status = 0;
    std::string head;
    std::string body;
};

// Every answer in `text`, in order, each cut at its Content-Length.
std::vector<Answer> answers_of(std::string text, bool head_only = false) {
    std::vector<Answer> out;
    while (!text.empty()) {
        const std::size_t end = text.find("\r\n\r\n");
        if (end == std::string::npos) break;
        Answer a;
        // Two of the four end bytes are kept, so the last header still ends in CRLF and tests can
        // search for any header as "Name: value\r\n".
        a.head = text.substr(0, end + 2);
        // "HTTP/1.1 " takes 9 characters, so the three status digits start at index 9.
        a.status = std::stoi(a.head.substr(9, 3));
        std::size_t length = 0;
        // The name is matched in exactly this spelling and is 16 characters long with its colon
        // and space. stoul stops at the CR after the digits. An answer without the header is taken
        // to have no body.
        if (const std::size_t at = a.head.find("Content-Length: "); at != std::string::npos)
            length = std::stoul(a.head.substr(at + 16));
        // An answer to HEAD states the length of a body it does not carry; cutting by that length
        // would swallow whatever follows.
        if (head_only) length = 0;
        a.body = text.substr(end + 4, length);
        // Both substr and erase stop at the end of the text, so a body that was cut short shows up
        // as a shorter body, and the loop still ends.
        text.erase(0, end + 4 + length);
        out.push_back(std::move(a));
    }
    return out;
}

class VideoPortTest : public ::testing::Test {
protected:
    // Runs once for each suite, and so once more for the suite derived from this class. Each run
    // makes a new directory and puts its path in the shared base.
    static void SetUpTestSuite() {
        std::random_device rd;
        // The random suffix keeps test programs that run at the same time out of each other's
        // directories.
        base = fs::temp_directory_path() / ("velmora-video-port-" + std::to_string(rd()));
        fs::create_directories(base / "videos");
        fs::create_directories(base / "other");
        // Twenty bytes, where the byte at offset 10 is 'a'. The space and the accented letter in
        // the name make the tests depend on percent-encoding, since a raw space would split the
        // request line.
        std::ofstream(base / "videos" / "lap é 1.mp4", std::ios::binary) << std::string("0123456789abcdefghij");
        std::ofstream(base / "other" / "secret.mp4", std::ios::binary) << "secret";
        // The link lies inside the allowed directory but leads to a file outside it.
        fs::create_symlink(base / "other" / "secret.mp4", base / "videos" / "link-out.mp4");
    }
    static void TearDownTestSuite() {
        // With an error code remove_all reports a failed cleanup instead of throwing.
        std::error_code ec;
        fs::remove_all(base, ec);
    }

    void SetUp() override {
        // Only "videos" is allowed, which makes "other" the place that must stay out of reach.
        roots->allow(base / "videos");
        auto started = VideoPort::start(roots, kOrigin);
        // A fatal failure in SetUp keeps the test body from running, so no test uses a null port.
        ASSERT_TRUE(started.has_value()) << started.error();
        port = std::move(*started);
        // "http://127.0.0.1:<port>/<token>/"
        token = port->base_url().substr(port->origin().size() + 1, 32);
        host = "127.0.0.1:" + std::to_string(port->port());
    }

    // The URL path of a file on the port, as the page makes it from the file's media URL.
    std::string path_of(const fs::path& file, std::string_view with_token) const {
        const std::string url = media::media_url_for(file);
        return "/" + std::string(with_token) + "/" + url.substr(std::string_view("media://localhost/").size());
    }

    // Sends one request on its own connection and returns its first answer. An empty host_header
    // leaves the Host line out entirely, and extra must bring the CRLF of each header it holds.
    Answer ask(const std::string& method, const std::string& target, const std::string& host_header,
               const std::string& extra = "") const {
        std::string text = method + " " + target + " HTTP/1.1\r\n";
        if (!host_header.empty()) text += "Host: " + host_header + "\r\n";
        text += extra + "Connection: close\r\n\r\n";
        auto all = answers_of(exchange(port->port(), text), method == "HEAD");
        return all.empty() ? Answer{} : all.front();
    }

    static inline fs::path base;
    // Held by shared pointer because the port gets the same object, as does the second port in the
    // token test.
    std::shared_ptr<media::MediaRoots> roots = std::make_shared<media::MediaRoots>();
    testing::InlineRunner executor;
    std::unique_ptr<VideoPort> port;
    std::string token;
    std::string host;
};

TEST_F(VideoPortTest, ListensOnLoopbackWithAFreshTokenOfOneHundredTwentyEightBits) {
    EXPECT_EQ(port->origin(), "http://127.0.0.1:" + std::to_string(port->port()));
    // Each hex digit carries 4 bits, so 32 digits make 128.
    EXPECT_EQ(token.size(), 32u);
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
    auto second = VideoPort::start(roots, kOrigin);
    ASSERT_TRUE(second.has_value());
    // The first port is still running here, so the two ports must differ in token as well as in
    // number.
    EXPECT_NE((*second)->base_url().substr((*second)->origin().size()), "/" + token + "/");
    EXPECT_NE((*second)->port(), port->port());
}

TEST_F(VideoPortTest, ServesAFileOfTheRootsWithThePageOriginOnly) {
    const Answer a = ask("GET", path_of(base / "videos" / "lap é 1.mp4", token), host);
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, "0123456789abcdefghij");
    EXPECT_NE(a.head.find("Content-Type: video/mp4\r\n"), std::string::npos);
    EXPECT_NE(a.head.find("Accept-Ranges: bytes\r\n"), std::string::npos);
    // The header names the one page origin, not a wildcard.
    EXPECT_NE(a.head.find("Access-Control-Allow-Origin: velmora://localhost\r\n"), std::string::npos);
}

TEST_F(VideoPortTest, AnswersARangeAsTheMediaSchemeDoes) {
    const std::string target = path_of(base / "videos" / "lap é 1.mp4", token);
    // Both ends of a range are inclusive: 10-14 is 14 - 10 + 1 = 5 bytes, "abcde" in the 20-byte
    // file.
    const Answer a = ask("GET", target, host, "Range: bytes=10-14\r\n");
    EXPECT_EQ(a.status, 206);
    EXPECT_EQ(a.body, "abcde");
    EXPECT_NE(a.head.find("Content-Range: bytes 10-14/20\r\n"), std::string::npos);
    // The last byte is at offset 19, so a range from 40 has nothing to send; the 416 still tells
    // the real size.
    const Answer beyond = ask("GET", target, host, "Range: bytes=40-\r\n");
    EXPECT_EQ(beyond.status, 416);
    EXPECT_NE(beyond.head.find("Content-Range: bytes */20\r\n"), std::string::npos);
    // A picture's version in the query names no part of the file.
    EXPECT_EQ(ask("GET", target + "?t=12", host, "Range: bytes=0-1\r\n").body, "01");
}

// The media framework takes an answer's length for the file's: a recording past the scheme's
// cap must come whole, or it ends at the cap (and one with its index at the end never opens).
TEST_F(VideoPortTest, SendsEveryRangeOfAFileLargerThanTheSchemesCapWhole) {
    // Well past the cap, and the odd 7 bytes keep the size off any round boundary.
    const std::uint64_t size = media::kAnswerCap + 3 * 1024 * 1024 + 7;
    const fs::path file = base / "videos" / "long.mp4";
    {
        std::string bytes(size, '\0');
        // These bytes repeat every 65536, enough to check lengths and ends; the placement of each
        // piece is checked by the next test.
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 7919) >> 8);
        // The temporary stream is closed at the end of this statement, so the bytes are in the
        // file before it is read back.
        std::ofstream(file, std::ios::binary) << bytes;
    }
    std::ifstream in(file, std::ios::binary);
    const std::string whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string target = path_of(file, token);
    const std::string total = std::to_string(size);

    const Answer plain = ask("GET", target, host);
    EXPECT_EQ(plain.status, 200);
    EXPECT_NE(plain.head.find("Content-Length: " + total + "\r\n"), std::string::npos);
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print megabytes of both strings on a
    // failure.
    EXPECT_TRUE(plain.body == whole);

    const Answer open_ended = ask("GET", target, host, "Range: bytes=0-\r\n");
    EXPECT_EQ(open_ended.status, 206);
    // An open-ended range must name the file's true last byte, size - 1, and not an end shortened
    // to the cap.
    EXPECT_NE(open_ended.head.find("Content-Range: bytes 0-" + std::to_string(size - 1) + "/" + total + "\r\n"),
              std::string::npos);
    EXPECT_TRUE(open_ended.body == whole);

    // Where a camera file keeps its index: the tail, asked from past the cap.
    const std::uint64_t from = media::kAnswerCap + 100;
    const Answer tail = ask("GET", target, host, "Range: bytes=" + std::to_string(from) + "-\r\n");
    EXPECT_EQ(tail.status, 206);
    EXPECT_TRUE(tail.body == whole.substr(from));
    fs::remove(file);
}

// A streamed body is read from the file piece by piece: each piece must come from its own
// place in the file. A file whose bytes repeat at the piece's length would hide a body that sends
// its first piece again, so here each 4-byte word holds its own offset and no stretch repeats.
TEST_F(VideoPortTest, StreamsEachPieceOfALongRangeFromItsOwnPlace) {
    constexpr std::uint64_t kPiece = 512 * 1024;  // the port's piece
    // The 4099 bytes after the fifth full piece make the last piece a short one.
    const std::uint64_t size = 5 * kPiece + 4099;
    const fs::path file = base / "videos" / "pieces.mp4";
    // For example, bytes 260 and 261 belong to the word at 260 (0x104), so they hold 4 and 1. A
    // byte sent from the wrong piece then almost surely differs from the expected one.
    std::string whole(size, '\0');
    // Each little-endian 32-bit word's value is the offset it starts at.
    for (std::uint64_t at = 0; at < size; ++at)
        whole[at] = static_cast<char>(((at & ~std::uint64_t{3}) >> (8 * (at & 3))) & 0xff);
    std::ofstream(file, std::ios::binary) << whole;
    const std::string target = path_of(file, token);
    const std::string total = std::to_string(size);

    struct Span {
        const char* name;
        std::uint64_t first;
        std::uint64_t last;  // inclusive
    };
    // The spans cover starts and ends on and off piece boundaries. The second is 3 * 524288 + 5001
    // bytes long, so it needs a fourth piece. The last runs from 262145 to 786432, exactly 524288
    // bytes, where an off-by-one would lose a byte or add an extra piece.
    for (const Span& s : {Span{"the whole file from its start", 0, size - 1},
                          Span{"across four pieces from an odd offset", 1001, 1001 + 3 * kPiece + 5000},
                          Span{"from the middle of a piece to the end", 2 * kPiece + kPiece / 2 + 3, size - 1},
                          Span{"exactly one piece's length from an odd offset", kPiece / 2 + 1, kPiece / 2 + kPiece}}) {
        const Answer a = ask("GET", target, host,
                             "Range: bytes=" + std::to_string(s.first) + "-" + std::to_string(s.last) + "\r\n");
        EXPECT_EQ(a.status, 206) << s.name;
        EXPECT_NE(a.head.find("Content-Range: bytes " + std::to_string(s.first) + "-" + std::to_string(s.last) + "/" +
                              total + "\r\n"),
                  std::string::npos)
            << s.name;
        const std::string expected = whole.substr(s.first, s.last - s.first + 1);
        // Must be fatal: std::mismatch below takes no end for the expected bytes and would read
        // past them if the body were longer.
        ASSERT_EQ(a.body.size(), expected.size()) << s.name;
        // The first byte that differs, rather than megabytes of both.
        const auto differs = std::mismatch(a.body.begin(), a.body.end(), expected.begin());
        EXPECT_TRUE(differs.first == a.body.end())
            << s.name << ": the body differs from the file at offset " << s.first + (differs.first - a.body.begin());
    }
    fs::remove(file);
}

TEST_F(VideoPortTest, HeadTellsTheLengthAndSendsNoBody) {
    const std::string target = path_of(base / "videos" / "lap é 1.mp4", token);
    // Uses the raw text instead of ask, since a body sent by mistake has to be visible: the text
    // must end with the blank line of the head.
    const std::string raw = exchange(port->port(), "HEAD " + target + " HTTP/1.1\r\nHost: " + host +
                                                       "\r\nConnection: close\r\n\r\n");
    // Guards the substr below, which throws when the text is shorter than its start index.
    ASSERT_GE(raw.size(), 12u);
    EXPECT_EQ(raw.substr(9, 3), "200");
    EXPECT_NE(raw.find("Content-Length: 20\r\n"), std::string::npos);
    EXPECT_TRUE(raw.ends_with("\r\n\r\n")) << raw;
}

TEST_F(VideoPortTest, KeepsTheConnectionForTheNextRequest) {
    const std::string target = path_of(base / "videos" / "lap é 1.mp4", token);
    // Both requests are written at once, so the second may already have arrived while the first is
    // being answered, and it must not be lost. Only the second asks to close, which lets exchange
    // return.
    const std::string one = "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\nRange: bytes=0-2\r\n\r\n";
    const std::string two = "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\nRange: bytes=3-5\r\nConnection: close\r\n\r\n";
    const auto all = answers_of(exchange(port->port(), one + two));
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].body, "012");
    EXPECT_EQ(all[1].body, "345");
}

struct Refusal {
    std::string name;
    std::string method;
    // With {token}, {host} and {file} filled in by the test.
    std::string target;
    std::string host;
    int status;
};

// Takes the whole fixture, so each case runs against a port and token of its own.
class VideoPortRefusal : public VideoPortTest, public ::testing::WithParamInterface<Refusal> {};

// Replaces every occurrence of each placeholder. A value must not contain its own placeholder, or
// the inner loop would never end.
std::string fill(std::string text, const std::string& token, const std::string& host, const std::string& file) {
    for (const auto& [key, value] : {std::pair<std::string, std::string>{"{token}", token}, {"{host}", host}, {"{file}", file}}) {
        for (std::size_t at; (at = text.find(key)) != std::string::npos;) text.replace(at, key.size(), value);
    }
    return text;
}

TEST_P(VideoPortRefusal, Refuses) {
    const Refusal& c = GetParam();
    // path_of gives "/token/file"; dropping the token and its two slashes leaves the encoded file
    // path for {file}.
    const std::string file = path_of(base / "videos" / "lap é 1.mp4", token).substr(token.size() + 2);
    const std::string target = fill(c.target, token, host, file);
    const Answer a = ask(c.method, target, fill(c.host, token, host, file));
    EXPECT_EQ(a.status, c.status) << target;
    // A refusal carries no text in its body.
    EXPECT_TRUE(a.body.empty() || a.status == 200);
    if (c.status == 405) {
        EXPECT_NE(a.head.find("Allow: GET, HEAD\r\n"), std::string::npos);
    }
}

// The token comes before the method: POST with the token gets 405, but without it 403. A missing
// file gets the same 403 as one outside the roots, so the status does not tell which it was. The
// dotted paths are tried both plain and with encoded slashes, because decoding can turn a
// harmless-looking name into a path that climbs out.
INSTANTIATE_TEST_SUITE_P(
    Cases, VideoPortRefusal,
    ::testing::Values(
        Refusal{"NoToken", "GET", "/{file}", "{host}", 403},
        Refusal{"WrongToken", "GET", "/0123456789abcdef0123456789abcdef/{file}", "{host}", 403},
        Refusal{"TokenWithoutSlash", "GET", "/{token}", "{host}", 403},
        Refusal{"TokenAsQuery", "GET", "/{file}?token={token}", "{host}", 403},
        Refusal{"NoHost", "GET", "/{token}/{file}", "", 403},
        Refusal{"HostNamedLocalhost", "GET", "/{token}/{file}", "localhost:1", 403},
        Refusal{"HostOfAnotherPort", "GET", "/{token}/{file}", "127.0.0.1:1", 403},
        Refusal{"HostOfAnotherName", "GET", "/{token}/{file}", "evil.example", 403},
        Refusal{"OutsideTheRoots", "GET", "/{token}/etc/passwd", "{host}", 403},
        Refusal{"DotsOutOfTheRoots", "GET", "/{token}/{file}/../../other/secret.mp4", "{host}", 403},
        Refusal{"EncodedDotsOutOfTheRoots", "GET", "/{token}/{file}%2F..%2F..%2Fother%2Fsecret.mp4", "{host}", 403},
        Refusal{"Nul", "GET", "/{token}/{file}%00.txt", "{host}", 403},
        Refusal{"Missing", "GET", "/{token}/{file}.gone", "{host}", 403},
        Refusal{"Post", "POST", "/{token}/{file}", "{host}", 405},
        Refusal{"Put", "PUT", "/{token}/{file}", "{host}", 405},
        Refusal{"Delete", "DELETE", "/{token}/{file}", "{host}", 405},
        Refusal{"Options", "OPTIONS", "/{token}/{file}", "{host}", 405},
        Refusal{"PostWithoutToken", "POST", "/{file}", "{host}", 403}),
    test_support::NameOfCase());

// The requested path is inside the root, so only the place the link leads to can justify the 403.
TEST_F(VideoPortTest, RefusesALinkOutOfTheRoots) {
    EXPECT_EQ(ask("GET", path_of(base / "videos" / "link-out.mp4", token), host).status, 403);
}

TEST_F(VideoPortTest, AnswersAMalformedOrBodyCarryingRequestWith400AndCloses) {
    // None of the three requests here asks to close, so exchange returning at all shows that the
    // port ends the connection itself.
    EXPECT_EQ(answers_of(exchange(port->port(), "GARBAGE\r\n\r\n")).front().status, 400);
    const std::string target = path_of(base / "videos" / "lap é 1.mp4", token);
    EXPECT_EQ(answers_of(exchange(port->port(), "GET " + target + " HTTP/1.1\r\nHost: " + host +
                                                    "\r\nContent-Length: 3\r\n\r\nabc"))
                  .front()
                  .status,
              400);
    // A head larger than the limit is never read to its end.
    EXPECT_EQ(answers_of(exchange(port->port(), "GET /" + std::string(20000, 'a') + " HTTP/1.1\r\n\r\n")).front().status,
              400);
}

TEST(ParseRequestHead, ReadsTheRequestLineAndHeaders) {
    const auto r = parse_request_head("GET /a/b?c HTTP/1.1\r\nHost: 127.0.0.1:9\r\nRange:  bytes=0-1 \r\n\r\n");
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->method, "GET");
    EXPECT_EQ(r->target, "/a/b?c");
    EXPECT_EQ(r->headers.at("Host"), "127.0.0.1:9");
    // The spaces around the value are trimmed.
    EXPECT_EQ(r->headers.at("Range"), "bytes=0-1");
    // In order: another protocol version, a target without its leading slash, a header without a
    // colon, a space inside the target, a space in a header name, and a head without its closing
    // blank line.
    for (const char* bad : {"GET /a HTTP/2\r\n\r\n", "GET a HTTP/1.1\r\n\r\n", "GET /a HTTP/1.1\r\nNoColon\r\n\r\n",
                            "GET /a b HTTP/1.1\r\n\r\n", "GET /a HTTP/1.1\r\nBad Name: x\r\n\r\n", "GET /a HTTP/1.1\r\n"}) {
        EXPECT_FALSE(parse_request_head(bad).has_value()) << bad;
    }
}

TEST(WithMediaOrigin, AddsThePortToMediaSrcAndConnectSrcOnly) {
    // Existing directives are extended in place, and their other sources stay as they are.
    EXPECT_EQ(with_media_origin("default-src 'self'; media-src 'self' media:; img-src 'self'; connect-src 'self' ipc:",
                                "http://127.0.0.1:5"),
              "default-src 'self'; media-src 'self' media: http://127.0.0.1:5; img-src 'self'; "
              "connect-src 'self' ipc: http://127.0.0.1:5");
    // A directive that is missing is appended with 'self' and the port. Once present it replaces
    // default-src for its kind of load, so the port alone would shut out the page's own files.
    EXPECT_EQ(with_media_origin("default-src 'self'", "http://127.0.0.1:5"),
              "default-src 'self'; media-src 'self' http://127.0.0.1:5; connect-src 'self' http://127.0.0.1:5");
    // A directive whose name only begins like one of the two is left alone.
    EXPECT_EQ(with_media_origin("media-src-elem 'self'; connect-src", "http://127.0.0.1:5"),
              "media-src-elem 'self'; connect-src http://127.0.0.1:5; media-src 'self' http://127.0.0.1:5");
}

TEST(FillVideoBase, FillsTheEmptyMetaElementOnly) {
    const std::string page = R"(<head><meta name="velmora-video-base" content=""><script>x</script></head>)";
    EXPECT_EQ(embedded::fill_video_base(page, "http://127.0.0.1:5/ab/"),
              R"(<head><meta name="velmora-video-base" content="http://127.0.0.1:5/ab/"><script>x</script></head>)");
    // A page without the element comes back as it was.
    EXPECT_EQ(embedded::fill_video_base("<head></head>", "http://127.0.0.1:5/ab/"), "<head></head>");
    // A quote in the URL would end the attribute and let the rest become markup, so such a URL is
    // not filled in.
    EXPECT_EQ(embedded::fill_video_base(page, "http://x\"onload=\"y"), page);
}

}  // namespace
}  // namespace velmora::seam
