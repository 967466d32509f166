/*
 * Checks how requests from the app's pages become answers in the shell's form. The conversion to a
 * SchemeResponse and the ApiScheme wrapper are tested alone first. The remaining tests use a
 * fixture that builds the api and media schemes over one SharedValues object, then fill the
 * library cell or allow folders afterwards and expect the same handlers to pick the change up. An
 * inline runner and a fake clock make background work and waiting finish inside the call, so an
 * answer can be read straight after it.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <optional>

#include <nlohmann/json.hpp>

#include "program/local_schemes.hpp"
#include "app/shared_values.hpp"
#include "media/media_roots.hpp"
#include "support/fakes.hpp"
#include "support/log_capture.hpp"
#include "support/session_rows.hpp"
#include "support/temp_dir.hpp"

namespace velmora::program {
namespace {
namespace fs = std::filesystem;

using Headers = std::vector<std::pair<std::string, std::string>>;
constexpr const char* kOrigin = "velmora://localhost";

std::string text_of(const std::vector<std::uint8_t>& body) { return {body.begin(), body.end()}; }
// Takes a view, so a caller that gives the length keeps the bytes after an embedded zero.
std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// Time passes only in sleeps.
class FakeWaitClock final : public seam::WaitClock {
public:
    std::int64_t monotonic_ms() const override { return now; }
    void sleep_ms(std::int64_t ms) override { now += ms; }
    // Sum of all sleeps in milliseconds, which tells a test how long a request waited.
    std::int64_t now = 0;
};

TEST(ToSchemeResponse, MovesEverythingAndTakesTheMimeTypeFromContentType) {
    struct Case {
        const char* name;
        seam::Response response;
        const char* mime;
    };
    // The type is found whatever the case of the header name, and it is empty when there is no
    // Content-Type header. A response without a type still keeps its status and its other headers.
    const Case cases[] = {
        {"a local API answer",
         seam::Reply::error(404, "Not available on this computer").into_response_typed(seam::kJsonType),
         "application/json"},
        {"a media range",
         {206, {{"Content-Type", "video/mp4"}, {"Content-Range", "bytes 0-1/9"}}, bytes_of("ab")},
         "video/mp4"},
        {"a header name in another case", {200, {{"content-TYPE", "image/png"}}, {}}, "image/png"},
        {"a media refusal has no type", {403, {{"Access-Control-Allow-Origin", kOrigin}}, {}}, ""},
        {"an unsatisfiable range has none either",
         {416, {{"Content-Range", "bytes */9"}, {"Access-Control-Allow-Origin", kOrigin}}, {}},
         ""},
    };
    for (const auto& c : cases) {
        const platform::SchemeResponse r = to_scheme_response(c.response);
        EXPECT_EQ(r.status, c.response.status) << c.name;
        EXPECT_EQ(r.mime_type, c.mime) << c.name;
        // Content-Type is copied into mime_type but also stays in the list, so the headers must
        // come across complete and in the same order.
        EXPECT_EQ(r.headers, c.response.headers) << c.name;
        EXPECT_EQ(r.body, c.response.body) << c.name;
    }
}

TEST(ApiScheme, HandsTheFrameTheUriAsSentAndTheWholeBody) {
    testing::InlineRunner runner;
    std::optional<seam::Request> seen;
    // Keeps a copy of the request for the checks below and answers 201 with an empty JSON object.
    seam::ApiHandler handler(
        [&](const seam::Request& r) {
            seen = r;
            return seam::Reply::json(201, nlohmann::json::object());
        },
        seam::fixed_async_route, runner);
    ApiScheme scheme(std::move(handler));
    std::optional<platform::SchemeResponse> got;
    // The shell's decoded path would read "a%2Fb" as two segments.
    scheme.handle({"POST", "api://localhost/api/v1/sessions/a%2Fb/notes?q=%26x#top", "/api/v1/sessions/a/b/notes",
                   {{"Content-Type", "application/json"}}, bytes_of(std::string_view("{\"n\":1}\x00\xff", 9))},
                  [&](platform::SchemeResponse r) { got = std::move(r); });
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->method, "POST");
    // Path and query are cut from the URI as it was sent: the escapes %2F and %26 stay, the
    // question mark is gone and the fragment #top is dropped.
    EXPECT_EQ(seen->path, "/api/v1/sessions/a%2Fb/notes");
    EXPECT_EQ(seen->query, "q=%26x");
    // The length is given by hand because the body holds a zero byte: seven characters of JSON,
    // then 0x00 and 0xff, make 9. Built from the literal alone, the string would end before the
    // zero.
    EXPECT_EQ(seen->body, std::string("{\"n\":1}\x00\xff", 9));
    // The handler is run through the runner's blocking side, and the inline runner does that at
    // once, so the answer is already there.
    EXPECT_EQ(runner.spawned_blocking, 1);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->status, 201);
    EXPECT_EQ(got->mime_type, "application/json");
    EXPECT_EQ(got->headers.size(), 4u);
    EXPECT_EQ(text_of(got->body), "{}");
}

