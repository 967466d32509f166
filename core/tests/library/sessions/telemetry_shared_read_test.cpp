// A read of many long laps is shared between the caller's connection and read-only
// connections of its own; these tests hold it to the answer of one connection reading alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "library/store/library.hpp"
#include "library/sessions/read_telemetry.hpp"
#include "library/sessions/telemetry.hpp"
#include "support/library_builder.hpp"
#include "support/packed_laps.hpp"
#include "formats/telemetry_pack.hpp"

namespace velmora::library {
namespace {

using telemetry_pack::LapChannels;
using test_support::lap_uuid;

constexpr std::size_t kLaps = 24;
constexpr std::size_t kRows = 3000;  // 60 s at 50 Hz: 24 laps of 31 columns, over two million values

// Run outside a transaction, this is one statement and one commit, so the rpm blob changes in all
// laps together. A test can then tell a database state by a single rpm value.
constexpr std::string_view kSetRpmSql =
    "UPDATE lap_telemetry SET values_f4 = ?1 WHERE channel_id = (SELECT id FROM telemetry_channels WHERE key = 'rpm')";

// The statement that reads a lap's blobs.
bool reads_lap_rows(std::string_view sql) { return sql.find("lt.values_f4") != std::string_view::npos; }

// Every lap, column and value alike to the bit, NaN payloads included.
::testing::AssertionResult same_laps(const std::vector<LapChannels>& got, const std::vector<LapChannels>& want) {
    if (got.size() != want.size())
        return ::testing::AssertionFailure() << got.size() << " laps, " << want.size() << " expected";
    for (std::size_t i = 0; i < got.size(); ++i) {
        const auto& a = got[i];
        const auto& b = want[i];
        if (a.lap_id != b.lap_id || a.row_count != b.row_count || a.columns.size() != b.columns.size())
            return ::testing::AssertionFailure() << "lap " << i << " differs in id, rows or columns";
        // Walking the expected keys is enough: the column counts are already equal, so an extra
        // key in the answer would leave some expected key missing, and the lookup below reports
        // that.
        for (const auto& [key, values] : b.columns) {
            auto it = a.columns.find(key);
            if (it == a.columns.end()) return ::testing::AssertionFailure() << "lap " << i << " lacks " << key;
            if (it->second.size() != values.size())
                return ::testing::AssertionFailure() << "lap " << i << " " << key << " has another length";
            for (std::size_t r = 0; r < values.size(); ++r) {
                // Plain == would call two NaN gaps different and take -0.0 for 0.0. Comparing the
                // 64-bit patterns also tells a NaN with the sign bit set from one without, and
                // SetUp stores both kinds.
                if (std::bit_cast<std::uint64_t>(it->second[r]) != std::bit_cast<std::uint64_t>(values[r]))
                    return ::testing::AssertionFailure() << "lap " << i << " " << key << " row " << r;
            }
        }
    }
    return ::testing::AssertionSuccess();
}

// One session of kLaps laps of kRows samples, a few of them gaps, stored and committed.
class SharedLapRead : public ::testing::Test {
protected:
    void SetUp() override {
        auto opened = Library::open(path());
        ASSERT_TRUE(opened) << opened.error().text();
        library_.emplace(std::move(*opened));
        auto laps = test_support::synthetic_laps({.duration_s = 60.0 * kLaps, .rate_hz = 50.0, .lap_s = 60.0});
        ASSERT_EQ(laps.size(), kLaps);
        laps[2].columns.at("rpm")[7] = std::numeric_limits<double>::quiet_NaN();
        laps[17].columns.at("gps_lat")[0] = -std::numeric_limits<double>::quiet_NaN();

        // The rows are committed before a test begins. Read-only connections of their own see
        // committed data, so rows left in an open transaction would be missing from their part of
        // the read.
        auto tx = library_->transaction();
        ASSERT_TRUE(tx);
        test_support::run(conn(),
                          "INSERT INTO sessions (id, name, track_name, session_date, file_path, file_type, file_hash, "
                          "file_size) VALUES ('00000000-0000-4000-8000-000000000000', 'S', 'T', "
                          "'2024-05-01T10:00:00.000Z', 'sessions/s.xrk', 'xrk', 'h', 1)");
        for (std::size_t n = 1; n <= kLaps; ++n) {
            ASSERT_TRUE(conn().execute("INSERT INTO laps (id, session_id, lap_number, lap_time_ms) VALUES (?1, "
                                       "'00000000-0000-4000-8000-000000000000', ?2, 60000)",
                                       id(n).to_string(), static_cast<std::int64_t>(n)));
            ASSERT_TRUE(telemetry::insert_lap_packed(conn(), laps[n - 1]));
        }
        ASSERT_TRUE(tx->commit());
        // The ids run from 24 down to 1. Tests that need a lap outside the caller's part rely on
        // lap 1 being asked last.
        for (std::size_t n = kLaps; n >= 1; --n) ids_.push_back(id(n));
    }

