// Two computers signed in to one account exchange their edits through the fake cloud: each
// pushes its journal and pulls the change feed, and both end up showing the same values; a
// change that gave way or was refused leaves a conflict the user can restore or dismiss.
#include <gtest/gtest.h>

#include "app/dispatcher.hpp"
#include "commands/sync/conflicts.hpp"
#include "library/edits/record_edit_worker.hpp"
#include "support/program_fixture.hpp"
#include "sync/change_feed.hpp"
#include "sync/journal_fixture.hpp"
#include "sync/journal_push.hpp"
#include "sync/upload_pass.hpp"
#include "sync/upload_stages.hpp"

namespace velmora::sync {
namespace {

using nlohmann::json;
using testing::Computer;
using testing::kCurrent;

struct Converge : testing::JournalFixture {
    std::unique_ptr<Computer> a = computer();
    std::unique_ptr<Computer> b = computer();
    // Both computers hold a session with the same cloud id, which is what makes their edits meet
    // in one cloud record. `sa` and `sb` are the ids to use on `a` and on `b`.
    std::string sa = a->session("c1000000-0000-4000-8000-0000000000c1");
    std::string sb = b->session("c1000000-0000-4000-8000-0000000000c1");
    UploadStages stages = journal_stages();

    // One round for one computer: push, then pull, then weather. The counts of edits and conflicts
    // returned are those of the push; from the pull just the number of pulled records is added,
    // and the weather result is dropped.
    StageOutcome exchange(Computer& c) {
        const auto client = c.client();
        auto out = stages.push_journal(*c.lib, client, kCurrent);
        const auto pulled = stages.pull_changes(*c.lib, client, kCurrent);
        out.pulled = pulled.pulled;
        stages.pull_session_weather(*c.lib, client, kCurrent);
        return out;
    }
    json conflicts(Computer& c) { return json::parse(commands::sync::sync_conflicts(*c.lib).value().dump()); }
};

// A push the cloud refuses and a change feed that cannot be read each end their stage without
// ending the pass; the report names each, so that "Sync now" can say which changes wait.
TEST_F(Converge, ARefusedPushAndAnUnreadablePullAreNamedInTheReport) {
    a->edit(sa, "label", "From A");
    // A pass against the fake's own routes comes first, to show that both flags stay false when
    // nothing is refused.
    const auto clean = upload_pending(*a->lib, a->client(), kCurrent, stages);
    EXPECT_FALSE(clean.push_refused);
    EXPECT_FALSE(clean.pull_refused);

    struct Case {
        std::string name;
        int push_status;
        int pull_status;
        bool push_refused;
        bool pull_refused;
    };
    // The two flags are independent. In "both" the push ends with 422 and the pull is still tried
    // and ends with 500, so both are set.
    const Case cases[] = {
        {"push refused", 500, 200, true, false},
        {"pull refused", 200, 502, false, true},
        {"both", 422, 500, true, true},
    };
    // The routes are registered once and read this pair at each request, so the loop can change
    // the answers by assigning to it. Shared ownership keeps the pair alive for the handlers,
    // which the fixture's cloud holds beyond the test body.
    auto statuses = std::make_shared<std::pair<int, int>>();
    fake.route("POST", "/sync/push", [statuses](const auto&) {
        // An empty result list is enough for the push not to count as refused, as the "pull
        // refused" case shows.
        if (statuses->first == 200) return testing::FakeAnswer::json(200, {{"results", json::array()}});
        return testing::FakeAnswer{statuses->first, "no", "text/plain", {}};
    });
    fake.route("GET", "/sync/changes", [statuses](const auto&) {
        if (statuses->second == 200) return testing::FakeAnswer::json(200, {{"horizon", "h"}, {"complete", true}});
        return testing::FakeAnswer{statuses->second, "no", "text/plain", {}};
    });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        *statuses = {c.push_status, c.pull_status};
        // A computer of its own, whose one edit waits to be pushed.
        auto here = computer();
        here->edit(here->session("c1000000-0000-4000-8000-0000000000c2"), "label", c.name);
        const auto report = upload_pending(*here->lib, here->client(), kCurrent, stages);
        EXPECT_EQ(report.push_refused, c.push_refused);
        EXPECT_EQ(report.pull_refused, c.pull_refused);
        // A refusal is still an answer, so an error status must not be reported as being offline.
        EXPECT_FALSE(report.offline);
        const auto shown = to_json(report);
        EXPECT_EQ(shown["push_refused"], c.push_refused);
        EXPECT_EQ(shown["pull_refused"], c.pull_refused);
    }
}

TEST_F(Converge, EditsOnEachComputerReachTheOther) {
    a->edit(sa, "label", "From A");
    EXPECT_EQ(exchange(*a).edits_applied, 1u);
    EXPECT_GE(exchange(*b).pulled, 1u);
    EXPECT_EQ(b->label(sb), "From A");

    b->edit(sb, "label", "From B");
    // B has to push before A pulls; the other way round A would still show "From A".
    exchange(*b);
    exchange(*a);
    EXPECT_EQ(a->label(sa), "From B");
    EXPECT_EQ(b->label(sb), "From B");
    EXPECT_EQ(conflicts(*a), json::array());
    EXPECT_EQ(conflicts(*b), json::array());
}

TEST_F(Converge, AnEditThatLostIsAConflictThatCanBeRestored) {
    a->edit(sa, "label", "Base");
    exchange(*a);
    exchange(*b);
    // Both change the label without seeing the other's change; A's is the later one.
    b->edit(sb, "label", "Mine B");
    // A's clock is moved ahead before its edit, and A pushes first. B's push then carries the
    // older edit, which loses: one lost edit and one conflict, stored on B, where "Mine B" was
    // replaced.
    a->wall += 10'000;
    a->edit(sa, "label", "Mine A");
    exchange(*a);
    const auto pushed = exchange(*b);
    EXPECT_EQ(pushed.edits_lost, 1u);
    EXPECT_EQ(pushed.conflicts, 1u);
    exchange(*a);
    EXPECT_EQ(a->label(sa), "Mine A");
    EXPECT_EQ(b->label(sb), "Mine A");

    const json listed = conflicts(*b);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["kind"], "replaced");
    EXPECT_EQ(listed[0]["replaced"]["value"], "Mine B");
    EXPECT_EQ(listed[0]["replaced"]["source"], "this_mac");
    const std::string id = listed[0]["id"];
    // Only a refusal can be dismissed.
    EXPECT_EQ(commands::sync::dismiss_conflict(*b->lib, id).error(), "This change is no longer on this computer.");

