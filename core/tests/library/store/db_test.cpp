/*
 * Tests the SQLite layer behind Connection against real files in temporary directories. Statements
 * are bound, stepped and read with strict types, and failures come back as error values whose text
 * starts with "sqlite: ". Transactions, savepoints, read batches and lent readers are guards, so
 * many tests open a block just to see what the guard does when it ends. The fault hook, shared by
 * a connection and its readers, makes chosen statements fail so that error paths can be reached.
 */
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "library/store/db.hpp"
#include "support/library_builder.hpp"

namespace velmora::library::db {
namespace {

using test_support::sql_value;
using test_support::TempDir;

// Each call opens a connection of its own, so a test can open one path twice to get a second
// writer on the same file.
Connection open_at(const std::filesystem::path& path) {
    auto conn = Connection::open(path);
    EXPECT_TRUE(conn) << conn.error().text();
    return std::move(*conn);
}

class DbTest : public ::testing::Test {
protected:
    // Must stay above conn: the connection has to close before its directory is destroyed.
    TempDir dir;
    Connection conn = open_at(dir / "test.sqlite");
    void SetUp() override {
        // The parent table stays empty, so a child row with a non-null pid breaks the foreign key.
        ASSERT_TRUE(conn.execute_batch("CREATE TABLE t (id INTEGER PRIMARY KEY, i INTEGER, r REAL, s TEXT, b BLOB);"
                                       "CREATE TABLE parent (id TEXT PRIMARY KEY);"
                                       "CREATE TABLE child (pid TEXT REFERENCES parent(id));"));
    }
};

TEST_F(DbTest, OpensWithWalForeignKeysAndBusyTimeout) {
    EXPECT_EQ(sql_value<std::string>(conn, "PRAGMA journal_mode"), std::optional<std::string>("wal"));
    // SQLite keeps this setting per connection and leaves it off by default, so opening has to
    // turn it on each time.
    EXPECT_EQ(sql_value<std::int64_t>(conn, "PRAGMA foreign_keys"), std::optional<std::int64_t>(1));
    EXPECT_EQ(sql_value<std::int64_t>(conn, "PRAGMA busy_timeout"), std::optional<std::int64_t>(5000));
    auto orphan = conn.execute("INSERT INTO child (pid) VALUES ('missing')");
    ASSERT_FALSE(orphan);
    EXPECT_EQ(orphan.error().text(), "sqlite: FOREIGN KEY constraint failed");
    // This is the extended result code; the primary SQLITE_CONSTRAINT would not tell a foreign key
    // from a unique or trigger failure.
    EXPECT_EQ(orphan.error().sqlite_code, SQLITE_CONSTRAINT_FOREIGNKEY);
}

TEST(DbOpen, AFolderNamedLikeAUriIsAPlainFolder) {
    // With URI names read, "file:x?mode=ro" would open read-only (or "mode=memory" in memory).
    TempDir dir;
    for (std::string folder : {"file:ro?mode=ro", "file:mem?mode=memory&cache=shared"}) {
        std::filesystem::create_directories(dir / folder);
        // The same file is opened twice, first by its absolute path and then relative to the
        // working directory, hence IF NOT EXISTS in the batch.
        for (auto path : {dir / folder / "library.sqlite", std::filesystem::relative(dir / folder / "library.sqlite")}) {
            SCOPED_TRACE(path.string());
            auto conn = Connection::open(path);
            ASSERT_TRUE(conn) << conn.error().text();
            ASSERT_TRUE(conn->execute_batch("CREATE TABLE IF NOT EXISTS t (x); INSERT INTO t VALUES (1)"));
        }
        EXPECT_TRUE(std::filesystem::exists(dir / folder / "library.sqlite"));
    }
    // Neither path in the loop starts with "file:", since both have directories in front. SQLite
    // recognises a URI by that prefix, so this case needs a relative path that begins with it,
    // opened from inside the temporary directory. The folder itself was made by the loop.
    auto relative_uri = std::filesystem::path("file:ro?mode=ro") / "x.sqlite";
    auto cwd = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    auto conn = Connection::open(relative_uri);
    // The working directory belongs to the whole process. It is put back before the first ASSERT,
    // since a failing one returns at once and would leave later tests in the wrong place.
    std::filesystem::current_path(cwd);
    ASSERT_TRUE(conn) << conn.error().text();
    EXPECT_TRUE(conn->execute_batch("CREATE TABLE t (x)"));
    EXPECT_TRUE(std::filesystem::exists(dir / "file:ro?mode=ro" / "x.sqlite"));
}

TEST(DbOpen, FailuresAreEngineErrors) {
    TempDir dir;
    auto folder = Connection::open(dir.path());
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().kind, LibraryError::Kind::Sqlite);
    EXPECT_EQ(folder.error().text(), "sqlite: unable to open database file");

