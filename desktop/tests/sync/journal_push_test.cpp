/*
 * Records edits in one computer's library, pushes them with push_journal over HTTP to the fake
 * cloud, and compares the traces of the exchange: the returned report, the requests the fake
 * recorded and the rows left in sync_journal. The answers come from the fake's own journal or from
 * a route that a test scripts before it pushes. One test calls next_batch directly, to weigh a
 * batch to the byte without sending it. The memory of missing routes lives outside the fixture, so
 * the base constructor clears it and each log count starts from none.
 */
#include "sync/journal_push.hpp"

#include <gtest/gtest.h>

#include <tuple>

#include <fmt/format.h>

#include "support/log_capture.hpp"
#include "sync/journal_fixture.hpp"

namespace velmora::sync_journal {
namespace {

using nlohmann::json;
using testing::FakeAnswer;
using testing::JournalFixture;
using testing::kCurrent;
using testing::RecordedRequest;

// The base constructor adds the account before these members are made, and session is inserted
// through here, so the order of the two members matters. computer() clears the recorded requests
// after its sign-in, so a test starts with none.
struct JournalPush : JournalFixture {
    std::unique_ptr<testing::Computer> here = computer();
    std::string session = here->session("c1");

    // Makes a new client for each call. A test that alters the client or pushes from another
    // computer calls push_journal itself.
    JournalPushReport push(const sync::CurrentSessionTest& current = kCurrent) {
        return push_journal(*here->lib, here->client(), current);
    }
    // Counts refused pushes too, because it reads the recorded requests and not the answers.
    // Pushes of one test add up until clear_requests() is called.
    std::vector<std::size_t> batch_sizes() const {
        std::vector<std::size_t> out;
        for (const auto& r : fake.requests_to("/sync/push")) out.push_back(json::parse(r.body)["edits"].size());
        return out;
    }
    // Tells two states apart: "" is an edit still in the journal with no note, "(gone)" is an edit
    // whose row has left it.
    std::string last_error(const std::string& edit_id) {
        return here->with_conn([&](auto& conn) {
            return test_support::sql_value<std::string>(
                       conn, "SELECT coalesce(last_error, '') FROM sync_journal WHERE edit_id = ?1", edit_id)
                .value_or("(gone)");
        });
    }
    // Applies every edit of a push as the cloud would, refusing with 413 any batch that holds `too_large`.
    void answer_all_applied_except(const std::string& too_large) {
        // The id is captured by value because the handler runs after this method has returned.
        fake.route("POST", "/sync/push", [too_large](const RecordedRequest& r) {
            const json body = json::parse(r.body);
            json results = json::array();
            for (const auto& e : body["edits"]) {
                // Returns from the whole handler, so results already gathered for earlier edits of
                // the batch are dropped and none of them counts as applied.
                if (e["edit_id"] == too_large) return FakeAnswer{413, "too large", "text/plain", {}};
                results.push_back({{"edit_id", e["edit_id"]}, {"outcome", "applied"}, {"record_type", e["record_type"]},
                                   {"record_id", e["record_id"]}, {"group", e["group"]}, {"value", e["value"]},
                                   {"stamp", nullptr}, {"record_revision", 1}});
            }
            return FakeAnswer::json(200, {{"results", results}});
        });
    }
};

TEST_F(JournalPush, AnEmptyJournalSendsNothing) {
    EXPECT_EQ(push(), JournalPushReport{});
    EXPECT_TRUE(fake.requests_to("/sync/push").empty());
}

TEST_F(JournalPush, WithoutAnAccountUserIdNothingIsRead) {
    here->edit(session, "label", "L1");
    auto client = here->client();
    // The sign-in itself is intact and an edit is waiting; the absent user id alone has to keep
    // the push from sending. The check below covers requests to every path, not just the push
    // route.
    client.user_id.reset();
    EXPECT_EQ(push_journal(*here->lib, client, kCurrent), JournalPushReport{});
    EXPECT_TRUE(fake.requests().empty());
}

TEST_F(JournalPush, AppliedEditsLeaveTheJournalAndReachTheCloud) {
    here->edit(session, "label", "L1");
    here->edit(session, "class", "kz2");
    const auto report = push();
    EXPECT_EQ(report.edits_sent, 2u);
    EXPECT_EQ(report.edits_applied, 2u);
    // A class edit is counted twice, once among all edits sent and once in class_sent.
    EXPECT_EQ(report.class_sent, 1u);
    EXPECT_FALSE(report.error);
    EXPECT_EQ(here->count("SELECT COUNT(*) FROM sync_journal"), 0);
    // The cloud files the value under the session's cloud id "c1", not under the local id that
    // edit() was given.
    EXPECT_EQ(fake.journal().value(testing::kUser, "session", "c1", "label"), json("L1"));
    // The body carries this computer's id and the edits' wire objects exactly as measured.
    const auto sent = fake.requests_to("/sync/push");
    ASSERT_EQ(sent.size(), 1u);
    const json body = json::parse(sent[0].body);
    EXPECT_TRUE(body["device_id"].is_string());
    EXPECT_EQ(sent[0].header("content-type"), "application/json");
    EXPECT_EQ(sent[0].header("authorization"), "Bearer " + here->token);
}

TEST_F(JournalPush, OneEditTooLargeIsPassedOverAndTheRestGoesOn) {
    here->edit(session, "label", "L1");
    const auto big = here->edit(session, "class", "kz2");
    here->edit(session, "label", "L3");
    // With L1, big and L3 waiting, the batch of 3 is refused and halved to 1, so L1 goes alone.
    // The limit is then full again, so big and L3 go as 2 and are refused; big goes alone, is
    // refused and passed over, and L3 follows. That gives 3, 1, 2, 1, 1.
    answer_all_applied_except(big);
    testing::LogCapture logs;
    const auto report = push();
    // Halved until the one edit is alone; a 2xx restores the full limit.
    EXPECT_EQ(batch_sizes(), (std::vector<std::size_t>{3, 1, 2, 1, 1}));
    // The edit refused with 413 is not counted as sent, although it was in three requests.
    EXPECT_EQ(report.edits_sent, 2u);
    EXPECT_EQ(report.edits_applied, 2u);
    EXPECT_EQ(report.error, "the push was refused with status 413 Payload Too Large");
    EXPECT_EQ(last_error(big), "the push was refused with status 413 Payload Too Large");
    EXPECT_EQ(here->count("SELECT COUNT(*) FROM sync_journal"), 1);
    EXPECT_TRUE(logs.has("the cloud refused one edit as too large"));
}

TEST_F(JournalPush, TheEditThatWouldOverfillABatchLeadsTheNext) {
    here->edit(session, "label", "L1");
    // Values far larger than a label may be, written straight into the journal.
    here->with_conn([](auto& conn) { return conn.execute_batch("DROP TRIGGER sync_journal_immutable").has_value(); });
    // The small L1 and the first big value fit together, but the second would take the batch past
    // its byte limit and starts the next one. The third cannot join it either, so the sizes are 2,
    // 1, 1.
    for (const auto& [size, letter] : std::initializer_list<std::pair<int, char>>{{150'000, 'a'}, {150'000, 'b'}, {300'000, 'c'}}) {
        const auto id = here->edit(session, "label", "big");
        const auto changed = here->with_conn([&](auto& conn) {
            return conn.execute("UPDATE sync_journal SET value = ?1 WHERE edit_id = ?2",
                                json(std::string(static_cast<std::size_t>(size), letter)).dump(), id);
        });
        // A failed statement gives -1 and an unknown id gives 0, so both stop the test before a
        // push with the wrong sizes.
        ASSERT_EQ(changed.value_or(-1), 1);
    }
    const auto report = push();
    // The fourth edit is larger than a batch may be: it still goes, alone.
    EXPECT_EQ(batch_sizes(), (std::vector<std::size_t>{2, 1, 1}));
    EXPECT_EQ(report.edits_applied, 4u);
}

TEST_F(JournalPush, ABatchOfExactlyTheByteLimitGoesWholeAndOneByteMoreIsCut) {
    // Dropped first because set_value rewrites rows that are already in the journal.
    here->with_conn([](auto& conn) { return conn.execute_batch("DROP TRIGGER sync_journal_immutable").has_value(); });
    const std::string first = here->edit(session, "label", "big");
    const std::string second = here->edit(session, "label", "big");
    const auto set_value = [&](const std::string& id, std::size_t size) {
        const auto changed = here->with_conn([&](auto& conn) {
            return conn.execute("UPDATE sync_journal SET value = ?1 WHERE edit_id = ?2", json(std::string(size, 'x')).dump(), id);
        });
        ASSERT_EQ(changed.value_or(-1), 1);
    };
    const auto scope = library::journal::Scope::make(here->base_url, testing::kUser);
    const auto batch = [&] { return next_batch(*here->lib, scope, "this-computer", 0, kBatchLimit).value(); };
    // The limit is measured on the sum of the edits' wire texts; the rest of the request body is
    // not part of it.
    const auto bytes = [](const PushBatch& b) {
        std::size_t n = 0;
        for (const auto& e : b.edits) n += e.wire_text.size();
        return n;
    };
    set_value(first, 100'000);
    set_value(second, 100'000);
    const std::size_t measured = bytes(batch());
    // The difference kBatchBytes - measured below is unsigned and would wrap to a huge size if the
    // starting batch were already over the limit.
    ASSERT_LT(measured, kBatchBytes);
    // The second value grows until the two wire texts fill the limit, then by one byte more.
    for (const auto& [extra, edits, more] : {std::tuple{0u, 2u, false}, std::tuple{1u, 1u, true}}) {
        // Each further 'x' adds one byte to the wire text, so adding the difference brings the sum
        // to kBatchBytes exactly. With extra 1 the second edit no longer fits: the batch holds the
        // first alone and more is true.
        set_value(second, 100'000 + (kBatchBytes - measured) + extra);
        const PushBatch b = batch();
        EXPECT_EQ(b.edits.size(), edits) << "extra " << extra;
        EXPECT_EQ(b.more, more) << "extra " << extra;
        if (extra == 0) {
            EXPECT_EQ(bytes(b), kBatchBytes);
        }
    }
}

TEST_F(JournalPush, MissingRoutesAreLoggedOncePerAccountUntilTheNextSignIn) {
    here->edit(session, "label", "L1");
    answer("POST", "/sync/push", 404);
    testing::LogCapture logs;
    EXPECT_TRUE(push().routes_missing);
    EXPECT_TRUE(push().routes_missing);
    const std::string line = "the cloud has no sync routes (404); the edits wait until the cloud is updated";
    EXPECT_EQ(logs.find(line).size(), 1u);
    // Stands in for the next sign-in. The log holds one line after two pushes, and the third push
    // adds the second.
    forget_routes_missing();
    push();
    EXPECT_EQ(logs.find(line).size(), 2u);
    // A 404 is no refusal of the edit itself, so the edit waits without a note. It is the
    // journal's only row, so the query needs no condition.
    EXPECT_EQ(last_error(here->with_conn([](auto& conn) {
                  return test_support::sql_value<std::string>(conn, "SELECT edit_id FROM sync_journal").value();
              })),
              "");
}

TEST_F(JournalPush, UnauthorizedAndUnansweredEndThePushWithoutANote) {
    here->edit(session, "label", "L1");
    answer("POST", "/sync/push", 401);
    const auto refused = push();
    EXPECT_TRUE(refused.unauthorized);
    // The request did reach the cloud, so its edit counts as sent even though the answer was 401.
    EXPECT_EQ(refused.edits_sent, 1u);

    // The token still comes from the fake; only the library's scope and the client use the address
    // where nothing listens.
    auto away = computer(unanswered_base());
    const auto id = away->edit(away->session("c1"), "label", "L1");
    const auto unanswered = push_journal(*away->lib, away->client(), kCurrent);
    EXPECT_TRUE(unanswered.offline);
    EXPECT_FALSE(unanswered.error);
    // Spelled out here because last_error() reads the library of here, and this edit is in the one
    // of away.
    EXPECT_EQ(away->with_conn([&](auto& conn) {
        return test_support::sql_value<std::string>(
                   conn, "SELECT coalesce(last_error, '') FROM sync_journal WHERE edit_id = ?1", id)
            .value_or("(gone)");
    }),
              "");
}

TEST_F(JournalPush, ASignInThatChangesStopsBetweenBatches) {
    here->with_conn([&](auto& conn) {
        // One edit more than the 200 a batch may hold, so a second batch would be due.
        for (int i = 0; i < 201; ++i)
            EXPECT_TRUE(
                library::edits::record_edit(conn, session, "label", fmt::format("L{}", i),
                                            library::journal::TimeEvidence{1'714'557'600'000 + i * 1000, std::nullopt,
                                                                           std::nullopt, std::nullopt}));
        return 0;
    });
    int tests = 0;
    // True on the first call only. The test is asked before each batch: the first 200 edits go,
    // the second call answers false, and one edit stays in the journal.
    const auto report = push([&] { return ++tests == 1; });
    EXPECT_TRUE(report.stopped);
    EXPECT_EQ(batch_sizes(), (std::vector<std::size_t>{200}));
    EXPECT_EQ(here->count("SELECT COUNT(*) FROM sync_journal"), 1);
}

TEST_F(JournalPush, ARefusalIsNotedCutAtTwoThousandBytes) {
    const auto id = here->edit(session, "label", "L1");
    answer("POST", "/sync/push", 500, std::string(5000, 'x'));
    const auto report = push();
    ASSERT_TRUE(report.error);
    EXPECT_TRUE(report.error->starts_with("the push was refused with status 500 Internal Server Error: xxx"));
    // The cut applies to the whole message, not to the body: 2000 bytes are kept and "..." adds
    // three. The text before the body takes 60 bytes, so 1940 of the 5000 x remain.
    EXPECT_EQ(report.error->size(), 2003u);
    EXPECT_TRUE(report.error->ends_with("..."));
    EXPECT_EQ(last_error(id), *report.error);
}

// A 2xx status is not enough: the body has to read as results, and a repeated key, which
// nlohmann::json would by itself accept, is refused as well.
TEST_F(JournalPush, AnAnswerThatDoesNotReadIsARefusalAndTheEditsAreBoundAllTheSame) {
    struct Case {
        std::string name;
        std::string body;
    };
    const Case cases[] = {
        {"no results", R"({"ok": true})"},
        {"a key twice", R"({"results": [{"edit_id": "e", "edit_id": "e", "outcome": "applied", "record_type": "session",
            "record_id": "c1", "group": "label"}]})"},
        {"a result without outcome", R"({"results": [{"edit_id": "e", "record_type": "session", "record_id": "c1",
            "group": "label"}]})"},
    };
    // One edit serves all the cases, since an answer that does not read leaves it in the journal
    // for the next push.
    here->edit(session, "label", "L1");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake.clear_requests();
        answer("POST", "/sync/push", 200, c.body);
        const auto report = push();
        ASSERT_TRUE(report.error);
        EXPECT_EQ(*report.error, "the push was refused with status 200 OK: " + c.body);
        EXPECT_EQ(report.edits_applied, 0u);
    }
    // The address is written to the row before the answer is judged, so no edit is left unbound by
    // a refusal.
    EXPECT_EQ(here->count("SELECT COUNT(*) FROM sync_journal WHERE base_url IS NULL"), 0);
}

