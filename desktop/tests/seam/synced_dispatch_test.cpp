// The program's dispatch puts its commits' disk syncs after the library lock: every answer is the
// plain dispatch's, a write's only once its sync has run.
#include <gtest/gtest.h>

#include <string>

#include "seam/dispatch.hpp"
#include "support/library_builder.hpp"
#include "support/session_rows.hpp"

namespace velmora::seam {
namespace {

using test_support::numbered_id;

// Sends the same requests to two libraries with the same sessions, one through the plain dispatch
// and one through the synced one, and compares the answers. The plain library is the reference, so
// no expected body is spelled out.
class SyncedDispatch : public ::testing::Test {
protected:
    test_support::TempDir dir;
    library::Library plain = test_support::open_library(dir / "plain.sqlite");
    library::Library synced = test_support::open_library(dir / "synced.sqlite");

    void SetUp() override {
        // created_at is set by hand, with k as the last digit of the seconds (k = 2 gives
        // 10:00:02), so both libraries hold equal times and their bodies can be compared as text.
        for (auto* lib : {&plain, &synced})
            for (int k = 1; k <= 3; ++k)
                test_support::insert_session(lib->connection(), numbered_id(k),
                                             {{"created_at", "2024-05-01T10:00:0" + std::to_string(k) + ".000Z"}});
    }
    // SQLite answers 2 for FULL. The -1 for a missing value is not a level SQLite has, so it
    // cannot pass for one.
    static std::int64_t synchronous(library::Library& lib) {
        return test_support::sql_value<std::int64_t>(lib.connection(), "PRAGMA synchronous").value_or(-1);
    }
};

TEST_F(SyncedDispatch, EachAnswerIsThePlainOneAndOnlyWritesWaitForTheirSync) {
    struct Case {
        const char* method;
        std::string path;
        std::string body;
        int due;  // whether a sync is due after the lock: 1 yes, 0 no, -1 either (a refusal)
    };
    // The cases run in order on the same two libraries, so the last GET reads the label the first
    // PATCH wrote. The two refusals are an id that was never inserted and a body cut off in the
    // middle.
    const Case cases[] = {
        {"GET", "/sessions", "", 0},
        {"GET", "/sessions/" + numbered_id(1), "", 0},
        {"PATCH", "/sessions/" + numbered_id(1) + "/label", R"({"label":"Wet race"})", 1},
        {"PATCH", "/sessions/" + numbered_id(9) + "/label", R"({"label":"None"})", -1},
        {"PATCH", "/sessions/" + numbered_id(2) + "/label", R"({"label":)", -1},
        {"GET", "/sessions/" + numbered_id(1), "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.path);
        const Request request = request_from(c.method, "/api/v1" + c.path, c.body);
        Reply expected = dispatch(plain, request);
        Reply reply = dispatch_synced_after_unlock(synced, request);
        // Checked before the deferred step runs, so the level must already be restored when the
        // dispatch returns.
        EXPECT_EQ(synchronous(synced), 2);  // back to synced commits before the lock goes
        if (c.due == 1) {
            EXPECT_TRUE(reply.after_unlock);
        } else if (c.due == 0) {
            // A read is held to what the plain dispatch does, not to having no step at all.
            EXPECT_EQ(static_cast<bool>(reply.after_unlock), static_cast<bool>(expected.after_unlock));
        }
        // Does the caller's part: runs the pending step, whose result replaces the whole reply.
        // The step is moved into a local first, because the assignment overwrites the reply that
        // held it. The comparison below is therefore between final answers.
        for (Reply* r : {&expected, &reply}) {
            if (!r->after_unlock) continue;
            const auto step = std::move(r->after_unlock);
            *r = step();
        }
        EXPECT_EQ(reply.status, expected.status);
        EXPECT_EQ(reply.body, expected.body);
    }
    // Equal answers would not show that the label was stored, so the synced library's row is read
    // directly.
    EXPECT_EQ(test_support::sql_value<std::string>(synced.connection(), "SELECT label FROM sessions WHERE id = ?1",
                                                   numbered_id(1)),
              std::optional<std::string>("Wet race"));
}

}  // namespace
}  // namespace velmora::seam