    // The explicit length of 15 keeps the NUL and what follows it; built from the literal alone,
    // the string would end at "lib".
    auto nul = Connection::open(std::string("lib\0rary.sqlite", 15));
    ASSERT_FALSE(nul);
    EXPECT_EQ(nul.error().kind, LibraryError::Kind::Sqlite);
    // Passed on as a C string, the path would be cut at the NUL and create a file named "lib" in
    // the working directory.
    EXPECT_FALSE(std::filesystem::exists("lib"));
}

TEST_F(DbTest, BindsAndReadsEveryType) {
    const std::vector<std::uint8_t> bytes{0, 1, 2, 255};
    ASSERT_TRUE(conn.execute("INSERT INTO t (id, i, r, s, b) VALUES (?1, ?2, ?3, ?4, ?5)", 1, std::int64_t{-7}, 2.5,
                             "text", Blob(bytes)));
    // The four ways to say "no value" (null, nullopt and an empty optional of either type) all
    // have to bind as SQL NULL.
    ASSERT_TRUE(conn.execute("INSERT INTO t (id, i, r, s, b) VALUES (?1, ?2, ?3, ?4, ?5)", 2, null, std::nullopt,
                             std::optional<std::string>{}, std::optional<double>{}));
    // The length of 3 carries the NUL inside the text. The bool is stored in an integer column and
    // is read back as a bool below.
    ASSERT_TRUE(conn.execute("INSERT INTO t (id, i, r, s, b) VALUES (?1, ?2, ?3, ?4, ?5)", 3, true,
                             std::optional<double>(1.0), std::string("x\0y", 3), Blob()));

    // The result has two layers: the outer one is false on an error, the inner one is empty when
    // no row matched. That is why both are tested and the tuple is reached with two dereferences.
    auto row = conn.query_row<std::int64_t, double, std::string, std::vector<std::uint8_t>>(
        "SELECT i, r, s, b FROM t WHERE id = ?1", 1);
    ASSERT_TRUE(row && *row);
    EXPECT_EQ(**row, std::make_tuple(std::int64_t{-7}, 2.5, std::string("text"), bytes));

    auto nulls = conn.query_row<std::optional<std::int64_t>, std::optional<double>, std::optional<std::string>,
                                std::optional<std::vector<std::uint8_t>>>("SELECT i, r, s, b FROM t WHERE id = 2");
    ASSERT_TRUE(nulls && *nulls);
    EXPECT_EQ(**nulls, std::make_tuple(std::nullopt, std::nullopt, std::nullopt, std::nullopt));

    auto third = conn.query_row<bool, double, std::string, std::vector<std::uint8_t>>(
        "SELECT i, r, s, b FROM t WHERE id = 3");
    ASSERT_TRUE(third && *third);
    EXPECT_EQ(std::get<0>(**third), true);
    EXPECT_EQ(std::get<2>(**third), std::string("x\0y", 3));
    // An empty blob stays a blob, not NULL.
    EXPECT_EQ(sql_value<std::string>(conn, "SELECT typeof(b) FROM t WHERE id = 3"), std::optional<std::string>("blob"));

    // No matching row is an empty optional, not an error.
    EXPECT_EQ(sql_value<std::int64_t>(conn, "SELECT i FROM t WHERE id = 99"), std::optional<std::int64_t>{});
}

TEST_F(DbTest, BorrowedReadsSeeTheRowsBytesUnderTheSameTypeRules) {
    const std::vector<std::uint8_t> bytes{0, 1, 2, 255};
    ASSERT_TRUE(conn.execute("INSERT INTO t (id, i, s, b) VALUES (1, 5, ?1, ?2)", std::string("x\0y", 3), Blob(bytes)));
    ASSERT_TRUE(conn.execute("INSERT INTO t (id, s, b) VALUES (2, '', ?1)", Blob()));

    auto st = conn.prepare("SELECT s, b, i FROM t ORDER BY id");
    ASSERT_TRUE(st);
    ASSERT_TRUE(st->step().value_or(false));
    // The views point into the current row, and SQLite keeps those bytes only until the statement
    // moves on, so they are checked before the next step.
    auto text = st->text_view(0);
    auto blob = st->blob_view(1);
    ASSERT_TRUE(text && blob);
    EXPECT_EQ(*text, std::string_view("x\0y", 3));
    EXPECT_EQ(std::vector<std::uint8_t>(blob->begin(), blob->end()), bytes);
    // SQLite itself would convert the integer to text here. The typed read refuses instead, and
    // its message gives the zero-based index and the column name.
    auto int_as_text = st->text_view(2);
    ASSERT_FALSE(int_as_text);
    EXPECT_EQ(int_as_text.error().text(), "sqlite: Invalid column type Integer at index: 2, name: i");
    auto text_as_blob = st->blob_view(0);
    ASSERT_FALSE(text_as_blob);
    EXPECT_EQ(text_as_blob.error().text(), "sqlite: Invalid column type Text at index: 0, name: s");
    // The statement has columns 0 to 2, so index 3 is out of range and must come back as an error.
    EXPECT_FALSE(st->blob_view(3));

    ASSERT_TRUE(st->step().value_or(false));
    // Fetched again because the step ended the life of the first row's views.
    text = st->text_view(0);
    blob = st->blob_view(1);
    ASSERT_TRUE(text && blob);
    EXPECT_TRUE(text->empty());
    // SQLite returns a null pointer for a blob of length zero as well as for NULL, so the pointer
    // alone cannot tell them apart; the column type has to decide.
    EXPECT_TRUE(blob->empty());  // an empty blob, not an error
    EXPECT_FALSE(st->blob_view(2));  // NULL is not a blob
}

TEST_F(DbTest, ConversionsThatDoNotFitAreErrors) {
    // 3000000000 lies above the int32 maximum of 2147483647 but below the uint32 maximum of
    // 4294967295, so one stored value serves both the failing and the passing read. The text '12'
    // looks like a number but must not be read as one.
    ASSERT_TRUE(conn.execute("INSERT INTO t (id, i, r, s) VALUES (1, 3000000000, 1.5, '12')"));
    auto text_as_int = conn.query_value<std::int64_t>("SELECT s FROM t");
    ASSERT_FALSE(text_as_int);
    EXPECT_EQ(text_as_int.error().text(), "sqlite: Invalid column type Text at index: 0, name: s");
    auto real_as_int = conn.query_value<std::int64_t>("SELECT r FROM t");
    ASSERT_FALSE(real_as_int);
    EXPECT_EQ(real_as_int.error().text(), "sqlite: Invalid column type Real at index: 0, name: r");
    // The message names the column as the query does, so the alias "value" appears and not i.
    auto int_as_text = conn.query_value<std::string>("SELECT i AS value FROM t");
    ASSERT_FALSE(int_as_text);
    EXPECT_EQ(int_as_text.error().text(), "sqlite: Invalid column type Integer at index: 0, name: value");
    auto too_big = conn.query_value<std::int32_t>("SELECT i FROM t");
    ASSERT_FALSE(too_big);
    EXPECT_EQ(too_big.error().text(), "sqlite: Integer 3000000000 out of range at index: 0, name: i");
    EXPECT_EQ(sql_value<std::uint32_t>(conn, "SELECT i FROM t"), std::optional<std::uint32_t>(3000000000u));
    // A negative number is as much out of range for an unsigned type as one that is too large.
    EXPECT_FALSE(conn.query_value<std::uint32_t>("SELECT -1"));
    // NULL can be read into an optional only; a plain string has no way to show it.
    EXPECT_FALSE(conn.query_value<std::string>("SELECT NULL"));
    // Integer to double is the one change of type accepted here: 3000000000 reads as 3e9.
    EXPECT_EQ(sql_value<double>(conn, "SELECT i FROM t"), std::optional<double>(3e9));
}

TEST_F(DbTest, RefusesWrongParameterCountsAndSecondStatements) {
    auto missing = conn.execute("INSERT INTO t (id, i) VALUES (?1, ?2)", 1);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text(), "sqlite: Wrong number of parameters passed to query. Got 1, needed 2");
    // The whole text is refused before any of it runs: the table is still there, and the count of
    // 0 below shows that the first INSERT was not carried out either.
    EXPECT_FALSE(conn.execute("INSERT INTO t (id) VALUES (1); DROP TABLE t"));
    EXPECT_TRUE(conn.query_value<std::int64_t>("SELECT count(*) FROM t"));
    EXPECT_EQ(sql_value<std::int64_t>(conn, "SELECT count(*) FROM t"), std::optional<std::int64_t>(0));
    // A closing semicolon and white space do not count as a second statement.
    EXPECT_TRUE(conn.execute("INSERT INTO t (id) VALUES (1);  \n"));
    // SQLite integers are signed 64-bit, so the largest uint64 has no stored form and the bind
    // must fail rather than wrap to a negative number.
    std::uint64_t huge = std::numeric_limits<std::uint64_t>::max();
    EXPECT_FALSE(conn.execute("INSERT INTO t (id, i) VALUES (2, ?1)", huge));
}