// The two schemes as `run` builds them over the shared state.
class LocalSchemesOverSharedState : public ::testing::Test {
protected:
    // The media roots are in the shared state before the schemes are built, while the library cell
    // stays empty for each test to fill or leave.
    LocalSchemesOverSharedState() {
        shared->roots.set(roots);
        local = make_local_schemes(shared, runner, clock, kOrigin);
    }

    // Sends one request and returns its answer. The decoded path is passed empty, so the schemes
    // have to work from the URI. The callback writes to locals by reference, so it must run before
    // handle returns, and exactly once. If it does not run, the count fails and a default response
    // is returned, which avoids reading an empty optional.
    platform::SchemeResponse call(platform::SchemeHandler& scheme, std::string method, std::string uri,
                                  std::map<std::string, std::string> headers = {}) {
        std::optional<platform::SchemeResponse> got;
        int answers = 0;
        scheme.handle({std::move(method), std::move(uri), "", std::move(headers), {}},
                      [&](platform::SchemeResponse r) {
                          ++answers;
                          got = std::move(r);
                      });
        EXPECT_EQ(answers, 1);
        return got.value_or(platform::SchemeResponse{});
    }
    platform::SchemeResponse api(std::string method, std::string uri) { return call(*local.api, method, uri); }

    testing::LogCapture log;
    std::shared_ptr<app::SharedValues> shared = std::make_shared<app::SharedValues>();
    std::shared_ptr<media::MediaRoots> roots = std::make_shared<media::MediaRoots>();
    testing::InlineRunner runner;
    FakeWaitClock clock;
    // Declared last and so destroyed first, while the runner and clock it was built with still
    // exist.
    LocalSchemes local;
};

TEST_F(LocalSchemesOverSharedState, TheApiAnswersFromTheLibraryCellOnceItIsFilled) {
    const platform::SchemeResponse early = api("GET", "api://localhost/api/v1/sessions");
    EXPECT_EQ(early.status, 503);
    EXPECT_EQ(text_of(early.body), R"({"error":"The library is not open yet."})");
    // The empty cell made the request sleep until its limit before it gave up. The sleeps add up
    // to exactly 5000 ms, so the last one may not overshoot.
    EXPECT_EQ(clock.now, 5000);

    // This AppLibrary was given no box. The answers below therefore need a filled cell but no open
    // database.
    ASSERT_TRUE(shared->lib.set(std::make_shared<app::AppLibrary>()));
    struct Case {
        const char* method;
        const char* uri;
        int status;
        const char* body;
    };
    // The read of the sessions gets 404 and the write 501, and a path outside the API gets the
    // same 404 as the read. The OPTIONS answer has an empty body but still carries the JSON type
    // and all four headers.
    const Case cases[] = {
        {"GET", "api://localhost/api/v1/sessions", 404, R"({"error":"Not available on this computer"})"},
        {"POST", "api://localhost/api/v1/sessions/abc/notes", 501,
         R"({"error":"Editing is not available on this computer yet."})"},
        {"OPTIONS", "api://localhost/api/v1/sessions", 204, ""},
        {"GET", "api://localhost/elsewhere", 404, R"({"error":"Not available on this computer"})"},
    };
    for (const auto& c : cases) {
        const platform::SchemeResponse r = api(c.method, c.uri);
        EXPECT_EQ(r.status, c.status) << c.method << " " << c.uri;
        EXPECT_EQ(text_of(r.body), c.body) << c.method << " " << c.uri;
        EXPECT_EQ(r.mime_type, "application/json") << c.method << " " << c.uri;
        // Ends the test on a wrong count, since the next line indexes the list and an index past
        // its end would be undefined behaviour.
        ASSERT_EQ(r.headers.size(), 4u);
        EXPECT_EQ(r.headers[1], (std::pair<std::string, std::string>{"Access-Control-Allow-Origin", "*"}));
    }
    EXPECT_EQ(clock.now, 5000);  // no more waiting once the cell is filled
}

