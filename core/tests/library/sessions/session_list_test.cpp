// The session list: its text match, filters, sort orders, pages, filter options and counts.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include <nlohmann/json.hpp>

#include "session/driver_short_name.hpp"
#include "base/json_text.hpp"
#include "library/sessions/session_list.hpp"
#include "support/library_builder.hpp"
#include "support/session_rows.hpp"

namespace velmora::library::session_list {
namespace {

using nlohmann::json;
using test_support::numbered_id;
using Names = std::vector<std::string>;

// The same address and the user "u" are stored as the sync scope in SetUp and given to both
// fixture drivers, which is what makes driver_in_account come out true for them.
constexpr std::string_view kCloud = "https://cloud.example/api/v1";
// Sessions take the low numbers (1 to 6), tracks 0x10 up, drivers 0x20 up, the kart profile 0x30
// and laps 0x101 up, so an id of one kind can never be taken for another in an expected answer.
const std::string kT1 = numbered_id(0x10), kT2 = numbered_id(0x11);
const std::string kD1 = numbered_id(0x20), kD2 = numbered_id(0x21), kK1 = numbered_id(0x30);

// The filter goes through like_pattern, which puts an any-run in front and a % behind, so it may
// match anywhere. Inside the filter % stands for any run, _ for exactly one character, and a
// backslash takes the next character as itself.
TEST(LikeMatch, FindsTheFilterAnywhereIgnoringCase) {
    struct Case {
        const char* filter;
        const char* value;
        bool expected;
    };
    // "a_c" needs one character between a and c, so "ABC" matches and "AC" does not. "ring\"
    // becomes %ring\% whose last % is now a plain character with no any-run after it, so the value
    // has to end in "ring%"; that is why "Ring\" fails.
    const Case cases[] = {
        {"a_c", "ABC", true},
        {"a_c", "AC", false},
        {"100\\%", "Kart 100% Speed", true},
        {"100\\%", "1000", false},
        {"100%", "1000", true},
        {"", "anything", true},
        {"", "", true},
        {"é", "CAFÉ", true},
        {"_", "", false},
        {"ring\\", "Ring%", true},  // a final backslash takes the closing % as itself
        {"ring\\", "Ring\\", false},
        {"\\_", "a_b", true},
        {"\\_", "ab", false},
        {"k%t", "Kart", true},
        {"kart", "Kar", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(like_matches(like_pattern(c.filter), c.value), c.expected) << c.filter << " on " << c.value;
    // Short ASCII values are matched apart from the others: the same answers on both sides of
    // the length where that stops, and with one character that is not ASCII.
    for (const std::size_t length : {255u, 256u, 257u, 400u})
        for (const std::string tail : {"", "\xC3\x89"}) {
            // The run of A's pushes the only place where the filters can match to the very end, so
            // the matcher has to get through the whole value. With length 255 and no tail the
            // value is 257 bytes long.
            const std::string value = std::string(length, 'A') + "Zk" + tail;
            // Only the last A, the Z and the k fit "a_k". Every earlier A is a start that has to
            // be given up.
            EXPECT_TRUE(like_matches(like_pattern("a_k"), value)) << length << tail;
            // The tail is two bytes but one character, so a single underscore must cover it. A
            // matcher that counted bytes would go wrong here.
            EXPECT_TRUE(like_matches(like_pattern("%zk" + (tail.empty() ? std::string() : "_")), value)) << length << tail;
            // Nothing but the tail follows "Zk", so "zka" fails even though its first two
            // characters are found near the end.
            EXPECT_FALSE(like_matches(like_pattern("zka"), value)) << length << tail;
            // The lower-case letter is to match the upper-case tail, so the answer is true exactly
            // when the tail is there. This checks case folding beyond ASCII on both sides of the
            // length limit.
            EXPECT_EQ(like_matches(like_pattern("\xC3\xA9"), value), !tail.empty()) << length << tail;
        }
    // The tokens show the final backslash at work: the opening % stays an any-run, while the
    // closing % has turned into a character to be matched.
    EXPECT_EQ(like_pattern("a\\"), (std::vector<LikeToken>{{LikeToken::Kind::AnyRun, 0},
                                                          {LikeToken::Kind::Char, U'a'},
                                                          {LikeToken::Kind::Char, U'%'}}));
}

// Names are compared in lower case first, and only when those are equal by their own texts, where
// capitals come before small letters. "CRG" and "crg" are therefore neighbours with a fixed order,
// not equals.
TEST(NameOrder, LowerCaseFirstThenTheTexts) {
    EXPECT_TRUE(name_less("apple", "Banana"));
    EXPECT_TRUE(name_less("CRG", "crg"));
    EXPECT_FALSE(name_less("crg", "CRG"));
    EXPECT_TRUE(name_less("Kart", "kart ring")) << "a common prefix puts the shorter first";
    // Only the exact repeat of "crg" is dropped. "CRG" stays beside it because its text differs.
    EXPECT_EQ(distinct_sorted({"crg", "OTK", "CRG", "crg", "Birel"}), (Names{"Birel", "CRG", "crg", "OTK"}));
}

// Each test gets its own library with the same five sessions. The members are built in this order
// and destroyed in reverse: lib needs the path in dir, conn refers into lib, and the library is
// gone before its directory is.
class SessionList : public ::testing::Test {
protected:
    test_support::TempDir dir;
    Library lib = test_support::open_library(dir / "library.sqlite");
    db::Connection& conn = lib.connection();

    // The five sessions differ so that each filter and sort has something to tell apart. s1 has
    // nearly every field, s2 has no driver, pilot or weather, s3 is the only archived one, s4 has
    // a kart profile and no metadata of its own, and s5 has a blank pilot.
    void SetUp() override {
        using test_support::Columns;
        test_support::store_scope(conn, "sync_scope", kCloud, "u");
        test_support::insert_track(conn, kT1, "South Garda Karting", {{"short_name", std::string("SGK")},
                                                                       {"city", std::string("Lonato")}});
        // A short name of spaces counts as none, so this track sorts by its name "Genk".
        test_support::insert_track(conn, kT2, "Genk", {{"short_name", std::string("  ")}});
        test_support::insert_driver(conn, kCloud, "u", kD1, "Zed");
        // The padding is there on purpose: the list is expected to show "ANN", and the name
        // generated for Zed is worked out with the trimmed form already taken.
        test_support::insert_driver(conn, kCloud, "u", kD2, "anna", {{"short_name", std::string(" ANN ")}});
        test_support::insert_kart_profile(conn, kCloud, "u", kK1, "Birel");
        // Works for one digit only, since the 0 before it is fixed: created(2) ends in
        // 10:00:02.000Z. Texts of equal length keep text order and time order the same.
        const auto created = [](int s) { return std::string("2024-06-01T10:00:0") + std::to_string(s) + ".000Z"; };
        add(1, {{"session_date", std::string("2024-05-03")}, {"created_at", created(1)},
                {"track_id", kT1}, {"pilot", std::string("Ana")}, {"weather", std::string("dry")},
                {"driver_id", kD1}, {"session_type", std::string("race")}, {"class", std::string("senior")},
                {"device_id", std::string("dev-1")}, {"label", std::string("Race 1")},
                {"metadata", std::string(R"({"vehicle":"OTK","racer":"Ana R","time":"10:15","duration":600})")}});
        add(2, {{"session_date", std::string("2024-05-03")}, {"created_at", created(2)},
                {"track_name", std::string("Adria")}, {"session_type", std::string("heat")},
                {"metadata", std::string(R"({"vehicle":"crg"})")}});
        add(3, {{"session_date", std::string("2024-05-01")}, {"created_at", created(3)},
                {"archived_at", created(9)}, {"track_id", kT2}, {"track_name", std::string("Genk local")},
                {"pilot", std::string("Bo")}, {"weather", std::string("wet")}, {"driver_id", kD2},
                {"metadata", std::string(R"({"vehicle":"CRG"})")}});
        add(4, {{"session_date", std::string("2024-04-30")}, {"created_at", created(4)},
                {"track_name", std::string("100% Speed")}, {"pilot", std::string("Cy")},
                {"weather", std::string("wet")}, {"driver_id", kD1}, {"class", std::string("junior")},
                {"device_id", std::string("dev-2")}, {"kart_profile_id", kK1}});
        // s5 shares both date and created_at with s2, so only the id can order the two. Its pilot
        // is a space, not null, which keeps it out of the sessions without a pilot and out of the
        // pilot options.
        add(5, {{"session_date", std::string("2024-05-03")}, {"created_at", created(2)},
                {"track_name", std::string("ABC")}, {"pilot", std::string(" ")}, {"weather", std::string("mixed")}});
    }
    // The number gives both the id and the name, so s2 comes before s5 wherever a tie falls to the
    // id. The name is appended here, so callers must not pass one themselves.
    void add(int n, test_support::Columns columns) {
        columns.emplace_back("name", "s" + std::to_string(n));
        test_support::insert_session(conn, numbered_id(static_cast<std::uint64_t>(n)), std::move(columns));
    }
    // A failed assertion in here ends only this helper, not the test that called it; the test goes
    // on and is reported as failed.
    void sql(std::string_view text) {
        auto done = conn.execute_batch(text);
        ASSERT_TRUE(done) << done.error().text();
    }
    // gtest's ASSERT macros need a function returning void, so a failed list is thrown instead.
    // gtest reports the exception as a failure of the running test.
    SessionListPage page(const SessionListQuery& q) {
        auto p = session_list(conn, q);
        if (!p) throw std::runtime_error(p.error().text());
        return std::move(*p);
    }
    Names names(const SessionListQuery& q) {
        Names out;
        for (const auto& e : page(q).sessions) out.push_back(e.name);
        return out;
    }
};

// Starts from the default query and lets archived sessions in, so tests of order and paging have
// all five sessions to work with.
SessionListQuery all() {
    SessionListQuery q;
    q.include_archived = true;
    return q;
}

TEST_F(SessionList, FiltersNarrowTheLiveSessions) {
    struct Case {
        const char* name;
        SessionListQuery query;
        Names expected;
    };
    // Each case sets just the fields it is about on a default query, so whatever else narrows the
    // result comes from the defaults, such as leaving out the archived s3.
    const auto q = [](auto set) {
        SessionListQuery query;
        set(query);
        return query;
    };
    // The default order explains most expected lists. s1, s2 and s5 share the newest date; s2 and
    // s5 were created a second after s1 and come before it; s2 precedes s5 by id; s4 has the
    // oldest date. A filter only removes names from that order, so a changed sequence points at
    // the sort, not at the filter.
    const Case cases[] = {
        {"no fields: not archived, newest date first", {}, {"s2", "s5", "s1", "s4"}},
        {"archived too", all(), {"s2", "s5", "s1", "s3", "s4"}},
        {"underscore is one character", q([](auto& x) { x.track_name = "a_c"; }), {"s5"}},
        {"escaped percent sign", q([](auto& x) { x.track_name = "100\\%"; }), {"s4"}},
        {"the linked short name", q([](auto& x) { x.track_name = "sgk"; }), {"s1"}},
        {"track unassigned alone", q([](auto& x) { x.track_id = "unassigned"; }), {"s2", "s5", "s4"}},
        {"track and unassigned", q([](auto& x) { x.track_id = kT1 + ", unassigned"; }), {"s2", "s5", "s1", "s4"}},
        {"track_unassigned without ids", q([](auto& x) { x.track_unassigned = true; }), {"s2", "s5", "s4"}},
        {"track_unassigned with an id", q([](auto& x) { x.track_id = kT1; x.track_unassigned = true; }),
         {"s2", "s5", "s1", "s4"}},
        {"ids that do not read impose nothing", q([](auto& x) { x.track_id = "lonato,,"; }), {"s2", "s5", "s1", "s4"}},
        {"UNASSIGNED in capitals", q([](auto& x) { x.driver_id = "UNASSIGNED"; }), {"s2", "s5"}},
        {"a driver id in any text form", q([](auto& x) { x.driver_id = "{" + kD1 + "}"; }), {"s1", "s4"}},
        {"weather unassigned", q([](auto& x) { x.weather = "unassigned"; }), {"s2"}},
        {"weather and unassigned", q([](auto& x) { x.weather = "wet,unassigned"; }), {"s2", "s4"}},
        {"weather is exact", q([](auto& x) { x.weather = "Wet"; }), {}},
        {"session types", q([](auto& x) { x.session_type = " race , heat "; }), {"s2", "s1"}},
        {"unassigned means nothing to types", q([](auto& x) { x.session_type = "unassigned"; }), {}},
        {"class", q([](auto& x) { x.session_class = "senior"; }), {"s1"}},
        {"device", q([](auto& x) { x.device_id = "dev-2"; }), {"s4"}},
        {"first day included", q([](auto& x) { x.date_from = CalendarDate{2024, 5, 3}; }), {"s2", "s5", "s1"}},
        {"last day included", q([](auto& x) { x.date_to = CalendarDate{2024, 4, 30}; }), {"s4"}},
        {"pilot", q([](auto& x) { x.pilot = "AN"; }), {"s1"}},
        {"without a pilot", q([](auto& x) { x.unassigned = true; }), {"s2"}},
        {"shown vehicle: kart name, else metadata", q([](auto& x) { x.vehicle = "b"; }), {"s4"}},
        {"metadata vehicle", q([](auto& x) { x.vehicle = "crg"; }), {"s2"}},
        {"racer", q([](auto& x) { x.racer = "ana r"; }), {"s1"}},
        {"archived by track", q([](auto& x) { x.include_archived = true; x.track_id = kT2; }), {"s3"}},
        {"group_by changes nothing", q([](auto& x) { x.group_by = GroupBy::Month; }), {"s2", "s5", "s1", "s4"}},
    };
    for (const auto& c : cases) EXPECT_EQ(names(c.query), c.expected) << c.name;
}

// Pilot order goes by the linked driver's name, not the pilot text: anna (s3), then Zed (s4 and
// s1), then s2 and s5 with no driver. Descending swaps anna and Zed, but s4 still precedes s1 as
// the newer one, and s2 and s5 stay last. Ties do not turn round with the direction.
TEST_F(SessionList, SortOrdersPutAbsentValuesLastBothWays) {
    struct Case {
        SortBy by;
        SortDir dir;
        Names expected;
    };
    const Case cases[] = {
        {SortBy::Date, SortDir::Desc, {"s2", "s5", "s1", "s3", "s4"}},
        {SortBy::Date, SortDir::Asc, {"s4", "s3", "s2", "s5", "s1"}},
        {SortBy::Pilot, SortDir::Asc, {"s3", "s4", "s1", "s2", "s5"}},
        {SortBy::Pilot, SortDir::Desc, {"s4", "s1", "s3", "s2", "s5"}},
        {SortBy::Vehicle, SortDir::Asc, {"s4", "s3", "s2", "s1", "s5"}},
        {SortBy::Vehicle, SortDir::Desc, {"s1", "s2", "s3", "s4", "s5"}},
        {SortBy::Weather, SortDir::Asc, {"s1", "s5", "s4", "s3", "s2"}},
        {SortBy::Weather, SortDir::Desc, {"s4", "s3", "s5", "s1", "s2"}},
        {SortBy::Track, SortDir::Asc, {"s4", "s5", "s2", "s3", "s1"}},
        {SortBy::Track, SortDir::Desc, {"s1", "s3", "s2", "s5", "s4"}},
        {SortBy::Uploaded, SortDir::Asc, {"s1", "s2", "s5", "s3", "s4"}},
        {SortBy::Uploaded, SortDir::Desc, {"s4", "s3", "s2", "s5", "s1"}},
    };
    for (const auto& c : cases) {
        SessionListQuery q = all();
        q.sort_by = c.by;
        q.sort_dir = c.dir;
        EXPECT_EQ(names(q), c.expected) << static_cast<int>(c.by) << "/" << static_cast<int>(c.dir);
    }
}

// The expected pagination reads page, per_page, total, total pages. Five sessions at two a page
// give three pages. per_page is held between 1 and 500 and page is at least 1, but a page past the
// end is reported as asked and comes back empty.
TEST_F(SessionList, PagesAreHeldWithinTheirBounds) {
    struct Case {
        const char* name;
        std::optional<std::int64_t> page, per_page;
        PaginationInfo expected;
        Names names;
    };
    // The largest page makes (page - 1) * 500 too big for 64 bits. The offset has to stop at the
    // limit, as one that wrapped round could land back inside the list.
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    const Case cases[] = {
        {"defaults", std::nullopt, std::nullopt, {1, 20, 5, 1}, {"s2", "s5", "s1", "s3", "s4"}},
        {"second page of two", 2, 2, {2, 2, 5, 3}, {"s1", "s3"}},
        {"last partial page", 3, 2, {3, 2, 5, 3}, {"s4"}},
        {"past the end", 9, 2, {9, 2, 5, 3}, {}},
        {"page 0 is 1", 0, 1, {1, 1, 5, 5}, {"s2"}},
        {"negative page is 1", -3, 1, {1, 1, 5, 5}, {"s2"}},
        {"per_page 0 is 1", 1, 0, {1, 1, 5, 5}, {"s2"}},
        {"negative per_page is 1", 1, -5, {1, 1, 5, 5}, {"s2"}},
        {"per_page 501 is 500", 1, 501, {1, 500, 5, 1}, {"s2", "s5", "s1", "s3", "s4"}},
        {"offset saturates", kMax, 500, {kMax, 500, 5, 1}, {}},
    };
    for (const auto& c : cases) {
        SessionListQuery q = all();
        q.page = c.page;
        q.per_page = c.per_page;
        const auto p = page(q);
        EXPECT_EQ(p.pagination, c.expected) << c.name;
        Names got;
        for (const auto& e : p.sessions) got.push_back(e.name);
        EXPECT_EQ(got, c.names) << c.name;
    }
    // With no session found there are 0 pages, yet the page number stays 1.
    SessionListQuery none;
    none.device_id = "no such device";
    EXPECT_EQ(page(none).pagination, (PaginationInfo{1, 20, 0, 0}));
}

// s1 and s2 are the full and the sparse case. For s2 the keys for class, device, driver and pilot
// are missing altogether, while others such as label, racer and weather are present as null, so
// both kinds of absence are held fixed.
TEST_F(SessionList, EntriesLeaveOutWhatTheSessionHasNot) {
    // Lap 2 is the fastest at 60500 but not valid, so it cannot be the best lap, though it still
    // counts towards the 4 laps. Laps 3 and 4 tie at 60800 and the earlier one, 0x103, wins.
    test_support::insert_lap(conn, numbered_id(0x101), numbered_id(1), 1, 61000);
    test_support::insert_lap(conn, numbered_id(0x102), numbered_id(1), 2, 60500, {{"is_valid", std::int64_t{0}}});
    test_support::insert_lap(conn, numbered_id(0x103), numbered_id(1), 3, 60800);
    test_support::insert_lap(conn, numbered_id(0x104), numbered_id(1), 4, 60800);
    // The expected name comes from the same generator the library offers, with "ANN" already taken
    // by the other driver, so this test does not fix the generator's own rules.
    const std::string zed = driver_short_name::generate_short_name("Zed", std::nullopt, {"ANN"});
    SessionListQuery q;
    // Oldest upload first with two a page puts exactly s1 and s2 on the page. The total is 4
    // because s3 is archived.
    q.sort_by = SortBy::Uploaded;
    q.sort_dir = SortDir::Asc;
    q.per_page = 2;
    const json got = page_json(page(q));
    const json expected = json::parse(R"({"pagination": {"page": 1, "per_page": 2, "total": 4, "total_pages": 2},
      "sessions": [
        {"archived": false, "best_lap_id": ")" + numbered_id(0x103) + R"(", "best_lap_time_ms": 60800,
         "class": "senior", "device_id": "dev-1", "driver_id": ")" + kD1 + R"(", "driver_in_account": true,
         "driver_name": "Zed", "driver_short_name": ")" + zed + R"(", "duration_secs": 600.0, "end_utc": null,
         "file_type": "xrk", "id": ")" + numbered_id(1) + R"(", "import_status": "ready", "label": "Race 1",
         "lap_count": 4, "name": "s1", "pilot": "Ana", "racer": "Ana R", "session_date": "2024-05-03",
         "session_time": "10:15", "session_type": "race", "start_utc": null, "track_city": "Lonato",
         "track_id": ")" + kT1 + R"(", "track_name": "South Garda Karting", "track_short_name": "SGK",
         "utc_offset_minutes": null, "vehicle": "OTK", "weather": "dry"},
        {"archived": false, "best_lap_id": null, "best_lap_time_ms": null, "duration_secs": null, "end_utc": null,
         "file_type": "xrk", "id": ")" + numbered_id(2) + R"(", "import_status": "ready", "label": null,
         "lap_count": 0, "name": "s2", "racer": null, "session_date": "2024-05-03", "session_time": null,
         "session_type": "heat", "start_utc": null, "track_city": null, "track_id": null, "track_name": "Adria",
         "track_short_name": null, "utc_offset_minutes": null, "vehicle": "crg", "weather": null}]})");
    EXPECT_EQ(got, expected) << got.dump(1);
    // Comparing the values is not enough: nlohmann's json holds 600 and 600.0 equal, but their
    // texts differ. This also checks that json_text::dump writes the same text as the library's
    // own dump.
    EXPECT_EQ(json_text::dump(got), expected.dump());
}

// s3 has a driver of the stored account, s5 one of another server and user, and s2 none. The
// answer to "in account" is therefore true, false and absent, and absent must not be turned into
// false.
TEST_F(SessionList, ShortNamesAndAccountDrivers) {
    const std::string stranger = numbered_id(0x22);
    test_support::insert_driver(conn, "https://other.example", "x", stranger, "Stranger", {{"short_name", std::string("STR")}});
    sql("UPDATE sessions SET driver_id = '" + stranger + "' WHERE name = 's5'");
    SessionListQuery q = all();
    q.sort_by = SortBy::Pilot;
    q.sort_dir = SortDir::Asc;
    const auto p = page(q);
    std::map<std::string, std::pair<std::optional<std::string>, std::optional<bool>>> by_name;
    for (const auto& e : p.sessions) by_name[e.name] = {e.driver_short_name, e.driver_in_account};
    EXPECT_EQ(by_name["s3"], std::pair(std::optional<std::string>("ANN"), std::optional<bool>(true)))
        << "a stored short name, trimmed";
    EXPECT_EQ(by_name["s5"], std::pair(std::optional<std::string>("STR"), std::optional<bool>(false)))
        << "a driver of another account";
    EXPECT_EQ(by_name["s2"], std::pair(std::optional<std::string>(), std::optional<bool>()));
    // Deleting the settings takes away the stored scope. The first session by pilot is still s3
    // (anna), whose driver counted as the account's a moment ago and now must not.
    sql("DELETE FROM settings");
    EXPECT_EQ(page(q).sessions.front().driver_in_account, std::optional<bool>(false)) << "no scope";
}

// The month and day lack their leading zeros. The list fails and names the session and its text,
// while the filter options still answer and the counts equal those FilterOptionsAndCounts finds
// without this session.
TEST_F(SessionList, AnUnreadableDateFailsOnlyTheList) {
    test_support::insert_session(conn, numbered_id(6), {{"session_date", std::string("2024-5-1")}});
    auto p = session_list(conn, {});
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error().text(), "schema: session " + numbered_id(6) +
                                    " has the date 2024-5-1: not a calendar date of the form YYYY-MM-DD");
    EXPECT_TRUE(session_filter_options(conn));
    EXPECT_EQ(unassigned_counts(conn).value(), (UnassignedCounts{2, 1}));
}

// The oldest date puts this session behind the four live ones, so with four a page it stands alone
// on page 2. Page 1 succeeds because an id is only required to be a UUID once its session is to be
// shown.
TEST_F(SessionList, AnIdThatIsNoUuidFailsOnlyOnItsPage) {
    test_support::insert_session(conn, "plain-id", {{"session_date", std::string("2000-01-01")}});
    SessionListQuery q;
    q.per_page = 4;
    EXPECT_TRUE(session_list(conn, q)) << "the session is on page 2";
    q.page = 2;
    auto p = session_list(conn, q);
    ASSERT_FALSE(p);
    EXPECT_TRUE(p.error().text().starts_with("schema: session id plain-id is not a UUID: ")) << p.error().text();
}

// Archived sessions feed the options too: "Genk", "CRG" and "Bo" come from s3 alone. The blank
// pilot of s5 is left out, and drivers sort without regard to case, anna before Zed. Tracks do not
// follow their names. The comparison is of text, so the order of the keys is fixed as well.
TEST_F(SessionList, FilterOptionsAndCounts) {
    const auto options = session_filter_options(conn).value();
    EXPECT_EQ(filter_options_json(options).dump(),
              R"({"tracks":[{"id":")" + kT1 + R"(","name":"South Garda Karting"},{"id":")" + kT2 +
                  R"(","name":"Genk"}],"has_unassigned":true,"vehicles":["Birel","CRG","crg","OTK"],)"
                  R"("racers":["Ana R"],"drivers":[{"id":")" + kD2 + R"(","name":"anna"},{"id":")" + kD1 +
                  R"(","name":"Zed"}],"pilots":["Ana","Bo","Cy"]})");
    EXPECT_EQ(unassigned_counts(conn).value(), (UnassignedCounts{2, 1}));
}

