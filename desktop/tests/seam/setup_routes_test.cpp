// The set-up sheet routes through the dispatch: tyre makes, set-up fields, reading and saving
// a sheet one journalled group at a time, and the driver weight under the privacy rules.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "seam/dispatch.hpp"
#include "session/driver_privacy.hpp"
#include "session/session_setup.hpp"
#include "support/library_builder.hpp"
#include "support/session_rows.hpp"

namespace velmora::seam {
namespace {

using nlohmann::json;
using test_support::numbered_id;

// Base URL of the account scope that TyreMakeChoices stores. The other tests in this fixture run
// without a stored scope.
constexpr std::string_view kCloud = "https://cloud.example/api/v1";
// kS1 and kS2 are live sessions dated one day apart, and kTrashed carries a deleted_at. kGone is
// never inserted, so it stands for an id with no row at all.
const std::string kS1 = numbered_id(1), kS2 = numbered_id(2), kTrashed = numbered_id(3), kGone = numbered_id(9);

std::string error_body(std::string_view text) { return json{{"error", text}}.dump(); }

// Runs each test against its own library file with three sessions in it, and sends every request
// through dispatch, so routing, handler and stored rows are tested together. Member order matters:
// lib is opened inside dir and conn refers into lib, and destruction runs the other way round, so
// the library goes before its directory.
class SetupRoutes : public ::testing::Test {
protected:
    test_support::TempDir dir;
    library::Library lib = test_support::open_library(dir / "library.sqlite");
    library::db::Connection& conn = lib.connection();

