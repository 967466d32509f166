#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <future>
#include <random>

#include "app/runtime.hpp"
#include "seam/media.hpp"
#include "support/fakes.hpp"
#include "support/log_capture.hpp"

namespace velmora::seam::media {
namespace {
namespace fs = std::filesystem;

using Headers = std::vector<std::pair<std::string, std::string>>;
constexpr const char* kOrigin = "velmora://localhost";
// The longest body expected in one answer. Without a range, a file of exactly this size comes
// whole with 200, and one byte more makes it a 206 with the first kCap bytes.
constexpr std::uint64_t kCap = 8'388'608;

// Byte i of every test file: no period that a wrong offset could hide behind.
std::uint8_t pattern(std::uint64_t i) { return static_cast<std::uint8_t>((i ^ (i >> 8) ^ (i >> 16) ^ (i >> 24)) * 31u); }

// Takes start as an offset in the file, so the result compares directly with a served piece: start
// 900 and length 100 give bytes 900 to 999. A length of 0 gives an empty vector.
std::vector<std::uint8_t> pattern_bytes(std::uint64_t start, std::uint64_t length) {
    std::vector<std::uint8_t> out(length);
    for (std::uint64_t i = 0; i < length; ++i) out[i] = pattern(start + i);
    return out;
}

// The stream is closed when this returns, so the file is complete on disk before a request reads
// it. A size of 0 still creates the file.
void write_pattern(const fs::path& file, std::uint64_t size) {
    std::ofstream out(file, std::ios::binary);
    const auto bytes = pattern_bytes(0, size);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A temporary folder of allowed media and folders beside it that are not allowed, written
// once for the suite; each test starts with only the media folder allowed.
class MediaFolder : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::random_device rd;
        // The random number keeps test runs on the same machine out of each other's folders.
        base = fs::temp_directory_path() / ("velmora-media-" + std::to_string(rd()));
        fs::create_directories(base / "root" / "sub");
        // The name begins with the letters of "root", so a containment check that compared plain
        // string prefixes would wrongly let this folder in.
        fs::create_directories(base / "rootbc");
        fs::create_directories(base / "other");
        // The temporary folder may itself lie behind a link, so root is the resolved path. It can
        // be resolved only after the folder has been created.
        root = fs::canonical(base / "root");
        write_pattern(root / "empty.mp4", 0);
        write_pattern(root / "one.png", 1);
        write_pattern(root / "thousand.mp4", 1000);
        // These three sizes lie one byte below the cap, on it and one byte above it, where an
        // off-by-one in the cut would show.
        write_pattern(root / "under.mov", kCap - 1);
        write_pattern(root / "exact.webm", kCap);
        write_pattern(root / "over.MP4", kCap + 1);
        write_pattern(root / "twenty.mp4", 20'971'520);
        // The space, the accented letter, the plus, the percent sign and the hash all have to be
        // escaped in a URL and decoded again to find this file.
        write_pattern(root / "sub" / "Race Videos é+%#.jpg", 10);
        write_pattern(base / "rootbc" / "x.mp4", 10);
        write_pattern(base / "other" / "secret.mp4", 10);
        // The target exists and can be read, so a refusal of this link comes from where it leads
        // and not from a missing file. The next link stays inside the folder and has to work.
        fs::create_symlink(base / "other" / "secret.mp4", root / "link-out.mp4");
        fs::create_symlink(root / "thousand.mp4", root / "link-in.mp4");
        fs::create_directory_symlink(base / "other", root / "dir-out");
    }
    static void TearDownTestSuite() {
        std::error_code ec;
        // With an error code given, a failed clean-up throws nothing. Links are removed
        // themselves, without following them to their targets.
        fs::remove_all(base, ec);
    }
    MediaFolder() { roots->allow(base / "root"); }

    Response get(const fs::path& file, std::optional<std::string> range = std::nullopt, std::string method = "GET") {
        return get_uri(media_url_for(file), std::move(range), std::move(method));
    }
    // Takes the URI as written, so a test can send forms such as %2E%2E, %00 or another host
    // without media_url_for building them.
    Response get_uri(std::string uri, std::optional<std::string> range = std::nullopt, std::string method = "GET") {
        MediaRequest request{std::move(method), std::move(uri), {}};
        // No range means no header at all, which differs from an empty one: for a file of 1000
        // bytes the first expects 200 and the second 416.
        if (range) request.headers["Range"] = *range;
        return handler.answer(request);
    }