// The list's answer as text (or its error), read by the kept readers where the library lends them.
std::string list_text(db::Connection& conn, const SessionListQuery& q) {
    // A failure becomes text as well, so comparing two answers also compares their errors.
    auto p = session_list(conn, q);
    return p ? page_json(*p).dump() : "error: " + p.error().text();
}
// The same inside a transaction, where the caller's connection reads alone.
std::string list_text_alone(db::Connection& conn, const SessionListQuery& q) {
    // The transaction has to stay open until the answer is built, since it is what keeps the read
    // on this one connection.
    auto tx = conn.transaction();
    EXPECT_TRUE(tx);
    return list_text(conn, q);
}

// The list's order by a plain sort of the rows' own texts: the key (names compared with
// name_less, none last), then the newest created_at, then the id.
std::vector<sessions::SessionListRow> plain_order(std::vector<sessions::SessionListRow> rows, SortBy by, SortDir dir) {
    // The rows are taken by value, so callers can sort the same set again for each order. This
    // sort is deliberately separate from the list's own, so a mistake there is not repeated here.
    const bool asc = dir == SortDir::Asc;
    const auto blank = [](const std::optional<std::string>& t) { return !t || t->find_first_not_of(" \t\n\r") == std::string::npos; };
    const auto key = [&](const sessions::SessionListRow& r) -> std::optional<std::string> {
        // The linked track's name goes before the text kept in the session, and a short name that
        // is not blank goes before both. Every row therefore has a track key, and "none last"
        // matters only to the other names.
        const std::string shown_track = r.linked_track_name.value_or(r.track_name);
        switch (by) {
        case SortBy::Track: return blank(r.track_short_name) ? shown_track : *r.track_short_name;
        case SortBy::Pilot: return r.driver_name;
        case SortBy::Vehicle: return r.kart_profile_name ? r.kart_profile_name : r.metadata_fields.vehicle;
        // Only weather gets here: the comparison below asks for no key when sorting by date or
        // upload.
        default: return r.weather;
        }
    };
    std::sort(rows.begin(), rows.end(), [&](const auto& a, const auto& b) {
        if (by == SortBy::Date && a.session_date != b.session_date)
            return asc ? a.session_date < b.session_date : a.session_date > b.session_date;
        if (by == SortBy::Uploaded && a.created_at != b.created_at)
            return asc ? a.created_at < b.created_at : a.created_at > b.created_at;
        if (by != SortBy::Date && by != SortBy::Uploaded) {
            const auto ka = key(a), kb = key(b);
            // Decided before the direction is looked at, which is what keeps rows without a value
            // last in both directions.
            if (ka.has_value() != kb.has_value()) return ka.has_value();
            // Texts are tested for equality first, so only identical ones fall through to
            // created_at. "CRG" and "crg" are still told apart by name_less.
            if (ka && *ka != *kb) return asc ? name_less(*ka, *kb) : name_less(*kb, *ka);
        }
        if (a.created_at != b.created_at) return a.created_at > b.created_at;
        return a.id < b.id;
    });
    return rows;
}