TEST_F(DbTest, CachesUpToItsCapacityOfStatementsByText) {
    // Each number makes a different SQL text, so four more statements are prepared than the cache
    // can hold, and the size must stop at the capacity.
    for (std::size_t i = 0; i < Connection::kStatementCacheCapacity + 4; ++i) {
        auto sql = "SELECT " + std::to_string(i);
        ASSERT_TRUE(conn.query_value<std::int64_t>(sql));
    }
    EXPECT_EQ(conn.cached_statements(), Connection::kStatementCacheCapacity);

    // A statement in use is out of the cache; a second user of the same text gets its own.
    auto first = conn.prepare("SELECT ?1");
    ASSERT_TRUE(first);
    ASSERT_TRUE(first->bind(1));
    ASSERT_TRUE(first->step());
    auto second = sql_value<std::int64_t>(conn, "SELECT ?1", 2);
    EXPECT_EQ(second, std::optional<std::int64_t>(2));
    // Still 1: the second run bound 2 to a statement of its own and did not disturb the row this
    // one stands on.
    EXPECT_EQ(first->get<std::int64_t>(0), 1);
}

TEST_F(DbTest, ACachedStatementComesBackResetAndUnbound) {
    {
        auto st = conn.prepare("SELECT ?1");
        ASSERT_TRUE(st);
        ASSERT_TRUE(st->bind("kept"));
        ASSERT_TRUE(st->step());
    }
    auto again = conn.prepare("SELECT ?1");
    ASSERT_TRUE(again);
    // Nothing is bound this time. sqlite3_reset keeps old bindings, so without clearing them the
    // text "kept" would come back here; an unbound parameter reads as NULL.
    ASSERT_EQ(again->step(), true);
    EXPECT_EQ(again->column_type(0), ColumnType::Null);
}