    static inline fs::path base;
    static inline fs::path root;
    testing::LogCapture log;
    // Declared before the handler, as is the executor, because members are initialised in order of
    // declaration and the handler's initialiser uses both. GoogleTest builds a new fixture for
    // each test, so a root allowed in one test does not carry over to the next.
    std::shared_ptr<MediaRoots> roots = std::make_shared<MediaRoots>();
    testing::InlineRunner executor;
    MediaHandler handler{roots, executor, kOrigin};
};

// The result is compared as a list, so the order of the headers counts as well as their values.
Headers served(const char* type, std::uint64_t length) {
    return {{"Content-Type", type},
            {"Accept-Ranges", "bytes"},
            {"Content-Length", std::to_string(length)},
            {"Access-Control-Allow-Origin", kOrigin}};
}

// The length is that of the piece, and the last position in Content-Range is inclusive: start 900,
// length 100 and total 1000 give "bytes 900-999/1000". The length must be at least 1, or the end
// would fall before the start.
Headers partial(const char* type, std::uint64_t start, std::uint64_t length, std::uint64_t total) {
    Headers h = served(type, length);
    h.emplace_back("Content-Range", "bytes " + std::to_string(start) + "-" + std::to_string(start + length - 1) + "/" +
                                        std::to_string(total));
    return h;
}

// What a 403 or a 404 carries: neither a type nor a length, but still the origin.
const Headers kOriginOnly = {{"Access-Control-Allow-Origin", kOrigin}};

TEST(MediaUrl, EncodesEveryByteButTheSafeOnes) {
    struct Case {
        std::string path;
        const char* url;
    };
    // Backslashes become slashes, leading slashes shrink to one, and a path without a leading
    // slash gains one. A byte that is not valid UTF-8, such as FF, is replaced by U+FFFD before
    // escaping, hence %EF%BF%BD.
    const Case cases[] = {
        {"/Users/ana/Race Videos/clip 1.MP4", "media://localhost/Users/ana/Race%20Videos/clip%201.MP4"},
        {"/home/ana/caf\xC3\xA9.mp4", "media://localhost/home/ana/caf%C3%A9.mp4"},
        {"/a/100%+#?.mov", "media://localhost/a/100%25%2B%23%3F.mov"},
        {"C:\\Videos\\a~b_c-d.mp4", "media://localhost/C%3A/Videos/a~b_c-d.mp4"},
        {"///tmp/x", "media://localhost/tmp/x"},
        {std::string("/tmp/\xFF.mp4"), "media://localhost/tmp/%EF%BF%BD.mp4"},
        {"", "media://localhost/"},
    };
    for (const auto& c : cases) EXPECT_EQ(media_url_for(c.path), c.url) << c.path;
}

TEST(MediaUrl, DecodingTheUrlPathGivesThePathBack) {
    const std::string prefix = "media://localhost";
    for (std::string p : {"/Users/ana/Race Videos/clip 1.MP4", "/home/ana/caf\xC3\xA9 100%+#?&=.mp4", "//a//b",
                          "relative/x.png", "C:\\Videos\\x.mp4", "/\xF0\x9F\x8F\x8E/lap 1.mov"}) {
        const std::string url = media_url_for(p);
        std::string expected = p;
        for (char& c : expected) {
            if (c == '\\') c = '/';
        }
        // Only the leading slashes are merged: "//a//b" becomes "/a//b", and "relative/x.png"
        // becomes "/relative/x.png". Each path in the list needs a character other than a slash,
        // or substr would throw.
        expected = "/" + expected.substr(expected.find_first_not_of('/'));
        EXPECT_EQ(percent_decode(url.substr(prefix.size())), expected) << p;
    }
}

TEST(PercentDecode, OnlyCompleteEscapesAreDecoded) {
    struct Case {
        std::string in;
        std::string out;
    };
    // A percent sign without two hex digits after it stays as it is, so in "%%41" the first one is
    // kept and the rest becomes "A". A plus is not turned into a space. Decoded bytes that are not
    // valid UTF-8 come out as U+FFFD, and %00 does give a zero byte, which is why that expected
    // string is built with an explicit length.
    const Case cases[] = {
        {"%25", "%"},
        {"%2B", "+"},
        {"%2b%2F", "+/"},
        {"a+b", "a+b"},
        {"/x%4", "/x%4"},
        {"/x%", "/x%"},
        {"%zz", "%zz"},
        {"%%41", "%A"},
        {"%C3%A9", "\xC3\xA9"},
        {"%C3", "\xEF\xBF\xBD"},
        {"%FF%FE", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"%00", std::string(1, '\0')},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(percent_decode(c.in), c.out) << c.in;
}

TEST(MediaTypes, ByExtensionIgnoringAsciiCase) {
    struct Case {
        const char* path;
        const char* type;
    };
    // Only the last extension counts, so "x.mp4.part" is no video, and a name such as ".mp4" that
    // merely starts with a dot has no extension.
    const Case cases[] = {
        {"/a/x.mp4", "video/mp4"},          {"/a/x.M4V", "video/mp4"},      {"/a/x.MoV", "video/quicktime"},
        {"/a/x.webm", "video/webm"},        {"/a/x.JPG", "image/jpeg"},     {"/a/x.jpeg", "image/jpeg"},
        {"/a/x.png", "image/png"},          {"/a/x.gif", "application/octet-stream"},
        {"/a/x", "application/octet-stream"}, {"/a/.mp4", "application/octet-stream"},
        {"/a/x.mp4.part", "application/octet-stream"}, {"/a/x.\xFFmp4", "application/octet-stream"},
    };
    for (const auto& c : cases) EXPECT_EQ(mime_for(c.path), c.type) << c.path;
}

TEST(RangePlanning, EveryFormOfTheHeader) {
    struct Case {
        std::optional<std::string> range;
        std::uint64_t total;
        // The planned piece, not yet cut to the cap when a range was asked for: "bytes=0-" of
        // 20'971'520 bytes plans all of them. Only a missing or unreadable header on a larger file
        // plans the first kCap bytes.
        RangePlan expected;
    };
    // A malformed piece makes the whole header count as absent, while well-formed pieces that all
    // miss the file are unsatisfiable. Of several that overlap it, the first is planned. The
    // number 18446744073709551616 is 2^64 and no longer fits in 64 bits, so it is malformed; one
    // less still parses and merely lies past the end.
    const Case cases[] = {
        {std::nullopt, 1000, Full{1000}},
        {std::nullopt, 20'971'520, Partial{0, kCap, 20'971'520}},
        {std::nullopt, kCap, Full{kCap}},
        {std::nullopt, kCap + 1, Partial{0, kCap, kCap + 1}},
        {"bytes=0-", 20'971'520, Partial{0, 20'971'520, 20'971'520}},
        {"bytes=8388608-", 20'971'520, Partial{kCap, 20'971'520 - kCap, 20'971'520}},
        {"bytes=-500", 1000, Partial{500, 500, 1000}},
        {"bytes=-5000", 1000, Partial{0, 1000, 1000}},
        {"bytes=900-2000", 1000, Partial{900, 100, 1000}},
        {"bytes=0-0", 1000, Partial{0, 1, 1000}},
        {"bytes=999-999", 1000, Partial{999, 1, 1000}},
        {"bytes=1000-", 1000, Unsatisfiable{1000}},
        {"bytes=5000-6000", 1000, Unsatisfiable{1000}},
        {"bytes=5000-100", 1000, Unsatisfiable{1000}},  // past the end before the order is looked at
        {"bytes=-0", 1000, Unsatisfiable{1000}},
        {"bytes=", 1000, Unsatisfiable{1000}},
        {"bytes=,, ,", 1000, Unsatisfiable{1000}},
        {"", 1000, Unsatisfiable{1000}},
        {"bytes=500-100", 1000, Full{1000}},
        {"bytes=abc", 1000, Full{1000}},
        {"items=0-5", 1000, Full{1000}},
        {"Bytes=0-5", 1000, Full{1000}},
        {"bytes= 5", 1000, Full{1000}},
        {"bytes=--5", 1000, Full{1000}},
        {"bytes=+1-5", 1000, Full{1000}},
        {"bytes=0-5,x", 1000, Full{1000}},
        {"bytes=18446744073709551616-", 1000, Full{1000}},
        {"bytes=18446744073709551615-", 1000, Unsatisfiable{1000}},
        {"bytes=0-18446744073709551615", 1000, Partial{0, 1000, 1000}},
        {"bytes=-18446744073709551615", 1000, Partial{0, 1000, 1000}},
        {"bytes=abc", 20'971'520, Partial{0, kCap, 20'971'520}},
        {"bytes=0-9,20-29", 1000, Partial{0, 10, 1000}},
        {"bytes=5000-6000,0-9", 1000, Partial{0, 10, 1000}},
        {"bytes= 0 - 9", 1000, Partial{0, 10, 1000}},
        {"bytes=\t0\t-\t9\t", 1000, Partial{0, 10, 1000}},
        {std::nullopt, 0, Full{0}},
        {"bytes=0-", 0, Unsatisfiable{0}},
        {"bytes=-5", 0, Unsatisfiable{0}},
        {"bytes=abc", 0, Full{0}},
    };
    for (const auto& c : cases) {
        // Keeps a missing header apart from an empty one. The view points into the case's own
        // string, which outlives the call.
        const auto got = plan(c.range ? std::optional<std::string_view>(*c.range) : std::nullopt, c.total);
        EXPECT_TRUE(got == c.expected) << (c.range ? *c.range : "(none)") << " of " << c.total;
    }
}

TEST(RangePlanning, ParsedPiecesKeepHeaderOrder) {
    // Each piece is a start and a length, so 20-29 becomes {20, 10}, and the suffix -1 of 1000
    // bytes becomes {999, 1}.
    EXPECT_EQ(parse_ranges("bytes=20-29,0-9,-1", 1000),
              (ParsedRanges{std::vector<ByteRange>{{20, 10}, {0, 10}, {999, 1}}}));
    EXPECT_EQ(parse_ranges("bytes=2000-,-0", 1000), ParsedRanges{NoOverlap{}});
    // The "2" has no dash, and that one bad piece discards the good 0-1 before it.
    EXPECT_EQ(parse_ranges("bytes=0-1,2", 1000), ParsedRanges{InvalidRange{}});
}

TEST_F(MediaFolder, ContainmentIsByWholeComponentsOfTheCanonicalPath) {
    const std::vector<fs::path> list = roots->list();
    EXPECT_TRUE(is_allowed(root / "thousand.mp4", list));
    EXPECT_TRUE(is_allowed(root / "sub" / ".." / "thousand.mp4", list));
    EXPECT_TRUE(is_allowed(root / "link-in.mp4", list));
    EXPECT_FALSE(is_allowed(base / "rootbc" / "x.mp4", list));
    EXPECT_FALSE(is_allowed(root / ".." / "other" / "secret.mp4", list));
    // The link's own path lies inside the root, but its target does not, and the target decides.
    // The same goes for a linked folder in the middle of a path.
    EXPECT_FALSE(is_allowed(root / "link-out.mp4", list));
    EXPECT_FALSE(is_allowed(root / "dir-out" / "secret.mp4", list));
    // A path that does not exist is refused here already, which is why a request for it ends in
    // 403 and not 404.
    EXPECT_FALSE(is_allowed(root / "missing.mp4", list));
    // The path is built as a string with an explicit zero byte. A system call would stop reading
    // there and see only the allowed file in front of it.
    EXPECT_FALSE(is_allowed(std::string((root / "thousand.mp4").native()) + std::string(1, '\0') + "/../x", list));
    EXPECT_FALSE(is_allowed(root / "thousand.mp4", {}));
    // A root kept as given, with its trailing separator.
    EXPECT_TRUE(is_allowed(root / "thousand.mp4", {fs::path(root.native() + "/")}));
}

TEST_F(MediaFolder, WholeFilesUpToTheCapAndTheFirstPieceOfLargerOnes) {
    struct Case {
        const char* name;
        const char* type;
        std::uint64_t size;
    };
    const Case cases[] = {
        {"empty.mp4", "video/mp4", 0},     {"one.png", "image/png", 1},
        {"thousand.mp4", "video/mp4", 1000}, {"under.mov", "video/quicktime", kCap - 1},
        {"exact.webm", "video/webm", kCap}, {"over.MP4", "video/mp4", kCap + 1},
        {"twenty.mp4", "video/mp4", 20'971'520},
    };
    for (const auto& c : cases) {
        const Response r = get(root / c.name);
        if (c.size <= kCap) {
            EXPECT_EQ(r.status, 200) << c.name;
            EXPECT_EQ(r.headers, served(c.type, c.size)) << c.name;
            // Compared inside EXPECT_TRUE, so a mismatch reports the file's name and not its
            // bytes.
            EXPECT_TRUE(r.body == pattern_bytes(0, c.size)) << c.name;
        } else {
            EXPECT_EQ(r.status, 206) << c.name;
            EXPECT_EQ(r.headers, partial(c.type, 0, kCap, c.size)) << c.name;
            EXPECT_TRUE(r.body == pattern_bytes(0, kCap)) << c.name;
        }
    }
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(MediaFolder, RangesAreServedCappedAndCheckedByteForByte) {
    struct Case {
        const char* name;
        const char* range;
        std::uint64_t start, length, total;
    };
    // Read as a player would, the 20'971'520 bytes take three answers: from 0 and from 8'388'608 a
    // full kCap each, then from 16'777'216 the remaining 4'194'304. The end actually sent stands
    // in Content-Range, so the client can tell where to go on.
    const Case cases[] = {
        {"thousand.mp4", "bytes=-500", 500, 500, 1000},
        {"thousand.mp4", "bytes=-5000", 0, 1000, 1000},
        {"thousand.mp4", "bytes=900-2000", 900, 100, 1000},
        {"thousand.mp4", "bytes=0-9,20-29", 0, 10, 1000},
        {"thousand.mp4", "bytes=5000-6000,0-9", 0, 10, 1000},
        {"thousand.mp4", "bytes= 0 - 9", 0, 10, 1000},
        {"one.png", "bytes=0-", 0, 1, 1},
        {"twenty.mp4", "bytes=0-", 0, kCap, 20'971'520},
        {"twenty.mp4", "bytes=8388608-", kCap, kCap, 20'971'520},
        {"twenty.mp4", "bytes=16777216-", 16'777'216, 4'194'304, 20'971'520},
        {"twenty.mp4", "bytes=-1", 20'971'519, 1, 20'971'520},
        {"over.MP4", "bytes=8388608-", kCap, 1, kCap + 1},
    };
    for (const auto& c : cases) {
        const Response r = get(root / c.name, c.range);
        EXPECT_EQ(r.status, 206) << c.name << " " << c.range;
        EXPECT_EQ(r.headers, partial(std::string(c.name).ends_with(".png") ? "image/png" : "video/mp4", c.start,
                                     c.length, c.total))
            << c.name << " " << c.range;
        EXPECT_TRUE(r.body == pattern_bytes(c.start, c.length)) << c.name << " " << c.range;
    }
}

TEST_F(MediaFolder, RangesThatOverlapNothingAnswer416) {
    struct Case {
        const char* name;
        const char* range;
        std::uint64_t total;
    };
    const Case cases[] = {
        {"thousand.mp4", "bytes=1000-", 1000}, {"thousand.mp4", "bytes=5000-6000", 1000},
        {"thousand.mp4", "bytes=-0", 1000},    {"thousand.mp4", "bytes=", 1000},
        {"thousand.mp4", "", 1000},            {"empty.mp4", "bytes=0-", 0},
        {"empty.mp4", "bytes=-1", 0},
    };
    for (const auto& c : cases) {
        log.clear();
        const Response r = get(root / c.name, c.range);
        EXPECT_EQ(r.status, 416) << c.range;
        EXPECT_EQ(r.headers, (Headers{{"Content-Range", "bytes */" + std::to_string(c.total)},
                                      {"Access-Control-Allow-Origin", kOrigin}}))
            << c.range;
        EXPECT_TRUE(r.body.empty());
        const auto lines = log.lines();
        // Ends the test on a mismatch, because lines[0] is read next.
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].level, desktop_log::Level::Warn);
        EXPECT_EQ(lines[0].target, "velmora_desktop::seam::media");
        // The header is logged as it was sent, so the empty one leaves nothing between "range="
        // and the space.
        EXPECT_EQ(lines[0].text, "media range request failed status=416 range=" + std::string(c.range) +
                                     " file_size=" + std::to_string(c.total));
    }
}

TEST_F(MediaFolder, AnUnreadableRangeHeaderCountsAsNone) {
    // Each of these expects the whole file with 200, neither an error nor a piece of it, even
    // where the header begins like a good range.
    for (const char* range : {"bytes=500-100", "bytes=abc", "items=0-5", "bytes= 5", "bytes=0-9\x7F", "bytes=\xC3\xA9"}) {
        const Response r = get(root / "thousand.mp4", range);
        EXPECT_EQ(r.status, 200) << range;
        EXPECT_EQ(r.body.size(), 1000u) << range;
    }
    // The header's name is matched in any case.
    MediaRequest lower{"GET", media_url_for(root / "thousand.mp4"), {{"range", "bytes=0-1"}}};
    EXPECT_EQ(handler.answer(lower).status, 206);
}

TEST_F(MediaFolder, HeadAnswersAsGetWithoutTheBody) {
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"thousand.mp4", std::nullopt}, {"thousand.mp4", "bytes=10-19"}, {"twenty.mp4", std::nullopt},
        {"thousand.mp4", "bytes=2000-"}, {"empty.mp4", std::nullopt},    {"missing.mp4", std::nullopt},
    };
    for (const auto& [name, range] : cases) {
        const Response as_get = get(root / name, range);
        const Response as_head = get(root / name, range, "HEAD");
        EXPECT_EQ(as_head.status, as_get.status) << name;
        // This covers Content-Length too: for a file that is served, HEAD announces the length of
        // the body that GET would send.
        EXPECT_EQ(as_head.headers, as_get.headers) << name;
        EXPECT_TRUE(as_head.body.empty()) << name;
    }
}