// A large library is read by several connections at once; the answers are those of one
// connection reading alone (as it does inside a transaction), for every sort, filters and
// pages, and a damaged row still fails the list with its own error.
TEST(SessionListReaders, GiveTheAnswersOfOneConnection) {
    test_support::TempDir dir;
    Library lib = test_support::open_library(dir / "library.sqlite");
    db::Connection& conn = lib.connection();
    // The helper stands in for the fixture's sql; these tests build much larger libraries and do
    // not use the fixture.
    const auto run = [&](std::string_view sql) { test_support::run(conn, sql); };
    test_support::insert_list_library(conn, 9000, 1);
    // The moduli are primes, so archived, deleted and blanked rows overlap in some places and not
    // in others, and all of them are spread over the whole table instead of lying in one stretch.
    run("UPDATE sessions SET archived_at = '2025-01-01T00:00:00Z' WHERE rowid % 11 = 0");
    run("UPDATE sessions SET deleted_at = '2025-01-01T00:00:00Z' WHERE rowid % 13 = 0");
    run("UPDATE sessions SET pilot = NULL, weather = NULL WHERE rowid % 5 = 0");
    const auto alone = [&](const SessionListQuery& q) { return list_text_alone(conn, q); };
    const auto shared = [&](const SessionListQuery& q) { return list_text(conn, q); };
    std::vector<SessionListQuery> queries;
    for (const auto by : {SortBy::Date, SortBy::Track, SortBy::Pilot, SortBy::Vehicle, SortBy::Weather, SortBy::Uploaded})
        for (const auto dir : {SortDir::Asc, SortDir::Desc}) {
            SessionListQuery q;
            q.sort_by = by;
            q.sort_dir = dir;
            q.page = 3;
            q.per_page = 50;
            queries.push_back(q);
        }
    // Several filters at once, with archived rows let in and weather both named and absent, on the
    // default page and order.
    SessionListQuery filtered;
    filtered.track_name = "an";
    filtered.pilot = "e";
    filtered.include_archived = true;
    filtered.weather = "dry,unassigned";
    queries.push_back(filtered);
    for (std::size_t i = 0; i < queries.size(); ++i) EXPECT_EQ(shared(queries[i]), alone(queries[i])) << "query " << i;
    // The page's reads share one transaction, which ends with the list.
    EXPECT_FALSE(conn.in_transaction());

    // The date and upload orders against the engine's own order of the same rows.
    const struct {
        SortBy by;
        SortDir dir;
        const char* order;
    } orders[] = {
        {SortBy::Date, SortDir::Desc, "session_date DESC, created_at DESC, id ASC"},
        {SortBy::Date, SortDir::Asc, "session_date ASC, created_at DESC, id ASC"},
        {SortBy::Uploaded, SortDir::Desc, "created_at DESC, id ASC"},
        {SortBy::Uploaded, SortDir::Asc, "created_at ASC, id ASC"},
    };
    // Page 3 of 50 is rows 101 to 150, hence OFFSET 100. The WHERE clause repeats what a default
    // query leaves out: deleted and archived sessions.
    for (const auto& o : orders) {
        SessionListQuery q;
        q.sort_by = o.by;
        q.sort_dir = o.dir;
        q.page = 3;
        q.per_page = 50;
        auto p = session_list(conn, q);
        ASSERT_TRUE(p);
        auto expected = conn.query_rows<std::string>(
            std::string("SELECT id FROM sessions WHERE deleted_at IS NULL AND archived_at IS NULL ORDER BY ") + o.order +
            " LIMIT 50 OFFSET 100");
        ASSERT_TRUE(expected);
        ASSERT_EQ(p->sessions.size(), expected->size()) << o.order;
        for (std::size_t i = 0; i < expected->size(); ++i)
            EXPECT_EQ(p->sessions[i].id.to_string(), std::get<0>((*expected)[i])) << o.order << " at " << i;
    }

    // The name orders against a plain comparison of the rows' own texts with name_less.
    run("UPDATE sessions SET weather = 'Dry' WHERE rowid % 17 = 0");
    run("UPDATE sessions SET metadata = json_set(metadata, '$.vehicle', 'crg') WHERE rowid % 19 = 0");
    auto rows = sessions::all_session_rows(conn, {.lap_facts = false, .metadata_value = false, .ordered = false});
    ASSERT_TRUE(rows);
    // The queries below leave include_archived off, so the rows they are compared with must lose
    // the archived ones too.
    std::erase_if(*rows, [](const sessions::SessionListRow& r) { return r.archived; });
    for (const auto by : {SortBy::Track, SortBy::Pilot, SortBy::Vehicle, SortBy::Weather})
        for (const auto dir : {SortDir::Asc, SortDir::Desc}) {
            const auto expected = plain_order(*rows, by, dir);
            SessionListQuery q;
            q.sort_by = by;
            q.sort_dir = dir;
            q.page = 2;
            q.per_page = 500;
            auto p = session_list(conn, q);
            ASSERT_TRUE(p);
            ASSERT_EQ(p->sessions.size(), 500u);
            for (std::size_t i = 0; i < 500; ++i)
                ASSERT_EQ(p->sessions[i].id.to_string(), expected[500 + i].id)
                    << "sort " << static_cast<int>(by) << " dir " << static_cast<int>(dir) << " at " << i;
        }

    // Row 7000 is neither archived nor deleted by the updates above (7000 % 11 is 4, 7000 % 13 is
    // 6), so the list has to read it. SQLite keeps a blob as a blob even in a text column, which
    // makes the name unreadable as text.
    run("UPDATE sessions SET name = x'00ff' WHERE rowid = 7000");
    EXPECT_EQ(shared({}), "error: sqlite: Invalid column type Blob at index: 1, name: name");
    // The name is mended in the same statement, so the date is the only damage left and the error
    // must be about that.
    run("UPDATE sessions SET name = 'n', session_date = 'soon' WHERE rowid = 7000");
    EXPECT_EQ(shared({}), alone({}));
    EXPECT_TRUE(shared({}).starts_with("error: ")) << shared({});
}

