/*
 * Checks that the disk sync of a commit can be put off and done later. defer_commit_syncs lowers
 * SQLite's synchronous level from 2 to 1 and returns a handle; finish puts the level back and
 * returns a Due, which tells whether a commit still needs its sync and carries it out in run. The
 * cases cover what makes a sync due, what readers see before it, and when the deferral has nothing
 * to do.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "library/store/db.hpp"
#include "support/library_builder.hpp"

namespace velmora::library::db {
namespace {

using test_support::sql_value;
using test_support::TempDir;

// The error text is evaluated only if the open failed, because gtest skips the streamed part of a
// passing check. *conn is an lvalue, so std::move is needed to move the connection out of the
// result.
Connection open_at(const std::filesystem::path& path) {
    auto conn = Connection::open(path);
    EXPECT_TRUE(conn) << conn.error().text();
    return std::move(*conn);
}

std::int64_t synchronous(Connection& conn) { return sql_value<std::int64_t>(conn, "PRAGMA synchronous").value_or(-1); }

class CommitSyncsTest : public ::testing::Test {
protected:
    // Declared before conn, so the connection closes before the directory goes.
    TempDir dir;
    Connection conn = open_at(dir / "library.sqlite");
    void SetUp() override { ASSERT_TRUE(conn.execute_batch("CREATE TABLE t (id INTEGER PRIMARY KEY, s TEXT);")); }
};

TEST_F(CommitSyncsTest, OnlyCommitsLeaveASyncDueAndEveryLaterCommitSyncsAgain) {
    ASSERT_EQ(synchronous(conn), 2);
    struct Case {
        const char* name;
        const char* sql;  // run while the syncs are put off; empty: nothing
        bool due;
    };
    const Case cases[] = {
        {"nothing", "", false},
        {"a read", "SELECT COUNT(*) FROM t", false},
        {"a write on its own", "INSERT INTO t (s) VALUES ('a')", true},
        {"a transaction", "BEGIN; INSERT INTO t (s) VALUES ('b'); UPDATE t SET s = 'c'; COMMIT", true},
        {"a transaction rolled back", "BEGIN; INSERT INTO t (s) VALUES ('d'); ROLLBACK", false},
    };
    // The cases share one connection, so each pass relies on the one before having put the level
    // back to 2.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CommitSyncs syncs = conn.defer_commit_syncs();
        EXPECT_EQ(synchronous(conn), 1);
        if (*c.sql) {
            ASSERT_TRUE(conn.execute_batch(c.sql));
        }
        const CommitSyncs::Due due = syncs.finish();
        EXPECT_EQ(synchronous(conn), 2);
        EXPECT_EQ(due.pending(), c.due);
        // run also succeeds when nothing is pending, as after the read and the rollback.
        const auto synced = due.run();
        EXPECT_TRUE(synced) << synced.error().text();
        // The hook is gone with the deferral: a later commit leaves nothing due anywhere.
        ASSERT_TRUE(conn.execute("INSERT INTO t (s) VALUES ('after')"));
        EXPECT_FALSE(syncs.finish().pending());
    }
}

TEST_F(CommitSyncsTest, AReaderSeesTheCommitBeforeItsSyncAndTheSyncKeepsIt) {
    CommitSyncs syncs = conn.defer_commit_syncs();
    ASSERT_TRUE(conn.execute("INSERT INTO t (s) VALUES ('kept')"));
    const CommitSyncs::Due due = syncs.finish();
    ASSERT_TRUE(due.pending());
    {
        // In WAL mode a commit is visible to other connections once it is in the log; the sync
        // adds durability, not visibility.
        auto reader = conn.open_reader();
        ASSERT_TRUE(reader);
        EXPECT_EQ(sql_value<std::string>(*reader, "SELECT s FROM t"), std::optional<std::string>("kept"));
    }
    ASSERT_TRUE(due.run());
    ASSERT_TRUE(due.run());  // once more: nothing new to sync
}

TEST_F(CommitSyncsTest, ALogCheckpointedAwayBeforeItsSyncNeedsNone) {
    const auto path = dir / "other.sqlite";
    // Kept outside the block so that the Due outlives both the deferral and the connection it came
    // from.
    std::optional<CommitSyncs::Due> due;
    {
        Connection other = open_at(path);
        ASSERT_TRUE(other.execute_batch("CREATE TABLE o (x)"));
        CommitSyncs syncs = other.defer_commit_syncs();
        ASSERT_TRUE(other.execute("INSERT INTO o VALUES (1)"));
        due = syncs.finish();
    }
    ASSERT_TRUE(due->pending());
    // Closing the last connection checkpoints the log into the database and deletes it, so run
    // finds no log file and must take that as success.
    EXPECT_FALSE(std::filesystem::exists(path.native() + "-wal"));
    const auto synced = due->run();
    EXPECT_TRUE(synced) << synced.error().text();
    Connection again = open_at(path);
    EXPECT_EQ(sql_value<std::int64_t>(again, "SELECT COUNT(*) FROM o"), std::optional<std::int64_t>(1));
}

TEST_F(CommitSyncsTest, NothingIsPutOffInsideATransactionOrBelowFull) {
    {
        ASSERT_TRUE(conn.execute_batch("BEGIN"));
        // SQLite refuses to change the synchronous level inside a transaction, so it stays at 2
        // and the COMMIT below syncs by itself.
        CommitSyncs syncs = conn.defer_commit_syncs();
        EXPECT_EQ(synchronous(conn), 2);
        ASSERT_TRUE(conn.execute_batch("INSERT INTO t (s) VALUES ('x'); COMMIT"));
        EXPECT_FALSE(syncs.finish().pending());
    }
    {
        ASSERT_TRUE(conn.execute_batch("PRAGMA synchronous = NORMAL"));
        // At NORMAL a WAL commit is not synced anyway, so nothing becomes due. finish must leave
        // the level at 1 and not raise it to 2.
        CommitSyncs syncs = conn.defer_commit_syncs();
        ASSERT_TRUE(conn.execute("INSERT INTO t (s) VALUES ('y')"));
        EXPECT_FALSE(syncs.finish().pending());
        EXPECT_EQ(synchronous(conn), 1);
        ASSERT_TRUE(conn.execute_batch("PRAGMA synchronous = FULL"));
    }
}

TEST_F(CommitSyncsTest, AnUnfinishedDeferralSyncsAndGoesBackWhenDropped) {
    {
        CommitSyncs syncs = conn.defer_commit_syncs();
        ASSERT_TRUE(conn.execute("INSERT INTO t (s) VALUES ('z')"));
        // The move hands over the duty to restore the level, so the end of the block restores it
        // through moved alone.
        CommitSyncs moved = std::move(syncs);
        EXPECT_FALSE(syncs.finish().pending());  // the moved-from handle holds nothing
    }
    EXPECT_EQ(synchronous(conn), 2);
    CommitSyncs again = conn.defer_commit_syncs();
    EXPECT_EQ(synchronous(conn), 1);
}

TEST_F(CommitSyncsTest, ACellReadsAsTheCheckedReadsDo) {
    // Columns without a declared type convert nothing, so each value keeps the storage type it was
    // inserted with.
    ASSERT_TRUE(conn.execute_batch("CREATE TABLE c (a, b, c, d, e, f)"));
    ASSERT_TRUE(conn.execute("INSERT INTO c VALUES (NULL, -7, 1.5, 'text', '', x'0102')"));
    auto st = conn.prepare("SELECT a, b, c, d, e, f FROM c");
    ASSERT_TRUE(st);
    ASSERT_TRUE(st->step().value_or(false));
    for (int k = 0; k < st->column_count(); ++k) {
        SCOPED_TRACE(k);
        const Statement::Cell cell = st->cell(k);
        EXPECT_EQ(cell.type, st->column_type(k));
        if (auto text = st->text_view(k)) EXPECT_EQ(cell.text, *text);
        else EXPECT_TRUE(cell.text.empty());
        // Only column 1 holds an integer. The others, the real 1.5 included, must leave the cell's
        // integer at 0.
        if (auto integer = st->get<std::int64_t>(k)) EXPECT_EQ(cell.integer, *integer);
        else EXPECT_EQ(cell.integer, 0);
    }
}

}  // namespace
}  // namespace velmora::library::db