    void SetUp() override {
        test_support::insert_session(conn, kS1, {{"session_date", std::string("2024-05-01")}});
        test_support::insert_session(conn, kS2, {{"session_date", std::string("2024-05-02")}});
        test_support::insert_session(conn, kTrashed, {{"deleted_at", std::string("2024-06-01T00:00:00.000Z")}});
    }
    // Adds the API prefix here, so tests write only the part of the path after /api/v1.
    Reply call(std::string method, const std::string& path, std::string body = {}) {
        return dispatch(lib, request_from(std::move(method), "/api/v1" + path, std::move(body)));
    }
    // Uses EXPECT and not ASSERT, because a fatal assertion needs a function that returns void. On
    // any status but 200 it returns a null json and leaves the error body unparsed; the path and
    // body are in the failure message.
    json ok(std::string method, const std::string& path, std::string body = {}) {
        const Reply r = call(std::move(method), path, std::move(body));
        EXPECT_EQ(r.status, 200) << path << " " << r.body;
        return r.status == 200 ? json::parse(r.body) : json();
    }
    // One element per journal row, oldest first and with repeats kept, so a test can check both
    // which groups were written and in what order.
    std::vector<std::string> journalled_groups() {
        std::vector<std::string> out;
        auto rows = conn.query_rows<std::string>("SELECT group_name FROM sync_journal ORDER BY seq");
        if (rows)
            for (auto& [g] : *rows) out.push_back(g);
        return out;
    }
};

TEST_F(SetupRoutes, WithoutAnAccountScope) {
    json makes = json::array();
    // With no account the answer must be exactly the built-in list, in its own order. The separate
    // count of 13 notices a change to that list, which the comparison alone would follow silently.
    for (const auto n : session_setup::builtin_tire_makes()) makes.push_back(n);
    EXPECT_EQ(ok("GET", "/tire-makes"), (json{{"makes", makes}}));
    EXPECT_EQ(makes.size(), 13u);
    EXPECT_EQ(ok("GET", "/setup-fields"), json::array());
    // Reading the makes works without an account, but changing them does not: the body here is
    // well formed, so the missing scope is the only reason for the refusal.
    EXPECT_EQ(call("POST", "/tire-makes", R"({"name":"Vega","listed":true})").body,
              error_body("Sign in to the cloud on this computer to use this."));
}

TEST_F(SetupRoutes, TyreMakeChoices) {
    // Needed first: without a scope the valid POST further down would get the sign-in message
    // instead of the new list.
    test_support::store_scope(conn, "sync_scope", kCloud, "u");
    // Four ways to be unreadable: listed is a string and not a boolean, the name is missing, the
    // JSON is not an object, and the text is not JSON. All share one message.
    for (const char* body : {R"({"name":"Vega","listed":"yes"})", R"({"listed":true})", "[]", "x"})
        EXPECT_EQ(call("POST", "/tire-makes", body).body, error_body("The make could not be read.")) << body;
    // A name of spaces is readable but counts as empty, so it gets its own message.
    EXPECT_EQ(call("POST", "/tire-makes", R"({"name":"  ","listed":true})").body,
              error_body("The name of a make must not be empty."));
    // Unlisting takes one make off the built-in list, 13 - 1 = 12, and the lower-case spelling is
    // enough to match it.
    const json after = ok("POST", "/tire-makes", R"({"name":"vega","listed":false})");
    EXPECT_EQ(after["makes"].size(), 12u);
    // The POST answers the same document a later GET does, so a caller need not read the list
    // again.
    EXPECT_EQ(ok("GET", "/tire-makes"), after);
}

TEST_F(SetupRoutes, RefusedSavesWriteNothing) {
    // Valid JSON that is not an object is refused just like an empty body.
    EXPECT_EQ(call("PUT", "/sessions/" + kS1 + "/setup", "[1]").body, error_body("The setup could not be read."));
    EXPECT_EQ(call("PUT", "/sessions/" + kS1 + "/setup", "").body, error_body("The setup could not be read."));
    // A session in the trash answers exactly like one that never existed, for saving and for
    // reading.
    EXPECT_EQ(call("PUT", "/sessions/" + kGone + "/setup", R"({"notes":"x"})").body, error_body("Session not found"));
    EXPECT_EQ(call("PUT", "/sessions/" + kTrashed + "/setup", R"({"notes":"x"})").body, error_body("Session not found"));
    EXPECT_EQ(call("GET", "/sessions/" + kTrashed + "/setup").body, error_body("Session not found"));
    // The body is a proper object this time, so the refusal comes from the value: a sprocket given
    // as text is a 400.
    const Reply refused = call("PUT", "/sessions/" + kS1 + "/setup", R"({"front_sprocket":"eleven"})");
    EXPECT_EQ(refused.status, 400) << refused.body;
    // Checked once after all the refusals above, so a journal row left by any one of them fails
    // here.
    EXPECT_TRUE(journalled_groups().empty());
}

TEST_F(SetupRoutes, ASaveChangesOnlyTheNamedColumns) {
    // Three fields but two journal rows: front_sprocket and chain_type share the setup_gearing
    // group, and notes has a group of its own.
    json saved = ok("PUT", "/sessions/" + kS1 + "/setup", R"({"front_sprocket":11,"notes":"dry","chain_type":"428"})");
    EXPECT_EQ(saved["front_sprocket"], 11);
    EXPECT_EQ(saved["session_id"], kS1);
    EXPECT_EQ(journalled_groups(), (std::vector<std::string>{"setup_gearing", "setup_notes"}));

    // A field the body leaves out keeps its stored value; only an explicit null clears one. One
    // group changes here, so the journal grows from 2 rows to 3.
    saved = ok("PUT", "/sessions/" + kS1 + "/setup", R"({"notes":"wet"})");
    EXPECT_EQ(saved["front_sprocket"], 11);
    EXPECT_EQ(saved["chain_type"], "428");
    EXPECT_EQ(saved["notes"], "wet");
    EXPECT_EQ(journalled_groups().size(), 3u);

    // The stored values again: nothing to journal.
    ok("PUT", "/sessions/" + kS1 + "/setup", R"({"front_sprocket":11,"notes":"wet"})");
    EXPECT_EQ(journalled_groups().size(), 3u);

    // The session has a sheet of its own, so the read answers that one and carried_forward is
    // false.
    const json read = ok("GET", "/sessions/" + kS1 + "/setup");
    EXPECT_EQ(read["carried_forward"], false);
    EXPECT_EQ(read["setup"]["notes"], "wet");
    EXPECT_EQ(read["driver_weight_shown"], true);

    // Emptied: no row, the empty sheet, and nothing carried into it later.
    const json emptied = ok("PUT", "/sessions/" + kS1 + "/setup", R"({"front_sprocket":null,"notes":null,"chain_type":null})");
    EXPECT_EQ(emptied["notes"], nullptr);
    // The sheet in the answer has no id because no row stands behind it: the three fields just set
    // to null were the only ones filled in.
    EXPECT_FALSE(emptied.contains("id"));
    EXPECT_EQ(test_support::sql_value<std::int64_t>(conn, "SELECT count(*) FROM session_setups"), 0);
}

// One failing group undoes the groups the same save already journalled.
TEST_F(SetupRoutes, ASaveIsOneTransaction) {
    // The trigger fires on UPDATE and not on INSERT, so the first save can create the row with its
    // notes and only the second one fails. ABORT undoes just the failing statement and leaves the
    // transaction open, so the gearing change disappears only if the save rolls back as a whole.
    test_support::run(conn, "CREATE TRIGGER refuse_notes BEFORE UPDATE OF notes ON session_setups BEGIN SELECT "
                            "RAISE(ABORT, 'refused'); END");
    ok("PUT", "/sessions/" + kS1 + "/setup", R"({"notes":"a"})");
    const Reply r = call("PUT", "/sessions/" + kS1 + "/setup", R"({"front_sprocket":12,"notes":"b"})");
    EXPECT_EQ(r.status, 500);
    // The one entry belongs to the first save. The gearing entry of the failed save must be gone.
    EXPECT_EQ(journalled_groups(), (std::vector<std::string>{"setup_notes"}));
    // The column is checked as well as the journal: the 12 must not stay in the sheet without an
    // entry for it.
    EXPECT_EQ(test_support::sql_value<std::int64_t>(conn, "SELECT count(*) FROM session_setups WHERE front_sprocket "
                                                          "IS NOT NULL"),
              0);
}

TEST_F(SetupRoutes, AnUntouchedSheetIsCarriedForward) {
    // Only kS2 gets a sheet; kS1 stays without one, which is what makes the read below look
    // elsewhere.
    ok("PUT", "/sessions/" + kS2 + "/setup", R"({"rear_sprocket":80})");
    const json read = ok("GET", "/sessions/" + kS1 + "/setup");
    EXPECT_EQ(read["carried_forward"], true);
    EXPECT_EQ(read["setup"]["rear_sprocket"], 80);
    // The carried sheet keeps the id of the session it came from, so a caller can tell it from a
    // sheet saved for kS1.
    EXPECT_EQ(read["setup"]["session_id"], kS2);
    EXPECT_EQ(read["previous_setup"], read["setup"]);
}

// While driver details are hidden the weight is not shown, and a save keeps the stored one.
TEST_F(SetupRoutes, DriverWeightUnderARefusal) {
    // The weight has to be stored before the hiding starts, because afterwards a new weight is
    // refused.
    ok("PUT", "/sessions/" + kS1 + "/setup", R"({"driver_weight_kg":70.0,"notes":"a"})");
    // The date lies well before both sessions, so the hiding is in force for them.
    test_support::run(conn, "INSERT INTO settings (key, value) VALUES ('driver_details_hidden_from', '2000-01-01')");
    // Takes the wording from the privacy code itself, so the test checks which refusal is given
    // and not how it is phrased.
    const std::string refusal = error_body(driver_privacy::refusal_text(0));

    json read = ok("GET", "/sessions/" + kS1 + "/setup");
    EXPECT_EQ(read["setup"]["driver_weight_kg"], nullptr);
    EXPECT_EQ(read["driver_weight_shown"], false);
    EXPECT_EQ(read["driver_weight_accepted"], false);

    // 70 equals the stored 70.0, so it is no change of weight and the rest of the save goes
    // through.
    EXPECT_EQ(ok("PUT", "/sessions/" + kS1 + "/setup", R"({"driver_weight_kg":70,"notes":"b"})")["notes"], "b");
    // 71 differs from the stored 70.0, so the save is refused with 422.
    const Reply changed = call("PUT", "/sessions/" + kS1 + "/setup", R"({"driver_weight_kg":71,"notes":"c"})");
    EXPECT_EQ(changed.status, 422);
    EXPECT_EQ(changed.body, refusal);
    // While hidden, the read shows the weight as null, so a client that sends back the sheet it
    // read sends null too. That must leave the stored weight alone and still save the notes.
    ok("PUT", "/sessions/" + kS1 + "/setup", R"({"driver_weight_kg":null,"notes":"d"})");
    // Read straight from the table, because the route would answer null here whether the weight
    // was kept or lost.
    EXPECT_EQ(test_support::sql_value<double>(conn, "SELECT driver_weight_kg FROM session_setups"), 70.0);
    EXPECT_EQ(test_support::sql_value<std::string>(conn, "SELECT notes FROM session_setups"), "d");
}

}  // namespace
}  // namespace velmora::seam