// The page's place in the order: every sort, both ways, on a library whose sessions tie a
// great deal (a few dates, created_at texts and names, created_at texts shorter and longer
// than their packed heads), on the first, second, a middle, the last partial page and past
// the end, against a plain sort of the rows' own texts and against one connection alone.
TEST(SessionListReaders, PagesHoldThePlacesOfTheFullOrder) {
    test_support::TempDir dir;
    Library lib = test_support::open_library(dir / "library.sqlite");
    db::Connection& conn = lib.connection();
    const auto run = [&](std::string_view sql) { test_support::run(conn, sql); };
    test_support::insert_list_library(conn, 4603, 0);
    // Only three dates come out, 2024-01-01, 2024-02-01 and 2024-03-01, so about a third of the
    // library ties on each.
    run("UPDATE sessions SET session_date = '2024-0' || (1 + rowid % 3) || '-01'");
    // These texts sort by bytes, not by time: '.' and the digits come before 'Z', so ascending
    // order is .00012Z, .0001Z, .000Z and then the one without a fraction. A sort that read them
    // as times would give another order.
    run("UPDATE sessions SET created_at = CASE rowid % 4 WHEN 0 THEN '2025-01-01T00:00:00Z'"
        " WHEN 1 THEN '2025-01-01T00:00:00.000Z' WHEN 2 THEN '2025-01-01T00:00:00.0001Z'"
        " ELSE '2025-01-01T00:00:00.00012Z' END");
    run("UPDATE sessions SET weather = NULL WHERE rowid % 5 = 0");
    run("UPDATE sessions SET archived_at = '2025-01-01T00:00:00Z' WHERE rowid % 11 = 0");
    auto rows = sessions::all_session_rows(conn, {.lap_facts = false, .metadata_value = false, .ordered = false});
    ASSERT_TRUE(rows);
    std::erase_if(*rows, [](const sessions::SessionListRow& r) { return r.archived; });
    const auto alone = [&](const SessionListQuery& q) { return list_text_alone(conn, q); };
    constexpr std::int64_t kPerPage = 50;
    // Rounds up. If the rowids run from 1 to 4603, the update above archives 418 and leaves 4185
    // sessions: 84 pages, the last with 35. The pages asked for are then 1, 2, 42, 84 and 85.
    const std::int64_t pages = (static_cast<std::int64_t>(rows->size()) + kPerPage - 1) / kPerPage;
    ASSERT_NE(rows->size() % kPerPage, 0u);  // the last page is a partial one
    for (const auto by : {SortBy::Date, SortBy::Track, SortBy::Pilot, SortBy::Vehicle, SortBy::Weather, SortBy::Uploaded})
        for (const auto dir : {SortDir::Asc, SortDir::Desc}) {
            const auto expected = plain_order(*rows, by, dir);
            for (const std::int64_t page : {std::int64_t{1}, std::int64_t{2}, pages / 2, pages, pages + 1}) {
                SessionListQuery q;
                q.sort_by = by;
                q.sort_dir = dir;
                q.page = page;
                q.per_page = kPerPage;
                auto p = session_list(conn, q);
                ASSERT_TRUE(p);
                const auto first = static_cast<std::size_t>((page - 1) * kPerPage);
                const auto last = std::min(expected.size(), first + static_cast<std::size_t>(kPerPage));
                const std::string where = "sort " + std::to_string(static_cast<int>(by)) + " dir " +
                                          std::to_string(static_cast<int>(dir)) + " page " + std::to_string(page);
                EXPECT_EQ(p->pagination.total, static_cast<std::int64_t>(expected.size())) << where;
                // Past the end first is greater than last, for example 4200 against 4185. The test
                // avoids an unsigned subtraction that would wrap round to a huge number.
                ASSERT_EQ(p->sessions.size(), first < last ? last - first : 0) << where;
                for (std::size_t i = first; i < last; ++i)
                    ASSERT_EQ(p->sessions[i - first].id.to_string(), expected[i].id) << where << " at " << i;
                EXPECT_EQ(page_json(*p).dump(), alone(q)) << where;
            }
        }
}

