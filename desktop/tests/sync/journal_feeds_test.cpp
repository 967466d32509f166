// The change-feed and session-weather pulls against the fake cloud: paging, horizons, the
// kinds asked, feed tokens in the query, and every way a pull ends early.
#include <gtest/gtest.h>

#include "support/log_capture.hpp"
#include "sync/change_feed.hpp"
#include "sync/journal_fixture.hpp"
#include "sync/pull_after_download.hpp"
#include "sync/pulled_ids.hpp"
#include "sync/session_weather_pull.hpp"
#include "sync/sync_report.hpp"

namespace velmora::sync_journal {
namespace {

using nlohmann::json;
using testing::FakeAnswer;
using testing::kCurrent;
using testing::RecordedRequest;
namespace exchange = library::exchange;

// Tokens come from the cloud and are put into the query as text. Characters that would end a value
// or start another member are percent-encoded, while the others, such as the slash, colon and
// equals sign, go out unchanged.
TEST(FeedQuery, OrdinaryTokensGoOutAsTheyAreAndOthersCannotChangeTheQuery) {
    struct Case {
        std::string name;
        std::optional<std::string> horizon;
        std::optional<std::string> page;
        std::string kinds;
        std::string query;
    };
    // In "members smuggled in" the horizon "a&kinds=x#y" becomes "a%26kinds=x%23y". Left as it
    // was, the ampersand would start a second `kinds` member and the hash would cut off the rest
    // of the query. The plus sign becomes %2B because a bare one is often read as a space.
    // Non-ASCII text is encoded byte by byte, so the two bytes of one letter give %C3%A9.
    const Case cases[] = {
        {"nothing known", std::nullopt, std::nullopt, "", "kinds="},
        {"a time horizon", "2024-05-01T10:00:00.000Z/9:abc", std::nullopt, "driver",
         "horizon=2024-05-01T10:00:00.000Z/9:abc&kinds=driver"},
        {"both tokens", "h=1", "p~2.x_y", "driver,kart_profile", "horizon=h=1&page=p~2.x_y&kinds=driver,kart_profile"},
        {"members smuggled in", "a&kinds=x#y", "b+c d", "driver",
         "horizon=a%26kinds=x%23y&page=b%2Bc%20d&kinds=driver"},
        {"controls, percent and non-ASCII", std::string("t\n%\xC3\xA9"), std::nullopt, "",
         "horizon=t%0A%25%C3%A9&kinds="},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(changes_query(c.horizon, c.page, c.kinds), c.query);
    }
    // The change feed sends `kinds=` even when it is empty, but the weather feed has no kinds, so
    // with no token its query is empty altogether.
    EXPECT_EQ(sync_weather::weather_query(std::nullopt, std::nullopt), "");
    EXPECT_EQ(sync_weather::weather_query("w 1", "o2"), "horizon=w%201&page=o2");
    EXPECT_EQ(sync_weather::weather_query(std::nullopt, "o2"), "page=o2");
}

TEST(FeedKinds, TheOfferedKindsDecideWhatIsAsked) {
    struct Case {
        std::string name;
        server_check::OfferedKinds offered;
        std::string query;
    };
    // A cloud not yet asked is sent the full list, whereas one that answered without naming its
    // kinds is not asked for people_tombstone. A given list is cut down to the kinds this pull
    // knows and put in the pull's own order: "people_tombstone, driver" goes out as
    // "driver,people_tombstone", and "session" alone leaves nothing to name.
    const Case cases[] = {
        {"unknown", server_compat::NotAsked{}, "driver,kart_profile,driver_weight,track_log_entry,people_tombstone"},
        {"none named", server_compat::NotNamed{}, "driver,kart_profile,driver_weight,track_log_entry"},
        {"a list", std::vector<std::string>{"people_tombstone", "driver"}, "driver,people_tombstone"},
        {"sessions only", std::vector<std::string>{"session"}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(exchange::kinds_query(exchange::pull_kinds(offered_of(c.offered))), c.query);
    }
}

// A weight reading names its driver inside its facts; that id is the driver row's key, so it
// is made canonical with the reading's own id, and one that does not read stays as it came
// for the journal to set aside.
TEST(PulledIds, AWeightReadingsDriverIdInItsFactsIsMadeCanonical) {
    // An entry of `facts` pairs a record type and id with the facts, so `first.second` is the
    // reading's own id.
    exchange::PullPage page;
    exchange::records::PageExtras extras;
    extras.facts.push_back({{"driver_weight", "{0190CCCC-0000-7000-8000-000000000001}"},
                            json{{"driver_id", "URN:UUID:0190CCCC-0000-7000-8000-0000000000D1"}, {"weight_kg", 70}}});
    extras.facts.push_back({{"driver_weight", "0190cccc-0000-7000-8000-000000000002"},
                            json{{"driver_id", "../x"}, {"weight_kg", 71}}});
    canonical_record_ids(page, extras);
    ASSERT_EQ(extras.facts.size(), 2u);
    EXPECT_EQ(extras.facts[0].first.second, "0190cccc-0000-7000-8000-000000000001");
    EXPECT_EQ(extras.facts[0].second["driver_id"], "0190cccc-0000-7000-8000-0000000000d1");
    EXPECT_EQ(extras.facts[0].second["weight_kg"], 70);
    // The reading is kept here even though its driver's id does not read: this step rewrites ids
    // and drops nothing for such a value.
    EXPECT_EQ(extras.facts[1].second["driver_id"], "../x");
}

// One computer pulling from the fake cloud. Its library keeps the horizon between pulls, so
// calling pull() or weather() again in a test goes on from where the last complete one ended.
struct Feeds : testing::JournalFixture {
    std::unique_ptr<testing::Computer> here = computer();

    // `current` tells whether the pull may go on; a test passes one returning false to see the
    // pull stop.
    PullSummary pull(const exchange::OfferedKinds& offered = {}, const sync::CurrentSessionTest& current = kCurrent) {
        return pull_changes_offered(offered, *here->lib, here->client(), current);
    }
    sync_weather::WeatherPullSummary weather() {
        return sync_weather::pull_session_weather(kCurrent, *here->lib, here->client());
    }
    // Keeps the order of the requests, so that a comparison with a list checks the paging order
    // too.
    std::vector<std::string> queries(const std::string& path) const {
        std::vector<std::string> out;
        for (const auto& r : fake.requests_to(path)) out.push_back(r.query);
        return out;
    }
    // Serves the bodies one per request and then repeats the last: with three bodies, five
    // requests get the first, second, third, third and third. The counter is shared so that copies
    // of the handler count together. At least one body is needed, since size() - 1 wraps round
    // when there is none.
    void pages(const std::string& path, std::vector<std::string> bodies) {
        auto at = std::make_shared<std::size_t>(0);
        fake.route("GET", path, [bodies, at](const RecordedRequest&) {
            const std::size_t i = std::min(*at, bodies.size() - 1);
            ++*at;
            return FakeAnswer{200, bodies[i], "application/json", {}};
        });
    }
};

TEST_F(Feeds, AFirstCompletePageEndsThePullWhateverItsNextPage) {
    // `complete` outweighs `next_page`: the page names "p2", yet no second request follows.
    pages("/sync/changes", {R"({"horizon": "h9", "next_page": "p2", "complete": true})"});
    const auto summary = pull({exchange::OfferedKinds::Case::Unnamed, {}});
    EXPECT_TRUE(summary.complete);
    EXPECT_EQ(summary.pages, 1u);
    EXPECT_EQ(queries("/sync/changes"), (std::vector<std::string>{"kinds=driver,kart_profile,driver_weight,track_log_entry"}));
}

TEST_F(Feeds, AnIncompletePageWithoutANextPageLeavesTheHorizonWhereItWas) {
    pages("/sync/changes", {R"({"horizon": "h1", "complete": true})", R"({"horizon": "h2", "next_page": "p2"})",
                            R"({"horizon": "h3", "complete": false})"});
    // The first pull ends complete and stores "h1". The second starts from it, reads the "h2"
    // page, follows "p2" and gets a page that is neither complete nor names a next one, so it ends
    // without storing "h2" or "h3". The third therefore asks from "h1" again, which makes four
    // requests in all. Storing a horizon early would skip the records not yet read.
    pull({exchange::OfferedKinds::Case::Named, {"driver"}});
    pull({exchange::OfferedKinds::Case::Named, {"driver"}});
    const auto summary = pull({exchange::OfferedKinds::Case::Named, {"driver"}});
    EXPECT_FALSE(summary.complete);
    EXPECT_EQ(queries("/sync/changes"),
              (std::vector<std::string>{"kinds=driver", "horizon=h1&kinds=driver", "horizon=h1&page=p2&kinds=driver",
                                        "horizon=h1&kinds=driver"}));
}

TEST_F(Feeds, EveryWayAPullEndsEarly) {
    struct Case {
        std::string name;
        int status;
        std::string body;
        std::string error;
    };
    // A body that cannot be used counts as a refusal even with status 200, and the sentence quotes
    // both the status and the body. A repeated key is refused too, because a parser that kept one
    // of the two horizons would be choosing where the next pull starts. A page without a horizon
    // is not accepted either, even if its records read well.
    const Case cases[] = {
        {"refused", 502, "down", "the pull was refused with status 502 Bad Gateway: down"},
        {"not a page", 200, "<html>", "the pull was refused with status 200 OK: <html>"},
        {"a key twice", 200, R"({"horizon": "h", "horizon": "i"})",
         R"(the pull was refused with status 200 OK: {"horizon": "h", "horizon": "i"})"},
        {"no horizon", 200, R"({"records": []})", R"(the pull was refused with status 200 OK: {"records": []})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        answer("GET", "/sync/changes", c.status, c.body);
        const auto summary = pull();
        EXPECT_EQ(summary.error, c.error);
        EXPECT_EQ(summary.pages, 0u);
    }
    // 404 and 401 have flags of their own, so a caller can tell a cloud without the feed and a
    // sign-in no longer accepted from other failures.
    answer("GET", "/sync/changes", 404);
    EXPECT_TRUE(pull().routes_missing);
    answer("GET", "/sync/changes", 401);
    EXPECT_TRUE(pull().unauthorized);
    fake.clear_requests();
    // The check comes before the first request: with a sign-in that no longer holds, nothing is
    // sent.
    EXPECT_TRUE(pull({}, [] { return false; }).stopped);
    EXPECT_TRUE(fake.requests().empty());
}

// The cloud's ids of drivers and kart profiles become the rows' keys: one that reads as a UUID
// in any form is stored in its canonical form, anything else is left out with a warning.
TEST_F(Feeds, PulledIdsAreStoredCanonicalAndOthersAreLeftOut) {
    testing::LogCapture log;
    const auto rec = [](const std::string& type, const std::string& id) {
        return json{{"record_type", type}, {"record_id", id}, {"record_revision", 1}, {"groups", json::object()}};
    };
    // Of the seven records, four do not read as UUIDs: two paths for drivers, one of them
    // percent-encoded, a path for a kart profile and an empty id. The three that do are a braced
    // form, 32 bare hex digits and a urn, which leave two drivers and one kart profile. One bad
    // record does not fail the page, so the pull still completes.
    pages("/sync/changes",
          {json{{"horizon", "h1"},
                {"complete", true},
                {"records", json::array({rec("driver", "../../evil/x"), rec("driver", "%2e%2e/x"),
                                         rec("kart_profile", "../x"), rec("driver", ""),
                                         rec("driver", "{0190AAAA-0000-7000-8000-00000000D001}"),
                                         rec("driver", "0190AAAA00007000800000000000D002"),
                                         rec("kart_profile", "urn:uuid:0190aaaa-0000-7000-8000-00000000c001")})}}
               .dump()});
    const auto summary = pull();
    EXPECT_TRUE(summary.complete) << summary.error.value_or("");
    EXPECT_EQ(here->count("SELECT count(*) FROM drivers"), 2);
    // Both the key and `cloud_id` must hold the canonical form; a row with the raw text in either
    // would not be counted.
    EXPECT_EQ(here->count("SELECT count(*) FROM drivers WHERE cloud_id = id AND id IN "
                          "('0190aaaa-0000-7000-8000-00000000d001', '0190aaaa-0000-7000-8000-00000000d002')"),
              2);
    EXPECT_EQ(here->count("SELECT count(*) FROM kart_profiles"), 1);
    EXPECT_EQ(here->count("SELECT count(*) FROM kart_profiles WHERE id = '0190aaaa-0000-7000-8000-00000000c001'"), 1);
    EXPECT_EQ(here->count("SELECT count(*) FROM sync_server_images WHERE record_id LIKE '%/%' OR record_id LIKE '{%'"), 0);
    EXPECT_EQ(log.find("a pulled record with a value that does not read was left out").size(), 4u);
}

// A pulled session record keys the journal's record and image rows by its cloud id: one that
// reads as a UUID is stored in its canonical form, so that two forms of one session are one
// record; anything else is left out with a warning and nothing of it is stored.
TEST_F(Feeds, PulledSessionIdsAreStoredCanonicalAndOthersAreLeftOut) {
    struct Case {
        std::string name;
        std::string id;
        std::string session_id;
        std::optional<std::string> stored;  // none: left out
    };
    // The fourth case shows that a good record id is not enough: a session id that does not read
    // leaves out the whole record. The five cases with a stored id come in different forms, and
    // all end in lower case with hyphens.
    const Case cases[] = {
        {"a path upward", "../x", "", std::nullopt},
        {"a path with a query and a fragment", "a/b?c#d", "", std::nullopt},
        {"empty", "", "", std::nullopt},
        {"a good id with a path for its session", "0190bbbb-0000-7000-8000-0000000000a1", "../x", std::nullopt},
        {"braced upper case", "{0190BBBB-0000-7000-8000-000000000001}", "", "0190bbbb-0000-7000-8000-000000000001"},
        {"urn", "urn:uuid:0190bbbb-0000-7000-8000-000000000002", "URN:UUID:0190BBBB-0000-7000-8000-000000000002",
         "0190bbbb-0000-7000-8000-000000000002"},
        {"32 hex digits", "0190BBBB000070008000000000000003", "", "0190bbbb-0000-7000-8000-000000000003"},
        {"canonical", "0190bbbb-0000-7000-8000-000000000004", "0190bbbb-0000-7000-8000-000000000004",
         "0190bbbb-0000-7000-8000-000000000004"},
        {"a braced session id", "0190bbbb-0000-7000-8000-000000000005", "{0190BBBB-0000-7000-8000-000000000005}",
         "0190bbbb-0000-7000-8000-000000000005"},
    };
    testing::LogCapture log;
    json records = json::array();
    std::size_t left_out = 0;
    for (const auto& c : cases) {
        json record{{"record_type", "session"},
                    {"record_id", c.id},
                    {"record_revision", 1},
                    {"groups", {{"label", {{"value", c.name}, {"stamp", nullptr}}}}}};
        // An empty string in the table means that the member is not sent at all, which is not the
        // same as sending it empty.
        if (!c.session_id.empty()) record["session_id"] = c.session_id;
        records.push_back(record);
        if (!c.stored) ++left_out;
    }
    // The urn form's canonical text again: the same record, at a later revision.
    records.push_back({{"record_type", "session"},
                       {"record_id", "0190bbbb-0000-7000-8000-000000000002"},
                       {"record_revision", 2},
                       {"groups", {{"label", {{"value", "urn again"}, {"stamp", nullptr}}}}}});
    pages("/sync/changes", {json{{"horizon", "h1"}, {"complete", true}, {"records", records}}.dump()});
    const auto summary = pull();
    EXPECT_TRUE(summary.complete) << summary.error.value_or("");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.stored) continue;
        EXPECT_EQ(here->count("SELECT count(*) FROM sync_records WHERE record_type = 'session' AND record_id = '" +
                              *c.stored + "'"),
                  1);
        // At least one, since the check is that the images are filed under the canonical id, not
        // how many there are.
        EXPECT_GE(here->count("SELECT count(*) FROM sync_server_images WHERE record_id = '" + *c.stored + "'"), 1);
        // The session the images name is the record's own, in the same form.
        EXPECT_EQ(here->count("SELECT count(*) FROM sync_server_images WHERE record_id = '" + *c.stored +
                              "' AND session_cloud_id NOT IN ('', '" + *c.stored + "')"),
                  0);
    }
    // Six records with good ids were sent, but the urn form and its canonical text are one
    // session, so five rows remain. Six would mean that two spellings had become two records.
    EXPECT_EQ(here->count("SELECT count(*) FROM sync_records"), 5);
    // Looks from the other side, for image rows whose record or session has no row in
    // sync_records. It would find leftovers of a record that was left out, or images stored under
    // the form the cloud sent.
    EXPECT_EQ(here->count("SELECT count(*) FROM sync_server_images WHERE record_id NOT IN (SELECT record_id FROM "
                          "sync_records) OR (session_cloud_id <> '' AND session_cloud_id NOT IN (SELECT record_id FROM "
                          "sync_records))"),
              0);
    EXPECT_EQ(log.find("a pulled record with a value that does not read was left out").size(), left_out);
}

// A page past the answer cap is refused with a sentence, and what the library held stays.
TEST_F(Feeds, AnOversizePageIsRefusedAndNothingOfItIsStored) {
    // A complete page with one driver, whose horizon is made from the driver's id.
    const auto page_of = [](const std::string& id) {
        return json{{"horizon", "h-" + id},
                    {"complete", true},
                    {"records", json::array({json{{"record_type", "driver"},
                                                  {"record_id", id},
                                                  {"record_revision", 1},
                                                  {"groups", json::object()}}})}}
            .dump();
    };
    const std::string first = "0190aaaa-0000-7000-8000-00000000d001";
    const std::string second = "0190aaaa-0000-7000-8000-00000000d002";
    // Spaces before a JSON value are allowed, so the second page would read well if it were
    // shorter. Its length is the cap plus the page itself, which leaves the size as the one reason
    // to refuse it.
    pages("/sync/changes", {page_of(first), std::string(http::kAnswerCap, ' ') + page_of(second)});
    ASSERT_TRUE(pull().complete);
    const auto summary = pull();
    EXPECT_EQ(summary.error, "the cloud's answer is larger than 16.0 MiB, so it was not read");
    EXPECT_EQ(summary.pages, 0u);
    // The driver of the first pull is still there and the second page's driver is not, so a
    // refused page neither removes nor adds rows.
    EXPECT_EQ(here->count("SELECT count(*) FROM drivers WHERE id = '" + first + "'"), 1);
    EXPECT_EQ(here->count("SELECT count(*) FROM drivers WHERE id = '" + second + "'"), 0);
}

TEST_F(Feeds, APullFromTheStartNotesTheLapKeys) {
    // The library is new and has no horizon, which makes this a pull from the start. The lap
    // record is on the first page and the second has no records, so the count of one holds over
    // both pages.
    pages("/sync/changes", {R"({"records": [{"record_type": "lap", "record_id": "l1", "session_id": "c1",
        "record_revision": 1}], "horizon": "h1", "next_page": "p2"})",
                            R"({"horizon": "h2", "complete": true})"});
    const auto summary = pull();
    EXPECT_TRUE(summary.complete);
    EXPECT_EQ(summary.records, 1u);
    // The key is matched by its beginning, as it goes on after the space with a part this test
    // does not fix.
    const auto note = here->with_conn([](auto& conn) {
        return test_support::sql_value<std::string>(conn, "SELECT value FROM settings WHERE key LIKE 'sync_lap_keys %'");
    });
    // Ends the test before `note` is dereferenced, in case no such setting was written.
    ASSERT_TRUE(note);
    EXPECT_TRUE(note->starts_with("tried ")) << *note;
}