TEST_F(DbTest, TransactionRollsBackWhenDroppedAndCommitsExplicitly) {
    {
        auto tx = conn.transaction();
        ASSERT_TRUE(tx);
        ASSERT_TRUE(conn.execute("INSERT INTO t (id) VALUES (1)"));
        EXPECT_TRUE(conn.in_transaction());
    }
    EXPECT_FALSE(conn.in_transaction());
    EXPECT_EQ(sql_value<std::int64_t>(conn, "SELECT count(*) FROM t"), std::optional<std::int64_t>(0));
    {
        // Immediate takes the write lock at the start instead of at the first write.
        auto tx = conn.transaction(TransactionBehavior::Immediate);
        ASSERT_TRUE(tx);
        ASSERT_TRUE(conn.execute("INSERT INTO t (id) VALUES (2)"));
        ASSERT_TRUE(tx->commit());
        // The guard is spent after its commit, so a second one is an error and not a silent
        // success.
        EXPECT_FALSE(tx->commit());
    }
    EXPECT_EQ(sql_value<std::int64_t>(conn, "SELECT count(*) FROM t"), std::optional<std::int64_t>(1));
}

TEST_F(DbTest, AFailedCommitLeavesNothingBehind) {
    auto tx = conn.transaction();
    ASSERT_TRUE(tx);
    ASSERT_TRUE(conn.execute("INSERT INTO t (id) VALUES (1)"));
    // The hook matches the exact text "COMMIT", so the INSERT has already passed and a later
    // ROLLBACK passes too.
    conn.set_fault_hook([](std::string_view sql) -> std::optional<std::string> {
        if (sql == "COMMIT") return "disk I/O error";
        return std::nullopt;
    });
    auto committed = tx->commit();
    ASSERT_FALSE(committed);
    EXPECT_EQ(committed.error().text(), "sqlite: disk I/O error");
    // The failed COMMIT never ended the transaction; that is left to the guard.
    EXPECT_TRUE(conn.in_transaction());
    { auto dropped = std::move(*tx); }
    // The guard was moved into a block of its own and dropped there, so its rollback ran with the
    // hook still set. Clearing the hook afterwards lets the checks below run without it.
    conn.set_fault_hook({});
    EXPECT_FALSE(conn.in_transaction());
    EXPECT_EQ(sql_value<std::int64_t>(conn, "SELECT count(*) FROM t"), std::optional<std::int64_t>(0));
}