    std::filesystem::path path() const { return dir_ / "library.sqlite"; }
    db::Connection& conn() { return library_->connection(); }
    static Uuid id(std::size_t n) { return Uuid{lap_uuid(n)}; }
    // hardware_concurrency may return 0 when the number is not known; that counts as one core
    // here, and the checks that need a shared read are then left out.
    static bool several_cores() { return std::thread::hardware_concurrency() >= 2; }

    db::Result<std::vector<LapChannels>> fetch(const std::optional<std::vector<std::string>>& channels = std::nullopt) {
        return telemetry::fetch_lap_channels(conn(), ids_, channels);
    }

    // The same read with the caller's connection alone: inside its transaction.
    std::vector<LapChannels> alone(const std::optional<std::vector<std::string>>& channels = std::nullopt) {
        // The open transaction is what keeps the read on this connection, as other connections
        // could not see its uncommitted writes. It ends without a commit on return, and nothing
        // was written in it.
        auto tx = library_->transaction();
        EXPECT_TRUE(tx);
        auto laps = fetch(channels);
        EXPECT_TRUE(laps) << laps.error().text();
        return laps ? *laps : std::vector<LapChannels>{};
    }

    // Records the threads that read lap rows, and lets a test act on a reader's first read.
    void watch_readers(std::function<std::optional<std::string>()> on_reader = {}) {
        // The hook sees the text of a statement and the thread it runs on. The caller's id is
        // taken when the hook is set, so watch_readers has to run on the thread that later calls
        // fetch.
        conn().set_fault_hook([this, on_reader, caller = std::this_thread::get_id()](
                                  std::string_view sql) -> std::optional<std::string> {
            if (!reads_lap_rows(sql)) return std::nullopt;
            // The caller's own thread is recorded too, which is why the tests look for more than
            // one entry as the sign of a shared read.
            readers_.insert(std::this_thread::get_id());
            // A text returned here makes the statement fail with it. The caller's thread is
            // exempt, so an injected failure strikes the readers alone.
            if (std::this_thread::get_id() != caller && on_reader) return on_reader();
            return std::nullopt;
        });
    }

    // All rows get one value, and the values in use (1, 2, 7 and 9) are exact in binary32, so they
    // come back unchanged and can be compared with ==.
    static std::vector<std::uint8_t> rpm_blob(double value) {
        return telemetry_pack::encode_f4(std::vector<double>(kRows, value));
    }

    // The distinct first rpm values over all laps of an answer.
    static std::set<double> first_rpms(const std::vector<LapChannels>& laps) {
        std::set<double> seen;
        for (const auto& lap : laps) seen.insert(lap.columns.at("rpm").front());
        return seen;
    }

