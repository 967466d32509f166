/*
 * Feeds JSON to the readers of command arguments and compares either the value read or the exact
 * error text. Drafts pass through a helper that turns success into a fixed word, so good and bad
 * input fit in one table. The other records are checked one call at a time, with attention to
 * absent, null and positional input.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "commands/argument_records.hpp"
#include "commands/gates.hpp"
#include "commands/line_correction.hpp"

namespace velmora::commands {
namespace {

using nlohmann::json;

// json::parse throws on malformed text, so the table has to hold valid JSON; the errors compared
// are those of read_draft.
std::string draft_error(const char* text) {
    auto r = line_correction::read_draft(json::parse(text));
    return r ? std::string("read") : r.error();
}

TEST(ArgumentRecords, DraftsReadTheirKeysInByteOrderAndRequiredFieldsLast) {
    struct Case {
        const char* json;
        const char* result;
    } cases[] = {
        {R"({"landmarks":[],"line_marks":[]})", "read"},
        {R"({"landmarks":[]})", "missing field `line_marks`"},
        {R"({})", "missing field `landmarks`"},
        {R"({"landmarks":[],"line_marks":[],"rotation_deg":null})", "invalid type: null, expected f64"},
        {R"({"landmarks":[],"line_marks":[{"lap_number":3.0,"video_s":12}]})",
         "invalid type: floating point `3.0`, expected i32"},
        {R"({"landmarks":[],"line_marks":[{"lap_number":2147483647,"video_s":12}]})", "read"},
        {R"({"landmarks":[],"line_marks":[{"lap_number":2147483648,"video_s":12}]})",
         "invalid value: integer `2147483648`, expected i32"},
        {R"({"landmarks":[],"line_marks":[{"lap_number":-1,"video_s":12}],"note":{"any":"thing"}})", "read"},
        {R"({"landmarks":[],"line_marks":[{"video_s":"x"}]})", "invalid type: string \"x\", expected f64"},
        {R"({"landmarks":[{"video_s":"x","lat":"y","lap_number":1,"lon":0}],"line_marks":[]})",
         "invalid type: string \"y\", expected f64"},
        {R"([[],[]])", "read"},
        {R"([[]])", "invalid length 1, expected struct CorrectionDraft with 3 elements"},
        {R"("draft")", "invalid type: string \"draft\", expected struct CorrectionDraft"},
    };
    // nlohmann::json keeps object keys sorted, so "lat" is read before "video_s" and the error
    // names "y", although "x" stands first in the text. A mark with just a bad video_s reports
    // that type and not the missing lap_number. 2147483647 is the largest i32 and one more is
    // refused; 3.0 is refused as well, while the integer 12 is accepted for an f64. rotation_deg
    // may be absent but not null.
    for (const auto& c : cases) EXPECT_EQ(draft_error(c.json), c.result) << c.json;
    // A mark may also be an array with its fields by position: 3 is the lap number and 12 becomes
    // the video time 12.0.
    EXPECT_EQ(line_correction::read_draft(json::parse(R"({"landmarks":[],"line_marks":[[3,12]]})"))->line_marks[0].video_s,
              12.0);
}

TEST(ArgumentRecords, PreviewsTrimsAndTheOtherRecords) {
    // An empty object equals a default preview, so no field of it is required.
    EXPECT_EQ(line_correction::read_preview(json::object()), line_correction::LineCorrectionPreview{});
    auto bad = line_correction::read_preview(json{{"track_id", "lonato"}});
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().starts_with("UUID parsing failed: ")) << bad.error();
    // The id is stored in one form: the braces go and the final A becomes a.
    EXPECT_EQ(line_correction::read_preview(json{{"track_id", "{00000000-0000-4000-8000-00000000000A}"}})->track_id,
              "00000000-0000-4000-8000-00000000000a");

    const json null_trim = nullptr;
    // A null pointer and a JSON null both read as no trim. A trim that is present must be whole,
    // so start_s without end_s is an error.
    EXPECT_EQ(line_correction::read_trim(nullptr).value(), std::nullopt);
    EXPECT_EQ(line_correction::read_trim(&null_trim).value(), std::nullopt);
    const json no_end = {{"start_s", 1}};
    EXPECT_EQ(line_correction::read_trim(&no_end).error(), "missing field `end_s`");

    EXPECT_EQ(gates::read_gate_input(json{{"id", 5}}).error(), "invalid type: integer `5`, expected a string");
    EXPECT_EQ(records::read_anchors(json::object()).error(), "invalid type: map, expected a sequence");
    // Integers in the JSON become doubles here, with elapsed_s first and video_s second in the
    // anchor.
    EXPECT_EQ(records::read_anchors(json::parse(R"([{"elapsed_s":1,"video_s":2}])"))->at(0),
              (alignment::Anchor{1.0, 2.0}));
    EXPECT_EQ(records::read_gps_shift(json::parse("[0.001,-0.002]")).value(), (gps_shift::GpsShift{0.001, -0.002}));
    EXPECT_EQ(records::read_chat_messages(json::parse(R"([{}])")).error(), "missing field `role`");
    EXPECT_EQ(records::read_page_context(json::object()).value(), records::PageContext{});
    // An array is read by position, so its first element becomes session_id.
    EXPECT_EQ(records::read_page_context(json::parse(R"(["s"])"))->session_id, "s");
}

}  // namespace
}  // namespace velmora::commands