// A batch of reads sees one snapshot, keeps a write made among its reads, and leaves a
// transaction that was already open as it found it.
TEST_F(DbTest, AReadBatchIsOneSnapshotThatKeepsWhatIsWrittenInIt) {
    ASSERT_TRUE(conn.execute("INSERT INTO t (id, s) VALUES (1, 'a')"));
    auto other = open_at(dir / "test.sqlite");
    {
        const ReadBatch batch(conn);
        EXPECT_TRUE(conn.in_transaction());
        // This read matters for the order: a deferred transaction takes its snapshot at the first
        // read, not at BEGIN. Without it the update below could already be part of the snapshot.
        EXPECT_EQ(sql_value<std::string>(conn, "SELECT s FROM t WHERE id = 1"), std::optional<std::string>("a"));
        // WAL lets another connection commit while this one is reading, so the update goes through
        // without waiting.
        ASSERT_TRUE(other.execute("UPDATE t SET s = 'b' WHERE id = 1"));
        EXPECT_EQ(sql_value<std::string>(conn, "SELECT s FROM t WHERE id = 1"), std::optional<std::string>("a"));
    }
    EXPECT_FALSE(conn.in_transaction());
    EXPECT_EQ(sql_value<std::string>(conn, "SELECT s FROM t WHERE id = 1"), std::optional<std::string>("b"));

    {
        const ReadBatch batch(conn);
        ASSERT_TRUE(conn.execute("INSERT INTO t (id) VALUES (2)"));
    }
    EXPECT_FALSE(conn.in_transaction());
    // Counted through the other connection, which sees the row only if the end of the batch really
    // committed it.
    EXPECT_EQ(sql_value<std::int64_t>(other, "SELECT count(*) FROM t"), std::optional<std::int64_t>(2));

    {
        auto tx = conn.transaction();
        ASSERT_TRUE(tx);
        ASSERT_TRUE(conn.execute("INSERT INTO t (id) VALUES (3)"));
        { const ReadBatch batch(conn); }
        // The inner batch found a transaction open and must not end it. The rollback can then
        // still remove row 3, which leaves the two rows counted below.
        EXPECT_TRUE(conn.in_transaction());
        ASSERT_TRUE(tx->rollback());
    }
    EXPECT_EQ(sql_value<std::int64_t>(conn, "SELECT count(*) FROM t"), std::optional<std::int64_t>(2));
}

TEST_F(DbTest, SavepointRollsBackToAndReleasesOnFailure) {
    auto tx = conn.transaction();
    ASSERT_TRUE(tx);
    ASSERT_TRUE(conn.execute("INSERT INTO t (id) VALUES (1)"));
    {
        auto sp = conn.savepoint("write_two");
        ASSERT_TRUE(sp);
        ASSERT_TRUE(conn.execute("INSERT INTO t (id) VALUES (2)"));
        // A failure half-way: the guard goes out of scope unreleased.
        ASSERT_FALSE(conn.execute("INSERT INTO t (id) VALUES (1)"));
    }
    // The savepoint is gone (released), the outer write stays.
    auto gone = conn.execute_batch("RELEASE write_two");
    ASSERT_FALSE(gone);
    // ROLLBACK TO undoes the writes but keeps the savepoint on SQLite's stack, so the guard has to
    // release it as well. This error shows that it did.
    EXPECT_EQ(gone.error().text(), "sqlite: no such savepoint: write_two");
    {
        auto sp = conn.savepoint("write_three");
        ASSERT_TRUE(sp);
        ASSERT_TRUE(conn.execute("INSERT INTO t (id) VALUES (3)"));
        ASSERT_TRUE(sp->release());
    }
    ASSERT_TRUE(tx->commit());
    // Row 2 went with its savepoint; rows 1 and 3 were committed by the outer transaction.
    EXPECT_EQ(conn.query_rows<std::int64_t>("SELECT id FROM t ORDER BY id"),
              (std::vector<std::tuple<std::int64_t>>{{1}, {3}}));
}