TEST_F(Feeds, TheWeatherFeedIsPagedFromItsHorizon) {
    const json row = {{"id", "w1"}, {"session_id", "c1"}, {"wind_speed", 3}, {"source", "auto"},
                      {"created_at", "2024-05-01T10:00:00Z"}};
    // With one row to a page the two rows take two requests: the first with an empty query, the
    // second with the page token.
    fake.journal().set_page_size(1);
    fake.journal().add_weather(testing::kUser, row);
    auto second = row;
    second["id"] = "w2";
    second["session_id"] = "c2";
    second["wind_speed"] = 4.5;
    fake.journal().add_weather(testing::kUser, second);
    const auto summary = weather();
    EXPECT_EQ(summary.pages, 2u);
    EXPECT_EQ(summary.weather_rows, 2u);
    EXPECT_TRUE(summary.complete);
    EXPECT_EQ(queries("/sync/session-weather"), (std::vector<std::string>{"", "page=o1"}));
    // The rows have different wind speeds, so this finds the first one alone; the JSON integer 3
    // compares equal to 3.0.
    EXPECT_EQ(here->count("SELECT COUNT(*) FROM session_weather WHERE wind_speed = 3.0"), 1);
    fake.clear_requests();
    weather();
    // After a complete pull the horizon is stored, and the next request names it in place of a
    // page token.
    EXPECT_EQ(queries("/sync/session-weather"), (std::vector<std::string>{"horizon=w2"}));
}