    const auto restore = commands::sync::restore_conflict(*b->lib, id);
    ASSERT_TRUE(restore) << restore.error();
    // A second restore gives the same result as the first and adds no second edit: the journal
    // still holds one entry below. Until it is pushed the conflict stays listed, marked as
    // restoring.
    EXPECT_EQ(commands::sync::restore_conflict(*b->lib, id).value(), *restore);
    EXPECT_EQ(conflicts(*b)[0]["restoring"], true);
    EXPECT_EQ(b->count("SELECT COUNT(*) FROM sync_journal"), 1);

    // The test moved A's clock alone ahead, so the restored value has to win without B's clock
    // being set past it.
    exchange(*b);
    exchange(*a);
    EXPECT_EQ(a->label(sa), "Mine B");
    EXPECT_EQ(b->label(sb), "Mine B");
}

TEST_F(Converge, ALaterEditThatReplacedAnUnseenValueLeavesAConflict) {
    a->edit(sa, "label", "Base");
    exchange(*a);
    exchange(*b);
    a->edit(sa, "label", "Mine A");
    // Here the later edit is B's, but A pushes first. B last saw "Base" while the cloud already
    // holds "Mine A", so B's push wins and at the same time overwrites a value B never showed.
    // That value becomes the conflict's replaced side, with "other_device" as its source.
    b->wall += 10'000;
    b->edit(sb, "label", "Mine B");
    exchange(*a);
    // B's edit wins, but the cloud's record moved further than B's base explains: the version
    // history tells what B overwrote.
    const auto pushed = exchange(*b);
    EXPECT_EQ(pushed.edits_applied, 1u);
    EXPECT_EQ(pushed.conflicts, 1u);
    EXPECT_FALSE(fake.requests_to("/sync/versions/session/c1000000-0000-4000-8000-0000000000c1").empty());
    exchange(*a);
    EXPECT_EQ(a->label(sa), "Mine B");
    EXPECT_EQ(b->label(sb), "Mine B");
    const json listed = conflicts(*b);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["replaced"]["value"], "Mine A");
    EXPECT_EQ(listed[0]["replaced"]["source"], "other_device");
}

