/*
 * Builds replies directly, without a library or a dispatch, and follows them through the three
 * things done with them: the body text made by the builders, the conversion to a response with
 * headers, and the log line written for a request. Bodies and headers are compared exactly, so
 * spacing, key order and header order are all part of what is tested. The log tests read back
 * captured lines, so a capture has to be alive before the call under test.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "seam/frame.hpp"
#include "seam/reply.hpp"
#include "support/log_capture.hpp"

namespace velmora::seam {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

std::string text_of(const std::vector<std::uint8_t>& body) { return {body.begin(), body.end()}; }

// Compared as a vector, so the order of these entries counts as well as their text.
const Headers kCors = {
    {"Access-Control-Allow-Origin", "*"},
    {"Access-Control-Allow-Headers", "Authorization, Content-Type"},
    {"Access-Control-Allow-Methods", "GET, POST, PUT, PATCH, DELETE, OPTIONS"},
};

// Takes the list by value because it inserts the type at the front; kCors itself stays unchanged
// for the next call.
Headers with_type(std::string type, Headers rest = kCors) {
    rest.insert(rest.begin(), {"Content-Type", std::move(type)});
    return rest;
}

TEST(ReplyBuilders, ErrorBodiesAreCompactWithKeysInByteOrder) {
    struct Case {
        const char* name;
        Reply reply;
        std::uint16_t status;
        const char* body;
    };
    // Byte order puts "code" before "error" and "error" before "reason", whatever the argument
    // order. In the raw strings \" and \n are two characters each, the escapes expected in the
    // body, whereas the input holds a real quote and newline.
    const Case cases[] = {
        {"error", Reply::error(404, "Session not found"), 404, R"({"error":"Session not found"})"},
        {"with reason", Reply::error_with_reason(404, "Not here", "not_on_computer"), 404,
         R"({"error":"Not here","reason":"not_on_computer"})"},
        {"with code", Reply::error_with_code(400, "The day is not valid.", "day_invalid"), 400,
         R"({"code":"day_invalid","error":"The day is not valid."})"},
        {"quotes and controls escaped", Reply::error(400, "a \"b\"\n"), 400, R"({"error":"a \"b\"\n"})"},
        {"no content", Reply::no_content(), 204, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.reply.status, c.status) << c.name;
        EXPECT_EQ(c.reply.body, c.body) << c.name;
    }
}

// nlohmann::json keeps its keys sorted at each depth, so alpha comes first and a precedes b inside
// it. ordered_json keeps insertion order, so the builder must not convert a record to the plain
// type on the way.
TEST(ReplyBuilders, JsonSortsGenericObjectsAndKeepsRecordOrder) {
    nlohmann::json generic;
    generic["zeta"] = 1;
    generic["alpha"] = {{"b", 2}, {"a", nullptr}};
    EXPECT_EQ(Reply::json(200, generic).body, R"({"alpha":{"a":null,"b":2},"zeta":1})");

    nlohmann::ordered_json record;
    record["zeta"] = 1;
    record["alpha"] = 2.5;
    const Reply r = Reply::json(201, record);
    EXPECT_EQ(r.status, 201);
    EXPECT_EQ(r.body, R"({"zeta":1,"alpha":2.5})");
}

TEST(ReplyBuilders, InvalidUtf8IsReplacedNotDropped) {
    // C3 opens a two-byte UTF-8 sequence that never ends. nlohmann's default dump throws on such
    // input; here the stray byte has to become U+FFFD, the bytes EF BF BD, with the rest of the
    // name kept.
    nlohmann::json value = {{"name", std::string("caf\xC3", 4)}, {"n", 1}};
    const Reply r = Reply::json(200, value);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "{\"n\":1,\"name\":\"caf\xEF\xBF\xBD\"}");
    EXPECT_EQ(Reply::error(500, std::string("\xFF")).body, "{\"error\":\"\xEF\xBF\xBD\"}");
}

// Offers text() and nothing else, which is all that Reply::fail may ask of an error type for this
// test to compile.
struct FakeLibraryError {
    std::string text() const { return "The library database could not be read: disk I/O error"; }
};

TEST(ReplyBuilders, FailKeepsTheDetailInTheLog) {
    // Must be constructed before Reply::fail runs, since the line is written during that call.
    testing::LogCapture log;
    const Reply r = Reply::fail(FakeLibraryError{});
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.body, R"({"error":"Operation failed"})");
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, desktop_log::Level::Warn);
    EXPECT_EQ(lines[0].target, "velmora_desktop::seam");
    EXPECT_EQ(lines[0].text,
              "the seam could not read the library error=The library database could not be read: disk I/O error");
}

// The four are Content-Type followed by the three in kCors. The empty 204 reply is expected to
// carry the JSON type as well.
TEST(ReplyConversion, EveryAnswerCarriesTheFourHeadersInOrder) {
    for (const Reply& reply : {Reply::error(404, "x"), Reply::no_content(), Reply::json(200, nlohmann::json::array())}) {
        const Response r = reply.into_response_typed(kJsonType);
        EXPECT_EQ(r.status, reply.status);
        EXPECT_EQ(r.headers, with_type("application/json"));
        EXPECT_EQ(text_of(r.body), reply.body);
    }
}

TEST(ReplyConversion, RadarFramesArePngOnlyWhenFound) {
    // The eight bytes of the PNG signature, enough to show that binary data passes through
    // unchanged.
    const Reply png{200, std::string("\x89PNG\r\n\x1a\n", 8)};
    const Response ok = png.into_image_response();
    EXPECT_EQ(ok.status, 200);
    Headers expected = with_type("image/png");
    expected.emplace_back("Cache-Control", "public, max-age=10800, immutable");
    EXPECT_EQ(ok.headers, expected);
    EXPECT_EQ(text_of(ok.body), png.body);

    // A missing frame goes back to the JSON type and gets no Cache-Control, so the long cache
    // lifetime applies only to a found image.
    const Response missing = Reply::error(404, "Radar frame not found").into_image_response();
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.headers, with_type("application/json"));
}

TEST(RequestLog, LevelsByStatusWithTheErrorText) {
    struct Case {
        Reply reply;
        bool logged;
        desktop_log::Level level;
        const char* text;
    };
    // The message is the body's "error" text. A number there, or a body that is not JSON, leaves
    // it empty but the line is still written. Of the statuses listed, 400, 404 and 501 log at
    // Debug, 500 and 503 at Warn, and 409, 422 and 502 stay silent like the successes.
    const Case cases[] = {
        {Reply::error(404, "Not available on this computer"), true, desktop_log::Level::Debug,
         "the seam refused a request method=GET path=/api/v1/x message=Not available on this computer"},
        {Reply::error(400, "Bad day"), true, desktop_log::Level::Debug,
         "the seam refused a request method=GET path=/api/v1/x message=Bad day"},
        {Reply::error(501, "Editing is not available on this computer yet."), true, desktop_log::Level::Debug,
         "the seam refused a request method=GET path=/api/v1/x message=Editing is not available on this computer yet."},
        {Reply::error(500, "The library is not available."), true, desktop_log::Level::Warn,
         "the seam answered with a failure method=GET path=/api/v1/x message=The library is not available."},
        {Reply{503, "{\"error\":7}"}, true, desktop_log::Level::Warn,
         "the seam answered with a failure method=GET path=/api/v1/x message="},
        {Reply{404, "not json"}, true, desktop_log::Level::Debug, "the seam refused a request method=GET path=/api/v1/x message="},
        {Reply::json(200, nlohmann::json::object()), false, {}, ""},
        {Reply::no_content(), false, {}, ""},
        {Reply::error(409, "Conflict"), false, {}, ""},
        {Reply::error(422, "Refused"), false, {}, ""},
        {Reply::error(502, "Cloud down"), false, {}, ""},
    };
    for (const auto& c : cases) {
        // A new capture for each case, so the count below sees only this reply's line.
        testing::LogCapture log;
        log_reply("GET", "/api/v1/x", c.reply);
        const auto lines = log.lines();
        // Leaves before the level check, as the level in these rows is just a filler.
        if (!c.logged) {
            EXPECT_TRUE(lines.empty()) << c.reply.status;
            continue;
        }
        ASSERT_EQ(lines.size(), 1u) << c.reply.status;
        EXPECT_EQ(lines[0].level, c.level) << c.reply.status;
        EXPECT_EQ(lines[0].text, c.text);
    }
}

}  // namespace
}  // namespace velmora::seam