TEST_F(Feeds, AWeatherPageThatDoesNotReadFailsWhole) {
    struct Case {
        std::string name;
        std::string body;
    };
    // The bodies look nearly right, to show that the page is read strictly. Text after the closing
    // brace, a row lacking a needed member, a repeated key inside a row and a null where a boolean
    // belongs each fail the page. The sentence gives the status but, unlike that of the change
    // feed, not the body.
    const Case cases[] = {
        {"text after the page", R"({"horizon": "w1"} x)"},
        {"a row without source", R"({"horizon": "w1", "rows": [{"id": "w", "session_id": "c", "created_at": "t"}]})"},
        {"a key twice in a row", R"({"horizon": "w1", "rows": [{"id": "w", "id": "v", "session_id": "c",
            "source": "auto", "created_at": "t"}]})"},
        {"complete null", R"({"horizon": "w1", "complete": null})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        answer("GET", "/sync/session-weather", 200, c.body);
        const auto summary = weather();
        EXPECT_EQ(summary.error, "the weather pull was refused with status 200 OK");
        EXPECT_EQ(summary.weather_rows, 0u);
    }
    // Counted after all the cases, so a row stored by an earlier one would show here.
    EXPECT_EQ(here->count("SELECT COUNT(*) FROM session_weather"), 0);
}