// The parts a list of this many sessions is read in, one per reader, as the list cuts them.
std::size_t reader_parts(std::size_t sessions) {
    // The smallest of three limits: the reader pool, the cores and one part per full thousand
    // sessions, so 4000 sessions give at most 4. hardware_concurrency may return 0 when it does
    // not know, hence the lower bound of 1. This has to change along with the list's own cut, or
    // the tests skip or count wrongly.
    return std::min<std::size_t>(
        {db::Connection::kReaderPoolCapacity, std::max(1u, std::thread::hardware_concurrency()), sessions / 1000});
}

// The readers' page is read again on the caller's connection after the readers are done, in one
// snapshot. A commit of another connection must never mix two states of the library into one
// answer: one that lands while the readers read is seen by the page's snapshot, and the list
// is read again alone, in the new state; one that lands once the page is being read comes
// after that snapshot, and the answer is the state before it, whole. Two calls around a change
// each answer their own state.
TEST(SessionListReaders, ACommitDuringTheListGivesOneStateOfTheLibrary) {
    test_support::TempDir dir;
    const auto path = dir / "library.sqlite";
    Library lib = test_support::open_library(path);
    db::Connection& conn = lib.connection();
    constexpr std::size_t kSessions = 9000;
    test_support::insert_list_library(conn, kSessions, 1);
    const std::size_t parts = reader_parts(kSessions);
    if (parts < 2) GTEST_SKIP() << "one core: the list is read on the caller's connection alone";
    const auto alone = [&](const SessionListQuery& q) { return list_text_alone(conn, q); };
    const auto shared = [&](const SessionListQuery& q) { return list_text(conn, q); };
    SessionListQuery q;
    q.per_page = 5;
    // A second connection to the same file commits on its own, as another program would. The hook
    // is set on conn alone, so this update does not set it off again.
    auto other = db::Connection::open(path);
    ASSERT_TRUE(other);
    // Moves the first session of the page off it, the first time `sql` is the statement that
    // `commit_at` picks.
    const auto list_with_commit = [&](const std::function<bool(std::string_view)>& commit_at) {
        auto first = session_list(conn, q);
        EXPECT_TRUE(first);
        const std::string moved = first->sessions.front().id.to_string();
        // Atomic because the hook can be called from the readers' threads as well as from this
        // one.
        std::atomic<bool> committed{false};
        conn.set_fault_hook([&](std::string_view sql) -> std::optional<std::string> {
            if (!committed && commit_at(sql)) {
                committed = true;
                // The default order is newest date first, so a date in 1999 sends the session from
                // the top towards the end.
                auto done = other->execute("UPDATE sessions SET session_date = '1999-01-01' WHERE id = ?1", moved);
                EXPECT_TRUE(done) << done.error().text();
            }
            // Returning nothing lets the statement run as usual; returning a text would make it
            // fail.
            return std::nullopt;
        });
        std::string answer = shared(q);
        // The hook holds references to locals of this function, so it must be taken off before
        // they go.
        conn.set_fault_hook(nullptr);
        // The statements are recognised by pieces of their SQL. If that SQL changes, no commit
        // happens and the comparisons would prove nothing, so this check has to fail first.
        EXPECT_TRUE(committed);
        return std::pair{answer, moved};
    };

    // While the readers read: the caller's connection vouches for the joined tables' texts then.
    std::string before = shared(q);
    ASSERT_EQ(before, alone(q));
    auto [during, moved] = list_with_commit(
        [](std::string_view sql) { return sql.find("FROM tracks WHERE typeof(name)") != std::string_view::npos; });
    // alone(q) runs after the commit and so gives the new state. The two checks below make sure
    // that this state really differs from the old one and that the moved session has left the
    // page.
    EXPECT_EQ(during, alone(q));
    EXPECT_NE(during, before);
    EXPECT_EQ(during.find(moved), std::string::npos) << during;

    // Once the page is read: its rows are read again in one statement of their own.
    before = shared(q);
    auto [late, late_moved] =
        list_with_commit([](std::string_view sql) { return sql.find("json_each(?5)") != std::string_view::npos; });
    // The commit did happen, but after the page's snapshot was taken, so the answer is the old
    // state with the moved session still in it. The next call has to show the change.
    EXPECT_EQ(late, before);
    EXPECT_NE(late.find(late_moved), std::string::npos) << late;
    EXPECT_NE(shared(q), before);
    EXPECT_EQ(shared(q), alone(q));

    // A change on the caller's own connection between two calls.
    test_support::run(conn, "UPDATE sessions SET session_date = '2099-01-01', pilot = 'Newest' WHERE rowid = 4321");
    const std::string after = shared(q);
    EXPECT_EQ(after, alone(q));
    EXPECT_NE(after.find("Newest"), std::string::npos) << after;
}

