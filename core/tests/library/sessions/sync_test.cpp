/*
 * Checks the upload state kept on each session row: counting by state, listing what waits for
 * upload, recording outcomes, retrying failures and listing rows that need review. Each test gets
 * its own fresh database file, fills it through add and plain SQL, then calls the sync functions
 * on the same connection. Trash is treated differently from call to call: counts and the single
 * upload lookup leave trashed sessions out, while outcomes and retries reach them.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "library/sessions/sync.hpp"
#include "library/store/library.hpp"
#include "library/store/settings.hpp"
#include "support/fresh_library.hpp"
#include "support/library_builder.hpp"

namespace velmora::library::sync {
namespace {

using test_support::sql_value;
using test_support::TempDir;

// The text stored under the sync_scope setting. Its URL and user must match those of the kart rows
// below, or no kart cloud id is found.
constexpr std::string_view kScope = R"({"base_url":"https://cloud.example","account_user_id":"u1"})";

class UploadState : public ::testing::Test {
protected:
    void SetUp() override { lib_.emplace(test_support::fresh_library(dir_ / "library.sqlite")); }
    db::Connection& conn() { return lib_->connection(); }
    void run(std::string_view sql) { test_support::run(conn(), sql); }
    // The id also serves as file hash, path and file name, so distinct ids keep rows from clashing
    // and tests can predict values: s2 gives /s/s2 and s2.xrk. The creation time is passed in
    // because the pending list is ordered by it.
    void add(std::string_view id, std::string_view created, std::string_view state = "pending",
             std::optional<std::string_view> kart = std::nullopt) {
        auto w = conn().execute(
            "INSERT INTO sessions (id, name, track_name, session_date, file_path, file_type, file_hash, created_at, "
            "sync_state, kart_profile_id, original_filename, pilot, pilot_source) "
            "VALUES (?1, 'Name ' || ?1, 'Lonato', '2024-05-01', '/s/' || ?1, 'xrk', ?1, ?2, ?3, ?4, ?1 || '.xrk', "
            "'Ana', 'device')",
            id, created, state, kart);
        ASSERT_TRUE(w) << w.error().text();
    }
    // Dereferences the result unchecked, so the id must belong to an existing row.
    std::string state_of(std::string_view id) {
        return *sql_value<std::string>(conn(), "SELECT sync_state FROM sessions WHERE id = ?1", id);
    }

    // Declared before the library so that it is destroyed after it: members go in reverse order,
    // and the database closes before its directory goes away.
    TempDir dir_;
    std::optional<Library> lib_;
};

TEST_F(UploadState, CountsStartAtZeroAndFollowTheLiveSessions) {
    auto empty = sync_state_counts(conn());
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, SyncStateCounts{});
    add("s1", "2024-05-01T10:00:00.000Z");
    add("s2", "2024-05-01T11:00:00.000Z", "failed");
    add("s3", "2024-05-01T12:00:00.000Z", "failed");
    // s3 has failed as well but is now in the trash, so Failed counts 1 and not 2.
    run("UPDATE sessions SET deleted_at = '2024-05-02T00:00:00.000Z' WHERE id = 's3'");
    auto counts = sync_state_counts(conn());
    ASSERT_TRUE(counts);
    EXPECT_EQ((*counts)[SyncState::Pending], 1);
    EXPECT_EQ((*counts)[SyncState::Failed], 1);
    EXPECT_EQ((*counts)[SyncState::Uploaded], 0);
}

TEST_F(UploadState, PendingSessionsOldestFirstWithTheKartCloudIdOfTheSignedInScope) {
    // Added out of order, s2 before s1, so the expected order can only come from the creation
    // times.
    add("s2", "2024-05-02T10:00:00.000Z", "pending", "kart-listed");
    add("s1", "2024-05-01T10:00:00.000Z", "pending", "kart-unlisted");
    add("s3", "2024-05-03T10:00:00.000Z", "pending", "kart-other-scope");
    add("s4", "2024-05-04T10:00:00.000Z", "uploaded");
    // One kart fits; the second is not listed, and the third belongs to another user of the same
    // server. Only the first may yield a cloud id.
    run("INSERT INTO kart_profiles (id, cloud_id, base_url, account_user_id, name, listed) VALUES "
        "('kart-listed', 'cloud-k1', 'https://cloud.example', 'u1', 'K1', 1), "
        "('kart-unlisted', 'cloud-k2', 'https://cloud.example', 'u1', 'K2', 0), "
        "('kart-other-scope', 'cloud-k3', 'https://cloud.example', 'u9', 'K3', 1)");
    auto before = pending_sessions(conn());
    ASSERT_TRUE(before);
    // Without a signed-in scope no kart resolves, not even the listed one, yet the sessions are
    // still returned.
    for (const auto& row : *before) EXPECT_FALSE(row.kart_profile_cloud_id) << "no scope: " << row.id;

    ASSERT_TRUE(write_setting(conn(), "sync_scope", kScope));
    auto rows = pending_sessions(conn());
    ASSERT_TRUE(rows) << rows.error().text();
    ASSERT_EQ(rows->size(), 3u);
    EXPECT_EQ((*rows)[0].id, "s1");
    EXPECT_EQ((*rows)[1].id, "s2");
    EXPECT_EQ((*rows)[2].id, "s3");
    // A kart that does not resolve leaves the cloud id empty and keeps the session in the list.
    EXPECT_EQ((*rows)[0].kart_profile_cloud_id, std::nullopt);
    EXPECT_EQ((*rows)[1].kart_profile_cloud_id, "cloud-k1");
    EXPECT_EQ((*rows)[2].kart_profile_cloud_id, std::nullopt);
    EXPECT_EQ((*rows)[1].file_path, "/s/s2");
    EXPECT_EQ((*rows)[1].original_filename, "s2.xrk");
    EXPECT_EQ((*rows)[1].pilot, "Ana");
    EXPECT_EQ((*rows)[1].pilot_source, "device");

    // The single lookup does not ask for the pending state: s4 is already uploaded and is still
    // found. Once trashed it gives an empty result, not an error.
    auto one = session_for_upload(conn(), "s4");
    ASSERT_TRUE(one && *one);
    EXPECT_EQ((*one)->id, "s4");
    run("UPDATE sessions SET deleted_at = '2024-05-05T00:00:00.000Z' WHERE id = 's4'");
    auto gone = session_for_upload(conn(), "s4");
    ASSERT_TRUE(gone);
    EXPECT_FALSE(*gone);
}

TEST_F(UploadState, OutcomesReplaceAllFourColumnsTrashIncluded) {
    add("s1", "2024-05-01T10:00:00.000Z");
    run("UPDATE sessions SET deleted_at = '2024-05-02T00:00:00.000Z', sync_error = 'old'");
    // The missing error is written as null and clears the earlier text; an outcome replaces the
    // old values and does not merge with them. The row is in the trash and is updated all the
    // same.
    ASSERT_TRUE(write_outcome(conn(), {"s1", SyncState::Uploaded, "cloud-1", std::nullopt, "{}"}));
    auto row = conn().query_row<std::string, std::optional<std::string>, std::optional<std::string>,
                                std::optional<std::string>>(
        "SELECT sync_state, cloud_id, sync_error, sync_payload FROM sessions WHERE id = 's1'");
    ASSERT_TRUE(row && *row);
    EXPECT_EQ(std::get<0>(**row), "uploaded");
    EXPECT_EQ(std::get<1>(**row), "cloud-1");
    EXPECT_EQ(std::get<2>(**row), std::nullopt);
    EXPECT_EQ(std::get<3>(**row), "{}");
    // An id without a row is no error, so success here does not prove that a row was changed.
    EXPECT_TRUE(write_outcome(conn(), {"nobody", SyncState::Failed, std::nullopt, "x", std::nullopt}));
}

TEST_F(UploadState, FailedUploadsGoBackToPending) {
    auto none = reset_failed_to_pending(conn());
    ASSERT_TRUE(none);
    EXPECT_EQ(*none, 0);
    add("s1", "2024-05-01T10:00:00.000Z", "failed");
    add("s2", "2024-05-01T11:00:00.000Z", "failed");
    add("s3", "2024-05-01T12:00:00.000Z", "uploaded");
    run("UPDATE sessions SET deleted_at = '2024-05-02T00:00:00.000Z', sync_error = 'timeout' WHERE id = 's2'");
    auto n = reset_failed_to_pending(conn());
    ASSERT_TRUE(n);
    // The count is 2 because the trashed s2 is reset along with s1; the uploaded s3 is left alone.
    EXPECT_EQ(*n, 2);
    EXPECT_EQ(state_of("s1"), "pending");
    EXPECT_EQ(state_of("s2"), "pending");
    EXPECT_EQ(state_of("s3"), "uploaded");
    // Only the state goes back; the text of the last error stays.
    EXPECT_EQ(sql_value<std::string>(conn(), "SELECT sync_error FROM sessions WHERE id = 's2'"), "timeout");
}

TEST_F(UploadState, ReviewRowsCarryWhatTheUserDecidesOn) {
    add("s1", "2024-05-01T10:00:00.000Z", "needs_review");
    run("UPDATE sessions SET sync_payload = '{\"match\":1}', device_id = 'dev', "
        "metadata = '{\"vehicle\":\"Tony\",\"duration\":1800,\"sample_rate\":20}'");
    // The second lap is the faster one at 60000 ms, but the best lap is not worked out from the
    // times, so best_lap_ms stays empty.
    run("INSERT INTO laps (id, session_id, lap_number, lap_time_ms) VALUES ('l1', 's1', 1, 61000), ('l2', 's1', 2, 60000)");
    auto rows = needs_review_sessions(conn());
    ASSERT_TRUE(rows) << rows.error().text();
    ASSERT_EQ(rows->size(), 1u);
    const auto& r = rows->front();
    EXPECT_EQ(r.upload.id, "s1");
    EXPECT_EQ(r.name, "Name s1");
    EXPECT_EQ(r.sync_payload, "{\"match\":1}");
    EXPECT_EQ(r.device_id, "dev");
    EXPECT_EQ(r.metadata.vehicle, "Tony");
    EXPECT_EQ(r.metadata.duration_s, 1800.0);
    EXPECT_EQ(r.lap_count, 2);
    EXPECT_EQ(r.best_lap_ms, std::nullopt);  // no lap is marked best
    EXPECT_EQ(r.track_short_name, std::nullopt);

}

// An absent payload reads as the empty text, and a row that cannot be read leaves the list
// to the others.
TEST_F(UploadState, OneBadReviewRowNeverFailsTheList) {
    add("s1", "2024-05-01T10:00:00.000Z", "needs_review");
    add("s2", "2024-05-01T11:00:00.000Z", "needs_review");
    add("s3", "2024-05-01T12:00:00.000Z", "needs_review");
    run("UPDATE sessions SET sync_payload = NULL WHERE id = 's1'");
    // SQLite keeps a blob as a blob even in a text column, so this payload has the wrong type. It
    // reads as empty text and the row stays in the list.
    run("UPDATE sessions SET sync_payload = x'00ff' WHERE id = 's2'");
    // The payload is fine here, but the name is a blob. A name that cannot be read drops the whole
    // row, which leaves two of the three.
    run("UPDATE sessions SET sync_payload = '{}', name = x'07' WHERE id = 's3'");
    auto rows = needs_review_sessions(conn());
    ASSERT_TRUE(rows) << rows.error().text();
    ASSERT_EQ(rows->size(), 2u);
    EXPECT_EQ((*rows)[0].upload.id, "s1");
    EXPECT_EQ((*rows)[0].sync_payload, "");
    EXPECT_EQ((*rows)[1].upload.id, "s2");
    EXPECT_EQ((*rows)[1].sync_payload, "");
}

}  // namespace
}  // namespace velmora::library::sync