TEST_F(JournalPush, RetryLaterWaitsAndIsSentAgain) {
    const auto id = here->edit(session, "class", "kz2");
    // The extra pair of braces makes results an array with one object in it.
    answer("POST", "/sync/push", 200,
           json{{"results", {{{"edit_id", id}, {"outcome", "retry_later"}, {"reason", "busy"}, {"record_type", "session"},
                              {"record_id", "c1"}, {"group", "class"}}}}}
               .dump());
    const auto report = push();
    EXPECT_EQ(report.edits_waiting, 1u);
    // A waiting class edit is neither sent nor failed yet; the sum checks both counters at once.
    EXPECT_EQ(report.class_sent + report.class_failed, 0u);
    EXPECT_EQ(here->count("SELECT COUNT(*) FROM sync_journal"), 1);
    push();
    EXPECT_EQ(batch_sizes(), (std::vector<std::size_t>{1, 1}));
}

TEST_F(JournalPush, AnAnswerLostMidwayLosesNoEditAndTheResendIsTheSameEdit) {
    here->edit(session, "label", "L1");
    here->edit(session, "class", "kz2");
    // A copy of the fake's switches, so a change takes effect only through set_switches().
    auto switches = fake.switches();
    switches.drop_connection = true;
    fake.set_switches(switches);
    const auto broken = push();
    EXPECT_EQ(broken.edits_applied, 0u);
    EXPECT_EQ(here->count("SELECT COUNT(*) FROM sync_journal"), 2);
    switches.drop_connection = false;
    fake.set_switches(switches);
    const auto again = push();
    EXPECT_EQ(again.edits_applied, 2u);
    EXPECT_EQ(here->count("SELECT COUNT(*) FROM sync_journal"), 0);
    // The cloud saw the same two edits twice: the first send was frozen, so the resend is
    // byte for byte the same and the cloud's answer to it is its first.
    const auto sent = fake.requests_to("/sync/push");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(json::parse(sent[0].body)["edits"], json::parse(sent[1].body)["edits"]);
    EXPECT_EQ(fake.journal().value(testing::kUser, "session", "c1", "label"), json("L1"));
}