TEST_F(MediaFolder, OtherMethodsAreServedLikeGet) {
    EXPECT_EQ(get(root / "thousand.mp4", std::nullopt, "POST").body.size(), 1000u);
}

TEST_F(MediaFolder, OutsideTheRootsOrMissingIs403WithoutALogLine) {
    // Has no trailing slash. The endings below are added by hand so that their dots and escapes
    // reach the handler unchanged.
    const std::string url_root = media_url_for(root);
    const std::string cases[] = {
        media_url_for(base / "other" / "secret.mp4"),
        media_url_for(base / "rootbc" / "x.mp4"),
        url_root + "/../other/secret.mp4",
        url_root + "/%2E%2E/other/secret.mp4",
        url_root + "/link-out.mp4",
        url_root + "/dir-out/secret.mp4",
        url_root + "/missing.mp4",
        url_root + "/thousand.mp4%00",
        url_root + "/thousand.mp4%00/../../other/secret.mp4",
        "media://localhost",
        "media://localhost/",
    };
    for (const auto& uri : cases) {
        const Response r = get_uri(uri);
        EXPECT_EQ(r.status, 403) << uri;
        EXPECT_EQ(r.headers, kOriginOnly) << uri;
        EXPECT_TRUE(r.body.empty()) << uri;
    }
    // A missing file and a forbidden one look the same from outside, and neither leaves a log
    // line, unlike the 404 and 416 answers.
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(MediaFolder, AnEmptyOrRelativeRootServesNothing) {
    // Neither names a folder: matched component by component, each would take in the whole disk.
    for (const char* given : {"", "videos", "videos/sub"}) {
        // Uses roots of its own, because the fixture's already hold the media folder and would let
        // the file through.
        auto own = std::make_shared<MediaRoots>();
        own->allow(given);
        MediaHandler h{own, executor, kOrigin};
        EXPECT_FALSE(is_allowed(root / "thousand.mp4", own->list())) << '"' << given << '"';
        // An absolute path far from the test folder: a root that took in the whole disk would let
        // it past the 403.
        EXPECT_EQ(h.answer(MediaRequest{"GET", media_url_for("/etc/passwd"), {}}).status, 403) << '"' << given << '"';
    }
}

TEST_F(MediaFolder, ALinkThatStaysInsideIsServedAsItsTarget) {
    const Response r = get(root / "link-in.mp4", "bytes=0-3");
    EXPECT_EQ(r.status, 206);
    EXPECT_TRUE(r.body == pattern_bytes(0, 4));
}

TEST_F(MediaFolder, HostAndQueryPlayNoPart) {
    const std::string path = media_url_for(root / "sub" / "Race Videos é+%#.jpg").substr(17);
    for (const auto& uri : {"media://localhost" + path, "media://elsewhere" + path + "?x=1#y"}) {
        const Response r = get_uri(uri);
        EXPECT_EQ(r.status, 200) << uri;
        EXPECT_EQ(r.headers, served("image/jpeg", 10)) << uri;
    }
}

TEST_F(MediaFolder, SomethingThatIsNotARegularFileAnswers404) {
    // An ordinary open of a pipe for reading waits until someone opens it for writing. Nobody does
    // here, so a handler that opened it that way would never answer.
    ASSERT_EQ(::mkfifo((root / "pipe.mp4").c_str(), 0600), 0);
    // Removes the pipe even when an ASSERT leaves the test early; the folder is shared with the
    // other tests of the suite.
    struct Remove {
        ~Remove() { fs::remove(root / "pipe.mp4"); }
    } remove_pipe;
    for (const fs::path& p : {root / "sub", root / "pipe.mp4"}) {
        log.clear();
        const Response r = get(p, "bytes=0-1");
        EXPECT_EQ(r.status, 404) << p;
        EXPECT_EQ(r.headers, kOriginOnly);
        const auto lines = log.lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].text, "media range request failed status=404 range=bytes=0-1 file_size=unknown");
    }
    log.clear();
    EXPECT_EQ(get(root / "sub").status, 404);
    ASSERT_EQ(log.lines().size(), 1u);
    // Without a header the range is logged as "none". The size is unknown because a folder is not
    // served as a file.
    EXPECT_EQ(log.lines()[0].text, "media range request failed status=404 range=none file_size=unknown");
}