// A long page's rows and lap facts are read on the readers in shares. A share that fails there
// (whichever share, or every one) is read again by the caller, and the answer is still that of
// one connection alone; so is a commit that lands while the shares read.
TEST(SessionListReaders, ALongPagesSharesThatFailAreReadAgain) {
    test_support::TempDir dir;
    const auto path = dir / "library.sqlite";
    Library lib = test_support::open_library(path);
    db::Connection& conn = lib.connection();
    constexpr std::size_t kSessions = 4000;
    test_support::insert_list_library(conn, kSessions, 2);
    const std::size_t parts = reader_parts(kSessions);
    if (parts < 2) GTEST_SKIP() << "one core: the list is read on the caller's connection alone";
    SessionListQuery q;
    q.sort_by = SortBy::Pilot;
    q.per_page = 500;
    q.page = 2;
    // Taken before any hook is set, so every case is compared with an answer in which nothing
    // failed.
    const std::string expected = list_text_alone(conn, q);
    ASSERT_FALSE(expected.starts_with("error: ")) << expected;
    ASSERT_EQ(list_text(conn, q), expected);

    // The page's rows and the lap facts are told apart by pieces of their SQL. If the wording
    // changes, nothing matches and the check on seen below fails.
    const auto is_page_read = [](std::string_view sql) { return sql.find("json_each(?5)") != std::string_view::npos; };
    const auto is_lap_facts = [](std::string_view sql) {
        return sql.find("JOIN laps l ON l.session_id = s.id") != std::string_view::npos;
    };
    const struct {
        const char* name;
        std::function<bool(std::string_view)> statement;
        int first, last;  // the matches that fail, counted from 1
    } cases[] = {
        {"the first page share", is_page_read, 1, 1},
        {"a middle page share", is_page_read, 3, 3},
        {"the last page share", is_page_read, static_cast<int>(parts), static_cast<int>(parts)},
        {"every page read", is_page_read, 1, 1'000'000},
        {"one share's lap facts", is_lap_facts, 2, 2},
    };
    for (const auto& c : cases) {
        std::atomic<int> seen{0};
        conn.set_fault_hook([&](std::string_view sql) -> std::optional<std::string> {
            if (!c.statement(sql)) return std::nullopt;
            // One atomic step hands every match its own number, even when shares run at the same
            // time. The number is the order of arrival.
            const int n = ++seen;
            if (n >= c.first && n <= c.last) return std::string("fails here");
            return std::nullopt;
        });
        const std::string answer = list_text(conn, q);
        conn.set_fault_hook(nullptr);
        // Shows that the statement meant to fail was really reached; without it a case could pass
        // with no failure at all.
        EXPECT_GE(seen, c.first) << c.name;
        EXPECT_EQ(answer, expected) << c.name;
    }

    auto other = db::Connection::open(path);
    ASSERT_TRUE(other);
    std::atomic<bool> committed{false};
    conn.set_fault_hook([&](std::string_view sql) -> std::optional<std::string> {
        // Several shares may reach this point together. exchange lets exactly one of them through,
        // so there is a single commit.
        if (is_page_read(sql) && !committed.exchange(true)) {
            auto done = other->execute("UPDATE sessions SET pilot = 'Aaron' WHERE rowid = 2500");
            EXPECT_TRUE(done) << done.error().text();
        }
        return std::nullopt;
    });
    const std::string during = list_text(conn, q);
    conn.set_fault_hook(nullptr);
    EXPECT_TRUE(committed);
    // The commit may fall before or after the snapshot the answer rests on, so either whole state
    // is right. What is ruled out is a text that matches neither, a mix of the two.
    EXPECT_TRUE(during == expected || during == list_text_alone(conn, q)) << during;
    EXPECT_EQ(list_text(conn, q), list_text_alone(conn, q));
}