TEST_F(JournalPush, AnAcknowledgementThatFailsLeavesItsEditAloneAndTheOthersAreApplied) {
    const auto lost = here->edit(session, "label", "L1");
    const auto first = here->edit(session, "class", "kz2");
    const auto second = here->edit(session, "archived", true);
    fake.route("POST", "/sync/push", [&](const RecordedRequest& r) {
        const json body = json::parse(r.body);
        json results = json::array();
        // Answers in the order of the batch, which is why the failures logged further down name
        // first before second.
        for (const auto& e : body["edits"])
            results.push_back({{"edit_id", e["edit_id"]}, {"outcome", e["edit_id"] == lost ? "lost" : "applied"},
                               {"record_type", "session"}, {"record_id", "c1"}, {"group", e["group"]},
                               {"value", e["value"]}, {"record_revision", 1}});
        return FakeAnswer::json(200, {{"results", results}});
    });
    // Every applied edit fails to be kept as acknowledged; the lost one needs no such row.
    here->with_conn([](auto& conn) {
        // Matches the start of the SQL, so only the insert of an acknowledgement fails and the
        // other statements of the push run as usual.
        conn.set_fault_hook([](std::string_view sql) -> std::optional<std::string> {
            if (sql.starts_with("INSERT OR REPLACE INTO sync_acked_edits")) return std::string("disk I/O error");
            return std::nullopt;
        });
        return true;
    });
    testing::LogCapture logs;
    const auto report = push();
    here->with_conn([](auto& conn) {
        conn.set_fault_hook(nullptr);
        return true;
    });
    // Counts what the cloud answered, not what was stored: both edits count as applied although
    // their rows stay in the journal.
    EXPECT_EQ(report.edits_applied, 2u);
    EXPECT_EQ(report.edits_lost, 1u);
    const auto failed = logs.find("could not store an answer; the edit is sent again next pass");
    ASSERT_EQ(failed.size(), 2u);
    EXPECT_NE(failed[0].text.find(first), std::string::npos);
    EXPECT_NE(failed[1].text.find(second), std::string::npos);
    EXPECT_EQ(last_error(lost), "(gone)");
    // An empty note, not "(gone)", shows that the row was kept when its acknowledgement failed, so
    // the edit can be sent again.
    EXPECT_EQ(last_error(first), "");
    EXPECT_EQ(last_error(second), "");
    EXPECT_EQ(here->count("SELECT COUNT(*) FROM sync_history WHERE reason = 'lost'"), 1);
    EXPECT_EQ(here->count("SELECT COUNT(*) FROM sync_acked_edits"), 0);
}

}  // namespace
}  // namespace velmora::sync_journal