// The status and log line of a request for `file`, asked by a user who may not read it. Root
// reads every file, so under root (as in CI) the request runs in a child process that first
// becomes the unprivileged user "nobody"; the answer comes back through a pipe.
struct Unreadable {
    // The HTTP status, or -1 when the request could not be made as the other user; line then says
    // why.
    int status = 0;
    std::string line;
};

// Without root the request is simply made in place. The child's log is a copy in its own memory,
// so its last line has to travel back through the pipe together with the status.
Unreadable ask_without_privileges(const std::function<Response()>& ask, testing::LogCapture& log) {
    if (::geteuid() != 0) {
        const int status = ask().status;
        const auto lines = log.lines();
        return {status, lines.empty() ? std::string() : lines.back().text};
    }
    const struct passwd* nobody = ::getpwnam("nobody");
    const uid_t uid = nobody ? nobody->pw_uid : 65534;
    const gid_t gid = nobody ? nobody->pw_gid : 65534;
    int out[2];
    if (::pipe(out) != 0) return {-1, "no pipe"};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(out[0]);
        // Has the same form as a real answer, a number, a space and a text, so the parent reads a
        // failure to change user as status -1 with this reason.
        std::string answer = "-1 could not drop the privileges";
        // The user is changed last, because dropping the groups needs the rights that setuid gives
        // up. The final check makes sure that the request is not made as root after all.
        if (::setgroups(0, nullptr) == 0 && ::setgid(gid) == 0 && ::setuid(uid) == 0 && ::geteuid() == uid) {
            const int status = ask().status;
            const auto lines = log.lines();
            answer = std::to_string(status) + " " + (lines.empty() ? std::string() : lines.back().text);
        }
        // The child then leaves through _exit, which runs no destructors or exit handlers, so the
        // copied test program does not carry on or clean up a second time.
        const auto written = ::write(out[1], answer.data(), answer.size());
        ::_exit(written == static_cast<ssize_t>(answer.size()) ? 0 : 1);
    }
    ::close(out[1]);
    std::string answer;
    char buf[512];
    // The loop ends when every write end of the pipe is closed, which is why the parent closed its
    // own first. Reading before waiting also means that the child cannot stay blocked on a full
    // pipe.
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) answer.append(buf, static_cast<std::size_t>(n));
    ::close(out[0]);
    int exit_status = 0;
    ::waitpid(child, &exit_status, 0);
    // Only the first space separates the two parts, since the log line has spaces of its own: "404
    // media range ..." gives 404 and the rest.
    const auto space = answer.find(' ');
    if (space == std::string::npos) return {-1, "the child answered nothing"};
    return {std::stoi(answer.substr(0, space)), answer.substr(space + 1)};
}

