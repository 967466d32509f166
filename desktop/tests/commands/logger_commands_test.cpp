/*
 * Tests listing, downloading and importing sessions from a data logger, with a fake logger on the
 * loopback interface standing in for the device. The first group checks the plain rules: file
 * names, time budgets, addresses and discovery. The next runs the download path, in which names,
 * address, size and free space are checked first, then the file is fetched into a staging folder,
 * checked as a whole and handed to a fake import on the blocking runner, with progress sent as
 * events. The last test takes the same path through the dispatcher and the library's own import.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>

#include <nlohmann/json.hpp>

#include "app/dispatcher.hpp"
#include "program/library_store.hpp"
#include "program/setup.hpp"
#include "commands/device_rows.hpp"
#include "commands/devices/logger.hpp"
#include "commands/library_fixture.hpp"
#include "media/media_roots.hpp"
#include "platform/system_clock.hpp"
#include "support/fake_logger.hpp"
#include "support/fakes.hpp"
#include "support/program_fixture.hpp"
#include "support/log_capture.hpp"
#include "support/logger_files.hpp"
#include "support/zlib_builder.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;
namespace dev = commands::devices;
using logger_net::Ipv4Address;
using logger_net::SocketAddress;
using nlohmann::json;
using test_support::ByteVec;
using test_support::FakeLogger;
using namespace std::chrono_literals;

constexpr std::uint64_t kGiB = 1ull << 30;

// Different serials give files with different contents. Tests call this once for the file they
// serve and again for the size they expect, so equal serials must give equal bytes.
ByteVec xrz(std::uint32_t serial = 7) {
    return test_support::zlib_compress(test_support::synthetic_xrk({.serial = serial}));
}

// Sets just the TCP port, so the other network settings keep their defaults.
dev::LoggerNetwork loopback(const FakeLogger& logger) {
    dev::LoggerNetwork n;
    n.tcp_port = logger.tcp_port();
    return n;
}

// Reports ample room whatever the path, which keeps the tests independent of the disk they run on.
// The first figure is the one that TooLittleSpaceIsRefusedFirst lowers to get a refusal.
commands::library::FreeSpaceProbe plenty() {
    return [](const fs::path&) -> std::expected<paths::FreeSpace, paths::IoError> {
        return paths::FreeSpace{100 * kGiB, 500 * kGiB};
    };
}

// Events as the page gets them; `on_event` runs for each, outside the lock.
class Events final : public platform::EventSink {
public:
    std::function<void(const json&)> on_event;
    std::expected<void, std::string> emit(std::string_view event, std::string payload) override {
        // Taken before the lock, so waiting for the mutex does not stretch the gaps that the
        // throttling test measures.
        const auto at = std::chrono::steady_clock::now();
        {
            std::lock_guard lock(mutex);
            sent.push_back({std::string(event), json::parse(payload), at});
        }
        // std::mutex is not recursive, so a handler that led to another emit on this thread would
        // deadlock if the lock were still held.
        if (on_event) on_event(json::parse(payload));
        return {};
    }
    bool send_channel(std::uint64_t, std::string) override { return true; }
    // Keeps the arrival time beside the payload, because the payload has no time of its own to
    // judge the throttling by.
    struct Sent {
        std::string event;
        json payload;
        std::chrono::steady_clock::time_point at;
    };
    std::mutex mutex;
    std::vector<Sent> sent;
};

// A name must be usable as a single path component. The NUL case passes explicit lengths, 7 and
// 43, since a string built from a plain literal would stop at the NUL. For "..\b.xrz" the
// separator is reported, not the dots.
TEST(LoggerCommandRules, StagedFileNames) {
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"", "the device gave an empty filename"},
        {"..", "the device gave an unsafe filename: .."},
        {".", "the device gave an unsafe filename: ."},
        {"a/b.xrz", "the device gave a filename with a path separator: a/b.xrz"},
        {"..\\b.xrz", "the device gave a filename with a path separator: ..\\b.xrz"},
        {"c:x.xrz", "the device gave a filename with a colon: c:x.xrz"},
        {std::string("a\0b.xrz", 7), std::string("the device gave an unsafe filename: a\0b.xrz", 43)},
    };
    for (const auto& [name, text] : refused) {
        auto got = dev::staged_filename(name);
        ASSERT_FALSE(got) << name;
        EXPECT_EQ(got.error(), text);
    }
    EXPECT_EQ(dev::staged_filename("a_0012.xrz"), "a_0012.xrz");
    // Blanks, even a leading one, are kept, so the staged name stays equal to the device's.
    EXPECT_EQ(dev::staged_filename(" spaced name .xrz"), " spaced name .xrz");
}

// A listing gets four times the step timeout, at most 60 s: 5000 ms gives 20 s and 15000 ms just
// reaches the cap. A download's budget also grows with the file, from 120 s for 1 MB to 390 s for
// 100 MB at the same timeout, and ends at 1800 s. The UINT64_MAX cases must land on the cap and
// not wrap round to a small value.
TEST(LoggerCommandRules, Budgets) {
    EXPECT_EQ(dev::listing_budget(5000), 20000ms);
    EXPECT_EQ(dev::listing_budget(15000), 60000ms);
    EXPECT_EQ(dev::listing_budget(100), 400ms);
    EXPECT_EQ(dev::listing_budget(UINT64_MAX), 60000ms);  // 4 × timeout saturates before the cap
    EXPECT_EQ(dev::download_budget(5000, 1'000'000), 120s);
    EXPECT_EQ(dev::download_budget(5000, 100'000'000), 390s);
    EXPECT_EQ(dev::download_budget(1'000'000, 1000), 1800s);
    EXPECT_EQ(dev::download_budget(UINT64_MAX, UINT64_MAX), 1800s);
}

TEST(LoggerCommandRules, LoggerAddresses) {
    // The text must be four plain decimal numbers: a port, a leading zero, a blank in front, a
    // missing part or a number above 255 is refused, with the input repeated as given.
    for (const char* bad : {"192.168.1.20:2000", "192.168.1.256", "192.168.01.20", " 192.168.1.20", "1.2.3", ""})
        EXPECT_EQ(dev::logger_address(bad).error(), std::string("not an IPv4 address: ") + bad);
    EXPECT_EQ(dev::logger_address("8.8.8.8").error(),
              "The address 8.8.8.8 is not on a local network. Enter the logger's address on its Wi-Fi network.");
    for (const char* ok : {"192.168.1.20", "10.0.0.5", "172.31.255.1", "169.254.3.4", "127.0.0.1"})
        EXPECT_TRUE(dev::logger_address(ok)) << ok;
    EXPECT_FALSE(dev::logger_address("172.32.0.1"));
}

TEST(LoggerCommandRules, DiscoveryAnswersItsSocketFailureAndAZeroTimeout) {
    testing::LogCapture log;
    dev::LoggerNetwork network;
    network.host_ipv4 = [] { return std::optional<Ipv4Address>{}; };
    // Captured by reference, so assigning it between the two calls changes the socket that the
    // next discovery binds. It must be set before discovery runs, because the lambda dereferences
    // it.
    std::optional<SocketAddress> bind;
    network.discovery_config = [&](std::optional<Ipv4Address>, std::chrono::milliseconds timeout) {
        mychron_discovery::MychronDiscoveryConfig c;
        c.targets = {SocketAddress::v4(Ipv4Address{{127, 0, 0, 1}}, 9)};
        c.timeout = timeout;
        c.bind = *bind;
        return c;
    };
    bind = SocketAddress::v4(Ipv4Address{{127, 0, 0, 1}}, 0);
    // With a timeout of 0 no device has time to answer, and that counts as an empty list, not as a
    // failure.
    auto none = dev::discover_devices(0, network);
    ASSERT_TRUE(none) << none.error();
    EXPECT_TRUE(none->empty());
    EXPECT_TRUE(log.has("device discovery finished count=0"));

    bind = SocketAddress::v4(Ipv4Address{{192, 0, 2, 1}}, 0);  // no address of this machine
    auto failed = dev::discover_devices(100, network);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().starts_with("MyChron discovery UDP error: ")) << failed.error();
    EXPECT_TRUE(log.has("device discovery failed"));
}

// Holds what a download needs and lends it out by reference, so a test can change the logger's
// faults, the import's result or the stop flag and the next call will see it.
class LoggerCommands : public ::testing::Test {
protected:
    testing::LibraryFixture fx;
    testing::LogCapture log;
    Events events;
    testing::InlineRunner runner;
    app::DownloadControl control;
    testing::FakeImport import;
    FakeLogger logger;

    dev::DownloadServices services() {
        return dev::DownloadServices{*fx.lib, *fx.paths, control, &events, runner, loopback(logger), plenty(), import};
    }
    // Here size is what the page claims the file holds, which need not match what the logger
    // serves. The path repeats the form in which the fake logger lists its files.
    dev::DownloadArgs args(const std::string& name, std::uint64_t size, std::uint64_t timeout_ms = 2000) {
        return dev::DownloadArgs{"127.0.0.1", "1:/mem/" + name, name, size, timeout_ms, std::string("Ana")};
    }
    fs::path staging() const { return fx.library_dir / ".staging"; }
    std::size_t staged_entries() const {
        std::error_code ec;
        // A missing staging folder counts as empty, so the tests accept a clean-up that removes
        // the folder as well as one that just empties it.
        if (!fs::exists(staging(), ec)) return 0;
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(staging()), fs::directory_iterator()));
    }
    void insert_session(const std::string& original, bool trashed) {
        // The new UUID serves as both id and file hash, so two rows inserted here do not collide
        // on either.
        ASSERT_TRUE(fx.conn().execute(
            "INSERT INTO sessions (id, name, track_name, session_date, file_path, file_type, file_hash, "
            "original_filename, deleted_at) VALUES (?1, 'x', 'T', '2024-05-01', '/x', 'xrk', ?1, ?2, ?3)",
            uuid::v4().to_string(), original,
            trashed ? std::optional<std::string>("2024-05-02T00:00:00.000Z") : std::nullopt));
    }
};

TEST_F(LoggerCommands, AlreadyInLibraryMatchesLiveSessionsByExactName) {
    insert_session("a.xrz", false);
    insert_session("trashed.xrz", true);
    // The answer has one flag for each name asked, in the same order, and a repeated name gets its
    // flag twice. Case matters, and a session in the trash does not count as held.
    auto flags = dev::already_in_library_impl(fx.library(), {"a.xrz", "A.xrz", "trashed.xrz", "a.xrz", "new.xrz"});
    ASSERT_TRUE(flags) << flags.error();
    EXPECT_EQ(*flags, (std::vector<bool>{true, false, false, true, false}));
    EXPECT_EQ(dev::already_in_library_impl(fx.library(), {}), std::vector<bool>{});
}

TEST_F(LoggerCommands, ListsTheLoggersSessions) {
    insert_session("b.hrz", false);
    logger.file("a_0012.xrz", xrz()).file("b.hrz", xrz(8));
    auto rows = dev::list_device_sessions(*fx.lib, "127.0.0.1", 2000, loopback(logger));
    ASSERT_TRUE(rows) << rows.error();
    ASSERT_EQ(rows->size(), 2u);
    // The expected text goes through ordered_json, which keeps the keys as written; plain json
    // would sort them and hide a change in their order.
    EXPECT_EQ((*rows)[0].to_value().dump(),
              nlohmann::ordered_json::parse(R"({"path":"1:/mem/a_0012.xrz","filename":"a_0012.xrz","size_bytes":)" +
                          std::to_string(xrz().size()) +
                          R"(,"date":"01/02/2025","time":"10:11:12","lap_count":5,"best_lap_ms":61234,)"
                          R"("track_name":"North Loop","already_in_library":false})")
                  .dump())
        << "keys in their declared order";
    EXPECT_TRUE((*rows)[1].already_in_library);
    // The budget of 8000 ms is four times the 2000 ms timeout passed above.
    EXPECT_TRUE(log.has("listing sessions from a device ip=\"127.0.0.1\" budget_ms=8000"));
    EXPECT_TRUE(log.has("device session list finished"));
}

TEST_F(LoggerCommands, ListingFailuresAnswerTheirTexts) {
    EXPECT_EQ(dev::list_device_sessions(*fx.lib, "192.168.1.256", 100, loopback(logger)).error(),
              "not an IPv4 address: 192.168.1.256");
    // The address is checked before any socket is opened, so the fake logger has seen no
    // connection.
    EXPECT_EQ(logger.connections(), 0u);

    // The logger accepts the connection but stays silent, so the 100 ms step timeout ends the call
    // before the 400 ms listing budget does.
    logger.faults().silent_handshake = true;
    EXPECT_EQ(dev::list_device_sessions(*fx.lib, "127.0.0.1", 100, loopback(logger)).error(),
              "timed out during MyChron TCP handshake response");
    EXPECT_TRUE(log.has("listing sessions failed"));
}

TEST_F(LoggerCommands, ListingBudgetEndsASlowButLivelyLogger) {
    logger.file("a.xrz", xrz());
    // Two bytes every 20 ms keep each step inside its 200 ms timeout, but bring at most about 80
    // bytes in the budget of 4 × 200 = 800 ms. The message counts whole seconds, so 800 ms is
    // shown as 0.
    logger.faults().inventory_piece_bytes = 2;
    logger.faults().inventory_piece_pause = 20ms;  // always within the step, never done in 800 ms
    EXPECT_EQ(dev::list_device_sessions(*fx.lib, "127.0.0.1", 200, loopback(logger)).error(),
              "the device did not answer within 0 seconds");
    EXPECT_TRUE(log.has("listing sessions timed out"));
}

TEST_F(LoggerCommands, EmptyInventoryAnswersAnEmptyList) {
    auto rows = dev::list_device_sessions(*fx.lib, "127.0.0.1", 2000, loopback(logger));
    ASSERT_TRUE(rows) << rows.error();
    EXPECT_TRUE(rows->empty());
}

TEST_F(LoggerCommands, DownloadsStagesAndImports) {
    const ByteVec file = xrz();
    logger.file("a_0012.xrz", file).chunk_bytes(1500);
    auto report = dev::download_and_import(services(), args("a_0012.xrz", file.size()));
    ASSERT_TRUE(report) << report.error();
    EXPECT_EQ(report->outcome, "imported");
    EXPECT_EQ(report->path, "1:/mem/a_0012.xrz");
    ASSERT_EQ(import.calls.size(), 1u);
    EXPECT_EQ(import.calls[0].file_name, "a_0012.xrz");
    EXPECT_EQ(import.calls[0].driver_name, "Ana");
    // The file can still be read once the staging folder is empty, so the path handed to the
    // import lies outside that folder.
    EXPECT_EQ(testing::read_all(import.calls[0].stored_path).size(), file.size());
    EXPECT_EQ(staged_entries(), 0u) << "the download folder is removed after the import";
    EXPECT_EQ(runner.spawned_blocking, 1);

    // Guards the front and size() - 2 lookups below. The order is an event at 0 bytes before data
    // arrives, progress up to the full size, and importing last.
    ASSERT_GE(events.sent.size(), 3u);
    const auto& first = events.sent.front().payload;
    EXPECT_EQ(first.dump(), json::parse(R"({"path":"1:/mem/a_0012.xrz","phase":"downloading","received":0,"expected":)" +
                                        std::to_string(file.size()) + "}")
                                .dump());
    const auto& done = events.sent[events.sent.size() - 2].payload;
    EXPECT_EQ(done["received"], file.size());
    EXPECT_EQ(done["phase"], "downloading");
    EXPECT_EQ(events.sent.back().payload["phase"], "importing");
    EXPECT_EQ(events.sent.back().payload["received"], file.size());
    for (const char* line : {"downloading a session from a device", "download finished", "import finished"})
        EXPECT_TRUE(log.has(line)) << line;
}

TEST_F(LoggerCommands, ProgressIsThrottledButTheLastChunkIsAlwaysShown) {
    const ByteVec file = xrz();
    // Rounding the chunk size up gives at most 12 chunks, and the pause of 30 ms spaces them more
    // closely than the 100 ms throttle, so some have to be skipped.
    logger.file("a.xrz", file).chunk_bytes(file.size() / 12 + 1);
    logger.faults().chunk_pause = 30ms;
    auto report = dev::download_and_import(services(), args("a.xrz", file.size()));
    ASSERT_TRUE(report) << report.error();
    std::vector<Events::Sent> downloading;
    for (const auto& e : events.sent)
        if (e.payload["phase"] == "downloading") downloading.push_back(e);
    ASSERT_GE(downloading.size(), 3u);
    EXPECT_LT(downloading.size(), 12u);
    // The loop stops short of the last gap, because the final chunk is shown however soon it
    // follows the event before it.
    for (std::size_t i = 1; i + 1 < downloading.size(); ++i)
        EXPECT_GE(downloading[i].at - downloading[i - 1].at, 100ms) << i;
    EXPECT_EQ(downloading.back().payload["received"], file.size());
}

TEST_F(LoggerCommands, ARepeatedDownloadIsADuplicate) {
    logger.file("a.xrz", xrz());
    import.already_held = "held-session";
    auto report = dev::download_and_import(services(), args("a.xrz", xrz().size()));
    ASSERT_TRUE(report) << report.error();
    EXPECT_EQ(report->outcome, "duplicate");
    EXPECT_TRUE(log.has("the download was already in the library"));
    EXPECT_EQ(staged_entries(), 0u);
}

// Once the file has arrived, a failed import comes back as a normal report with the outcome
// "failed". The error side is for downloads that did not get as far as an import result.
TEST_F(LoggerCommands, AFailedImportIsAReportAndLeavesNothingStaged) {
    logger.file("a.xrz", xrz());
    import.fail_with = "the file could not be read";
    auto report = dev::download_and_import(services(), args("a.xrz", xrz().size()));
    ASSERT_TRUE(report) << report.error();
    EXPECT_EQ(report->outcome, "failed");
    EXPECT_TRUE(log.has("import failed"));
    EXPECT_EQ(staged_entries(), 0u);
}

TEST_F(LoggerCommands, RefusalsBeforeAnyConnection) {
    for (const auto& [name, text] : std::vector<std::pair<std::string, std::string>>{
             {"", "the device gave an empty filename"},
             {"..", "the device gave an unsafe filename: .."},
             {"a/b.xrz", "the device gave a filename with a path separator: a/b.xrz"},
             {"c:x.xrz", "the device gave a filename with a colon: c:x.xrz"}}) {
        EXPECT_EQ(dev::download_and_import(services(), args(name, 100)).error(), text);
    }
    auto bad_ip = args("a.xrz", 100);
    bad_ip.ip = "not-an-ip";
    EXPECT_EQ(dev::download_and_import(services(), bad_ip).error(), "not an IPv4 address: not-an-ip");
    // A size of 0 is refused up front, with the other bad arguments, so no connection is made for
    // it.
    EXPECT_EQ(dev::download_and_import(services(), args("a.xrz", 0)).error(), "invalid MyChron expected file size: 0");
    EXPECT_TRUE(log.has("download failed"));
    EXPECT_EQ(logger.connections(), 0u);
    EXPECT_TRUE(import.calls.empty());
}

// Both the library folder and the address are unusable here, and the text must be the one about
// the folder, which fixes the order of the two checks.
TEST_F(LoggerCommands, AnUnreachableLibraryWinsOverABadAddress) {
    testing::LibraryFixture chosen(true);  // a chosen library folder that does not exist
    auto s = dev::DownloadServices{*chosen.lib, *chosen.paths, control, &events, runner, loopback(logger), plenty(), import};
    auto a = args("a.xrz", 100);
    a.ip = "nonsense";
    EXPECT_EQ(dev::download_and_import(s, a).error(),
              "The library folder " + chosen.library_dir.string() +
                  " is not reachable. Connect the drive or choose another folder.");
}

TEST_F(LoggerCommands, TooLittleSpaceIsRefusedFirst) {
    auto s = services();
    s.probe = [](const fs::path&) -> std::expected<paths::FreeSpace, paths::IoError> {
        // The file is said to be 100 bytes and 1 GiB is free, so the refusal comes from room that
        // must stay free, not from the size of the file.
        return paths::FreeSpace{kGiB, 500 * kGiB};
    };
    auto got = dev::download_and_import(s, args("a.xrz", 100));
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().starts_with("the volume has ")) << got.error();
    EXPECT_EQ(logger.connections(), 0u);
}

TEST_F(LoggerCommands, BrokenTransfersImportNothing) {
    const ByteVec file = xrz();
    logger.file("a.xrz", file).chunk_bytes(500);
    // The logger hangs up after two chunks of 500 bytes. The partial file must be removed, and the
    // import task must not even be handed to the runner.
    logger.faults().close_after_chunks = 2;
    EXPECT_EQ(dev::download_and_import(services(), args("a.xrz", file.size())).error(),
              "MyChron inventory response was not received");
    EXPECT_TRUE(log.has("download failed"));
    EXPECT_TRUE(import.calls.empty());
    EXPECT_EQ(staged_entries(), 0u);
    EXPECT_EQ(runner.spawned_blocking, 0);
}

TEST_F(LoggerCommands, AFileThatIsNoRecordingGetsTheFixedSentence) {
    // Valid zlib data of the promised size, so the transfer itself succeeds and the check of the
    // whole file is what refuses it.
    const ByteVec junk = test_support::zlib_compress(ByteVec(3000, 'j'));
    logger.file("a.xrz", junk);
    EXPECT_EQ(dev::download_and_import(services(), args("a.xrz", junk.size())).error(),
              "This recording could not be read. It is either damaged or in a format that is not supported yet. "
              "Uploading the same file again will give the same result.");
    EXPECT_TRUE(log.has("download failed the whole-file check"));
    EXPECT_TRUE(import.calls.empty());
}

TEST_F(LoggerCommands, CancelStopsTheTransferAndAnEarlierCancelIsCleared) {
    const ByteVec file = xrz();
    logger.file("a.xrz", file).chunk_bytes(300);
    logger.faults().chunk_pause = 20ms;
    dev::cancel_download(control);  // before the download: cleared at its start
    std::atomic<std::size_t> requested_at_cancel{0};
    events.on_event = [&](const json& e) {
        // The first event, with 0 bytes received, is passed over so that the stop falls in the
        // middle of the transfer. Testing the stop flag keeps later events from cancelling again
        // and overwriting the count.
        if (e["phase"] == "downloading" && e["received"].get<std::uint64_t>() > 0 && !control.stop.load()) {
            requested_at_cancel = logger.offset_requests();
            dev::cancel_download(control);
        }
    };
    auto got = dev::download_and_import(services(), args("a.xrz", file.size()));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "The download was stopped.");
    EXPECT_TRUE(log.has("the download was stopped"));
    EXPECT_TRUE(log.has("a download was asked to stop"));
    // Shows that the handler did run in mid-transfer; otherwise the bound below would be measured
    // from 0.
    EXPECT_GT(requested_at_cancel.load(), 0u);
    // The request that follows the chunk in hand still goes out; nothing after it.
    EXPECT_LE(logger.offset_requests(), requested_at_cancel.load() + 1);
    EXPECT_EQ(staged_entries(), 0u);
    EXPECT_TRUE(import.calls.empty());
}

TEST_F(LoggerCommands, AnImportTaskThatNeverRunsIsAnswered) {
    // A blocking pool that drops its task unrun, as a stopping runtime does.
    struct Dropping final : app::TaskRunner {
        void spawn(std::function<void()> task) override { task(); }
        // Destroys the task without running it. The download has to notice this and answer with an
        // error, since waiting for a result would block for good.
        void spawn_blocking(std::function<void()>) override {}
    } dropping;
    logger.file("a.xrz", xrz());
    auto s = dev::DownloadServices{*fx.lib, *fx.paths, control, &events, dropping, loopback(logger), plenty(), import};
    auto got = dev::download_and_import(s, args("a.xrz", xrz().size()));
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().starts_with("the import task did not finish: ")) << got.error();
    EXPECT_EQ(staged_entries(), 0u);
}

// The whole road: the set-up step opens a real library, the page's calls go through the
// dispatcher, the library's own import reads the downloaded file.
class LoggerCommandsEndToEnd : public testing::ProgramFixture {
protected:
    LoggerCommandsEndToEnd() {
        start();
        commands::DeviceCommandServices services;
        services.network.tcp_port = logger.tcp_port();
        services.network.host_ipv4 = [] { return std::optional<Ipv4Address>{}; };
        // The responder's port is read when discovery runs, and the timeout is the one the page
        // sent. Probing every 100 ms leaves room for several probes within the 300 ms the test
        // allows.
        services.network.discovery_config = [this](std::optional<Ipv4Address>, std::chrono::milliseconds timeout) {
            mychron_discovery::MychronDiscoveryConfig c;
            c.targets = {SocketAddress::v4(Ipv4Address{{127, 0, 0, 1}}, responder.port())};
            c.timeout = timeout;
            c.probe_interval = 100ms;
            c.bind = SocketAddress::v4(Ipv4Address{{127, 0, 0, 1}}, 0);
            return c;
        };
        services.free_space = plenty();
        commands::add_device_commands(*dispatcher, runner, services);
    }

    FakeLogger logger;
    // Gives two answers, one with a network name and one with an empty name, which the page must
    // receive as null.
    test_support::FakeDiscoveryResponder responder{
        {test_support::discovery_answer(6001234, "Kart7"), test_support::discovery_answer(6001235, "")}};
};

TEST_F(LoggerCommandsEndToEnd, DiscoverListDownloadAndImport) {
    testing::LogCapture log;
    auto found = call("discover_devices", {{"timeoutMs", 300}});
    ASSERT_TRUE(found) << found.error();
    // Compared as text, since parsed json would sort the keys and lose the order the page gets.
    EXPECT_EQ(last_text, R"([{"ip":"127.0.0.1","network_name":"Kart7"},{"ip":"127.0.0.2","network_name":null}])");
    EXPECT_TRUE(log.has("broadcasting for MyChron devices host=\"unknown\" targets=\"[127.0.0.1:"));
    EXPECT_TRUE(log.has("found a device ip=\"127.0.0.2\" network_name=\"\""));

    const ByteVec file = xrz(9);
    logger.file("a_0012.xrz", file).chunk_bytes(2048);
    auto listed = call("list_device_sessions", {{"ip", "127.0.0.1"}, {"timeoutMs", 2000}});
    ASSERT_TRUE(listed) << listed.error();
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ((*listed)[0]["already_in_library"], false);

    // Kept in one value because the same request is sent twice: the first must import the file,
    // and the second must find it already held.
    const json args = {{"ip", "127.0.0.1"},     {"path", "1:/mem/a_0012.xrz"}, {"filename", "a_0012.xrz"},
                       {"sizeBytes", file.size()}, {"timeoutMs", 2000},        {"driverName", nullptr}};
    auto report = call("download_and_import", args);
    ASSERT_TRUE(report) << report.error();
    EXPECT_EQ((*report)["outcome"], "imported") << report->dump();
    EXPECT_EQ((*report)["path"], "1:/mem/a_0012.xrz");
    EXPECT_GT((*report)["lap_count"].get<std::uint64_t>(), 0u);
    EXPECT_TRUE(last_text.starts_with(R"({"path":"1:/mem/a_0012.xrz","outcome":"imported","session_id":)"))
        << last_text;

    auto again = call("list_device_sessions", {{"ip", "127.0.0.1"}, {"timeoutMs", 2000}});
    ASSERT_TRUE(again);
    // The import has recorded the device's file name on the session, and the listing now matches
    // it.
    EXPECT_EQ((*again)[0]["already_in_library"], true);
    auto duplicate = call("download_and_import", args);
    ASSERT_TRUE(duplicate) << duplicate.error();
    EXPECT_EQ((*duplicate)["outcome"], "duplicate");
    const fs::path staging = *dirs.home / "Velmora/.staging";
    EXPECT_TRUE(!fs::exists(staging) || fs::is_empty(staging));

    // Asking to stop when no download is running is not an error; the answer is null.
    auto cancelled = call("cancel_download", json::object());
    ASSERT_TRUE(cancelled);
    EXPECT_EQ(last_text, "null");
    auto missing = call("list_device_sessions", {{"ip", "127.0.0.1"}});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(),
              "invalid args `timeoutMs` for command `list_device_sessions`: command list_device_sessions missing "
              "required key timeoutMs");
}

}  // namespace
}  // namespace velmora
