/*
 * Runs the client's inventory and download sessions against a FakeLogger on the loopback
 * interface. Each test gives the fake its files, chunk size and faults, calls
 * fetch_inventory_within or download_file, and compares the result or the exact error text. Every
 * step has its own time-out, and an inventory fetch can also have an overall deadline, which
 * answers with an empty optional instead of an error. A download checks the announced size, opens
 * two connections, drains the setup response, fetches chunks by offset and finally checks the
 * assembled file. The faults have to be set before the client call, since they shape the exchange
 * that the call starts.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>

#include "logger/mychron_session.hpp"
#include "support/fake_logger.hpp"
#include "support/logger_files.hpp"
#include "support/zlib_builder.hpp"

namespace velmora::mychron_client {
namespace {

using namespace std::chrono_literals;
using logger_net::Ipv4Address;
using logger_net::SocketAddress;
using test_support::ByteVec;
using test_support::FakeLogger;

// The port is read from the running fake, so the logger must exist before its address is built.
SocketAddress at(const FakeLogger& logger) { return SocketAddress::v4(Ipv4Address{{127, 0, 0, 1}}, logger.tcp_port()); }

// A download succeeds only if its bytes inflate to a valid .xrk, so tests that expect success need
// this file and cannot use arbitrary bytes.
ByteVec xrz() { return test_support::zlib_compress(test_support::synthetic_xrk({})); }

// Passes no overall deadline and takes the value out of the outer optional without a check; only
// the inner result, rows or error, is left for the test.
Exchange<std::vector<MychronInventoryRow>> inventory(const FakeLogger& logger, std::chrono::milliseconds timeout = 2s) {
    return *fetch_inventory_within(at(logger), timeout, std::nullopt);
}

// Records each progress call as a pair of received and expected bytes. The function from fn()
// keeps a pointer to this object, so the object has to outlive the download. Tests read `calls`
// without the lock once download_file has returned.
struct Progress {
    std::mutex mutex;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> calls;
    DownloadProgress fn() {
        return [this](std::uint64_t r, std::uint64_t e) {
            std::lock_guard lock(mutex);
            calls.emplace_back(r, e);
        };
    }
};

TEST(MychronSession, ListsTheInventory) {
    FakeLogger logger;
    logger.file("a_0012.xrz", xrz()).file("b.hrz", xrz());
    auto rows = inventory(logger);
    ASSERT_TRUE(rows) << rows.error().text();
    ASSERT_EQ(rows->size(), 2u);
    EXPECT_EQ((*rows)[0].path, "1:/mem/a_0012.xrz");
    EXPECT_EQ((*rows)[1].filename, "b.hrz");
}

TEST(MychronSession, InventoryPassesOverUnaskedFramesAndAssemblesPieces) {
    FakeLogger logger;
    logger.file("a.xrz", xrz());
    // One unrelated frame and five STNC frames come before the answer, and the client must skip
    // them all. The answer itself is then sent seven bytes at a time, so it has to be put together
    // from many reads.
    logger.faults().unrelated_before_inventory = 1;
    logger.faults().stnc_before_inventory = 5;
    logger.faults().inventory_piece_bytes = 7;
    logger.faults().inventory_piece_pause = 2ms;
    // Each piece arrives well within the step's time-out; together they take longer.
    auto rows = inventory(logger, 300ms);
    ASSERT_TRUE(rows) << rows.error().text();
    EXPECT_EQ(rows->size(), 1u);
}

TEST(MychronSession, StepFailures) {
    {
        FakeLogger logger;
        logger.faults().silent_handshake = true;
        const auto start = std::chrono::steady_clock::now();
        auto rows = inventory(logger, 200ms);
        ASSERT_FALSE(rows);
        EXPECT_EQ(rows.error().text(), "timed out during MyChron TCP handshake response");
        // The lower bound shows that the error comes from waiting out the time-out and not from an
        // early failure.
        EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);
    }
    {
        FakeLogger logger;
        logger.faults().stnc_before_inventory = 1001;
        // No inventory frame ever follows, so passing over the other frames must still end, and
        // with the time-out error of the inventory step.
        logger.faults().stnc_only = true;
        auto rows = inventory(logger);
        ASSERT_FALSE(rows);
        EXPECT_EQ(rows.error().text(), "timed out during MyChron TCP inventory response");
    }
    {
        FakeLogger logger;
        // Bytes without a valid frame header end the exchange at once; unlike well-formed frames
        // nobody asked for, they are not skipped.
        logger.faults().garbage_after_handshake = true;
        auto rows = inventory(logger);
        ASSERT_FALSE(rows);
        EXPECT_EQ(rows.error().text(), "MyChron frame codec error: invalid AiM frame header");
    }
    {
        FakeLogger logger;
        logger.listing(std::string("name,size,date,hour,nlap,nbest,best,track_name,test_dur\n") +
                       std::string(1100000, 'x'));
        auto rows = inventory(logger);
        ASSERT_FALSE(rows);
        // Only the start of the message is compared, because the part after the colon depends on
        // the length of the listing.
        EXPECT_TRUE(rows.error().text().starts_with("MyChron frame codec error: AiM frame payload is too large: "))
            << rows.error().text();
    }
}

TEST(MychronSession, ConnectFailureAndClosedConnection) {
    std::uint16_t port;
    {
        // The inner scope destroys the fake and keeps its port number, which leaves a port where
        // nothing should be listening.
        FakeLogger gone;
        port = gone.tcp_port();
    }
    auto refused = *fetch_inventory_within(SocketAddress::v4(Ipv4Address{{127, 0, 0, 1}}, port), 1s, std::nullopt);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().text().starts_with("MyChron TCP error: ")) << refused.error().text();
}

TEST(MychronSession, OverallDeadlineAnswersNone) {
    FakeLogger logger;
    logger.faults().silent_handshake = true;
    const auto start = std::chrono::steady_clock::now();
    // The deadline of 150 ms falls long before the step's 5 s. The upper bound of 2 s proves that
    // the wait was cut at the deadline and the step's time-out was not sat out.
    auto got = fetch_inventory_within(at(logger), 5s, start + 150ms);
    EXPECT_FALSE(got.has_value());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

TEST(MychronSession, DownloadsAFileInChunks) {
    FakeLogger logger;
    const ByteVec file = xrz();
    logger.file("a.xrz", file).chunk_bytes(1000);
    Progress progress;
    std::atomic<bool> stop{false};
    auto got = download_file(at(logger), "1:/mem/a.xrz", file.size(), 2s, progress.fn(), stop);
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(got->bytes, file);
    EXPECT_EQ(got->size, file.size());
    EXPECT_EQ(got->path, "1:/mem/a.xrz");
    EXPECT_EQ(logger.connections(), 2u);
    ASSERT_FALSE(progress.calls.empty());
    EXPECT_EQ(progress.calls.front(), std::make_pair(std::uint64_t{0}, std::uint64_t{file.size()}));
    EXPECT_EQ(progress.calls.back(), std::make_pair(std::uint64_t{file.size()}, std::uint64_t{file.size()}));
    // One call reports 0 before the first chunk, then one follows per chunk, with the division
    // rounded up. A file of 2500 bytes would give 1 + 3499 / 1000 = 4 calls: 0, 1000, 2000 and
    // 2500.
    EXPECT_EQ(progress.calls.size(), 1 + (file.size() + 999) / 1000);
}

// Before the transfer the client reads away whatever follows the setup. Silence and a closed
// connection both count as the normal end of that drain, so the download goes on. Frames that
// never stop must run into the drain's own time limit, since waiting for silence alone would hang.
TEST(MychronSession, DrainEndsOnSilenceOrCloseAndFailsOnAFlood) {
    const ByteVec file = xrz();
    std::atomic<bool> stop{false};
    for (const char* mode : {"close", "some"}) {
        FakeLogger logger;
        logger.file("a.xrz", file);
        if (std::string(mode) == "close") logger.faults().close_after_setup = true;
        else logger.faults().drain_frames = 20;
        auto got = download_file(at(logger), "1:/mem/a.xrz", file.size(), 2s, {}, stop);
        EXPECT_TRUE(got) << mode << ": " << got.error().text();
    }
    FakeLogger flood;
    flood.file("a.xrz", file);
    flood.faults().drain_forever = true;
    auto got = download_file(at(flood), "1:/mem/a.xrz", file.size(), 2s, {}, stop);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text(), "timed out during MyChron TCP download setup response drain");
}

TEST(MychronSession, StaleChunksArePassedOverWithoutNewRequests) {
    FakeLogger logger;
    const ByteVec file = xrz();
    logger.file("a.xrz", file).chunk_bytes(500);
    logger.faults().stale_chunks = 3;
    std::atomic<bool> stop{false};
    auto got = download_file(at(logger), "1:/mem/a.xrz", file.size(), 2s, {}, stop);
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(got->bytes, file);
    // The fake counts the requests for an offset. Three stale chunks must not add any: a file of
    // 1200 bytes would still need (1200 + 499) / 500 = 3 requests.
    EXPECT_EQ(logger.offset_requests(), (file.size() + 499) / 500);
}

struct TransferFault {
    const char* name;
    // A plain function pointer, so the lambdas in the table cannot capture anything.
    void (*arrange)(test_support::FakeLoggerFaults&);
    std::uint64_t expected_delta;  // added to the real size
    std::string text;
};

class MychronSessionTransferFaults : public ::testing::TestWithParam<TransferFault> {};

TEST_P(MychronSessionTransferFaults, EndsTheDownloadWithItsError) {
    const auto& c = GetParam();
    FakeLogger logger;
    const ByteVec file = xrz();
    // Two faults strike after two chunks, so the file must be longer than 600 bytes for them to
    // fall in the middle of the transfer.
    logger.file("a.xrz", file).chunk_bytes(300);
    c.arrange(logger.faults());
    std::atomic<bool> stop{false};
    auto got = download_file(at(logger), "1:/mem/a.xrz", file.size() + c.expected_delta, 300ms, {}, stop);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text(), c.text);
}

// A closed connection and a cut frame give the same text, the one about the inventory response,
// even though a file is being fetched. Silence gives the time-out of the download step instead.
INSTANTIATE_TEST_SUITE_P(
    Cases, MychronSessionTransferFaults,
    ::testing::Values(
        TransferFault{"closed_mid_transfer", [](auto& f) { f.close_after_chunks = 2; }, 0,
                      "MyChron inventory response was not received"},
        TransferFault{"stalled", [](auto& f) { f.stall_after_chunks = 2; }, 0,
                      "timed out during MyChron TCP file download response"},
        TransferFault{"cut_frame", [](auto& f) { f.cut_frame_at_chunk = 1; }, 0,
                      "MyChron inventory response was not received"},
        // Announced larger than what the logger has: it runs out of chunks and goes quiet.
        TransferFault{"announced_too_large", [](auto&) {}, 100, "timed out during MyChron TCP file download response"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MychronSession, AnnouncedTooSmallIsOutsideTheExpectedLength) {
    FakeLogger logger;
    const ByteVec file = xrz();
    // The whole file comes as one chunk, so the very first chunk passes the announced end. With
    // 2000 real bytes the error would read offset 0, len 2000, expected 1999.
    logger.file("a.xrz", file).chunk_bytes(file.size());
    std::atomic<bool> stop{false};
    auto got = download_file(at(logger), "1:/mem/a.xrz", file.size() - 1, 1s, {}, stop);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text(), "MyChron file data is outside expected file length: offset 0, len " +
                                      std::to_string(file.size()) + ", expected " + std::to_string(file.size() - 1));
}

TEST(MychronSession, NotAnXrkFileFailsTheWholeFileCheck) {
    FakeLogger logger;
    // The junk is valid zlib data of the announced size, so the transfer and the inflating both
    // succeed and only the check of the inflated start can fail.
    const ByteVec junk = test_support::zlib_compress(ByteVec(5000, 'j'));
    logger.file("a.xrz", junk);
    std::atomic<bool> stop{false};
    auto got = download_file(at(logger), "1:/mem/a.xrz", junk.size(), 1s, {}, stop);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text(), "inflated MyChron .xrk does not start with <hCNF");
}

TEST(MychronSession, StopFlagEndsTheTransferAtTheNextChunk) {
    FakeLogger logger;
    const ByteVec file = xrz();
    logger.file("a.xrz", file).chunk_bytes(200);
    std::atomic<bool> stop{false};
    Progress progress;
    auto fn = [&](std::uint64_t r, std::uint64_t e) {
        // With chunks of 200 bytes the calls report 0, 200 and 400. The flag is set during the
        // call for 400, which is still recorded; the next chunk must end the download without
        // another call, so 400 stays the last value.
        if (r >= 400) stop.store(true);
        progress.fn()(r, e);
    };
    auto got = download_file(at(logger), "1:/mem/a.xrz", file.size(), 1s, fn, stop);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text(), "The download was stopped.");
    EXPECT_EQ(progress.calls.back().first, 400u);
}

TEST(MychronSession, RefusalsBeforeAndAfterConnecting) {
    std::atomic<bool> stop{false};
    FakeLogger logger;
    // Zero and one byte more than 200 MiB are refused before any connection is made. This loop has
    // to run before the path check below, because both count the connections of the same logger.
    for (std::uint64_t size : {std::uint64_t{0}, std::uint64_t{209715201}}) {
        auto got = download_file(at(logger), "1:/mem/a.xrz", size, 1s, {}, stop);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().text(), "invalid MyChron expected file size: " + std::to_string(size));
    }
    EXPECT_EQ(logger.connections(), 0u);
    // 7 + 26 = 33 characters. Unlike the size, the path is checked only when the file request is
    // built, after both connections have been opened.
    const std::string long_path = "1:/mem/" + std::string(26, 'a');
    auto got = download_file(at(logger), long_path, 100, 1s, {}, stop);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text(), "MyChron file path is too long for STNC request: " + long_path);
    EXPECT_EQ(logger.connections(), 2u);  // both connections ran, the request was never sent
    EXPECT_EQ(logger.file_requests(), 0u);
}

}  // namespace
}  // namespace velmora::mychron_client