TEST_F(DbTest, SavepointExplicitRollbackAndOutsideATransaction) {
    {
        // Outside a transaction SQLite lets a savepoint start one. The explicit rollback must
        // therefore also take the savepoint off the stack, or the connection would stay inside a
        // transaction.
        auto sp = conn.savepoint("alone");
        ASSERT_TRUE(sp);
        ASSERT_TRUE(conn.execute("INSERT INTO t (id) VALUES (1)"));
        ASSERT_TRUE(sp->rollback());
        // Like a spent transaction, a savepoint that was rolled back cannot be released.
        EXPECT_FALSE(sp->release());
    }
    EXPECT_FALSE(conn.in_transaction());
    EXPECT_EQ(sql_value<std::int64_t>(conn, "SELECT count(*) FROM t"), std::optional<std::int64_t>(0));
    // A savepoint name cannot be bound as a parameter and has to be part of the SQL text. Refused
    // here are an empty name, a leading digit, a hyphen, a second statement and bytes outside
    // ASCII.
    for (auto name : {"", "1abc", "a-b", "x; DROP TABLE t", "nom\xc3\xa9"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(conn.savepoint(name));
    }
    EXPECT_FALSE(conn.in_transaction());
}

TEST_F(DbTest, FaultHookFailsOneStatementOfAScript) {
    std::vector<std::string> seen;
    // Records each statement before deciding, so the list also shows where the script stopped.
    conn.set_fault_hook([&](std::string_view sql) -> std::optional<std::string> {
        seen.emplace_back(sql);
        if (sql.find("(2)") != std::string_view::npos) return "injected";
        return std::nullopt;
    });
    auto done = conn.execute_batch("INSERT INTO t (id) VALUES (1);\n  INSERT INTO t (id) VALUES (2);\nINSERT INTO t (id) VALUES (3);");
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().text(), "sqlite: injected");
    // The hook gets each statement without its semicolon or the white space around it. The third
    // is missing because the script ends at the first failure.
    EXPECT_EQ(seen, (std::vector<std::string>{"INSERT INTO t (id) VALUES (1)", "INSERT INTO t (id) VALUES (2)"}));
    // Single statements pass through the hook too, not just those of a batch.
    EXPECT_FALSE(conn.execute("SELECT * FROM t WHERE id = (2)"));
    conn.set_fault_hook({});
    // A batch opens no transaction by itself, so the first INSERT was committed on its own and
    // survives the failure of the second.
    EXPECT_EQ(sql_value<std::int64_t>(conn, "SELECT count(*) FROM t"), std::optional<std::int64_t>(1));
}

TEST_F(DbTest, TriggerMessagesReachTheCaller) {
    // The trigger guards updates of s only, so the INSERT after it in the same batch is allowed.
    // That row is needed, since a row trigger does not fire when an UPDATE matches nothing.
    ASSERT_TRUE(conn.execute_batch(
        "CREATE TRIGGER t_frozen BEFORE UPDATE OF s ON t BEGIN SELECT RAISE(ABORT, 'a row is frozen'); END;"
        "INSERT INTO t (id, s) VALUES (1, 'a')"));
    auto update = conn.execute("UPDATE t SET s = 'b'");
    ASSERT_FALSE(update);
    EXPECT_EQ(update.error().text(), "sqlite: a row is frozen");
    // The message is the trigger's own text, so the extended code is what identifies the cause.
    EXPECT_EQ(update.error().sqlite_code, SQLITE_CONSTRAINT_TRIGGER);
}

TEST_F(DbTest, AReaderSharesTheFileReadsWhatIsCommittedAndRefusesWrites) {
    ASSERT_TRUE(conn.execute("INSERT INTO t (id, s) VALUES (1, 'a')"));
    // Compared with the canonical path because the temporary directory may be reached through a
    // symbolic link, which the reported path has resolved.
    ASSERT_EQ(conn.file_path(), std::optional(std::filesystem::canonical(dir / "test.sqlite")));
    auto reader = conn.open_reader();
    ASSERT_TRUE(reader) << reader.error().text();
    EXPECT_EQ(reader->file_path(), conn.file_path());
    EXPECT_EQ(sql_value<std::string>(*reader, "SELECT s FROM t WHERE id = 1"), std::optional<std::string>("a"));
    EXPECT_EQ(sql_value<std::int64_t>(*reader, "PRAGMA busy_timeout"), std::optional<std::int64_t>(5000));
    auto write = reader->execute("INSERT INTO t (id) VALUES (2)");
    ASSERT_FALSE(write);
    // The reader's refusal comes from SQLite as a read-only error, before any question of locks
    // arises.
    EXPECT_EQ(write.error().sqlite_code, SQLITE_READONLY);

    // What the connection has not committed stays its own.
    auto tx = conn.transaction();
    ASSERT_TRUE(tx);
    ASSERT_TRUE(conn.execute("UPDATE t SET s = 'b'"));
    EXPECT_EQ(sql_value<std::string>(*reader, "SELECT s FROM t WHERE id = 1"), std::optional<std::string>("a"));
}