TEST_F(Feeds, AMissingWeatherFeedIsLoggedOncePerAccount) {
    answer("GET", "/sync/session-weather", 404);
    testing::LogCapture logs;
    // Both pulls report the missing route to their caller; it is the log line alone that is held
    // back the second time.
    EXPECT_TRUE(weather().route_missing);
    EXPECT_TRUE(weather().route_missing);
    const std::string line = "the cloud has no weather feed (404); the measured weather is read when the cloud is updated";
    EXPECT_EQ(logs.find(line).size(), 1u);
    // What was already logged is remembered outside the library and the client, since this call
    // takes neither. Clearing it lets the same account log the line again.
    sync_weather::forget_route_missing();
    weather();
    EXPECT_EQ(logs.find(line).size(), 2u);
}

// Adds the signed-in state that pull_after_download checks. The session is built from the
// computer's own address and token, and is given both to the state and to the call, so that the
// two agree until a test changes one.
struct AfterDownload : Feeds {
    auth::CloudState cloud{auth::CloudStateInner{}};
    auth::CloudSession session;
    AfterDownload() {
        session = {here->base_url, "rider@example.com", "Rider", testing::kUser, here->token, std::nullopt};
        cloud.set_signed_in_with(session, false);
    }
};

TEST_F(AfterDownload, ASignOutBeforeItsTurnEndsItSilently) {
    // The call still gets the old session, as a download begun before the sign-out would pass it.
    // The state no longer matches, so nothing is sent and no line is logged.
    cloud.sign_out();
    testing::LogCapture logs;
    sync::pull_after_download(cloud, *here->lib, session, {});
    EXPECT_TRUE(fake.requests().empty());
    EXPECT_FALSE(logs.has("pulled the change feed after a download"));
}