TEST_F(MediaFolder, AFileThatCannotBeOpenedAnswers404) {
    write_pattern(root / "locked.png", 1);
    fs::permissions(root / "locked.png", fs::perms::none);
    // Deleting needs write permission on the folder and not on the file, so this works although
    // the file has no permissions left.
    struct Remove {
        ~Remove() { fs::remove(root / "locked.png"); }
    } remove_locked;
    // Allowed and there, with its folders open to every user: only the open fails.
    for (const fs::path& folder : {base, root})
        fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
    // The helper returns the last line logged, so an older one must not be left to pass for it.
    log.clear();
    const Unreadable answer = ask_without_privileges([this] { return get(root / "locked.png"); }, log);
    EXPECT_EQ(answer.status, 404) << answer.line;
    EXPECT_EQ(answer.line, "media range request failed status=404 range=none file_size=unknown");
}

TEST_F(MediaFolder, RootsAllowedLaterAreServed) {
    const fs::path secret = base / "other" / "secret.mp4";
    EXPECT_EQ(get(secret).status, 403);
    // The handler shares these roots and already exists, so the new folder has to count from the
    // next request on.
    roots->allow(base / "other");
    EXPECT_EQ(get(secret).status, 200);
}

TEST_F(MediaFolder, EachRequestIsOneJobOfTheBlockingPoolWithOneAnswer) {
    std::vector<Response> answers;
    // The callback fills a local by reference and the checks follow at once, so the executor must
    // have finished the job before handle returns.
    handler.handle(MediaRequest{"GET", media_url_for(root / "thousand.mp4"), {{"Range", "bytes=0-9"}}},
                   [&](Response r) { answers.push_back(std::move(r)); });
    EXPECT_EQ(executor.spawned_blocking, 1);
    EXPECT_EQ(executor.spawned, 0);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].status, 206);
}