TEST_F(DbTest, AReaderConsultsTheFaultHookOfItsConnection) {
    auto reader = conn.open_reader();
    ASSERT_TRUE(reader) << reader.error().text();
    // Set after the reader was opened, so the reader must look the hook up in shared state; a copy
    // taken at opening would miss it. Clearing it below has to reach the reader in the same way.
    conn.set_fault_hook([](std::string_view sql) -> std::optional<std::string> {
        if (sql == "SELECT count(*) FROM t") return "injected";
        return std::nullopt;
    });
    auto failed = reader->query_value<std::int64_t>("SELECT count(*) FROM t");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().text(), "sqlite: injected");
    conn.set_fault_hook({});
    EXPECT_EQ(sql_value<std::int64_t>(*reader, "SELECT count(*) FROM t"), std::optional<std::int64_t>(0));
}

// A reader given back is lent again with what it kept, and still reads what was committed
// after it was opened: each read transaction starts from the latest commit.
TEST_F(DbTest, ALentReaderIsKeptAndSeesLaterCommits) {
    ASSERT_TRUE(conn.execute("INSERT INTO t (id, s) VALUES (1, 'a')"));
    {
        auto reader = conn.lend_reader();
        ASSERT_TRUE(reader) << reader.error().text();
        // Two dereferences lead from the result to the loan and from the loan to the connection.
        // The read also leaves a statement in the reader's cache, which identifies this reader
        // when it is lent again.
        EXPECT_EQ(sql_value<std::string>(**reader, "SELECT s FROM t WHERE id = 1"), std::optional<std::string>("a"));
        // A reader on loan is not idle; it returns to the pool when the block ends.
        EXPECT_EQ(conn.idle_readers(), 0u);
    }
    ASSERT_EQ(conn.idle_readers(), 1u);
    ASSERT_TRUE(conn.execute("UPDATE t SET s = 'b' WHERE id = 1"));
    // The schema changes while the reader sits in the pool. It must still run its cached statement
    // and find the new table.
    ASSERT_TRUE(conn.execute_batch("CREATE TABLE later (x); INSERT INTO later VALUES (7)"));
    {
        auto reader = conn.lend_reader();
        ASSERT_TRUE(reader);
        EXPECT_EQ(conn.idle_readers(), 0u);
        EXPECT_GE((*reader)->cached_statements(), 1u) << "the kept reader is not the one given back";
        EXPECT_EQ(sql_value<std::string>(**reader, "SELECT s FROM t WHERE id = 1"), std::optional<std::string>("b"));
        EXPECT_EQ(sql_value<std::int64_t>(**reader, "SELECT x FROM later"), std::optional<std::int64_t>(7));
        auto write = (*reader)->execute("INSERT INTO t (id) VALUES (2)");
        ASSERT_FALSE(write);
        EXPECT_EQ(write.error().sqlite_code, SQLITE_READONLY);
    }

    // One left inside a transaction holds an old snapshot: it is closed, not kept.
    {
        auto reader = conn.lend_reader();
        ASSERT_TRUE(reader);
        ASSERT_TRUE((*reader)->execute_batch("BEGIN"));
    }
    EXPECT_EQ(conn.idle_readers(), 0u);

    // No more are kept than one list reads on at once.
    {
        std::vector<LentReader> lent;
        // All loans are held together, so each has to be a different reader, two more than the
        // pool keeps. When the vector is destroyed they all come back and the surplus is closed.
        for (std::size_t i = 0; i < Connection::kReaderPoolCapacity + 2; ++i) lent.push_back(std::move(*conn.lend_reader()));
    }
    EXPECT_EQ(conn.idle_readers(), Connection::kReaderPoolCapacity);
}

// The kept readers close with their connection: a file opened again, even one replaced in
// between, is read through readers of its own.
TEST(DbPool, AConnectionOpenedAgainKeepsNoReaderOfTheOldOne) {
    TempDir dir;
    const auto path = dir / "pool.sqlite";
    {
        Connection first = open_at(path);
        ASSERT_TRUE(first.execute_batch("CREATE TABLE t (s TEXT); INSERT INTO t VALUES ('old')"));
        { auto reader = first.lend_reader(); ASSERT_TRUE(reader); }
        ASSERT_EQ(first.idle_readers(), 1u);
    }
    // On POSIX a removed file lives on for as long as something has it open, so a reader that
    // outlived its connection would go on returning 'old'.
    std::filesystem::remove(path);
    Connection second = open_at(path);
    EXPECT_EQ(second.idle_readers(), 0u);
    ASSERT_TRUE(second.execute_batch("CREATE TABLE t (s TEXT); INSERT INTO t VALUES ('new')"));
    auto reader = second.lend_reader();
    ASSERT_TRUE(reader);
    EXPECT_EQ(sql_value<std::string>(**reader, "SELECT s FROM t"), std::optional<std::string>("new"));
}

