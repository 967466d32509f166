/*
 * Proves the codec that turns C++ records into JSON text or parsed JSON values and back. Each
 * sample struct has a describe_record overload listing its fields, and from_text, from_value,
 * to_text and to_value work from that list. Reads accept an object or an array in field order and
 * return either the record or an error, which carries a line and column for text alone. The tests
 * go from accepted forms through exact error texts, number ranges and nesting limits to writing
 * and round trips. Two helpers reduce a read to one string, so that a table row can state the
 * expected outcome.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json_text.hpp"
#include "base/record_codec.hpp"
#include "support/case_names.hpp"

namespace velmora {
namespace {

namespace rc = record_codec;
using nlohmann::json;

// Records as their owners declare them; here only to prove the codec.

struct SectorBoundary {
    double lat = 0, lon = 0, heading = 0;
    bool operator==(const SectorBoundary&) const = default;
};
// The codec finds this overload through the type inside the tag. The order of the fields matters:
// it is the order of the elements in the array form, of the keys when writing text, and of the
// search for a missing field. The name given first appears in errors as "expected struct
// SectorBoundary".
constexpr auto describe_record(rc::Tag<SectorBoundary>) {
    return rc::record("SectorBoundary", rc::required<&SectorBoundary::lat>("lat"),
                      rc::required<&SectorBoundary::lon>("lon"), rc::required<&SectorBoundary::heading>("heading"));
}

struct StartFinishLine {
    double lat = 0, lon = 0, heading_deg = 0, width_m = 0;
};
constexpr auto describe_record(rc::Tag<StartFinishLine>) {
    return rc::record("StartFinishLine", rc::required<&StartFinishLine::lat>("lat"),
                      rc::required<&StartFinishLine::lon>("lon"),
                      rc::required<&StartFinishLine::heading_deg>("heading_deg"),
                      rc::required<&StartFinishLine::width_m>("width_m"));
}

struct PurgeClock {
    std::int64_t now_ms = 0;
    // Empty and null are the same to the codec: a missing key or a null reads as empty, and an
    // empty one is written as null rather than left out.
    std::optional<std::int64_t> monotonic_ms;
    std::optional<std::string> boot_id;
    bool operator==(const PurgeClock&) const = default;
};
constexpr auto describe_record(rc::Tag<PurgeClock>) {
    return rc::record("PurgeClock", rc::required<&PurgeClock::now_ms>("now_ms"),
                      rc::optional<&PurgeClock::monotonic_ms>("monotonic_ms"),
                      rc::optional<&PurgeClock::boot_id>("boot_id"));
}

struct LineMark {
    // Narrower than the 64-bit fields of the other records, so this field shows the range check
    // for 32 bits.
    std::int32_t lap_number = 0;
    double video_s = 0, elapsed_s = 0, lat = 0, lon = 0, heading_deg = 0;
    bool operator==(const LineMark&) const = default;
};
constexpr auto describe_record(rc::Tag<LineMark>) {
    return rc::record("LineMark", rc::required<&LineMark::lap_number>("lap_number"),
                      rc::required<&LineMark::video_s>("video_s"), rc::required<&LineMark::elapsed_s>("elapsed_s"),
                      rc::required<&LineMark::lat>("lat"), rc::required<&LineMark::lon>("lon"),
                      rc::required<&LineMark::heading_deg>("heading_deg"));
}

struct FeedGroup {
    json value;
    json stamp;
};
// A defaulted field may be missing from an object and may also be cut off the end of an array,
// unlike an optional one, whose place in an array must be filled. Here the default is a null JSON
// value.
constexpr auto describe_record(rc::Tag<FeedGroup>) {
    return rc::record("FeedGroup", rc::defaulted<&FeedGroup::value>("value"),
                      rc::defaulted<&FeedGroup::stamp>("stamp"));
}

struct RecordAnswer {
    std::optional<std::string> cloud_id;
    std::optional<json> groups;
    std::optional<json> facts;
    std::optional<std::string> code;
};
// The codec named for groups narrows what it takes to an object or null; facts has the same C++
// type but uses the codec chosen for that type, without such a limit.
constexpr auto describe_record(rc::Tag<RecordAnswer>) {
    return rc::record("RecordAnswer", rc::defaulted<&RecordAnswer::cloud_id>("cloud_id"),
                      rc::defaulted<&RecordAnswer::groups, rc::OptionalCodec<rc::JsonObjectCodec>>("groups"),
                      rc::defaulted<&RecordAnswer::facts>("facts"), rc::defaulted<&RecordAnswer::code>("code"));
}

struct FeedLap {
    std::int64_t lap_number = 0, lap_time_ms = 0;
    std::optional<std::int64_t> file_start_ms;
    std::int64_t lap_count = 0;
};
// The declared order differs from the alphabetical one, which lets the writing tests tell to_text,
// in declared order, from to_value, whose keys come out sorted.
constexpr auto describe_record(rc::Tag<FeedLap>) {
    return rc::record("FeedLap", rc::required<&FeedLap::lap_number>("lap_number"),
                      rc::required<&FeedLap::lap_time_ms>("lap_time_ms"),
                      rc::optional<&FeedLap::file_start_ms>("file_start_ms"),
                      rc::required<&FeedLap::lap_count>("lap_count"));
}

struct Measurement {
    std::int64_t server_ms = 0, wall_ms = 0;
    std::optional<std::int64_t> monotonic_ms;
    std::optional<std::string> boot_id;
};
constexpr auto describe_record(rc::Tag<Measurement>) {
    return rc::record("Measurement", rc::required<&Measurement::server_ms>("server_ms"),
                      rc::required<&Measurement::wall_ms>("wall_ms"),
                      rc::optional<&Measurement::monotonic_ms>("monotonic_ms"),
                      rc::optional<&Measurement::boot_id>("boot_id"));
}

struct TimeEvidence {
    std::int64_t wall_ms = 0;
    std::optional<std::int64_t> monotonic_ms;
    std::optional<std::string> boot_id;
    // A record inside a record. Both have a wall_ms, so a missing or misplaced field has to be
    // judged against the level it stands on.
    std::optional<Measurement> measurement;
};
constexpr auto describe_record(rc::Tag<TimeEvidence>) {
    return rc::record("TimeEvidence", rc::required<&TimeEvidence::wall_ms>("wall_ms"),
                      rc::optional<&TimeEvidence::monotonic_ms>("monotonic_ms"),
                      rc::optional<&TimeEvidence::boot_id>("boot_id"),
                      rc::optional<&TimeEvidence::measurement>("measurement"));
}

struct PassState {
    std::string candidates;
    std::vector<std::string> decided;
};
constexpr auto describe_record(rc::Tag<PassState>) {
    return rc::record("PassState", rc::required<&PassState::candidates>("candidates"),
                      rc::required<&PassState::decided>("decided"));
}

// A field whose default is not its type's empty value.
std::string ready() { return "ready"; }
struct Upload {
    std::string id;
    std::string status;
};
// A std::string cannot be a template argument, so the default is given as the address of a
// function that makes the value.
constexpr auto describe_record(rc::Tag<Upload>) {
    return rc::record("Upload", rc::required<&Upload::id>("id"), rc::defaulted_to<&Upload::status, &ready>("status"));
}

// Gives a fixed marker for a successful read, so one comparison covers both outcomes and an
// unexpected success shows up as "(read)" next to the error that was wanted.
template <class T>
std::string text_error(std::string_view text, const rc::ReadOptions& options = {}) {
    auto r = rc::from_text<T>(text, options);
    return r ? std::string("(read)") : r.error().text();
}

// The same for a parsed value. Its errors have no line and column, since the source text is no
// longer there.
template <class T>
std::string value_error(const json& v) {
    auto r = rc::from_value<T>(v);
    return r ? std::string("(read)") : r.error().text();
}

// ---- object and array forms

TEST(RecordCodecText, ReadsTheObjectFormAndDropsUnknownKeys) {
    // The keys come in reverse order and the unknown one holds nested lists and objects, so the
    // reader must place fields by name and step over a whole unknown value to find the next key.
    auto r = rc::from_text<SectorBoundary>(R"({"heading":90,"extra":{"a":[1,{"b":null}]},"lon":2,"lat":1.5})");
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(*r, (SectorBoundary{1.5, 2.0, 90.0}));
}

TEST(RecordCodecText, ReadsTheArrayForm) {
    auto r = rc::from_text<SectorBoundary>(" [1, 2.5, -3]\n");
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(*r, (SectorBoundary{1.0, 2.5, -3.0}));
}

TEST(RecordCodecText, OptionalFieldsMayBeAbsentOrNullButArraysNeedThem) {
    EXPECT_EQ(rc::from_text<PurgeClock>(R"({"now_ms":5})").value(), (PurgeClock{5, std::nullopt, std::nullopt}));
    EXPECT_EQ(rc::from_text<PurgeClock>(R"({"boot_id":null,"now_ms":5,"monotonic_ms":null})").value(),
              (PurgeClock{5, std::nullopt, std::nullopt}));
    EXPECT_EQ(rc::from_text<PurgeClock>("[5,null,null]").value(), (PurgeClock{5, std::nullopt, std::nullopt}));
    EXPECT_EQ(rc::from_text<PurgeClock>(R"([5,7,"b"])").value(), (PurgeClock{5, 7, "b"}));
    // Two elements are missing, and the fault is noticed at the closing bracket, byte 3. The
    // object form of the same record needs now_ms alone.
    EXPECT_EQ(text_error<PurgeClock>("[5]"), "invalid length 1, expected struct PurgeClock with 3 elements at line 1 column 3");
}

TEST(RecordCodecText, DefaultedFieldsTakeTheirDefaultAndMayEndAnArrayEarly) {
    auto empty_object = rc::from_text<FeedGroup>("{}");
    ASSERT_TRUE(empty_object);
    EXPECT_TRUE(empty_object->value.is_null());
    EXPECT_TRUE(empty_object->stamp.is_null());
    auto empty_array = rc::from_text<FeedGroup>("[]");
    ASSERT_TRUE(empty_array);
    EXPECT_TRUE(empty_array->value.is_null());
    // One element fills the first field; the array may then end and the second field keeps its
    // default.
    auto one = rc::from_text<FeedGroup>(R"([{"a":1}])");
    ASSERT_TRUE(one);
    EXPECT_EQ(one->value, json({{"a", 1}}));
    EXPECT_TRUE(one->stamp.is_null());

    EXPECT_EQ(rc::from_text<Upload>(R"({"id":"x"})").value().status, "ready");
    EXPECT_EQ(rc::from_text<Upload>(R"(["x"])").value().status, "ready");
    EXPECT_EQ(rc::from_text<Upload>(R"(["x","failed"])").value().status, "failed");
    // The default stands in for a missing key only. A null that is present is read as the field's
    // own type and fails, at the last letter of null, byte 23.
    EXPECT_EQ(text_error<Upload>(R"({"id":"x","status":null})"),
              "invalid type: null, expected a string at line 1 column 23");
}

TEST(RecordCodecText, NestedRecordsAndLists) {
    auto r = rc::from_text<TimeEvidence>(
        R"({"wall_ms":10,"measurement":{"server_ms":1,"wall_ms":2,"boot_id":"b"}})");
    ASSERT_TRUE(r) << r.error().text();
    ASSERT_TRUE(r->measurement);
    EXPECT_EQ(r->measurement->server_ms, 1);
    EXPECT_EQ(r->measurement->boot_id, "b");
    // The field is missing from the inner record, so the place is the inner closing brace at byte
    // 41, not the end of the text.
    EXPECT_EQ(text_error<TimeEvidence>(R"({"wall_ms":10,"measurement":{"wall_ms":2}})"),
              "missing field `server_ms` at line 1 column 41");

    auto p = rc::from_text<PassState>(R"({"candidates":"c","decided":["a","b"]})");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->decided, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(text_error<PassState>(R"({"candidates":"c","decided":"a"})"),
              "invalid type: string \"a\", expected a sequence at line 1 column 31");
}

TEST(RecordCodecText, ReadsAListOfRecordsInEitherForm) {
    // The form is chosen for each element on its own: the first is an object, the second an array,
    // within one list.
    auto r = rc::from_text<std::vector<LineMark>>(
        R"([{"lap_number":1,"video_s":12,"elapsed_s":1,"lat":2,"lon":3,"heading_deg":4},[2,1.5,2,3,4,5]])");
    ASSERT_TRUE(r) << r.error().text();
    ASSERT_EQ(r->size(), 2u);
    EXPECT_EQ((*r)[0], (LineMark{1, 12.0, 1, 2, 3, 4}));
    EXPECT_EQ((*r)[1], (LineMark{2, 1.5, 2, 3, 4, 5}));
    EXPECT_TRUE(rc::from_text<std::vector<LineMark>>("[]").value().empty());
    // A value of the wrong kind that opens with a bracket or brace is refused before that
    // character is taken. No byte has been read here, hence column 0.
    EXPECT_EQ(text_error<std::vector<LineMark>>(R"({"lap_number":1})"),
              "invalid type: map, expected a sequence at line 1 column 0");
    EXPECT_EQ(text_error<std::vector<LineMark>>("[[1,2,3,4,5,6],[1]]"),
              "invalid length 1, expected struct LineMark with 6 elements at line 1 column 18");
    EXPECT_EQ(text_error<std::vector<LineMark>>("[[1,2,3,4,5,6],]"), "trailing comma at line 1 column 16");
}

// ---- every error text, with its place

struct TextCase {
    const char* name;
    // A std::string rather than a plain pointer, because some inputs are built at run time and one
    // holds a NUL byte in its middle.
    std::string input;
    std::string error;
};

class SectorBoundaryTextErrors : public ::testing::TestWithParam<TextCase> {};

// Compares the whole message, so a change of wording or a place off by one byte fails as surely as
// a wrong verdict.
TEST_P(SectorBoundaryTextErrors, NameTheFaultAndItsPlace) {
    const auto& c = GetParam();
    EXPECT_EQ(text_error<SectorBoundary>(c.input), c.error) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SectorBoundaryTextErrors,
    ::testing::Values(
        TextCase{"array of two", "[1,2]", "invalid length 2, expected struct SectorBoundary with 3 elements at line 1 column 5"},
        TextCase{"array of four", "[1,2,3,4]", "trailing characters at line 1 column 8"},
        TextCase{"comma before the closing bracket", "[1,2,3,]", "trailing comma at line 1 column 8"},
        TextCase{"key given twice", R"({"lat":1,"lat":2,"lon":3,"heading":4})",
                 "duplicate field `lat` at line 1 column 14"},
        TextCase{"key given twice whatever the second value", R"({"lat":1,"lat" : [})",
                 "duplicate field `lat` at line 1 column 15"},
        TextCase{"missing field", R"({"lat":1})", "missing field `lon` at line 1 column 9"},
        TextCase{"first missing in declaration order", R"({"heading":1})", "missing field `lat` at line 1 column 13"},
        TextCase{"a string", R"("abc")", "invalid type: string \"abc\", expected struct SectorBoundary at line 1 column 5"},
        TextCase{"an integer", "5", "invalid type: integer `5`, expected struct SectorBoundary at line 1 column 1"},
        TextCase{"a float", "-1.5", "invalid type: floating point `-1.5`, expected struct SectorBoundary at line 1 column 4"},
        TextCase{"a boolean", "true", "invalid type: boolean `true`, expected struct SectorBoundary at line 1 column 4"},
        TextCase{"null", "null", "invalid type: null, expected struct SectorBoundary at line 1 column 4"},
        TextCase{"a field of the wrong kind", "{\n  \"lat\": \"north\"\n}",
                 "invalid type: string \"north\", expected f64 at line 2 column 16"},
        TextCase{"a field of null", R"({"lat":null})", "invalid type: null, expected f64 at line 1 column 11"},
        TextCase{"a field holding an object", R"({"lat":{}})", "invalid type: map, expected f64 at line 1 column 7"},
        TextCase{"text after the record", R"({"lat":1,"lon":2,"heading":3} x)", "trailing characters at line 1 column 31"},
        TextCase{"second record", "[1,2,3][1,2,3]", "trailing characters at line 1 column 8"},
        TextCase{"comma before the closing brace", R"({"lat":1,"lon":2,"heading":3,})", "trailing comma at line 1 column 30"},
        TextCase{"empty text", "", "EOF while parsing a value at line 1 column 0"},
        TextCase{"only white space", " \n\t\r ", "EOF while parsing a value at line 2 column 3"},
        TextCase{"object cut short", R"({"lat":1,"lon":2,"heading":3)", "EOF while parsing an object at line 1 column 28"},
        TextCase{"array cut short", "[1,2", "EOF while parsing a list at line 1 column 4"},
        TextCase{"value missing after a comma", "[1,", "EOF while parsing a value at line 1 column 3"},
        TextCase{"key without a value", R"({"lat")", "EOF while parsing an object at line 1 column 6"},
        TextCase{"key without a colon", R"({"lat" 1})", "expected `:` at line 1 column 8"},
        TextCase{"key that is no string", R"({lat:1})", "key must be a string at line 1 column 2"},
        TextCase{"comma first in an object", R"({,"lat":1})", "key must be a string at line 1 column 2"},
        TextCase{"entries without a comma", R"({"lat":1 "lon":2})", "expected `,` or `}` at line 1 column 10"},
        TextCase{"elements without a comma", "[1 2 3]", "expected `,` or `]` at line 1 column 4"},
        TextCase{"nothing where a value goes", R"({"lat":,"lon":2})", "expected value at line 1 column 8"},
        TextCase{"a misspelt literal", R"({"lat":nul})", "expected ident at line 1 column 11"},
        TextCase{"a literal cut short", R"({"lat":tr)", "EOF while parsing a value at line 1 column 9"},
        TextCase{"a leading plus", "[+1,2,3]", "expected value at line 1 column 2"},
        TextCase{"a leading zero", "[01,2,3]", "invalid number at line 1 column 3"},
        TextCase{"a point without digits", "[1.,2,3]", "invalid number at line 1 column 4"},
        TextCase{"an exponent without digits", "[1e,2,3]", "invalid number at line 1 column 4"},
        TextCase{"a lone minus", "[-,2,3]", "invalid number at line 1 column 3"},
        TextCase{"a number too large for a double", "[1e400,2,3]", "number out of range at line 1 column 6"},
        TextCase{"a long integer too large for a double", "[" + std::string(400, '9') + ",2,3]",
                 "number out of range at line 1 column 401"},
        // A skipped value's numbers are not converted, yet those that cannot be still fail.
        TextCase{"a number too large in a skipped value", R"({"x":[0.5,1e400],"lat":1,"lon":2,"heading":3})",
                 "number out of range at line 1 column 15"},
        TextCase{"a long integer in a skipped value", "{\"x\":" + std::string(400, '9') + "}",
                 "number out of range at line 1 column 405"},
        TextCase{"a skipped number cut short", R"({"x":[1.]})", "invalid number at line 1 column 9"},
        TextCase{"a byte order mark", "\xEF\xBB\xBF[1,2,3]", "expected value at line 1 column 1"}),
    test_support::NameOfCase{});

class StringTextErrors : public ::testing::TestWithParam<TextCase> {};

// Reads into PurgeClock because its boot_id takes a string. Most inputs put the string there, and
// its first character is then byte 24.
TEST_P(StringTextErrors, NameTheFaultAndItsPlace) {
    const auto& c = GetParam();
    EXPECT_EQ(text_error<PurgeClock>(c.input), c.error) << c.name;
}

// A broken UTF-8 sequence is reported at its first byte: the overlong pair starts at byte 24 and
// that is the column given, even where the text also ends too early. Escape faults are reported at
// the byte that shows them, so a leading surrogate followed by a quote fails at the quote, byte
// 30. Outside strings a stray byte is an ordinary syntax error. The input with the NUL byte is
// given with its length of 14, as it would otherwise end at that byte.
INSTANTIATE_TEST_SUITE_P(
    Cases, StringTextErrors,
    ::testing::Values(
        TextCase{"an unknown escape", R"({"now_ms":1,"boot_id":"a\x"})", "invalid escape at line 1 column 26"},
        TextCase{"a short unicode escape", R"({"now_ms":1,"boot_id":"\u12"})", "invalid escape at line 1 column 29"},
        TextCase{"a unicode escape cut by the end", R"({"now_ms":1,"boot_id":"\u1)", "EOF while parsing a string at line 1 column 26"},
        TextCase{"a lone trailing surrogate", R"({"now_ms":1,"boot_id":"\udc00"})",
                 "lone leading surrogate in hex escape at line 1 column 29"},
        TextCase{"a leading surrogate alone", R"({"now_ms":1,"boot_id":"\ud800"})",
                 "unexpected end of hex escape at line 1 column 30"},
        TextCase{"a leading surrogate before another escape", R"({"now_ms":1,"boot_id":"\ud800\n"})",
                 "unexpected end of hex escape at line 1 column 31"},
        TextCase{"a leading surrogate before a non-surrogate", R"({"now_ms":1,"boot_id":"\ud800\u0041"})",
                 "lone leading surrogate in hex escape at line 1 column 35"},
        TextCase{"a raw control character", "{\"now_ms\":1,\"boot_id\":\"a\tb\"}",
                 "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 25"},
        TextCase{"a raw line feed", "{\"now_ms\":1,\"boot_id\":\"a\nb\"}",
                 "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
        TextCase{"a string cut short", R"({"now_ms":1,"boot_id":"abc)", "EOF while parsing a string at line 1 column 26"},
        TextCase{"invalid UTF-8 in a value", "{\"now_ms\":1,\"boot_id\":\"a\xFF\"}", "invalid unicode code point at line 1 column 25"},
        TextCase{"an overlong form", "{\"now_ms\":1,\"boot_id\":\"\xC0\xAF\"}", "invalid unicode code point at line 1 column 24"},
        TextCase{"an encoded surrogate", "{\"now_ms\":1,\"boot_id\":\"\xED\xA0\x80\"}",
                 "invalid unicode code point at line 1 column 24"},
        TextCase{"UTF-8 cut by the end", "{\"now_ms\":1,\"boot_id\":\"\xE2\x82", "invalid unicode code point at line 1 column 24"},
        TextCase{"invalid UTF-8 in a key", "{\"now_ms\":1,\"\xFE\":2}", "invalid unicode code point at line 1 column 14"},
        TextCase{"invalid UTF-8 in a skipped value", "{\"now_ms\":1,\"x\":[\"\x80\"]}",
                 "invalid unicode code point at line 1 column 19"},
        TextCase{"invalid UTF-8 outside strings", "{\"now_ms\":1\xFF}", "expected `,` or `}` at line 1 column 12"},
        TextCase{"invalid UTF-8 after the record", "{\"now_ms\":1}\xC3", "trailing characters at line 1 column 13"},
        TextCase{"a NUL byte", std::string("{\"now_ms\":1,\0}", 14), "key must be a string at line 1 column 13"},
        TextCase{"a string where a string is not wanted", R"({"now_ms":"5"})",
                 "invalid type: string \"5\", expected i64 at line 1 column 13"},
        TextCase{"escapes shown in the found string", R"({"now_ms":"a\"b\\c\nd\u0001"})",
                 "invalid type: string \"a\\\"b\\\\c\\nd\\u{1}\", expected i64 at line 1 column 28"}),
    test_support::NameOfCase{});

TEST(RecordCodecText, DecodesEveryEscape) {
    // The two escapes d83d and de00 are one character: 0x10000 + 0x3d * 0x400 + 0x200 = 0x1f600,
    // which is the four bytes F0 9F 98 80 in UTF-8.
    auto r = rc::from_text<PurgeClock>(R"({"now_ms":1,"boot_id":"a\"b\\c\/d\b\f\n\r\t\u00e9\u20AC\ud83d\ude00\u0000z"})");
    ASSERT_TRUE(r) << r.error().text();
    static constexpr char kDecoded[] = "a\"b\\c/d\b\f\n\r\t\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\0z";
    // The expected text contains a NUL, so its length comes from the array, less the terminator;
    // built from a pointer alone it would lose the NUL and the final z.
    EXPECT_EQ(r->boot_id, std::string(kDecoded, sizeof kDecoded - 1));
    EXPECT_EQ(rc::from_text<PurgeClock>("{\"now_ms\":1,\"boot_id\":\"\xF0\x9F\x98\x80 \xC3\xA9\"}").value().boot_id,
              "\xF0\x9F\x98\x80 \xC3\xA9");
}

TEST(RecordCodecText, MatchesKeysExactlyAfterDecodingEscapes) {
    // The escape 006d is the letter m. Names are compared after decoding, so this key fills
    // now_ms, and further down it counts as a repeat of the plain spelling.
    EXPECT_EQ(rc::from_text<PurgeClock>(R"({"now_\u006ds":4})").value().now_ms, 4);
    // Case matters: the key is taken for an unknown one and skipped, which leaves the real field
    // missing.
    EXPECT_EQ(text_error<PurgeClock>(R"({"Now_ms":4})"), "missing field `now_ms` at line 1 column 12");
    EXPECT_EQ(text_error<PurgeClock>(R"({"now_ms":1,"now_\u006ds":2})"), "duplicate field `now_ms` at line 1 column 25");
    // Keys no field declares may repeat.
    EXPECT_TRUE(rc::from_text<PurgeClock>(R"({"x":1,"now_ms":4,"x":2})"));
}

// ---- numbers

struct NumberCase {
    const char* input;
    std::string error;  // empty: reads
};

TEST(RecordCodecNumbers, IntegerFieldsTakeWholeNumbersOfTheirWidthOnly) {
    // The spelling decides the kind before the range is looked at. A point or an exponent makes a
    // floating point number, even for a whole value such as 1.0 or 1e0, and so does -0, as an
    // integer cannot hold a negative zero. Whole numbers beyond 32 bits are still integers, so
    // they fail for their value and not for their type.
    const NumberCase cases[] = {
        {"[2147483647,0,0,0,0,0]", ""},
        {"[-2147483648,0,0,0,0,0]", ""},
        {"[0,0,0,0,0,0]", ""},
        {"[1.0,0,0,0,0,0]", "invalid type: floating point `1.0`, expected i32 at line 1 column 4"},
        {"[1e0,0,0,0,0,0]", "invalid type: floating point `1.0`, expected i32 at line 1 column 4"},
        {"[-0,0,0,0,0,0]", "invalid type: floating point `-0.0`, expected i32 at line 1 column 3"},
        {"[3000000000,0,0,0,0,0]", "invalid value: integer `3000000000`, expected i32 at line 1 column 11"},
        {"[2147483648,0,0,0,0,0]", "invalid value: integer `2147483648`, expected i32 at line 1 column 11"},
        {"[-2147483649,0,0,0,0,0]", "invalid value: integer `-2147483649`, expected i32 at line 1 column 12"},
        {"[1.5e300,0,0,0,0,0]", "invalid type: floating point `1.5e300`, expected i32 at line 1 column 8"},
    };
    for (const auto& c : cases) {
        // An empty error in the table stands for a successful read and is turned into the helper's
        // marker here.
        EXPECT_EQ(text_error<LineMark>(c.input), c.error.empty() ? "(read)" : c.error) << c.input;
    }
}

TEST(RecordCodecNumbers, SixtyFourBitFieldsTakeTheSignedRange) {
    // 9223372036854775808 is 2^63, one past the signed range, but it still fits an unsigned 64-bit
    // integer and is named exactly. 2^64 fits neither, and nor does anything below -2^63, so those
    // are taken as floating point and shown rounded to a double.
    const NumberCase cases[] = {
        {R"({"now_ms":9223372036854775807})", ""},
        {R"({"now_ms":-9223372036854775808})", ""},
        {R"({"now_ms":9223372036854775808})",
         "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 29"},
        {R"({"now_ms":18446744073709551616})",
         "invalid type: floating point `1.8446744073709552e19`, expected i64 at line 1 column 30"},
        {R"({"now_ms":-9223372036854775809})",
         "invalid type: floating point `-9.223372036854776e18`, expected i64 at line 1 column 30"},
        {R"({"now_ms":12.5})", "invalid type: floating point `12.5`, expected i64 at line 1 column 14"},
        {R"({"now_ms":1E3})", "invalid type: floating point `1000.0`, expected i64 at line 1 column 13"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text_error<PurgeClock>(c.input), c.error.empty() ? "(read)" : c.error) << c.input;
    }
    // The smallest value cannot be had by reading the digits as a positive signed number and
    // negating it, since +2^63 does not fit, so its exact result is checked as well.
    EXPECT_EQ(rc::from_text<PurgeClock>(R"({"now_ms":-9223372036854775808})").value().now_ms,
              std::numeric_limits<std::int64_t>::min());
}

TEST(RecordCodecNumbers, NumberFieldsTakeAnyNumber) {
    // Whole numbers are fine for a double field. A number too small for a double, 1e-400, becomes
    // zero, whereas one too large is an error.
    auto mark = rc::from_text<LineMark>(
        R"({"lap_number":1,"video_s":12,"elapsed_s":-3,"lat":0.1,"lon":1e-400,"heading_deg":-0})");
    ASSERT_TRUE(mark) << mark.error().text();
    EXPECT_EQ(mark->video_s, 12.0);
    EXPECT_EQ(mark->elapsed_s, -3.0);
    EXPECT_EQ(mark->lat, 0.1);
    EXPECT_EQ(mark->lon, 0.0);
    // Negative zero compares equal to zero, so only the sign bit shows that the minus sign was
    // kept.
    EXPECT_TRUE(std::signbit(mark->heading_deg));
    // Correctly rounded, also past 64-bit integers and at the edge of the subnormals.
    EXPECT_EQ(rc::from_text<SectorBoundary>("[18446744073709551616, 4.9406564584124654e-324, 1.7976931348623157e308]")
                  .value(),
              (SectorBoundary{18446744073709551616.0, 4.9406564584124654e-324, 1.7976931348623157e308}));
}

// ---- depth

std::string nested(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

TEST(RecordCodecDepth, NestingPassesAt128AndFailsAt129) {
    // The record itself is the first level.
    const std::string head = R"({"now_ms":1,"x":)";
    // The record's brace is level 1, so 127 brackets inside it reach level 128 and pass. With 128
    // brackets the last one opens level 129, and the error names that bracket, at the length of
    // the head plus 128. The value being skipped makes no difference to the count.
    EXPECT_TRUE(rc::from_text<PurgeClock>(head + nested(127) + "}"));
    EXPECT_EQ(text_error<PurgeClock>(head + nested(128) + "}"),
              "recursion limit exceeded at line 1 column " + std::to_string(head.size() + 128));

    EXPECT_TRUE(rc::from_text<FeedGroup>(R"({"value":)" + nested(127) + "}"));
    // The text before the brackets is 9 bytes long, so the bracket that goes too deep is byte 9 +
    // 128 = 137.
    EXPECT_EQ(text_error<FeedGroup>(R"({"value":)" + nested(128) + "}"), "recursion limit exceeded at line 1 column 137");

    // The array form of a record whose field takes any value.
    EXPECT_EQ(text_error<FeedGroup>(std::string(100000, '[')), "recursion limit exceeded at line 1 column 129");
    // A list wants an array, so the first brace already fails for its kind and the depth never
    // comes into it.
    EXPECT_EQ(text_error<std::vector<LineMark>>(std::string(100000, '{')),
              "invalid type: map, expected a sequence at line 1 column 0");
}

TEST(RecordCodecDepth, TheLimitIsAnOption) {
    const std::string head = R"({"now_ms":1,"x":)";
    // With a limit of 127 the record and 126 brackets pass, one fewer than before, and the failing
    // bracket moves by one byte with it.
    const rc::ReadOptions shallower{127};
    EXPECT_TRUE(rc::from_text<PurgeClock>(head + nested(126) + "}", shallower));
    EXPECT_EQ(text_error<PurgeClock>(head + nested(127) + "}", shallower),
              "recursion limit exceeded at line 1 column " + std::to_string(head.size() + 127));
}

TEST(RecordCodecDepth, UnboundedSkipsReadPastDeepUnknownValues) {
    const std::string head = R"({"now_ms":1,"x":)";
    // The second option lifts the depth limit for values under unknown keys; 100000 levels then
    // pass although the limit is 127.
    const rc::ReadOptions flat{127, true};
    EXPECT_TRUE(rc::from_text<PurgeClock>(head + nested(100000) + "}", flat));
    // The bracket inside the string must not be taken for the end of a list.
    EXPECT_TRUE(rc::from_text<PurgeClock>(head + R"([{"a":[1,"]"]},{}]})", flat));
    // Skipping without a depth limit still checks the syntax: a trailing comma, a missing colon
    // and a list left open each fail.
    EXPECT_FALSE(rc::from_text<PurgeClock>(head + "[1,]}", flat));
    EXPECT_FALSE(rc::from_text<PurgeClock>(head + R"([{"a" 1}]})", flat));
    EXPECT_FALSE(rc::from_text<PurgeClock>(head + "[[]", flat));
}

// ---- any JSON value

TEST(RecordCodecText, AnyValueFieldsKeepWhatTheyRead) {
    auto g = rc::from_text<FeedGroup>(R"({"value":{"b":[1,-2,1.5,"s",true,null],"a":{}},"stamp":"2024"})");
    ASSERT_TRUE(g) << g.error().text();
    EXPECT_EQ(json_text::dump(g->value), R"({"a":{},"b":[1,-2,1.5,"s",true,null]})");
    // The parsed form keeps the kind of number: 1 is stored as unsigned and -2 as signed. The
    // distinction has to survive, as the integer codecs go by it when they read a parsed value.
    EXPECT_TRUE(g->value["b"][0].is_number_unsigned());
    EXPECT_TRUE(g->value["b"][1].is_number_integer());
    EXPECT_EQ(g->stamp, "2024");
    // Inside a free-form value the last of two equal keys wins, as with a parsed value.
    EXPECT_EQ(rc::from_text<FeedGroup>(R"({"value":{"a":1,"a":2}})").value().value, json({{"a", 2}}));
    // Faults inside a free-form value are reported at their place in the whole text, here the
    // closing bracket at byte 13.
    EXPECT_EQ(text_error<FeedGroup>(R"({"value":[1,]})"), "trailing comma at line 1 column 13");
}

// ---- reading a parsed value

struct ValueCase {
    const char* name;
    json input;
    std::string error;
};

TEST(RecordCodecValue, ReadsBothFormsWithoutPlaces) {
    EXPECT_EQ(rc::from_value<SectorBoundary>(json::parse(R"({"lat":1,"lon":2,"heading":3,"other":[1]})")).value(),
              (SectorBoundary{1, 2, 3}));
    EXPECT_EQ(rc::from_value<SectorBoundary>(json::parse("[1,2,3]")).value(), (SectorBoundary{1, 2, 3}));

    // A parsed array knows its length beforehand, so four elements give a length error, where
    // reading the same text stops at the fourth element with "trailing characters".
    const ValueCase cases[] = {
        {"array of two", json::parse("[1,2]"), "invalid length 2, expected struct SectorBoundary with 3 elements"},
        {"array of four", json::parse("[1,2,3,4]"), "invalid length 4, expected fewer elements in array"},
        {"missing field", json::parse(R"({"lat":1})"), "missing field `lon`"},
        {"a string", json("abc"), "invalid type: string \"abc\", expected struct SectorBoundary"},
        {"a field of the wrong kind", json::parse(R"({"lat":1,"lon":true,"heading":3})"),
         "invalid type: boolean `true`, expected f64"},
        {"a field of null", json::parse(R"({"lat":null,"lon":1,"heading":3})"), "invalid type: null, expected f64"},
    };
    for (const auto& c : cases) EXPECT_EQ(value_error<SectorBoundary>(c.input), c.error) << c.name;
}

TEST(RecordCodecValue, ReadsAListOnlyFromAnArray) {
    // The second record is an object inside the same list, so parsed values allow the mixture of
    // forms that text does.
    auto r = rc::from_value<std::vector<SectorBoundary>>(json::parse(R"([[1,2,3],{"lat":4,"lon":5,"heading":6}])"));
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->at(1), (SectorBoundary{4, 5, 6}));
    EXPECT_EQ(value_error<std::vector<SectorBoundary>>(json::parse(R"({"lat":4})")),
              "invalid type: map, expected a sequence");
    EXPECT_EQ(value_error<std::vector<SectorBoundary>>(json::parse("[[1,2,3],[1]]")),
              "invalid length 1, expected struct SectorBoundary with 3 elements");
}

TEST(RecordCodecValue, IntegerFieldsFollowTheParsedKinds) {
    // The parser has already fixed the kind of each number, and the codec does not convert between
    // kinds: 1.0 stays floating point and is refused for an integer field, although its value is
    // whole.
    const ValueCase cases[] = {
        {"1.0", json::parse(R"({"now_ms":1.0})"), "invalid type: floating point `1.0`, expected i64"},
        {"too large", json::parse(R"({"now_ms":9223372036854775808})"),
         "invalid value: integer `9223372036854775808`, expected i64"},
        {"a string", json::parse(R"({"now_ms":"1"})"), "invalid type: string \"1\", expected i64"},
        {"in range", json::parse(R"({"now_ms":-9223372036854775808})"), "(read)"},
    };
    for (const auto& c : cases) EXPECT_EQ(value_error<PurgeClock>(c.input), c.error) << c.name;
    EXPECT_EQ(value_error<LineMark>(json::parse("[3000000000,0,0,0,0,0]")),
              "invalid value: integer `3000000000`, expected i32");
    // The value fits the 64-bit integer that the parser stores, so it is the codec that has to
    // notice that it is below the 32-bit range.
    EXPECT_EQ(value_error<LineMark>(json::parse("[-3000000000,0,0,0,0,0]")),
              "invalid value: integer `-3000000000`, expected i32");
}

TEST(RecordCodecValue, AllDefaultedRecordsReadFromEmptyObjectsAndArrays) {
    for (const char* text : {"{}", "[]"}) {
        auto g = rc::from_value<FeedGroup>(json::parse(text));
        ASSERT_TRUE(g) << text;
        EXPECT_TRUE(g->value.is_null());
        EXPECT_TRUE(g->stamp.is_null());
    }
    // Defaults let an array be shorter than the record, never longer: two fields, three elements,
    // and the read fails.
    EXPECT_EQ(value_error<FeedGroup>(json::parse("[1,2,3]")), "invalid length 3, expected fewer elements in array");

    auto a = rc::from_value<RecordAnswer>(json::object());
    ASSERT_TRUE(a);
    // With nothing given, the four optionals are empty, not filled with an empty string or a null
    // JSON value.
    EXPECT_FALSE(a->cloud_id || a->groups || a->facts || a->code);
    auto full = rc::from_value<RecordAnswer>(
        json::parse(R"({"cloud_id":"c","groups":{"g":[1]},"facts":null,"code":"ok","more":1})"));
    ASSERT_TRUE(full) << full.error().text();
    EXPECT_EQ(full->cloud_id, "c");
    EXPECT_EQ(full->groups, json::parse(R"({"g":[1]})"));
    // A null becomes an empty optional, not an optional that holds a null value, so a caller
    // cannot tell it from a missing key.
    EXPECT_FALSE(full->facts);
    // The object-only codec refuses a list as well as a plain number, and says "a map" in both
    // messages.
    EXPECT_EQ(value_error<RecordAnswer>(json::parse(R"({"groups":[1]})")), "invalid type: sequence, expected a map");
    EXPECT_EQ(value_error<RecordAnswer>(json::parse(R"({"groups":5})")), "invalid type: integer `5`, expected a map");
}

TEST(RecordCodecValue, LeavesTheValueUntouched) {
    // The value has a key the record does not know and lacks the optional file_start_ms; reading
    // must neither remove the one nor add the other.
    const json v = json::parse(R"({"lap_number":1,"lap_time_ms":2,"lap_count":3,"x":"y"})");
    const json copy = v;
    ASSERT_TRUE(rc::from_value<FeedLap>(v));
    EXPECT_EQ(v, copy);
}

// ---- writing

TEST(RecordCodecWrite, CompactInDeclarationOrder) {
    EXPECT_EQ(rc::to_text(PurgeClock{1700000000000, std::nullopt, std::nullopt}),
              R"({"now_ms":1700000000000,"monotonic_ms":null,"boot_id":null})");
    // Line feeds and quotes are written as escapes, while characters beyond ASCII go out as plain
    // UTF-8. The expected text is in two parts because a raw literal cannot hold the byte escapes.
    EXPECT_EQ(rc::to_text(PurgeClock{-5, 12, "b\"\n\xC3\xA9"}), R"({"now_ms":-5,"monotonic_ms":12,"boot_id":"b\"\n)"
                                                                "\xC3\xA9\"}");
    // A double with a whole value keeps its ".0", which marks it as floating point for a later
    // reader, and a very large one is written with an exponent.
    EXPECT_EQ(rc::to_text(StartFinishLine{45.0, 7.5, 0.1, 1e300}),
              R"({"lat":45.0,"lon":7.5,"heading_deg":0.1,"width_m":1e300})");
    EXPECT_EQ(rc::to_text(TimeEvidence{1, std::nullopt, std::nullopt, Measurement{2, 3, std::nullopt, "x"}}),
              R"({"wall_ms":1,"monotonic_ms":null,"boot_id":null,"measurement":{"server_ms":2,"wall_ms":3,"monotonic_ms":null,"boot_id":"x"}})");
    EXPECT_EQ(rc::to_text(PassState{"c", {"a", "b"}}), R"({"candidates":"c","decided":["a","b"]})");
    EXPECT_EQ(rc::to_text(PassState{"c", {}}), R"({"candidates":"c","decided":[]})");
    // Negative zero keeps its sign, and the smallest double above zero is written in its short
    // form, 5e-324.
    EXPECT_EQ(rc::to_text(std::vector<SectorBoundary>{{1, 2, 3}, {-0.0, 5e-324, 1.5e-7}}),
              R"([{"lat":1.0,"lon":2.0,"heading":3.0},{"lat":-0.0,"lon":5e-324,"heading":1.5e-7}])");
    // Two orders meet here: the record's own keys follow the declaration, but the keys within the
    // free-form value come out sorted, a before b, because the JSON object keeps them that way.
    EXPECT_EQ(rc::to_text(FeedGroup{json::parse(R"({"b":1.0,"a":[null,"\u0001"]})"), json()}),
              R"({"value":{"a":[null,"\u0001"],"b":1.0},"stamp":null})");
}

TEST(RecordCodecWrite, NonFiniteNumbersAreWrittenAsNullAndNoLongerRead) {
    const std::string text = rc::to_text(StartFinishLine{45.0, 7.5, std::nan(""), 12.0});
    EXPECT_EQ(text, R"({"lat":45.0,"lon":7.5,"heading_deg":null,"width_m":12.0})");
    // JSON has no spelling for NaN, so writing succeeds but the result cannot be read back into
    // the same record: a required number does not take null.
    EXPECT_EQ(text_error<StartFinishLine>(text), "invalid type: null, expected f64 at line 1 column 40");
    EXPECT_EQ(rc::to_text(SectorBoundary{std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(), 0}),
              R"({"lat":null,"lon":null,"heading":0.0})");
}

TEST(RecordCodecWrite, InvalidUtf8IsReplacedSoTheTextStaysJson) {
    // The literal is split because the b would otherwise be read as another digit of the
    // hexadecimal escape.
    const std::string text = rc::to_text(PurgeClock{1, std::nullopt, std::string("a\xFF" "b")});
    // The one bad byte becomes the replacement character U+FFFD, three bytes long in UTF-8, and
    // its neighbours stay as they were. The string thus differs after a round trip, though the
    // text can be read.
    EXPECT_EQ(text, "{\"now_ms\":1,\"monotonic_ms\":null,\"boot_id\":\"a\xEF\xBF\xBD" "b\"}");
    EXPECT_TRUE(rc::from_text<PurgeClock>(text));
}

TEST(RecordCodecWrite, AsAParsedValueWithSortedKeys) {
    const json v = rc::to_value(FeedLap{3, 61234, std::nullopt, 12});
    EXPECT_EQ(json_text::dump(v), R"({"file_start_ms":null,"lap_count":12,"lap_number":3,"lap_time_ms":61234})");
    // The same kind of record as text follows the declaration, with file_start_ms third rather
    // than first.
    EXPECT_EQ(rc::to_text(FeedLap{3, 61234, 500, 12}),
              R"({"lap_number":3,"lap_time_ms":61234,"file_start_ms":500,"lap_count":12})");
    const json nested = rc::to_value(PassState{"c", {"a"}});
    EXPECT_EQ(nested, json::parse(R"({"candidates":"c","decided":["a"]})"));
    // The parsed value already holds null here, not a NaN that would turn into null on being
    // written, so code that looks at the value directly sees what the text would say.
    EXPECT_TRUE(rc::to_value(StartFinishLine{1, 2, std::nan(""), 4})["heading_deg"].is_null());
}

TEST(RecordCodecWrite, WhatIsWrittenReadsBackTheSame) {
    // The second clock takes both ends of the 64-bit range and an empty string, which must not
    // come back as an empty optional. The third mixes control characters, a quote, both slashes
    // and a four-byte character.
    const PurgeClock clocks[] = {{0, std::nullopt, std::nullopt},
                                 {std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(), ""},
                                 {1, -1, "\x01\x1F\"\\/\xF0\x9F\x98\x80"}};
    for (const auto& c : clocks) {
        EXPECT_EQ(rc::from_text<PurgeClock>(rc::to_text(c)).value(), c);
        EXPECT_EQ(rc::from_value<PurgeClock>(rc::to_value(c)).value(), c);
    }
    // The sum is 0.30000000000000004 and a third has no finite decimal form, so the exact
    // comparison below holds only if enough digits are written and they are read with correct
    // rounding.
    const SectorBoundary b{0.1 + 0.2, 1.0 / 3.0, -123456789.123456789};
    EXPECT_EQ(rc::from_text<SectorBoundary>(rc::to_text(b)).value(), b);
}

TEST(RecordCodecError, TextCarriesThePlaceOnlyForTextReads) {
    EXPECT_EQ((rc::Error{"trailing comma", 3, 7}.text()), "trailing comma at line 3 column 7");
    EXPECT_EQ((rc::Error{"missing field `lat`", 0, 0}.text()), "missing field `lat`");
    auto r = rc::from_text<SectorBoundary>("[1,\n2,\r\n  3,\n 4]");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "trailing characters");
    EXPECT_EQ(r.error().line, 4u);
    EXPECT_EQ(r.error().column, 2u);
}

}  // namespace
}  // namespace velmora