TEST_F(MediaFolder, ManyRequestsAtOnceOnRealThreads) {
    app::AsioRuntime runtime(2, 8);
    MediaHandler threaded(roots, runtime, kOrigin);
    std::vector<std::future<Response>> answers;
    for (std::uint64_t i = 0; i < 16; ++i) {
        // A promise can only be moved, so it is held by a shared pointer: the callback can be
        // copied and keeps the promise alive until the answer comes.
        auto p = std::make_shared<std::promise<Response>>();
        answers.push_back(p->get_future());
        // Each request asks for a different stretch, the last being 15'000'000 to 15'000'999,
        // still inside the file. Answers that got mixed up between threads would fail the byte
        // check.
        const std::string range = "bytes=" + std::to_string(i * 1'000'000) + "-" + std::to_string(i * 1'000'000 + 999);
        threaded.handle(MediaRequest{"GET", media_url_for(root / "twenty.mp4"), {{"Range", range}}},
                        [p](Response r) { p->set_value(std::move(r)); });
    }
    for (std::uint64_t i = 0; i < 16; ++i) {
        // Waits for request i, whatever order the threads finish in. All the answers are in before
        // the handler and the runtime go out of scope.
        const Response r = answers[i].get();
        EXPECT_EQ(r.status, 206);
        EXPECT_TRUE(r.body == pattern_bytes(i * 1'000'000, 1000)) << i;
    }
}

}  // namespace
}  // namespace velmora::seam::media
