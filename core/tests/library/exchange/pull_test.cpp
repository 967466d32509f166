/*
 * Reads pull pages from JSON text and applies them to a library database, then checks the rows
 * that result. The reading tests need no database: they fix what is refused, what is tolerated and
 * how groups are ordered. The fixture's tests send a page through read_pull_page, give it the
 * account scope and pass it to apply_pull_page_with, whose outcome and tables they compare. They
 * cover records, acknowledged edits, aliases, tombstones and the horizon, and end with a failure
 * that must undo the whole page.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "library/edits/edits.hpp"
#include "library/exchange/pull.hpp"
#include "library/exchange/pull_kinds.hpp"
#include "library/journal/server_images.hpp"
#include "library/sessions/trash.hpp"
#include "library/store/settings.hpp"
#include "support/journal_builder.hpp"
#include "support/journal_rows.hpp"
#include "support/library_test.hpp"

namespace velmora::library::exchange {
namespace {

using nlohmann::json;
using test_support::SessionRow;
using test_support::sql_value;

const Scope kScope{"https://cloud.example/api/v1", "user-1"};
constexpr std::int64_t kNow = 1'700'000'000'000;

TEST(PullPageReading, TheWireForm) {
    // The horizon is the one key a page must have; unknown keys and a null next_page are let
    // through. Types are strict: 3.0 and 1e3 are whole numbers but written as floats,
    // 9223372036854775808 is one above the largest signed 64-bit value, and removed must be a
    // boolean, not 1. A known key given twice makes the page unreadable.
    const struct {
        const char* name;
        std::string text;
        bool readable;
    } cases[] = {
        {"only a horizon", R"({"horizon":"h1"})", true},
        {"no horizon", R"({"records":[]})", false},
        {"revision 3.0", R"({"horizon":"h","records":[{"record_type":"session","record_id":"c","record_revision":3.0}]})", false},
        {"revision 1e3", R"({"horizon":"h","records":[{"record_type":"session","record_id":"c","record_revision":1e3}]})", false},
        {"revision 2^63", R"({"horizon":"h","records":[{"record_type":"session","record_id":"c","record_revision":9223372036854775808}]})", false},
        {"revision missing", R"({"horizon":"h","records":[{"record_type":"session","record_id":"c"}]})", false},
        {"groups not an object", R"({"horizon":"h","records":[{"record_type":"session","record_id":"c","record_revision":1,"groups":[]}]})", false},
        {"complete as text", R"({"horizon":"h","complete":"true"})", false},
        {"next page null", R"({"horizon":"h","next_page":null})", true},
        {"the horizon twice", R"({"horizon":"h","horizon":"g"})", false},
        {"an unknown key", R"({"horizon":"h","extra":[1,2]})", true},
        {"alias removed as number", R"({"horizon":"h","aliases":[{"session_id":"a","alias_of":"b","removed":1}]})", false},
        {"tombstone without purged_at", R"({"horizon":"h","tombstones":[{"session_id":"a","deleted_at":"x"}]})", false},
    };
    for (const auto& c : cases) EXPECT_EQ(read_pull_page(c.text).has_value(), c.readable) << c.name;

    // A value nested past the reader's depth makes the page unreadable rather than exhausting the stack.
    const std::string deep = std::string(200, '[') + std::string(200, ']');
    auto nested = read_pull_page(R"({"horizon":"h","records":[{"record_type":"session","record_id":"c","record_revision":1,"groups":{"label":{"value":)" +
                                 deep + "}}}]}");
    ASSERT_FALSE(nested);
    EXPECT_EQ(nested.error().message, "recursion limit exceeded");
}

TEST(PullPageReading, AnUnreadableGroupIsNullAndGroupsSortByBytes) {
    auto page = read_pull_page(
        R"({"horizon":"h","records":[{"record_type":"session","record_id":"c","record_revision":1,"groups":{"label":"x","Zed":{"value":1},"class":{"value":"ok","stamp":{"edit_id":"e"}}}}]})");
    ASSERT_TRUE(page) << page.error().text();
    // Order goes by byte value, where capitals come before small letters: Zed, then class, then
    // label.
    const auto groups = page->records.at(0).sorted_groups();
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_EQ(groups[0].first, "Zed");
    EXPECT_EQ(groups[1].second, (FeedGroup{"ok", json{{"edit_id", "e"}}}));
    // The label group was the bare text x and not an object. It reads as a null value with a null
    // stamp, and the rest of the page stays usable.
    EXPECT_EQ(groups[2].second, (FeedGroup{nullptr, nullptr}));
}

TEST(PullPageReading, ExtrasFromTheRawPage) {
    // The lists hold one bad entry each: the number 3 among the kinds, and a tombstone whose
    // record_type is a number. Bad entries are dropped one by one and the good ones are kept.
    const auto raw = json::parse(R"({"kinds":["driver",3,"kart_profile"],"record_tombstones":[{"record_type":"driver","record_id":"d","deleted_at":"t","purged_at":"t"},{"record_type":1}],
        "records":[{"record_type":"driver","record_id":"d","facts":{"a":1}}]})");
    const auto extras = records::PageExtras::from_page(raw);
    EXPECT_EQ(extras.kinds, (std::vector<std::string>{"driver", "kart_profile"}));
    EXPECT_EQ(extras.record_tombstones.size(), 1u);
    ASSERT_EQ(extras.facts.size(), 1u);
    // Kinds that are not a list read as not given, which is different from an empty list.
    EXPECT_FALSE(records::PageExtras::from_page(json::parse(R"({"kinds":"driver"})")).kinds);
}

class Pull : public test_support::LibraryTest {
protected:
    // Each test starts with the account signed in that its pages are applied for.
    void SetUp() override { test_support::sign_in(conn(), kScope); }

    // The scope is not part of the page's text, so it is set between reading and applying. The
    // result is handed back as it is, so that a test can also look at a failure.
    db::Result<PullPageOutcome> apply_text(const std::string& text, records::PageExtras extras = {}) {
        auto page = read_pull_page(text);
        EXPECT_TRUE(page) << page.error().text();
        page->scope = kScope;
        return apply_pull_page_with(conn(), *page, extras);
    }
    // For pages that must succeed. A failure is reported here, and an empty outcome lets the
    // remaining checks run.
    PullPageOutcome apply(const std::string& text, records::PageExtras extras = {}) {
        auto out = apply_text(text, std::move(extras));
        EXPECT_TRUE(out) << out.error().text();
        return out.value_or(PullPageOutcome{});
    }
    std::string column(std::string_view sql, std::string_view arg) {
        return sql_value<std::string>(conn(), sql, arg).value_or("<none>");
    }
    // No count is ever -1, so a query that yields nothing cannot pass for a count of 0.
    std::int64_t count(std::string_view sql) { return sql_value<std::int64_t>(conn(), sql).value_or(-1); }
};

TEST_F(Pull, APageNeedsItsScope) {
    // Only the horizon is filled in; the scope stays unset, and the page must be refused with this
    // exact text.
    PullPage page;
    page.horizon = "h";
    auto out = apply_pull_page_with(conn(), page, {});
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().text(), "schema: a pull page needs its account scope");
}

TEST_F(Pull, AHorizonOnlyPageChangesNothing) {
    const auto before = test_support::journal_state(conn());
    // The page does not say it is complete, so its horizon is not stored either, and no pull state
    // row appears.
    EXPECT_EQ(apply(R"({"horizon":"h1"})"), PullPageOutcome{});
    EXPECT_EQ(test_support::journal_state(conn()), before);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_pull_state"), 0);
}

TEST_F(Pull, SessionRecordsAreShownWhereNothingLocalWaits) {
    // Two sessions get the same cloud value; they differ only in the local edit that waits on the
    // second.
    const auto quiet = test_support::insert_session(conn(), SessionRow{}.cloud("c1"));
    const auto busy = test_support::insert_session(conn(), SessionRow{}.cloud("c2"));
    ASSERT_TRUE(edits::record_edit(conn(), busy, "label", "mine",
                                   TimeEvidence{1000, std::nullopt, std::nullopt, std::nullopt}));
    const auto out = apply(R"({"horizon":"h","records":[
        {"record_type":"session","record_id":"c1","session_id":"c1","record_revision":4,"groups":{"label":{"value":"Cloud"}}},
        {"record_type":"session","record_id":"c2","session_id":"c2","record_revision":4,"groups":{"label":{"value":"Cloud"}}},
        {"record_type":"video","record_id":"v","record_revision":1}]})");
    // Records counts what the page held, the video too, while shown counts only the session whose
    // label really changed.
    EXPECT_EQ(out.records, 3u);
    EXPECT_EQ(out.shown, 1u);
    EXPECT_EQ(column("SELECT label FROM sessions WHERE id = ?1", quiet), "Cloud");
    EXPECT_EQ(column("SELECT label FROM sessions WHERE id = ?1", busy), "mine");
    // The image is stored for both sessions. For the busy one it lies beneath the waiting edit and
    // is not shown.
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_server_images WHERE group_name = 'label' AND record_revision = 4"), 2);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_server_images WHERE record_id = 'v'"), 0);
}

TEST_F(Pull, ARecordOfAnUnknownCloudIdIsOnlyStored) {
    const auto s = test_support::insert_session(conn(), SessionRow{}.cloud("c1"));
    const auto out = apply(R"({"horizon":"h","records":[{"record_type":"session","record_id":"c-unknown","session_id":"c-unknown",
        "record_revision":2,"groups":{"label":{"value":"Elsewhere"}}}]})");
    EXPECT_EQ(out.shown, 0u);
    // No session here has this cloud id, so nothing can be shown, but the image is kept under the
    // id.
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_server_images WHERE record_id = 'c-unknown'"), 1);
    EXPECT_EQ(column("SELECT coalesce(label, 'NULL') FROM sessions WHERE id = ?1", s), "NULL");
}

TEST_F(Pull, AcknowledgedEditsArePassedByTheRevisionThatCarriesThem) {
    // Three acknowledged edits of the same session: one carried by revision 3, one by revision 5
    // and one with no known revision.
    for (const auto& [id, revision] : std::vector<std::pair<std::string, std::optional<std::int64_t>>>{
             {"e1", 3}, {"e2", 5}, {"e3", std::nullopt}}) {
        ASSERT_TRUE(conn().execute("INSERT INTO sync_acked_edits (edit_id, base_url, account_user_id, session_cloud_id, "
                                   "record_revision) VALUES (?1, ?2, ?3, 'c1', ?4)",
                                   id, kScope.base_url, kScope.account_user_id, revision));
    }
    // The record comes at revision 4. It covers e1, since 3 is not above 4, and e3, which has no
    // revision to wait for. e2 needs revision 5 and stays open.
    apply(R"({"horizon":"h","records":[{"record_type":"session","record_id":"c1","record_revision":4}]})");
    // The inner query sorts first, so the joined text does not depend on the order in which rows
    // are found.
    EXPECT_EQ(sql_value<std::string>(conn(), "SELECT group_concat(edit_id) FROM (SELECT edit_id FROM sync_acked_edits WHERE passed_at IS NOT NULL ORDER BY edit_id)"),
              "e1,e3");
}

TEST_F(Pull, Aliases) {
    // This session already holds the id that alias-a points to, so the alias cannot be carried out
    // on the session below without two sessions sharing an id.
    const auto target_owner = test_support::insert_session(conn(), SessionRow{}.cloud("target"));
    const auto old = test_support::insert_session(conn(), SessionRow{}.cloud("alias-a").created("2024-01-01T00:00:00.000Z"));
    const auto newer = test_support::insert_session(conn(), SessionRow{}.cloud("alias-b").created("2024-02-01T00:00:00.000Z"));
    // Two sessions hold alias-b, but only one may take the new id fresh. It goes to this one,
    // created in March, and the February one keeps the old id.
    const auto newest_b = test_support::insert_session(conn(), SessionRow{}.cloud("alias-b").created("2024-03-01T00:00:00.000Z"));
    apply(R"({"horizon":"h","aliases":[{"session_id":"alias-a","alias_of":"target"},{"session_id":"alias-b","alias_of":"fresh"}]})");
    EXPECT_EQ(column("SELECT cloud_id FROM sessions WHERE id = ?1", target_owner), "target");
    EXPECT_EQ(column("SELECT cloud_id FROM sessions WHERE id = ?1", old), "alias-a");  // the target is taken
    EXPECT_EQ(column("SELECT cloud_id FROM sessions WHERE id = ?1", newest_b), "fresh");
    EXPECT_EQ(column("SELECT cloud_id FROM sessions WHERE id = ?1", newer), "alias-b");
    // Both aliases are stored, even the one whose target was taken.
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_aliases"), 2);
    // A removed alias deletes its stored row.
    apply(R"({"horizon":"h","aliases":[{"session_id":"alias-a","alias_of":"target","removed":true}]})");
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_aliases"), 1);
}

TEST_F(Pull, TombstonesOfLiveSessions) {
    // Both sessions are live when their tombstones arrive; only the first has a waiting un-delete.
    const auto undeleting = test_support::insert_session(conn(), SessionRow{}.cloud("c1"));
    const auto plain = test_support::insert_session(conn(), SessionRow{}.cloud("c2"));
    // A waiting un-delete outranks the cloud's removal.
    test_support::insert_journal_row(conn(), {.edit_id = test_support::edit_id_n(1), .session_id = undeleting,
                                              .group = "deleted", .value = "false"});
    ASSERT_TRUE(conn().execute("INSERT INTO sync_local_stamps (base_url, account_user_id, record_type, record_key, group_name, "
                               "edit_id, edit_time) VALUES ('', '', 'session', ?1, 'deleted', 'x', '2024-01-01T00:00:00.000Z')",
                               plain));
    // This image and the local stamp above give the tombstone something to clear away, which the
    // zero counts at the end depend on.
    ASSERT_TRUE(store_server_image(conn(), kScope, "session", "c2", "c2", "label", "v", nullptr, 1));
    apply(R"({"horizon":"h","tombstones":[
        {"session_id":"c1","deleted_at":"2024-06-01T00:00:00Z","purged_at":"2024-06-02T00:00:00Z"},
        {"session_id":"c2","file_hash":null,"deleted_at":"2024-06-01T00:00:00Z","purged_at":"2024-06-02T00:00:00Z"}]})");
    // The un-delete wins: the session stays live but gives up its cloud id and goes back to
    // pending.
    EXPECT_EQ(column("SELECT coalesce(cloud_id, 'NULL') || ' ' || sync_state || ' ' || coalesce(deleted_at, 'live') FROM sessions WHERE id = ?1", undeleting),
              "NULL pending live");
    // The waiting edit is used up by this and does not stay in the journal.
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_journal WHERE group_name = 'deleted'"), 0);
    // With nothing waiting, a live session is moved to the trash and not purged at once, so its
    // row is still there to be read.
    EXPECT_NE(column("SELECT coalesce(deleted_at, 'live') FROM sessions WHERE id = ?1", plain), "live");
    // The removal is written to the history with pull as its reason, along with a sentence that
    // explains it.
    EXPECT_EQ(column("SELECT value || ' ' || reason || ' ' || note FROM sync_history WHERE session_id = ?1", plain),
              "false pull The cloud removed this session permanently.");
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_server_images"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_records"), 0);
}

TEST_F(Pull, ATombstoneOfASessionInTheTrashPurgesItAndItsFileAfterTheCommit) {
    const auto folder = temp.path().parent_path() / "sessions";
    std::filesystem::create_directories(folder);
    // The library is told where session files live, and the file made below lies inside that
    // folder.
    ASSERT_TRUE(trash::set_sessions_dir(conn(), folder));
    // Already in the trash, unlike the sessions of the test before, so the tombstone deletes the
    // row instead of trashing it.
    const auto s = test_support::insert_session(conn(), SessionRow{}.cloud("c1").trashed("2024-01-01T00:00:00.000Z"));
    const auto file = folder / "run.xrk";
    // The stream is a temporary and closes at the end of this statement, so the file is complete
    // on disk before the page is applied.
    std::ofstream(file) << "data";
    ASSERT_TRUE(conn().execute("UPDATE sessions SET file_path = ?1 WHERE id = ?2", file.string(), s));
    const auto out = apply(R"({"horizon":"h","tombstones":[{"session_id":"c1","deleted_at":"2024-06-01T00:00:00Z","purged_at":"2024-06-02T00:00:00Z"}]})");
    EXPECT_EQ(out.purged, 1u);
    // The row and the file are counted apart; both must be gone at the end.
    EXPECT_EQ(out.files_removed, 1u);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sessions"), 0);
    EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(Pull, AWaitingLineProposalKeepsATrashedSessionDetached) {
    const auto s = test_support::insert_session(conn(), SessionRow{}.cloud("c1").trashed("2024-01-01T00:00:00.000Z"));
    // The proposal below refers to this track, so the track is inserted first.
    ASSERT_TRUE(conn().execute("INSERT INTO tracks (id, name, lat, lon) VALUES ('t1', 'Lonato', 45.4, 10.5)"));
    ASSERT_TRUE(conn().execute("INSERT INTO line_proposals (id, session_id, track_id, evidence_key, proposal_json, created_at, "
                               "sync_state) VALUES ('p1', ?1, 't1', 'k', '{}', '2024-05-01T00:00:00.000Z', 'awaiting_sign_in')",
                               s));
    const auto out = apply(R"({"horizon":"h","tombstones":[{"session_id":"c1","deleted_at":"2024-06-01T00:00:00Z","purged_at":"2024-06-02T00:00:00Z"}]})");
    // The waiting proposal still needs its session, so the row survives. It loses its cloud id,
    // and it keeps its own trash time of January instead of taking the tombstone's time of June.
    EXPECT_EQ(out.purged, 0u);
    EXPECT_EQ(column("SELECT coalesce(cloud_id, 'NULL') || ' ' || coalesce(deleted_at, 'live') FROM sessions WHERE id = ?1", s),
              "NULL 2024-01-01T00:00:00.000Z");
}

TEST_F(Pull, TheCompletePageStoresTheHorizonAndNotesTheKinds) {
    // The extras carry what the page text alone does not tell: that the pull began at the start,
    // the time, and which kinds were asked for and delivered.
    records::PageExtras extras;
    extras.from_start = true;
    extras.now_ms = kNow;
    extras.kinds = std::vector<std::string>{"driver", "kart_profile"};
    extras.asked_kinds = std::vector<std::string>{"driver", "kart_profile"};
    EXPECT_TRUE(apply(R"({"horizon":"h9","complete":true})", extras).complete);
    EXPECT_EQ(sql_value<std::string>(conn(), "SELECT horizon FROM sync_pull_state"), "h9");
    // Both kinds asked for were delivered, so the list itself is noted and not a try mark.
    EXPECT_EQ(setting_value(conn(), kinds_key(kScope)).value(), "driver,kart_profile");
    // An incomplete page never moves the horizon.
    EXPECT_FALSE(apply(R"({"horizon":"h10","complete":false})").complete);
    // Still h9. If h10 were stored before the last page had come, the next pull would skip the
    // pages in between.
    EXPECT_EQ(sql_value<std::string>(conn(), "SELECT horizon FROM sync_pull_state"), "h9");
}

TEST_F(Pull, AFailureLateInThePageLeavesNothingOfIt) {
    const auto s = test_support::insert_session(conn(), SessionRow{}.cloud("c1"));
    (void)s;
    // Taken before the page, so that the comparison at the end covers everything journal_state
    // reads.
    const auto before = test_support::journal_state(conn());
    // The hook sees the text of each statement and makes it fail by returning a message. Only the
    // one that clears acknowledged edits fails; the others run as usual.
    conn().set_fault_hook([](std::string_view sql) -> std::optional<std::string> {
        if (sql.starts_with("DELETE FROM sync_acked_edits WHERE base_url")) return "disk full";
        return std::nullopt;
    });
    // The page carries an alias, a record, a tombstone and the complete flag, so there is work of
    // several kinds to take back.
    auto out = apply_text(R"({"horizon":"h","complete":true,
        "aliases":[{"session_id":"c1","alias_of":"c9"}],
        "records":[{"record_type":"session","record_id":"c1","record_revision":2,"groups":{"label":{"value":"Cloud"}}}],
        "tombstones":[{"session_id":"c1","deleted_at":"2024-06-01T00:00:00Z","purged_at":"2024-06-02T00:00:00Z"}]})");
    // Removed before the checks, so that their own queries run without it.
    conn().set_fault_hook(nullptr);
    ASSERT_FALSE(out);
    EXPECT_EQ(test_support::journal_state(conn()), before);
    // The horizon must not survive either. Had it been stored, the next pull would go on from h
    // and never bring this page's changes again.
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_pull_state"), 0);
}

}  // namespace
}  // namespace velmora::library::exchange
