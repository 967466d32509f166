/*
 * Covers how laps known to the cloud are tied to laps cut on this computer, and how pulled lap
 * roles then reach the local rows. Cloud lap keys and server images are stored under one scope;
 * local keys are derived from lap rows and their sample times; matching pairs the two by start and
 * length. Showing the roles builds on that pairing: a matched role is written to its lap, and an
 * unmatched one becomes a conflict that later runs can close. The tests call these steps directly
 * and inspect the tables afterwards.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "library/exchange/show_stored.hpp"
#include "library/journal/laps.hpp"
#include "library/journal/server_images.hpp"
#include "support/journal_builder.hpp"
#include "support/library_test.hpp"

namespace velmora::library::journal::laps {
namespace {

using nlohmann::json;
using test_support::LapRow;
using test_support::SessionRow;
using test_support::sql_value;

const Scope kScope{"https://cloud.example/api/v1", "user-1"};

// Writing and reading are deliberately uneven: the start is written as null when absent, but may
// be left out when read. The array form is positional: number, time, start, count. A number
// written as 1.0 is refused because it is not an integer, and the lap count is required.
TEST(FeedLapJson, WritesTheStartEvenWhenThereIsNone) {
    EXPECT_EQ(feed_lap_json({3, 61'000, std::nullopt, 12}),
              R"({"lap_number":3,"lap_time_ms":61000,"file_start_ms":null,"lap_count":12})");
    EXPECT_EQ(parse_feed_lap(R"({"lap_count":2,"lap_number":1,"lap_time_ms":5})"), (FeedLap{1, 5, std::nullopt, 2}));
    EXPECT_EQ(parse_feed_lap(R"([1,5,7,2])"), (FeedLap{1, 5, 7, 2}));
    EXPECT_EQ(parse_feed_lap(R"({"lap_number":1.0,"lap_time_ms":5,"lap_count":2})"), std::nullopt);
    EXPECT_EQ(parse_feed_lap(R"({"lap_number":1,"lap_time_ms":5})"), std::nullopt);
    // The same fields in another order, because nlohmann::json keeps object keys sorted, whereas
    // feed_lap_json has a fixed order of its own.
    EXPECT_EQ(record_codec::to_value(FeedLap{1, 2, std::nullopt, 3}).dump(),
              R"({"file_start_ms":null,"lap_count":3,"lap_number":1,"lap_time_ms":2})");
}

class LapJournal : public test_support::LibraryTest {
protected:
    // Local id of a session linked to cloud-s. Cloud keys are filed under the cloud id and lap
    // rows under this one, so calls that match need both.
    std::string s = test_support::insert_session(conn(), SessionRow().cloud("cloud-s"));

    std::vector<std::string> key_ids() {
        auto keys = session_lap_keys(conn(), kScope, "cloud-s");
        EXPECT_TRUE(keys);
        std::vector<std::string> out;
        for (const auto& k : *keys) out.push_back(k.record_id);
        return out;
    }
    // Stores a lap role as if it had been pulled. A null role records that the lap has none, and
    // the default null stamp leaves the writing device unnamed.
    void image(std::string_view cloud_lap, const json& role, const json& stamp = nullptr) {
        ASSERT_TRUE(store_server_image(conn(), kScope, "lap", cloud_lap, "cloud-s", "lap_role", role, stamp, 1));
    }
    // Falls back to -1 so that a query without a value cannot pass for a count of zero.
    std::int64_t count(std::string_view sql) { return sql_value<std::int64_t>(conn(), sql).value_or(-1); }
    // Joins the type with its source, so that one comparison tells a pulled role, which shows as
    // manual, from an automatic type.
    std::string lap_type(std::string_view lap) {
        return sql_value<std::string>(conn(), "SELECT lap_type || ' ' || lap_type_source FROM laps WHERE id = ?1", lap)
            .value_or("<no lap>");
    }
};

TEST_F(LapJournal, ANewKeySupersedesTheSameNumberAndOtherCuts) {
    ASSERT_TRUE(store_lap_key(conn(), kScope, "a", "cloud-s", {3, 60'000, 0, 11}));
    ASSERT_TRUE(store_lap_key(conn(), kScope, "c", "cloud-s", {4, 60'000, 60'000, 11}));
    image("a", "racing");
    // Lap 3 now has a new id within the same cut of 11 laps, so key a goes together with its
    // server image and its sync record. Lap 4 is untouched.
    ASSERT_TRUE(store_lap_key(conn(), kScope, "b", "cloud-s", {3, 60'100, 0, 11}));
    EXPECT_EQ(key_ids(), (std::vector<std::string>{"b", "c"}));
    EXPECT_EQ(server_image(conn(), kScope, "lap", "a", "lap_role").value(), std::nullopt);
    EXPECT_EQ(count("SELECT count(*) FROM sync_records WHERE record_id = 'a'"), 0);
    ASSERT_TRUE(store_lap_key(conn(), kScope, "b", "cloud-s", {3, 60'200, 0, 11}));  // the same lap again
    EXPECT_EQ(key_ids(), (std::vector<std::string>{"b", "c"}));
    // A lap count of 12 means that the session was cut anew, so b and c both go although neither
    // has lap number 1.
    ASSERT_TRUE(store_lap_key(conn(), kScope, "d", "cloud-s", {1, 60'000, 0, 12}));
    EXPECT_EQ(key_ids(), (std::vector<std::string>{"d"}));
    EXPECT_EQ(lap_key_session(conn(), kScope, "d").value(), "cloud-s");
    EXPECT_EQ(lap_key_session(conn(), kScope, "b").value(), std::nullopt);

    image("d", "out_lap");
    // Dropping a session's keys must take their images along, or roles would remain for laps that
    // no longer have a key.
    ASSERT_TRUE(drop_session_lap_keys(conn(), kScope, "cloud-s"));
    EXPECT_TRUE(key_ids().empty());
    EXPECT_EQ(count("SELECT count(*) FROM sync_records WHERE record_type = 'lap'"), 0);
}

// Sample times are in seconds and need not begin at zero. Starts are relative to the first lap:
// lap 2 begins at 1060.0, lap 1 at 1000.0, so its start is 60,000 ms. Lap 3 has no samples and
// therefore no start, but still gets a key and counts towards the lap count of 3.
TEST_F(LapJournal, LocalKeysTakeTheirStartsFromTheSampleTimes) {
    const auto l1 = test_support::insert_lap(conn(), s, LapRow::number(1, 60'000).times(1000.0, 1060.0));
    const auto l2 = test_support::insert_lap(conn(), s, LapRow::number(2, 59'500).times(1060.0, 1119.5).f4());
    const auto l3 = test_support::insert_lap(conn(), s, LapRow::number(3, 61'000));
    auto keys = local_lap_keys(conn(), s);
    ASSERT_TRUE(keys);
    ASSERT_EQ(keys->size(), 3u);
    EXPECT_EQ((*keys)[0], (LocalLap{l1, {1, 60'000, 0, 3}}));
    EXPECT_EQ((*keys)[1], (LocalLap{l2, {2, 59'500, 60'000, 3}}));
    EXPECT_EQ((*keys)[2], (LocalLap{l3, {3, 61'000, std::nullopt, 3}}));
    EXPECT_EQ(lap_key_of(conn(), s, l2).value(), (FeedLap{2, 59'500, 60'000, 3}));
    EXPECT_EQ(lap_key_of(conn(), s, "no-such-lap").value(), std::nullopt);

    // A damaged 8-byte pair gives no times and no fallback to anything else.
    ASSERT_TRUE(conn().execute("UPDATE lap_telemetry SET values_f8 = x'0102' WHERE lap_id = ?1", l1));
    keys = local_lap_keys(conn(), s);
    ASSERT_TRUE(keys);
    EXPECT_EQ((*keys)[0].key.file_start_ms, std::nullopt);
}

// The result has one entry per cloud key, holding an index into the local laps. Small differences
// are tolerated: c2 starts 3 ms after l2 and is 1 ms shorter, yet they pair. c3 has the right
// length but no start, so it stays unmatched.
TEST_F(LapJournal, MatchingUsesStartsAndLengths) {
    const std::vector<CloudLapKey> cloud{{"c1", {1, 60'000, 0, 2}}, {"c2", {2, 60'000, 60'003, 2}},
                                         {"c3", {5, 60'000, std::nullopt, 2}}, {"c4", {9, 10, 500'000, 2}}};
    const std::vector<LocalLap> local{{"l1", {1, 60'000, 1, 2}}, {"l2", {2, 60'001, 60'000, 2}}};
    EXPECT_EQ(match_lap_keys(cloud, local),
              (std::vector<std::optional<std::size_t>>{0, 1, std::nullopt, std::nullopt}));
    // This start exceeds 32 bits and its low 32 bits are zero. Narrowed to 32 bits it would become
    // 0, only 1 ms from l1's start, and would wrongly match.
    const std::vector<CloudLapKey> beyond_int32{{"c", {1, 60'000, std::int64_t{1} << 40, 1}}};
    EXPECT_EQ(match_lap_keys(beyond_int32, local), (std::vector<std::optional<std::size_t>>{std::nullopt}));
}

TEST_F(LapJournal, CloudLapOfTakesTheFirstKeyThatMatches) {
    const auto l1 = test_support::insert_lap(conn(), s, LapRow::number(1, 60'000).times(0.0, 60.0));
    EXPECT_EQ(cloud_lap_of(conn(), kScope, "cloud-s", s, l1).value(), std::nullopt);  // no cloud keys
    ASSERT_TRUE(store_lap_key(conn(), kScope, "z-lap", "cloud-s", {1, 60'000, 0, 1}));
    EXPECT_EQ(cloud_lap_of(conn(), kScope, "cloud-s", s, l1).value(), "z-lap");
    // An unknown local lap gives an empty result, not an error.
    EXPECT_EQ(cloud_lap_of(conn(), kScope, "cloud-s", s, "other").value(), std::nullopt);
}

TEST_F(LapJournal, PulledRolesShowOnMatchedLapsAndUnmatchedOnesBecomeConflicts) {
    const auto l1 = test_support::insert_lap(conn(), s, LapRow::number(1, 60'000).times(0.0, 60.0));
    const auto l2 = test_support::insert_lap(conn(), s, LapRow::number(2, 60'000).times(60.0, 120.0));
    EXPECT_EQ(exchange::laps::show_lap_roles(conn(), kScope, "cloud-s", s).value(), 0u);  // no cloud keys

    // The four keys have different numbers and the same lap count, so none supersedes another.
    // Local laps start at 0 and 60,000 ms, which leaves c3 and c4 unmatched. The count of 3 does
    // not prevent c1 from matching while just two laps exist here.
    ASSERT_TRUE(store_lap_key(conn(), kScope, "c1", "cloud-s", {1, 60'000, 0, 3}));
    ASSERT_TRUE(store_lap_key(conn(), kScope, "c2", "cloud-s", {2, 60'000, 60'000, 3}));
    ASSERT_TRUE(store_lap_key(conn(), kScope, "c3", "cloud-s", {3, 60'000, 900'000, 3}));
    ASSERT_TRUE(store_lap_key(conn(), kScope, "c4", "cloud-s", {4, 60'000, 1'900'000, 3}));
    image("c1", "out_lap");
    image("c2", "in_lap");
    image("c3", "formation");
    image("c4", nullptr);  // no role: never a conflict
    // A lap-role edit of lap 2 waits: its pulled role is not shown.
    ASSERT_TRUE(conn().execute("INSERT INTO sync_journal (edit_id, session_id, record_type, group_name, value, "
                               "evidence, source, created_at) VALUES ('e', ?1, 'lap', ?2, '\"racing\"', '{}', 'edit', "
                               "'t')",
                               s, "lap_role:" + l2));

    // Only lap 1 counts as shown: lap 2 is held back by the waiting edit and keeps its automatic
    // type, c3 turns into a conflict, and c4 has no role to lose.
    EXPECT_EQ(exchange::laps::show_lap_roles(conn(), kScope, "cloud-s", s).value(), 1u);
    EXPECT_EQ(lap_type(l1), "out_lap manual");
    EXPECT_EQ(lap_type(l2), "racing auto");
    // History records the value that was replaced, here null, and not the pulled role.
    EXPECT_EQ(sql_value<std::string>(conn(), "SELECT group_name || ' ' || value || ' ' || reason FROM sync_history WHERE "
                                             "reason = 'pull'")
                  .value(),
              "lap_role:" + l1 + " null pull");
    EXPECT_EQ(sql_value<std::string>(conn(), "SELECT value || ' ' || note FROM sync_history WHERE reason = 'unmatched_lap'")
                  .value(),
              "\"formation\" lap 3");
    // In SQL, joining with NULL makes the whole text NULL, so kept_value goes through coalesce to
    // keep the other columns visible.
    EXPECT_EQ(sql_value<std::string>(conn(), "SELECT group_name || ' ' || replaced_value || ' ' || replaced_source || ' ' "
                                             "|| lap_number || ' ' || coalesce(kept_value, 'NULL') FROM sync_conflicts")
                  .value(),
              "lap_role \"formation\" other_device 3 NULL");  // a missing stamp names no device

    // A second run opens no second conflict and shows nothing new.
    EXPECT_EQ(exchange::laps::show_lap_roles(conn(), kScope, "cloud-s", s).value(), 0u);
    EXPECT_EQ(count("SELECT count(*) FROM sync_conflicts"), 1);
    EXPECT_EQ(count("SELECT count(*) FROM sync_history WHERE reason = 'unmatched_lap'"), 1);

    // Re-cut so that a third local lap matches: the conflict closes and the role is shown.
    const auto l3 = test_support::insert_lap(conn(), s, LapRow::number(3, 60'000).times(900.0, 960.0));
    EXPECT_EQ(exchange::laps::show_lap_roles(conn(), kScope, "cloud-s", s).value(), 1u);
    EXPECT_EQ(lap_type(l3), "formation manual");
    EXPECT_EQ(count("SELECT count(*) FROM sync_conflicts WHERE resolved_at IS NULL"), 0);
}

TEST_F(LapJournal, AnUnmatchedConflictOfThisComputerStaysOpen) {
    ASSERT_TRUE(store_lap_key(conn(), kScope, "c1", "cloud-s", {1, 60'000, 0, 1}));
    // The two conflicts agree in session, lap and role and differ in the source of the replaced
    // value. No image is stored for lap 7, so the one from the web is closed, while the one that
    // came from this computer must stay for the user. Closing is not counted as showing, hence the
    // zero below.
    ASSERT_TRUE(conn().execute("INSERT INTO sync_conflicts (id, base_url, account_user_id, session_id, group_name, "
                               "kind, replaced_value, replaced_source, lap_number) VALUES ('mine', ?1, ?2, ?3, "
                               "'lap_role', 'unmatched_lap', '\"dnf\"', 'this_mac', 7), ('theirs', ?1, ?2, ?3, "
                               "'lap_role', 'unmatched_lap', '\"dnf\"', 'web', 7)",
                               kScope.base_url, kScope.account_user_id, s));
    EXPECT_EQ(exchange::laps::show_lap_roles(conn(), kScope, "cloud-s", s).value(), 0u);
    EXPECT_EQ(sql_value<std::string>(conn(), "SELECT group_concat(id) FROM sync_conflicts WHERE resolved_at IS NULL").value(),
              "mine");
}

}  // namespace
}  // namespace velmora::library::journal::laps