TEST_F(Converge, ARefusedEditIsAConflictThatCanBeDismissed) {
    // The is_object test has to come first, since value() throws on JSON that is not an object,
    // such as the plain string of a label edit.
    fake.journal().refuse_when([](const json& edit) -> std::optional<std::string> {
        if (edit["value"].is_object() && edit["value"].value("first_name", "") == "Nope") return "not allowed";
        return std::nullopt;
    });
    const library::journal::Scope scope{a->base_url, testing::kUser};
    a->with_conn([&](auto& conn) {
        test_support::insert_driver(conn, scope, test_support::PersonRow::of("d1", "d1"));
        // Journals the edit directly. The assignment inside the braces moves A's clock on by 1000
        // and passes the new time in one step.
        auto id = library::edits::records::record_record_edit(
            conn, scope, "driver", "d1", "name", json{{"first_name", "Nope"}},
            library::journal::TimeEvidence{a->wall += 1000, std::nullopt, std::nullopt, std::nullopt});
        EXPECT_TRUE(id) << id.error().text();
        return 0;
    });
    EXPECT_EQ(exchange(*a).edits_refused, 1u);
    const json listed = conflicts(*a);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["kind"], "refused");
    EXPECT_EQ(listed[0]["record_type"], "driver");
    EXPECT_EQ(listed[0]["reason"], "not allowed");
    const std::string id = listed[0]["id"];
    // The reverse of a replaced edit, which can be restored but not dismissed. The sentence is the
    // one an unknown id gets, so the caller cannot tell the two apart by it.
    EXPECT_EQ(commands::sync::restore_conflict(*a->lib, id).error(), "This change is no longer on this computer.");
    ASSERT_TRUE(commands::sync::dismiss_conflict(*a->lib, id));
    EXPECT_EQ(conflicts(*a), json::array());
    // Unlike a repeated restore, a repeated dismissal is an error, because the first one took the
    // conflict off the list.
    EXPECT_EQ(commands::sync::dismiss_conflict(*a->lib, id).error(), "This change is no longer on this computer.");
}

TEST_F(Converge, AManyPagedFeedBringsEverySession) {
    // Five edited sessions at two to a page come as 2, 2 and 1, hence the three requests expected
    // below.
    fake.journal().set_page_size(2);
    std::vector<std::pair<std::string, std::string>> sessions;
    for (int i = 0; i < 5; ++i) {
        // Counting from 10 keeps the suffix at two digits, so the last group has the twelve digits
        // of a UUID.
        const std::string cloud = "c1000000-0000-4000-8000-0000000001" + std::to_string(10 + i);
        sessions.emplace_back(a->session(cloud), b->session(cloud));
        a->edit(sessions.back().first, "label", "Label " + std::to_string(i));
    }
    exchange(*a);
    // A's exchange pulled as well; its requests must not be counted among B's pages.
    fake.clear_requests();
    exchange(*b);
    const auto pages = fake.requests_to("/sync/changes");
    ASSERT_EQ(pages.size(), 3u);
    // B has not completed a pull yet, so neither request names a horizon; the second differs by
    // its page token alone.
    EXPECT_EQ(pages[0].query, "kinds=driver,kart_profile,driver_weight,track_log_entry,people_tombstone");
    EXPECT_EQ(pages[1].query, "page=o2&kinds=driver,kart_profile,driver_weight,track_log_entry,people_tombstone");
    for (int i = 0; i < 5; ++i) EXPECT_EQ(b->label(sessions[i].second), "Label " + std::to_string(i));
    // The next pull starts from the horizon of the complete page.
    fake.clear_requests();
    exchange(*b);
    ASSERT_EQ(fake.requests_to("/sync/changes").size(), 1u);
    EXPECT_TRUE(fake.requests_to("/sync/changes")[0].query.starts_with("horizon=h"));
}

// Calls the commands by name through the dispatcher, so that argument decoding is tested along
// with them.
struct ConflictCommands : testing::ProgramFixture {
    ConflictCommands() {
        start();
        commands::sync::add_conflict_commands(*dispatcher);
    }
};

TEST_F(ConflictCommands, TheirArgumentsAreDecodedBeforeAnyWork) {
    EXPECT_EQ(call("sync_conflicts").value(), json::array());
    EXPECT_EQ(call("dismiss_conflict").error(),
              "invalid args `id` for command `dismiss_conflict`: command dismiss_conflict missing required key id");
    // A number is refused while decoding, before the conflict is looked up. The unknown id in the
    // next call has the right type, gets through to the command and fails with the command's own
    // sentence.
    EXPECT_EQ(call("restore_conflict", {{"id", 5}}).error(),
              "invalid args `id` for command `restore_conflict`: invalid type: integer `5`, expected a string");
    EXPECT_EQ(call("restore_conflict", {{"id", "nothing"}}).error(), "This change is no longer on this computer.");
}

}  // namespace
}  // namespace velmora::sync