// The weather writes run as tasks: they check the session in the library, then answer as
// signed out, since this computer asks the cloud for nobody.
TEST_F(LocalSchemesOverSharedState, WeatherWritesCheckTheSessionThenAnswerSignedOut) {
    testing::TempDir dir;
    auto opened = test_support::open_library(dir / "library.sqlite");
    const std::string synced = test_support::numbered_id(1), local_only = test_support::numbered_id(2);
    // Only this session gets a cloud_id, and that difference decides between the two answers
    // below.
    test_support::insert_session(opened.connection(), synced, {{"cloud_id", std::string("c1")}});
    test_support::insert_session(opened.connection(), local_only);
    // The box owns the library through a raw pointer, so the deleter handed over with it has to
    // delete it. The library is moved out of opened here, which is why the rows are inserted
    // first.
    app::LibraryBox box(new library::Library(std::move(opened)),
                        app::LibraryDeleter{[](library::Library* l) { delete l; }});
    ASSERT_TRUE(shared->lib.set(std::make_shared<app::AppLibrary>(std::move(box))));
    const std::string base = "api://localhost/api/v1/sessions/";
    platform::SchemeResponse r = api("POST", base + local_only + "/fetch-weather");
    // Without a cloud_id the request ends here with 400. The synced session passes that check and
    // gets as far as the 503 for being signed out.
    EXPECT_EQ(r.status, 400);
    EXPECT_NE(text_of(r.body).find(R"("code":"weather_not_synced")"), std::string::npos);
    r = api("POST", base + synced + "/retry-weather");
    EXPECT_EQ(r.status, 503);
    EXPECT_NE(text_of(r.body).find(R"("code":"weather_offline")"), std::string::npos);
}

TEST_F(LocalSchemesOverSharedState, APoisonedLibraryAnswersThatItIsNotAvailable) {
    auto library = std::make_shared<app::AppLibrary>();
    // The guard is a temporary that is gone at the end of this statement, so the request below
    // finds the lock free and is refused for the poisoning alone.
    library->lock()->poison();
    shared->lib.set(library);
    const platform::SchemeResponse r = api("GET", "api://localhost/api/v1/sessions");
    // A filled but poisoned cell gives 500, unlike the 503 for a library that is not open yet.
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(text_of(r.body), R"({"error":"The library is not available."})");
}

TEST_F(LocalSchemesOverSharedState, MediaComesFromTheShellsRootsForTheAppsPages) {
    testing::TempDir dir;
    fs::create_directories(dir / "clips");
    fs::create_directories(dir / "later");
    const std::string bytes = "0123456789abcdefghij";
    // The space in "lap 1.mp4" cannot stand in a URL as it is, so the URL builder and the handler
    // must agree on how it is escaped.
    for (const auto* name : {"clips/lap 1.mp4", "later/x.png"}) std::ofstream(dir / name, std::ios::binary) << bytes;
    roots->allow(dir / "clips");

    const std::string clip = seam::media::media_url_for(dir / "clips" / "lap 1.mp4");
    // The range has no end, so it runs to the last byte: of 20 bytes, 10 to 19 are sent, which
    // gives length 10 and the second half of the text.
    platform::SchemeResponse r = call(*local.media, "GET", clip, {{"range", "bytes=10-"}});
    EXPECT_EQ(r.status, 206);
    EXPECT_EQ(r.mime_type, "video/mp4");
    EXPECT_EQ(text_of(r.body), "abcdefghij");
    EXPECT_EQ(r.headers, (Headers{{"Content-Type", "video/mp4"},
                                  {"Accept-Ranges", "bytes"},
                                  {"Content-Length", "10"},
                                  {"Access-Control-Allow-Origin", kOrigin},
                                  {"Content-Range", "bytes 10-19/20"}}));
    EXPECT_EQ(runner.spawned_blocking, 1);

    const std::string picture = seam::media::media_url_for(dir / "later" / "x.png");
    r = call(*local.media, "GET", picture);
    // The picture exists, so the 403 comes only from its folder not being allowed yet. The origin
    // header is sent even so, because a browser hides a cross-origin answer from the page without
    // it.
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(r.mime_type, "");
    EXPECT_EQ(r.headers, (Headers{{"Access-Control-Allow-Origin", kOrigin}}));
    // A folder the shell allows later is served by the same handler.
    roots->allow(dir / "later");
    r = call(*local.media, "GET", picture);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.mime_type, "image/png");
    EXPECT_EQ(text_of(r.body), bytes);
}

}  // namespace
}  // namespace velmora::program