TEST_F(DbTest, TheDataVersionMovesOnlyWithAnotherConnectionsCommit) {
    auto other = open_at(dir / "test.sqlite");
    // The starting value has no meaning by itself; the test just compares later readings with it.
    const auto first = conn.data_version();
    ASSERT_TRUE(first) << first.error().text();
    ASSERT_TRUE(conn.execute("INSERT INTO t (id) VALUES (1)"));
    // The connection's own commit leaves its data version unchanged, so a caller cannot use it to
    // notice its own writes.
    EXPECT_EQ(conn.data_version(), first);
    ASSERT_TRUE(other.execute("INSERT INTO t (id) VALUES (2)"));
    const auto moved = conn.data_version();
    ASSERT_TRUE(moved);
    EXPECT_NE(*moved, *first);
    // Reading the version does not move it: without a new commit the second answer equals the
    // first.
    EXPECT_EQ(conn.data_version(), moved);
}

TEST(DbBusy, AWriterWaitsForTheBusyTimeOutThenFails) {
    TempDir dir;
    auto a = open_at(dir / "busy.sqlite");
    auto b = open_at(dir / "busy.sqlite");
    ASSERT_TRUE(a.execute_batch("CREATE TABLE t (x)"));
    // An immediate transaction holds the write lock without writing anything, which is enough to
    // block the other connection.
    auto hold = a.transaction(TransactionBehavior::Immediate);
    ASSERT_TRUE(hold);
    // Shorten the wait for the test; the default is checked above.
    ASSERT_TRUE(b.execute_batch("PRAGMA busy_timeout = 50"));
    // The statement waits out the 50 ms and then fails as an ordinary error. Nothing is left half
    // done, so the same INSERT succeeds once the lock is released.
    auto blocked = b.execute("INSERT INTO t VALUES (1)");
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error().text(), "sqlite: database is locked");
    ASSERT_TRUE(hold->commit());
    EXPECT_TRUE(b.execute("INSERT INTO t VALUES (1)"));
}

// The lists a statement is written for bind, in order, exactly the parameters they name.
TEST_F(DbTest, ParameterListsNumberTheirParametersInOrder) {
    // The arguments are the first number and the count: three parameters from ?4 end at ?6. A
    // count of 0 gives an empty string.
    EXPECT_EQ(numbered_parameters(4, 3), "?4, ?5, ?6");
    EXPECT_EQ(numbered_parameters(1, 0), "");
    // The arguments are rows, columns and the first number: two rows of three from ?2 use ?2 to
    // ?7, and the numbering runs on across rows.
    EXPECT_EQ(parameter_rows(2, 3, 2), "(?2, ?3, ?4), (?5, ?6, ?7)");
    EXPECT_EQ(parameter_rows(0, 3, 1), "");
    // The rows start at ?2 because ?1 is taken by the WHERE clause, although it comes later in the
    // text. column1 and column2 are the names SQLite gives the columns of a VALUES list.
    auto st = conn.prepare("SELECT column1 * 10 + column2 FROM (VALUES " + parameter_rows(3, 2, 2) + ") WHERE ?1");
    ASSERT_TRUE(st) << st.error().text();
    // The first 1 goes to ?1 and makes the WHERE true. The rest fill the rows as (1, 2), (3, 4)
    // and (5, 6), so column1 * 10 + column2 gives 12, 34 and 56; a swapped or shifted parameter
    // would show in the digits.
    ASSERT_TRUE(st->bind(1, 1, 2, 3, 4, 5, 6));
    std::vector<std::int64_t> got;
    while (true) {
        // A step has three outcomes: an error, a row, or a false value at the end, which is what
        // leaves the loop.
        auto more = st->step();
        ASSERT_TRUE(more) << more.error().text();
        if (!*more) break;
        got.push_back(*st->get<std::int64_t>(0));
    }
    EXPECT_EQ(got, (std::vector<std::int64_t>{12, 34, 56}));
}

}  // namespace
}  // namespace velmora::library::db
