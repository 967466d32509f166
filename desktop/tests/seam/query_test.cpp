// The query map and the typed readers of the read routes.
#include <gtest/gtest.h>

#include "seam/query.hpp"

namespace velmora::seam {
namespace {

using library::session_list::SessionListQuery;
using library::session_list::SortBy;
using library::session_list::SortDir;

// Also checks the status, so each refusal compared through this helper must be a 400. A wrong
// status is recorded as a failure, and the body is still returned for the caller's own comparison.
std::string refusal(const Reply& r) {
    EXPECT_EQ(r.status, 400);
    return r.body;
}
// Joins the text without escaping, which is enough for sentences that hold no double quote or
// backslash.
std::string error_body(std::string_view text) { return R"({"error":")" + std::string(text) + R"("})"; }

TEST(QueryMap, SplitsDecodesAndKeepsTheLastValue) {
    struct Case {
        const char* query;
        QueryMap expected;
    };
    // Pairs are split at "&" and then at the first "=", so "q=a=b" keeps "a=b". Decoding follows
    // the split and covers keys too. A plus becomes a space before %2B becomes a plus, otherwise
    // "a+b%2Bc" would lose its real plus. Broken escapes stay as sent, and a byte that is not
    // valid UTF-8 becomes U+FFFD.
    const Case cases[] = {
        {"a=1&a=2", {{"a", "2"}}},
        {"flag", {{"flag", ""}}},
        {"q=a=b", {{"q", "a=b"}}},
        {"q=a+b%2Bc", {{"q", "a b+c"}}},
        {"&&", {}},
        {"a=1&&b=2", {{"a", "1"}, {"b", "2"}}},
        {"sort%5Fby=date", {{"sort_by", "date"}}},
        {"q=%zz%4", {{"q", "%zz%4"}}},
        {"q=%C3%A9", {{"q", "é"}}},
        {"q=%FF", {{"q", "\xEF\xBF\xBD"}}},
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(query_pairs(c.query), c.expected) << c.query;
}

TEST(TypedReaders, ReadTheWholeValueOrRefuse) {
    // An empty optional means that the reader must refuse the value, not that it returns nothing.
    struct Case {
        const char* value;
        std::optional<std::int64_t> i64;
        std::optional<std::int32_t> i32;
        std::optional<double> f64;
    };
    // 2147483648 is one past the largest 32-bit integer, so only the 32-bit reader refuses it.
    // 9223372036854775808 is one past the 64-bit limit, and only the double reader takes it.
    // Spaces and hexadecimal are refused by all three.
    const Case cases[] = {
        {"3", 3, 3, 3.0},
        {"+3", 3, 3, 3.0},
        {"-3", -3, -3, -3.0},
        {"3.0", std::nullopt, std::nullopt, 3.0},
        {" 3", std::nullopt, std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt, std::nullopt},
        {"-", std::nullopt, std::nullopt, std::nullopt},
        {"2147483648", 2147483648LL, std::nullopt, 2147483648.0},
        {"9223372036854775808", std::nullopt, std::nullopt, 9223372036854775808.0},
        {"1e3", std::nullopt, std::nullopt, 1000.0},
        {"0x10", std::nullopt, std::nullopt, std::nullopt},
        {"-Infinity", std::nullopt, std::nullopt, -std::numeric_limits<double>::infinity()},
    };
    for (const auto& c : cases) {
        const QueryMap map{{"k", c.value}};
        const auto i64 = query_i64(map, "k");
        const auto i32 = query_i32(map, "k");
        const auto f64 = query_f64(map, "k");
        // The error is read only in the branch where the table expects a refusal; the branch above
        // reads the value.
        if (c.i64) EXPECT_EQ(i64.value(), c.i64) << c.value;
        else EXPECT_EQ(refusal(i64.error()), error_body("Invalid query value for k.")) << c.value;
        if (c.i32) EXPECT_EQ(i32.value(), c.i32) << c.value;
        else EXPECT_FALSE(i32) << c.value;
        if (c.f64) EXPECT_EQ(f64.value(), c.f64) << c.value;
        else EXPECT_FALSE(f64) << c.value;
    }
    // NaN is unequal to itself, so it cannot stand in the table and needs isnan. The first value()
    // opens the result, the second the optional inside it.
    EXPECT_TRUE(std::isnan(query_f64({{"k", "NaN"}}, "k").value().value()));
    // An absent key is a success without a value, whereas a key with an empty text is refused.
    EXPECT_EQ(query_i64({}, "k").value(), std::nullopt) << "absent";

    EXPECT_EQ(query_bool({{"b", "true"}}, "b").value(), true);
    EXPECT_EQ(query_bool({{"b", "false"}}, "b").value(), false);
    // Only the exact lower-case words count; "1" and "True" are refused.
    for (const char* v : {"True", "1", "", "yes"}) EXPECT_FALSE(query_bool({{"b", v}}, "b")) << v;

    // 2024 is a leap year and 2023 is not, so the 29th of February is accepted here and refused
    // below. Month and day need two digits, and a time part is not allowed.
    EXPECT_EQ(query_date({{"d", "2024-02-29"}}, "d").value(), (CalendarDate{2024, 2, 29}));
    for (const char* v : {"2024-1-05", "2024-01-05T00:00", "2023-02-29", ""})
        EXPECT_EQ(refusal(query_date({{"d", v}}, "d").error()), error_body("Invalid query value for d.")) << v;
}

// Works on the raw query because the map keeps only the last value of a key. Keys are decoded
// before they are counted, so "lap%5Fids" repeats "lap_ids". The empty piece in "&&" counts for
// nothing.
TEST(RepeatedKeys, CountOnlyTheListedKeysOnTheRawQuery) {
    EXPECT_TRUE(repeats_any("page=1&page=2", {"page"}));
    EXPECT_FALSE(repeats_any("foo=1&foo=2", {"page"}));
    EXPECT_TRUE(repeats_any("lap_ids=a&lap%5Fids=b", {"lap_ids"}));
    EXPECT_TRUE(repeats_any("flag&flag=1", {"flag"}));
    EXPECT_FALSE(repeats_any("a=1&&b=1", {"a", "b"}));
}

TEST(SessionListQueryReader, ChecksInItsOrderAndCopiesTextsAsSent) {
    struct Case {
        const char* query;
        const char* refusal;
    };
    // Two cases carry two faults each and show which is reported: sort_by comes before sort_dir,
    // and unassigned before page. Changing the order of the checks changes the sentence the client
    // sees.
    const Case cases[] = {
        {"page=1&page=2", "Duplicate session-list query field."},
        {"sort_by=Date", "Invalid query value for sort_by."},
        {"sort_dir=up", "Invalid query value for sort_dir."},
        {"group_by=day", "Invalid query value for group_by."},
        {"sort_by=x&sort_dir=y", "Invalid query value for sort_by."},
        {"date_from=2024-1-05", "Invalid query value for date_from."},
        {"page=", "Invalid query value for page."},
        {"page=3.0", "Invalid query value for page."},
        {"include_archived=True", "Invalid query value for include_archived."},
        {"include_archived=1", "Invalid query value for include_archived."},
        {"unassigned=yes&page=x", "Invalid query value for unassigned."},
    };
    for (const auto& c : cases) {
        // The reader needs both forms: the map for the values and the raw text to notice repeated
        // fields.
        const auto q = session_list_query(query_pairs(c.query), c.query);
        ASSERT_FALSE(q) << c.query;
        EXPECT_EQ(refusal(q.error()), error_body(c.refusal)) << c.query;
    }

    EXPECT_EQ(session_list_query({}, "").value(), SessionListQuery{});
    // "+A%25" decodes to " A%" and keeps its leading space. "%2B20" decodes to "+20" and reads as
    // 20. The page of -3 passes, since this reader does not check ranges. The repeated "foo" does
    // no harm because it is not a field of the list.
    const std::string raw =
        "track_name=+A%25&class=senior&page=-3&per_page=%2B20&sort_by=pilot&sort_dir=asc&include_archived=true"
        "&foo=1&foo=2&date_to=2024-02-29";
    const auto q = session_list_query(query_pairs(raw), raw).value();
    EXPECT_EQ(q.track_name, " A%");
    EXPECT_EQ(q.session_class, "senior");
    EXPECT_EQ(q.page, -3);
    EXPECT_EQ(q.per_page, 20);
    EXPECT_EQ(q.sort_by, SortBy::Pilot);
    EXPECT_EQ(q.sort_dir, SortDir::Asc);
    EXPECT_EQ(q.include_archived, true);
    EXPECT_EQ(q.date_to, (CalendarDate{2024, 2, 29}));
    EXPECT_EQ(q.vehicle, std::nullopt);
}

TEST(ComparisonParameters, GateIdsChannelsAndAlignment) {
    EXPECT_EQ(compare_gate({}).value(), std::nullopt);
    const QueryMap gate{{"gate_lat", "45.1"}, {"gate_lon", "10"}, {"gate_heading", "90"}, {"gate_width", "12"}};
    EXPECT_EQ(compare_gate(gate).value(), (CompareGate{45.1, 10, 90, 12}));
    // Three of the four gate values are not enough, while none at all simply means no gate.
    EXPECT_EQ(refusal(compare_gate({{"gate_lat", "1"}, {"gate_lon", "1"}, {"gate_heading", "1"}}).error()),
              error_body("A gate needs gate_lat, gate_lon, gate_heading, and gate_width."));
    // Two values are missing here as well, but the unreadable one is reported first.
    EXPECT_EQ(refusal(compare_gate({{"gate_lat", "north"}, {"gate_lon", "1"}}).error()),
              error_body("Invalid query value for gate_lat."));

    const std::string a = "00000000-0000-4000-8000-00000000000a";
    const std::string b = "00000000-0000-4000-8000-00000000000b";
    // Spaces after the comma and braces around a UUID are accepted.
    EXPECT_EQ(id_list(a + ", {" + b + "}", "lap IDs").value().size(), 2u);
    struct IdCase {
        std::optional<std::string> value;
        const char* refusal;
    };
    std::string eleven;
    // Builds eleven different ids that differ only in the last digit, 0 to 9 and then a, which is
    // one more than the limit of ten.
    for (int i = 0; i < 11; ++i) eleven += (i ? "," : "") + std::string("00000000-0000-4000-8000-00000000000") + "0123456789a"[i];
    // An empty text or a trailing comma leaves an empty id, which is no UUID. Ids that differ only
    // in letter case are the same UUID and count as repeated. The text of 513 characters gets the
    // sentence about the number of ids, so its length is judged before its content.
    const IdCase id_cases[] = {
        {std::nullopt, "Provide 1-10 lap IDs"},
        {"", "Invalid lap IDs: must be UUIDs"},
        {a + ",", "Invalid lap IDs: must be UUIDs"},
        {a + ",nope", "Invalid lap IDs: must be UUIDs"},
        {eleven, "Provide 1-10 unique lap IDs"},
        {a + "," + "00000000-0000-4000-8000-00000000000A", "Provide 1-10 unique lap IDs"},
        {std::string(513, 'a'), "Provide 1-10 unique lap IDs"},
    };
    for (const auto& c : id_cases)
        EXPECT_EQ(refusal(id_list(c.value, "lap IDs").error()), error_body(c.refusal)) << c.value.value_or("(none)");

    EXPECT_EQ(channel_list(std::nullopt).value(), std::nullopt);
    // Separators alone give an empty list, which is not the same as the absent parameter above.
    EXPECT_EQ(channel_list(" , ,").value(), std::vector<std::string>{});
    EXPECT_EQ(channel_list("rpm, speed").value(), (std::vector<std::string>{"rpm", "speed"}));
    std::string many;
    // Makes 65 names, c0 to c64, one past the limit of 64.
    for (int i = 0; i < 65; ++i) many += "c" + std::to_string(i) + ",";
    // The 8193 commas hold no name at all, yet they are refused, unlike the short " , ," above:
    // the length of the whole text is limited too.
    for (const std::string& v : {many, std::string(129, 'k'), std::string("rpm,rpm"), std::string(8193, ',')})
        EXPECT_EQ(refusal(channel_list(v).error()), error_body("Provide up to 64 unique channels"));

    EXPECT_EQ(align_by(std::nullopt).value(), "distance");
    // The answer comes back in lower case whatever case was sent, so callers can compare it
    // directly.
    EXPECT_EQ(align_by("TIME").value(), "time");
    EXPECT_EQ(align_by("Distance").value(), "distance");
    EXPECT_EQ(refusal(align_by("speed").error()), error_body("align_by must be 'distance' or 'time'"));
}

TEST(TimeWindowReader, NeedsBothEndsInOrder) {
    const std::string bad = error_body("from_s and to_s must both be present, finite, and 0 <= from_s < to_s");
    EXPECT_EQ(time_window({}).value(), std::nullopt);
    EXPECT_EQ(time_window({{"from_s", "0"}, {"to_s", "1.5"}}).value(), (TimeWindow{0, 1.5}));
    // Equal ends, a single end, a negative start and an infinite end share one sentence. "inf" is
    // readable as a number and fails only the check that the window is finite, while "x" below is
    // refused by the number reader with its own sentence.
    for (const QueryMap& m : {QueryMap{{"from_s", "0"}, {"to_s", "0"}}, QueryMap{{"to_s", "5"}}, QueryMap{{"from_s", "1"}},
                              QueryMap{{"from_s", "-1"}, {"to_s", "5"}}, QueryMap{{"from_s", "0"}, {"to_s", "inf"}}})
        EXPECT_EQ(refusal(time_window(m).error()), bad);
    EXPECT_EQ(refusal(time_window({{"from_s", "x"}, {"to_s", "5"}}).error()), error_body("Invalid query value for from_s."));
}

TEST(GpsShiftPair, BothNumbersWithinLimitsOrBothNull) {
    const auto n = OffsetField::number;
    EXPECT_EQ(gps_shift(OffsetField::null(), OffsetField::null()).value(), std::nullopt);
    // The limit is inclusive in both directions: 0.01 and -0.01 pass, 0.0100001 does not.
    EXPECT_EQ(gps_shift(n(0.01), n(-0.01)).value(), (session_detail::GpsShift{0.01, -0.01}));
    struct Case {
        const char* name;
        OffsetField lat, lon;
        const char* refusal;
    };
    const char* both = "Send both gps_offset_lat and gps_offset_lon, or send both as null to clear the shift.";
    // Null and absent are different states: two nulls clear the shift, two absent fields are
    // refused. Infinity is also past 0.01, but it gets the sentence about finite numbers, so that
    // check comes before the limit.
    const Case cases[] = {
        {"past 0.01", n(0.0100001), n(0), "a GPS shift must be at most 0.01 degrees in each direction"},
        {"not finite", n(std::numeric_limits<double>::infinity()), n(0), "a GPS shift must be a finite number of degrees"},
        {"null with a number", OffsetField::null(), n(0), both},
        {"one alone", n(0), OffsetField::absent(), both},
        {"both absent", OffsetField::absent(), OffsetField::absent(), both},
    };
    for (const auto& c : cases) EXPECT_EQ(refusal(gps_shift(c.lat, c.lon).error()), error_body(c.refusal)) << c.name;
}

}  // namespace
}  // namespace velmora::seam