// The readers gather the short names' seeds from the live rows they read and the trashed rows
// apart: a driver named only by a session in the trash still takes its generated short name
// first, and the answer is that of one connection alone.
TEST(SessionListReaders, ShortNamesCountDriversOfTrashedSessions) {
    test_support::TempDir dir;
    Library lib = test_support::open_library(dir / "library.sqlite");
    db::Connection& conn = lib.connection();
    const auto run = [&](std::string_view sql) { test_support::run(conn, sql); };
    test_support::insert_list_library(conn, 9000, 1);
    // The names "Ana Rossi" and "Ana Rossini" begin alike, so the two drivers compete for the same
    // generated short name, and the one that is counted first changes what the other gets.
    const std::string trashed_only = numbered_id(0x300001), shown = numbered_id(0x300002);
    test_support::insert_driver(conn, "https://other.example/api/v1", "user-2", trashed_only, "Ana Rossi");
    test_support::insert_driver(conn, "https://cloud.example/api/v1", "user-1", shown, "Ana Rossini");
    // The date in 2099 puts the shown driver's session first in the default order, where the
    // lambda below looks for it.
    run("UPDATE sessions SET session_date = '2099-01-01', driver_id = '" + shown + "' WHERE rowid = 4500");
    run("UPDATE sessions SET deleted_at = '2025-01-01T00:00:00Z', driver_id = '" + trashed_only + "' WHERE rowid = 8000");
    run("UPDATE sessions SET deleted_at = '2025-01-01T00:00:00Z', pilot = '  ' WHERE rowid = 8001");
    // The optional transaction decides how the list is read: with it on this connection alone,
    // without it by the readers if there are any. It ends with the lambda, so one call does not
    // affect the next.
    const auto short_name_on_top = [&](bool in_transaction) {
        std::optional<db::Transaction> tx;
        if (in_transaction) tx.emplace(std::move(*conn.transaction()));
        auto p = session_list(conn, {});
        if (!p) return "error: " + p.error().text();
        EXPECT_EQ(p->sessions.front().driver_name, std::optional<std::string>("Ana Rossini"));
        return p->sessions.front().driver_short_name.value_or("none");
    };
    const std::string with_trashed = short_name_on_top(false);
    EXPECT_EQ(with_trashed, short_name_on_top(true));
    SessionListQuery q;
    q.per_page = 100;
    // Has to come before the transaction is opened, because inside it the list would be read by
    // one connection and both answers would be made the same way.
    auto shared = session_list(conn, q);
    ASSERT_TRUE(shared);
    auto tx = conn.transaction();
    ASSERT_TRUE(tx);
    auto alone = session_list(conn, q);
    ASSERT_TRUE(alone);
    EXPECT_EQ(page_json(*shared).dump(), page_json(*alone).dump());
    // Ends the transaction so that the update and the list after it run outside one again.
    ASSERT_TRUE(tx->rollback());
    // Without the trashed session's driver the shown one takes the first short name instead.
    run("UPDATE sessions SET driver_id = NULL WHERE rowid = 8000");
    // The trashed session is still there but names no driver any more. That the shown driver's
    // short name changes proves that the trashed one had been counted.
    EXPECT_NE(short_name_on_top(false), with_trashed);
}

}  // namespace
}  // namespace velmora::library::session_list