TEST_F(AfterDownload, BothFeedsArePulledAndOneLineIsLogged) {
    fake.journal().add_weather(testing::kUser, {{"id", "w1"}, {"session_id", "c1"}, {"source", "auto"},
                                                {"created_at", "2024-05-01T10:00:00Z"}});
    testing::LogCapture logs;
    sync::pull_after_download(cloud, *here->lib, session, {});
    ASSERT_EQ(logs.find("pulled the change feed after a download").size(), 1u);
    // The count is part of the one log line, which shows that the weather was pulled before the
    // line was written.
    EXPECT_NE(logs.find("pulled the change feed after a download")[0].text.find("weather_rows=1"), std::string::npos);
}

TEST_F(AfterDownload, AnUnansweredFeedSkipsTheWeather) {
    session.base_url = unanswered_base();
    // The state is signed in again with the changed address; otherwise it would disagree with the
    // session passed below, and the pull could end for that reason instead.
    cloud.set_signed_in_with(session, false);
    testing::LogCapture logs;
    sync::pull_after_download(cloud, *here->lib, session, {});
    const auto line = logs.find("pulled the change feed after a download");
    // Being offline is still logged, with no weather rows, in contrast to a sign-out, which ends
    // without a line.
    ASSERT_EQ(line.size(), 1u);
    EXPECT_NE(line[0].text.find("offline=true"), std::string::npos);
    EXPECT_NE(line[0].text.find("weather_rows=0"), std::string::npos);
}

TEST_F(AfterDownload, AWeatherFeedThatRefusesTheSignInMarksItExpired) {
    // The change feed answers as usual and the weather feed alone returns 401, so the expiry has
    // to be noticed in the second pull as well. The callback is then called, and the closing log
    // line is left out.
    answer("GET", "/sync/session-weather", 401);
    bool expired = false;
    testing::LogCapture logs;
    sync::pull_after_download(cloud, *here->lib, session,
                              [&](app::AppLibrary&, auth::CloudState&, const auth::CloudSession&) { expired = true; });
    EXPECT_TRUE(expired);
    EXPECT_FALSE(logs.has("pulled the change feed after a download"));
}

}  // namespace
}  // namespace velmora::sync_journal
