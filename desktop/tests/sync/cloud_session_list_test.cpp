// The records of the cloud's session answers, the hidden set, and the list of the account's
// cloud sessions that are not on this computer, against the fake cloud.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "auth/auth.hpp"
#include "cloud_sessions_fixture.hpp"
#include "commands/cloud_sessions.hpp"
#include "support/case_names.hpp"
#include "sync/hidden_sessions.hpp"
#include "sync/sessions_down_records.hpp"
#include "sync/sessions_not_here.hpp"

namespace velmora::sync_sessions_down {
namespace {

using nlohmann::json;

// The body is an owned string because the cases build it from kItem at run time; the error is the
// start of the expected message, not all of it.
struct RecordCase {
    const char* name;
    std::string body;
    std::string error;  // empty: reads
};

class ListItemReading : public ::testing::TestWithParam<RecordCase> {};

// The members each case shares, without braces and without lap_count, so that a case can add,
// repeat or spoil a member and close the object itself.
const std::string kItem = R"("id":"a","name":"n","track_name":"t","session_date":"2024-05-01")";

TEST_P(ListItemReading, FollowsTheRecordRules) {
    const auto& c = GetParam();
    auto read = read_record<ListItem>(c.body);
    if (c.error.empty()) {
        EXPECT_TRUE(read.has_value()) << (read ? "" : read.error());
    } else {
        ASSERT_FALSE(read.has_value());
        // Compared by its start, because the message goes on with details such as the position in
        // the text.
        EXPECT_TRUE(read.error().starts_with(c.error)) << read.error();
    }
}

// The cases fix the edges of the number rules. 12.0 and 1e1 are whole in value but refused by
// their spelling. The offset is a signed 32-bit number, so -2147483648 reads and 2147483648, one
// past the top, does not; the file size likewise fails at 2^63. Members that are not known are
// skipped, while a known one given twice, or text after the record, is an error.
INSTANTIATE_TEST_SUITE_P(
    Cases, ListItemReading,
    ::testing::Values(
        RecordCase{"plain", "{" + kItem + R"(,"lap_count":12})", ""},
        RecordCase{"extra_nested_key", "{" + kItem + R"(,"lap_count":12,"x":{"y":[1,{"z":null}]}})", ""},
        RecordCase{"lap_count_real", "{" + kItem + R"(,"lap_count":12.0})", "invalid type"},
        RecordCase{"lap_count_exponent", "{" + kItem + R"(,"lap_count":1e1})", "invalid type"},
        RecordCase{"offset_lowest", "{" + kItem + R"(,"lap_count":1,"utc_offset_minutes":-2147483648})", ""},
        RecordCase{"offset_too_big", "{" + kItem + R"(,"lap_count":1,"utc_offset_minutes":2147483648})", "invalid value"},
        RecordCase{"file_size_too_big", "{" + kItem + R"(,"lap_count":1,"file_size":9223372036854775808})",
                   "invalid value"},
        RecordCase{"import_status_null", "{" + kItem + R"(,"lap_count":1,"import_status":null})", "invalid type"},
        RecordCase{"id_twice", "{" + kItem + R"(,"id":"b","lap_count":1})", "duplicate field `id`"},
        RecordCase{"two_values", "{" + kItem + R"(,"lap_count":1} {})", "trailing characters"},
        RecordCase{"empty_body", "", "EOF while parsing a value"}),
    test_support::NameOfCase{});

TEST(CloudSessionRecords, DefaultsAndPositionalForms) {
    auto item = read_record<ListItem>("{" + kItem + R"(,"lap_count":3})");
    ASSERT_TRUE(item);
    // A left-out status becomes "ready", whereas an explicit null is refused by the
    // import_status_null case: the default covers absence only.
    EXPECT_EQ(item->import_status, "ready");

    auto page = read_record<ListPage>(R"({"sessions":[]})");
    ASSERT_FALSE(page);
    EXPECT_TRUE(page.error().starts_with("missing field `pagination` at line 1")) << page.error();
    EXPECT_TRUE(read_record<ListPage>("{}").error().starts_with("missing field `sessions`"));
    // A record may also come as an array, its members read by position: here the sessions first,
    // then the pagination. A value of the wrong type at a position is an error as it would be
    // under its name.
    EXPECT_TRUE(read_record<ListPage>(R"([[],{"total_pages":0}])").has_value());
    EXPECT_TRUE(read_record<ListPage>(R"(["x",{"total_pages":0}])").error().starts_with("invalid type"));

    auto hashes = read_record<FingerprintsPage>(R"({"sessions":[]})");
    ASSERT_TRUE(hashes);
    // Left out is kept apart from false, since the list of sessions not here treats an answer
    // without this member as not known to be whole.
    EXPECT_FALSE(hashes->truncated.has_value());

    // An empty array, and below it a null member, both read as no class instead of failing.
    EXPECT_FALSE(read_record<CloudClass>("[]")->class_.has_value());
    EXPECT_FALSE(read_record<CloudClass>(R"({"class":null,"laps":[1,2]})")->class_.has_value());
    EXPECT_EQ(read_record<CloudClass>(R"({"class":"senior"})")->class_, "senior");
}

TEST(CloudSessionRecords, SkippedValuesMayNestPastTheRecordLimit) {
    // A skipped value of any depth, even one far past the call stack's reach, is read past.
    const std::string deep = std::string(200'000, '[') + "{\"a\":[1,\"]\"]}" + std::string(200'000, ']');
    // With 200,000 open brackets a reader that calls itself for each level would run out of stack.
    // The "]" inside a string at the centre checks that brackets within strings are not counted as
    // closing ones.
    EXPECT_EQ(read_record<ListPagination>(R"({"x":)" + deep + R"(,"total_pages":3})")->total_pages, 3);
    // Skipping still checks the syntax: a trailing comma, or a key without its colon, is refused
    // even inside a value that nobody uses.
    EXPECT_TRUE(read_record<ListPagination>(R"({"x":[[1,],"total_pages":3})").error().starts_with("trailing comma"));
    EXPECT_FALSE(read_record<ListPagination>(R"({"x":[{"a" 1}],"total_pages":3})").has_value());
}

class HiddenSessionsTest : public testing::CloudSessionsFixture {
protected:
    // Reads the raw setting, past the code that parses the set, so a test can tell a set without a
    // row (no value) from a stored text.
    std::optional<std::string> stored() { return auth::get_setting(conn(), kHiddenKey).value(); }
};

TEST_F(HiddenSessionsTest, HideNormalisesSortsAndShowRemoves) {
    const std::string a = "0F9C1A2B-0000-4000-8000-00000000000A";
    const std::string b = "0a9c1a2b000040008000000000000000";
    ASSERT_TRUE(hide_cloud_session_impl(*library, "  " + a + "  "));
    ASSERT_TRUE(hide_cloud_session_impl(*library, b));
    // Outer blanks, capitals and absent hyphens are all evened out to one form. The result is
    // sorted: the id starting with 0a comes first although it was hidden second.
    EXPECT_EQ(stored(), R"(["0a9c1a2b-0000-4000-8000-000000000000","0f9c1a2b-0000-4000-8000-00000000000a"])");
    // The first two calls logged the same line, so the log is emptied to see what the repeated
    // hide adds.
    logs.clear();
    ASSERT_TRUE(hide_cloud_session_impl(*library, a));  // already hidden: nothing written or logged
    EXPECT_FALSE(logs.has("hid a cloud session on this computer"));

    EXPECT_EQ(hide_cloud_session_impl(*library, "not-a-uuid").error(), kNotACloudId);
    // One invalid id in the list changes nothing.
    EXPECT_EQ(commands::cloud_sessions::show_hidden_cloud_sessions(*library, std::vector<std::string>{a, "x"}).error(),
              kNotACloudId);
    EXPECT_TRUE(stored().has_value());
    // An empty list names no session and succeeds, whereas no list at all, as in the last call,
    // stands for the whole set.
    ASSERT_TRUE(commands::cloud_sessions::show_hidden_cloud_sessions(*library, std::vector<std::string>{}));
    // The ids are given in their unnormalised spelling again, so they are found only if show evens
    // them out as hide does.
    ASSERT_TRUE(commands::cloud_sessions::show_hidden_cloud_sessions(*library, std::vector<std::string>{a, b}));
    EXPECT_FALSE(stored().has_value());  // the empty set is no row, never "[]"
    ASSERT_TRUE(commands::cloud_sessions::show_hidden_cloud_sessions(*library, std::nullopt));
    // The count is 0 because the call before had already emptied the set; having nothing to show
    // is not an error.
    EXPECT_TRUE(logs.has("showed the hidden cloud sessions again cleared=0"));
}

TEST_F(HiddenSessionsTest, UnreadableStoredValuesReadAsEmpty) {
    struct Stored {
        // A piece of SQL, quotes included, and not a plain value: this is what lets one case store
        // a blob where text is expected.
        const char* sql_value;
        std::size_t size;
        // Null means that the log is not checked for that case.
        const char* warning;
    };
    // A value that is not a list of strings is dropped whole, with a warning. In a proper list
    // each entry is judged alone: the id in braces is kept and "zz" is left out, which gives size
    // 1.
    for (const Stored& s : {Stored{"'null'", 0, "the hidden cloud sessions are unreadable; read as none"},
                            Stored{"'{}'", 0, "the hidden cloud sessions are unreadable; read as none"},
                            Stored{"'[1]'", 0, "the hidden cloud sessions are unreadable; read as none"},
                            Stored{"X'37'", 0, "the hidden cloud sessions are not text; read as none"},
                            Stored{"'[\"{0a9c1a2b-0000-4000-8000-000000000000}\",\"zz\"]'", 1, nullptr}}) {
        // Three cases expect the same warning, so a line left from the case before would satisfy
        // the next one.
        logs.clear();
        ASSERT_TRUE(conn().execute(std::string("INSERT OR REPLACE INTO settings (key, value) VALUES ('cloud_sessions_hidden', ") +
                                   s.sql_value + ")"));
        auto set = read_hidden(conn());
        ASSERT_TRUE(set) << s.sql_value;
        EXPECT_EQ(set->size(), s.size) << s.sql_value;
        if (s.warning) {
            EXPECT_TRUE(logs.has(s.warning)) << s.sql_value;
        }
    }
}

// Hide and show give the same error to the caller; the reason, a poisoned lock, goes to the log
// only.
TEST_F(HiddenSessionsTest, PoisonedLockChangesNothing) {
    library->lock()->poison();
    EXPECT_EQ(hide_cloud_session_impl(*library, "0a9c1a2b-0000-4000-8000-000000000000").error(), kHiddenUnsaved);
    EXPECT_EQ(show_hidden_cloud_sessions_impl(*library).error(), kHiddenUnsaved);
    EXPECT_TRUE(logs.has("the library lock is poisoned; the hidden set was not changed"));
}

class NotHereTest : public testing::CloudSessionsFixture {
protected:
    // Forwards to the variant that takes the page cap as an argument, so a test can reach the cap
    // with a few pages instead of over a hundred.
    std::expected<CloudSessionsNotHere, std::string> list(std::optional<std::string> track = {},
                                                          std::optional<std::string> from = {},
                                                          std::optional<std::string> to = {}, std::size_t cap = 100) {
        return not_here_with_page_cap(*library, *state, track, from, to, cap);
    }
};

// Pads n to twelve digits, so 5 gives 00000000-0000-4000-8000-000000000005, which reads as a UUID.
std::string id_n(int n) { return fmt::format("00000000-0000-4000-8000-{:012d}", n); }

// Nobody is signed in here, so a date error can only show if the dates are checked first. 2024 is
// a leap year, yet February ends on the 29th. The last date is quoted without its outer blanks and
// refused for its single digits.
TEST_F(NotHereTest, DatesAreCheckedBeforeTheSignIn) {
    EXPECT_EQ(list({}, "2024-02-30").error(), "The date 2024-02-30 is not a date (YYYY-MM-DD).");
    EXPECT_EQ(list({}, "2024-02-03", " 2024-2-3 ").error(), "The date 2024-2-3 is not a date (YYYY-MM-DD).");
    EXPECT_EQ(list().error(), "Sign in to the cloud first.");
}

// Five cloud sessions meet three local ones. The first is held by its cloud id and the second by
// its file hash, both compared without regard to case; the third matches only a row in the trash,
// which does not count as held. That leaves 5 - 2 = 3 to list.
TEST_F(NotHereTest, ComparesByCloudIdAndHashAndMarksHiddenAndNotStored) {
    sign_in();
    test_support::insert_session(conn(), test_support::numbered_id(1), {{"cloud_id", "AAAAAAAA-0000-4000-8000-000000000001"}});
    test_support::insert_session(conn(), test_support::numbered_id(2), {{"file_hash", "ABCDEF"}});
    test_support::insert_session(conn(), test_support::numbered_id(3),
                                 {{"file_hash", "trashed"}, {"deleted_at", "2024-06-01T00:00:00.000Z"}});
    test_support::insert_track(conn(), "track-city", "Lonato", {{"city", "Lonato del Garda"}});
    // A city of blanks only must come out as no city, which the session on this track checks.
    test_support::insert_track(conn(), "track-blank", "Blank", {{"city", "   "}});
    ASSERT_TRUE(hide_cloud_session_impl(*library, id_n(5)));

    auto by_id = item("aaaaaaaa-0000-4000-8000-000000000001");
    auto by_hash = item(id_n(2));
    auto trashed_hash = item(id_n(3), "2024-04-01");
    // In capitals, unlike the local row, so the city is found only if track ids are compared
    // without regard to case.
    trashed_hash["track_id"] = "TRACK-CITY";
    // A null driver name falls back to pilot, ahead of racer. The next session has an empty name,
    // which counts as given and stays empty.
    trashed_hash["driver_name"] = nullptr;
    trashed_hash["pilot"] = "Pia";
    trashed_hash["racer"] = "Ray";
    // A negative size is not an error: the session is listed without a size.
    trashed_hash["file_size"] = -5;
    auto not_stored = item(id_n(4), "2024-06-01");
    not_stored["track_id"] = "track-blank";
    not_stored["driver_name"] = "";
    not_stored["pilot"] = "Pia";
    auto hidden = item(id_n(5));
    fake.set_cloud_sessions(json::array({by_id, by_hash, trashed_hash, not_stored, hidden}),
                            json::array({{{"id", id_n(2)}, {"file_hash", "abcdef"}},
                                         {{"id", id_n(3)}, {"file_hash", "TRASHED"}, {"original_filename", "a.xrk"}},
                                         {{"id", id_n(4)}, {"file_stored", false}}}));
    auto got = list(std::string("  Lonato  "));
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->cloud_total, 5u);
    EXPECT_EQ(got->held_here, 2u);
    EXPECT_TRUE(got->complete);
    ASSERT_EQ(got->sessions.size(), 3u);
    const auto& t = got->sessions[0];
    EXPECT_EQ(t.cloud_id, id_n(3));
    EXPECT_EQ(t.track_city, "Lonato del Garda");
    EXPECT_EQ(t.driver, "Pia");
    EXPECT_EQ(t.file_hash, "TRASHED");  // as given, not lower-cased
    EXPECT_EQ(t.original_filename, "a.xrk");
    EXPECT_FALSE(t.file_size.has_value());
    const auto& n = got->sessions[1];
    EXPECT_EQ(n.driver, "");
    EXPECT_FALSE(n.track_city.has_value());
    EXPECT_FALSE(n.downloadable);
    EXPECT_EQ(n.reason, "not_stored");
    // Hidden sessions stay in the list and are only marked, so the caller decides whether to show
    // them.
    EXPECT_TRUE(got->sessions[2].hidden);
    EXPECT_EQ(got->trash_purge_enabled, true);

    const auto page = fake.requests_to("/sessions");
    ASSERT_EQ(page.size(), 1u);
    EXPECT_EQ(page[0].query, "page=1&per_page=500&track_name=Lonato");
    // This route goes out without the version header, unlike the chat and journal requests.
    EXPECT_TRUE(page[0].header("x-velmora-app-version").empty());
    const auto hashes = fake.requests_to("/mobile/sessions/fingerprints");
    ASSERT_EQ(hashes.size(), 1u);
    // No dates were asked for, so the range is taken from the sessions listed: the earliest is
    // 2024-04-01 and the latest 2024-06-01. The default date of item() has to lie between the two
    // for this to hold.
    EXPECT_EQ(hashes[0].query, "date_from=2024-04-01&date_to=2024-06-01");
    EXPECT_EQ(got->to_value()["sessions"][0].begin().key(), "cloud_id");
}

// A session whose id does not read as a UUID is listed but not offered for download: its id
// would have to go into the download's path.
TEST_F(NotHereTest, ASessionWhoseIdIsNotAUuidIsNotDownloadable) {
    sign_in();
    // A valid UUID sits in the middle, so finding one somewhere inside is not enough: the id as a
    // whole has to read as one.
    const std::string hostile = "../../../evil/" + id_n(1) + "?q=1#";
    fake.set_cloud_sessions(json::array({item(hostile), item("{" + id_n(2) + "}"), item(id_n(3))}), json::array());
    auto got = list();
    ASSERT_TRUE(got) << got.error();
    ASSERT_EQ(got->sessions.size(), 3u);
    EXPECT_EQ(got->sessions[0].cloud_id, hostile);
    EXPECT_FALSE(got->sessions[0].downloadable);
    EXPECT_EQ(got->sessions[0].reason, "invalid_id");
    // The form in braces reads as a UUID too. The hash list is empty in this test, and a session
    // absent from it is still offered.
    for (std::size_t i : {1u, 2u}) {
        EXPECT_TRUE(got->sessions[i].downloadable) << got->sessions[i].cloud_id;
        EXPECT_FALSE(got->sessions[i].reason.has_value());
    }
}

TEST_F(NotHereTest, PagesStopAtTheCap) {
    sign_in();
    json items = json::array();
    for (int i = 0; i < 5; ++i) items.push_back(item(id_n(i)));
    fake.set_cloud_sessions(items, json::array());
    // per_page is 500 on the wire; a cap below the page count shows the cap.
    fake.route("GET", "/sessions", [&](const testing::RecordedRequest& r) {
        const int page = std::stoi(r.params.find("page")->second);
        return testing::FakeAnswer::json(200, {{"sessions", json::array({item(id_n(page))})},
                                               {"pagination", {{"total_pages", 3}}}});
    });
    // A cap of 2 against three pages reads two sessions and says that the list was cut. A cap of
    // 3, equal to the page count, is not a cut.
    auto capped = list({}, {}, {}, 2);
    ASSERT_TRUE(capped);
    EXPECT_TRUE(capped->list_capped);
    EXPECT_EQ(capped->cloud_total, 2u);
    auto whole = list({}, {}, {}, 3);
    ASSERT_TRUE(whole);
    EXPECT_FALSE(whole->list_capped);
    EXPECT_EQ(whole->cloud_total, 3u);
}

TEST_F(NotHereTest, HashListFailuresLowerCompleteOrEndTheCall) {
    sign_in();
    fake.set_cloud_sessions(json::array({item(id_n(1))}), json::array());
    fake.route("GET", "/mobile/sessions/fingerprints",
               [](const testing::RecordedRequest&) { return testing::FakeAnswer::json(404, {{"error", "no"}}); });
    auto partial = list();
    ASSERT_TRUE(partial);
    EXPECT_FALSE(partial->complete);
    // Without the hash list nothing says that the file is not stored, so the session is still
    // offered and only complete tells of the doubt.
    EXPECT_TRUE(partial->sessions[0].downloadable);
    EXPECT_TRUE(logs.has("the cloud's hash list was not read"));

    fake.route("GET", "/mobile/sessions/fingerprints",
               [](const testing::RecordedRequest&) { return testing::FakeAnswer::json(200, {{"sessions", json::array()}}); });
    EXPECT_FALSE(list()->complete);  // no "truncated": not known to be whole

    fake.route("GET", "/mobile/sessions/fingerprints",
               [](const testing::RecordedRequest&) { return testing::FakeAnswer::json(401, {{"error", "no"}}); });
    // A 401 is handled apart from the 404 above: it ends the whole call and marks the sign-in as
    // expired, since nothing else could be read with it either.
    EXPECT_EQ(list().error(), "Your sign-in expired. Sign in again.");
    EXPECT_EQ(state->snapshot().first, auth::AuthState::expired);
}

TEST_F(NotHereTest, TrashStateFailureOnlyLogs) {
    sign_in();
    fake.set_cloud_sessions(json::array({item(id_n(1))}), json::array({{{"id", id_n(1)}, {"file_stored", false}}}));
    fake.route("GET", "/sessions/trash",
               [](const testing::RecordedRequest&) { return testing::FakeAnswer::json(401, {{"error", "no"}}); });
    // This pattern also fits /sessions/trash, so it gives the same 401 there, whichever of the two
    // routes the fake picks.
    fake.route("GET", "/sessions/:id", [](const testing::RecordedRequest& r) {
        if (r.path == "/sessions/trash") return testing::FakeAnswer::json(401, {{"error", "no"}});
        return testing::FakeAnswer::json(200, json::object());
    });
    auto got = list();
    ASSERT_TRUE(got) << got.error();
    // No value means not known, which is kept apart from a purge that is known to be off.
    EXPECT_FALSE(got->trash_purge_enabled.has_value());
    EXPECT_TRUE(logs.has("the cloud's trash state was not read"));
    // The same status on the hash list expires the sign-in, but the trash state is an extra, so
    // its 401 must leave the user signed in.
    EXPECT_EQ(state->snapshot().first, auth::AuthState::signed_in);
}

TEST_F(NotHereTest, UnreachableCloud) {
    // Signed in by hand with an address on a port where nothing listens: the list gets past the
    // sign-in check and fails at its first read.
    session = auth::CloudSession{"http://127.0.0.1:" + std::to_string(testing::closed_port()) + "/api/v1", "a", "A",
                                 "u1", "t", std::nullopt};
    state->set_signed_in_with(session, false);
    EXPECT_EQ(list().error(), "This computer cannot reach the cloud.");
    EXPECT_TRUE(logs.has("the cloud gave no answer to a read"));
}

}  // namespace
}  // namespace velmora::sync_sessions_down