    test_support::TempDir dir_;
    std::optional<Library> library_;
    std::vector<Uuid> ids_;  // every lap, last first
    std::set<std::thread::id> readers_;
};

TEST_F(SharedLapRead, AnswersExactlyWhatTheCallersConnectionAnswersAlone) {
    struct Case {
        const char* name;
        std::vector<Uuid> leading_ids;
        std::vector<Uuid> trailing_ids;
        std::optional<std::vector<std::string>> channels;
    };
    const Uuid no_rows{lap_uuid(99)};
    const Case cases[] = {
        {"every channel", {}, {}, std::nullopt},
        {"a channel list with an unknown key", {}, {}, std::vector<std::string>{"rpm", "gps_lat", "nope"}},
        {"an empty channel list", {}, {}, std::vector<std::string>{}},
        {"a lap asked twice and one without rows", {}, {id(5), no_rows}, std::nullopt},
        {"laps without rows asked first", {no_rows, no_rows}, {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto saved = ids_;
        ids_.insert(ids_.begin(), c.leading_ids.begin(), c.leading_ids.end());
        ids_.insert(ids_.end(), c.trailing_ids.begin(), c.trailing_ids.end());
        // The reference read comes before the hook is set, so it adds no thread to readers_. The
        // set is cleared as well, since it still holds the threads of the previous case.
        const auto want = alone(c.channels);
        readers_.clear();
        watch_readers();
        auto got = fetch(c.channels);
        conn().set_fault_hook({});
        ASSERT_TRUE(got) << got.error().text();
        EXPECT_TRUE(same_laps(*got, want));
        if (several_cores()) {
            EXPECT_GT(readers_.size(), 1u) << "the read was not shared";
        }
        ids_ = saved;
    }
}

TEST_F(SharedLapRead, TheSessionTelemetryAnswerIsTheSameTextEitherWay) {
    for (std::optional<std::int32_t> downsample : {std::optional<std::int32_t>{}, std::optional<std::int32_t>{7}}) {
        read::SessionTelemetryQuery query;
        query.downsample = downsample;
        query.all_roles = true;
        std::optional<std::string> want;
        {
            // The transaction has a block of its own: left open, it would keep the second read on
            // this connection too. The text is copied out because the result ends with the block.
            auto tx = library_->transaction();
            auto text = read::session_telemetry(conn(), "00000000-0000-4000-8000-000000000000", query);
            ASSERT_TRUE(text && *text);
            want = **text;
        }
        auto got = read::session_telemetry(conn(), "00000000-0000-4000-8000-000000000000", query);
        ASSERT_TRUE(got && *got);
        EXPECT_TRUE(**got == *want) << "the answers differ, downsample " << downsample.value_or(0);
        // Guards against two answers that agree because both are nearly empty.
        EXPECT_GT(want->size(), 100'000u);
    }
}

TEST_F(SharedLapRead, ACommitBetweenThePartsLeavesTheReadToTheCallersConnection) {
    if (!several_cores()) GTEST_SKIP() << "one core: the caller's connection always reads alone";
    auto writer = db::Connection::open(path());
    ASSERT_TRUE(writer) << writer.error().text();
    ASSERT_TRUE(writer->execute(kSetRpmSql, rpm_blob(1.0)));
    // The commit lands after the caller's connection has read a lap of its part (its
    // snapshot is taken) and before a reader reads its first: the parts would see two states.
    const auto caller = std::this_thread::get_id();
    std::map<std::thread::id, int> reads;
    bool committed = false;
    conn().set_fault_hook([&](std::string_view sql) -> std::optional<std::string> {
        if (!reads_lap_rows(sql)) return std::nullopt;
        const auto me = std::this_thread::get_id();
        // The commit is made by a reader that has read no lap in this attempt, once the caller has
        // read at least one, and it is made a single time. The hook runs ahead of the statement,
        // so the commit is in place before the reader's first lap.
        if (me != caller && !committed && reads[me] == 0 && reads[caller] >= 1) {
            EXPECT_TRUE(writer->execute(kSetRpmSql, rpm_blob(7.0)));
            committed = true;
        }
        ++reads[me];
        return std::nullopt;
    });
    std::optional<std::vector<LapChannels>> got;
    // Thread timing decides whether the caller gets in first, so the read is repeated up to 20
    // times until the commit was placed. The counters restart each time, and got ends up with the
    // answer of the attempt that had the commit.
    for (int attempt = 0; attempt < 20 && !committed; ++attempt) {
        reads.clear();
        auto laps = fetch();
        ASSERT_TRUE(laps) << laps.error().text();
        got = std::move(*laps);
    }
    conn().set_fault_hook({});
    if (!committed) GTEST_SKIP() << "every reader began before the caller's connection";
    // Every lap as committed, none as the caller's part saw it before the commit.
    EXPECT_EQ(first_rpms(*got), std::set<double>{7.0});
    EXPECT_TRUE(same_laps(*got, alone()));
}

TEST_F(SharedLapRead, CommitsDuringTheReadsNeverMixTwoStatesInOneAnswer) {
    auto writer = db::Connection::open(path());
    ASSERT_TRUE(writer) << writer.error().text();
    // Every state the writer leaves has one rpm value in all laps.
    ASSERT_TRUE(writer->execute(kSetRpmSql, rpm_blob(2.0)));
    std::atomic<bool> stop = false;
    std::atomic<int> commits = 0;
    // The writer alternates between 1 and 2. It starts with 1 because the state before it is 2, so
    // already the first commit changes the laps. A failed write ends its loop, and commits then
    // stops growing.
    std::jthread writing([&] {
        const std::vector<std::uint8_t> blobs[] = {rpm_blob(1.0), rpm_blob(2.0)};
        for (int i = 0; !stop; ++i) {
            // One statement, one commit: all laps change together.
            if (!writer->execute(kSetRpmSql, blobs[i % 2])) break;
            ++commits;
        }
    });
    // Reads at least 8 times and goes on until two commits have landed, so the loop does not
    // finish before the writer is at work. The limit on i ends the wait for a writer that has
    // stopped.
    for (int i = 0; i < 8 || commits < 2; ++i) {
        auto got = fetch();
        ASSERT_TRUE(got) << got.error().text();
        ASSERT_EQ(got->size(), kLaps);
        EXPECT_EQ(first_rpms(*got).size(), 1u) << "an answer mixes two commits";
        if (i > 200) break;
    }
    stop = true;
}

TEST_F(SharedLapRead, InsideTheCallersTransactionTheReadSeesItsUncommittedWrites) {
    const auto before = alone();
    {
        // The write of 9 is visible to this connection alone until a commit. Other connections
        // would return the old values, so an answer of all 9 shows that none took part. Leaving
        // the block without a commit rolls the write back, which the comparison with before
        // checks.
        auto tx = library_->transaction();
        ASSERT_TRUE(tx);
        ASSERT_TRUE(conn().execute(kSetRpmSql, rpm_blob(9.0)));
        auto got = fetch();
        ASSERT_TRUE(got) << got.error().text();
        EXPECT_EQ(first_rpms(*got), std::set<double>{9.0});
    }
    auto got = fetch();
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_TRUE(same_laps(*got, before));
}

TEST_F(SharedLapRead, ALibraryWithARollbackJournalIsReadTheSameWay) {
    const auto want = alone();
    EXPECT_EQ(test_support::sql_value<std::string>(conn(), "PRAGMA journal_mode = DELETE"),
              std::optional<std::string>("delete"));
    watch_readers();
    auto got = fetch();
    conn().set_fault_hook({});
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_TRUE(same_laps(*got, want));
    if (several_cores()) {
        EXPECT_GT(readers_.size(), 1u) << "the read was not shared";
    }
}

TEST_F(SharedLapRead, AReaderThatFailsLeavesTheReadToTheCallersConnection) {
    const auto want = alone();
    // The readers fail while the caller's statements pass, so the whole answer has to come from
    // the caller's connection, without a trace of the error.
    watch_readers([]() -> std::optional<std::string> { return "disk I/O error"; });
    auto got = fetch();
    conn().set_fault_hook({});
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_TRUE(same_laps(*got, want));
}

TEST_F(SharedLapRead, SampleCountsThatDisagreeWithTheBlobsChangeNothing) {
    // The blobs decide a column's length; a stored count too small or too large for them
    // must not show in the answer however the columns are prepared.
    test_support::run(conn(), "UPDATE lap_telemetry SET n_samples = 1 WHERE lap_id = '" + id(1).to_string() + "'");
    test_support::run(conn(), "UPDATE lap_telemetry SET n_samples = 100000 WHERE lap_id = '" + id(2).to_string() + "'");
    const auto want = alone();
    auto got = fetch();
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_TRUE(same_laps(*got, want));
    for (const auto& lap : *got) EXPECT_EQ(lap.row_count, kRows);
}

TEST_F(SharedLapRead, AMalformedRowInAnyPartFailsTheWholeReadWithTheSameError) {
    // Lap 1 is asked last, so a reader meets it, not the caller's connection.
    test_support::run(conn(),
                      "UPDATE lap_telemetry SET n_samples = 'x' WHERE lap_id = '" + id(1).to_string() +
                          "' AND channel_id = (SELECT id FROM telemetry_channels WHERE key = 'rpm')");
    // Declared outside the block so that the error outlives the transaction. It starts as a
    // success, and the read of the broken row has to turn it into an error.
    db::Result<std::vector<LapChannels>> want = std::vector<LapChannels>{};
    {
        auto tx = library_->transaction();
        want = fetch();
    }
    ASSERT_FALSE(want);
    auto got = fetch();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text(), want.error().text());
    EXPECT_TRUE(got.error().text().starts_with("sqlite: Invalid column type Text")) << got.error().text();
}

}  // namespace
}  // namespace velmora::library
