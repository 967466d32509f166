// The write side's additions to the session reads, on their own: the shapes of the list they
// leave alone and the members they add when one of their reads fails.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "seam/writes.hpp"
#include "support/library_builder.hpp"
#include "support/session_rows.hpp"

namespace velmora::seam::writes {
namespace {

using nlohmann::json;
using test_support::numbered_id;

const std::string kSession = numbered_id(1);

class Writes : public ::testing::Test {
protected:
    test_support::TempDir dir;
    library::Library lib = test_support::open_library(dir / "library.sqlite");
    library::db::Connection& conn = lib.connection();

    void SetUp() override {
        test_support::insert_session(conn, kSession, {{"pilot", std::string("Ana")}});
        // No WHERE is needed, as the session inserted above is the only row.
        test_support::run(conn, "UPDATE sessions SET pilot_source = 'device'");
    }
};

// The list before and the list expected after, both as JSON text.
struct ListShape {
    const char* name;
    const char* list;
    const char* answer;
};

TEST_F(Writes, TheListIsDecoratedOnlyWhereAnElementNamesItsSession) {
    const std::string id = kSession;
    // The first four shapes must come back untouched: an element is decorated only if it is an
    // object with a text id inside a "sessions" array. An id that matches no session is still
    // decorated, with null and 0.
    const ListShape shapes[] = {
        {"no sessions member", R"({"pagination":{}})", R"({"pagination":{}})"},
        {"sessions that is no array", R"({"sessions":{"id":"x"}})", R"({"sessions":{"id":"x"}})"},
        {"a list that is no object", R"([{"id":"x"}])", R"([{"id":"x"}])"},
        {"elements without a text id", R"({"sessions":[{"id":5},{"name":"n"},7]})",
         R"({"sessions":[{"id":5},{"name":"n"},7]})"},
        {"an unknown session", R"({"sessions":[{"id":"nope"}]})",
         R"({"sessions":[{"id":"nope","pilot_source":null,"sync_revision":0}]})"},
    };
    for (const auto& s : shapes)
        EXPECT_EQ(with_list_revisions(conn, json::parse(s.list)), json::parse(s.answer)) << s.name;
    // The 9 stands for a value already in the element; the session has no stored revision, so 0
    // must take its place.
    const json listed = with_list_revisions(conn, json{{"sessions", json::array({json{{"id", id}, {"sync_revision", 9}}})}});
    EXPECT_EQ(listed, json::parse(R"({"sessions":[{"id":")" + id + R"(","pilot_source":"device","sync_revision":0}]})"))
        << "a member of the same name is replaced";
}

TEST_F(Writes, ADetailThatIsNoObjectComesBackUnchanged) {
    // Members can be added only to an object, so an array or null is passed through.
    EXPECT_EQ(with_detail_revision(conn, kSession, json::array({1})), json::array({1}));
    EXPECT_EQ(with_detail_revision(conn, kSession, json(nullptr)), json(nullptr));
}

// The additions never fail the read they decorate: a revision that cannot be read is left
// out, a pilot source or track naming that cannot be read takes its empty value.
TEST_F(Writes, AFailingReadLeavesItsMemberOutOrEmpty) {
    test_support::store_scope(conn, "sync_scope", "https://cloud.example/api/v1", "u");
    // Dropping sync_records makes the revision read fail, while the pilot source can still be read
    // from sessions.
    test_support::run(conn, "UPDATE sessions SET cloud_id = 'cloud-1'; DROP TABLE sync_records");
    const json detail = with_detail_revision(conn, kSession, json{{"id", kSession}});
    // The member is absent, not 0, because 0 is a valid answer for a session without a revision
    // and would hide the failure.
    EXPECT_FALSE(detail.contains("sync_revision")) << detail.dump();
    EXPECT_EQ(detail["pilot_source"], "device");
    EXPECT_EQ(detail["track_name_admin_set"], false);
    const json list = with_list_revisions(conn, json{{"sessions", json::array({json{{"id", kSession}}})}});
    // Comparing the whole element also proves that the list leaves out the revision.
    EXPECT_EQ(list["sessions"][0], (json{{"id", kSession}, {"pilot_source", "device"}}));

    // From here on both tables are gone, so the track reads fail as well. The pilot source does
    // not depend on either of them.
    test_support::run(conn, "DROP TABLE tracks");
    EXPECT_EQ(pilot_source_of(conn, kSession), "device");
    const json no_tracks = with_detail_revision(conn, kSession, json::object());
    // These members stay present with null or false, unlike the revision. The lookups rely on
    // that, since operator[] on a const json needs the key to exist.
    EXPECT_EQ(no_tracks["track_name_state"], nullptr);
    EXPECT_EQ(no_tracks["track_osm_next_try_at"], nullptr);
    EXPECT_EQ(no_tracks["track_name_admin_set"], false);
    // An unknown session gives no value at all.
    EXPECT_EQ(pilot_source_of(conn, numbered_id(9)), std::nullopt);
}

}  // namespace
}  // namespace velmora::seam::writes
