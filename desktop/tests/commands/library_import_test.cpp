/*
 * Drives the file import from picked path to stored session, using real files and a real database
 * but a fake core import and a made-up free space reading. A picked file is checked and hashed,
 * copied into the sessions folder through a recorded part file, and then stored as a row naming
 * that copy. The tests follow this path with good files, refused ones and duplicates, and check
 * when the library lock is held. The last group kills a forked child in the middle of an import
 * and runs the start-up cleanup, which must remove what the import left and spare everything else.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <optional>
#include <ostream>
#include <string>

#include <csignal>

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "program/library_store.hpp"
#include "commands/library/import_files.hpp"
#include "commands/library_fixture.hpp"
#include "library/files/file_rule.hpp"
#include "library/import/import.hpp"
#include "library/import/import_parts.hpp"
#include "library/store/durable.hpp"
#include "library/store/library.hpp"
#include "base/sha256.hpp"
#include "support/library_builder.hpp"
#include "support/log_capture.hpp"

namespace velmora::commands::library {
namespace {

namespace fs = std::filesystem;
using testing::FakeImport;
using testing::LibraryFixture;
using testing::read_all;

constexpr std::uint64_t kGiB = 1ull << 30;

// A volume with this many bytes free.
FreeSpaceProbe free_space(std::uint64_t free) {
    // The path is ignored and the number captured by value, so results do not depend on the disk
    // of the machine running the tests.
    return [free](const fs::path&) -> std::expected<paths::FreeSpace, paths::IoError> {
        return paths::FreeSpace{free, free * 2};
    };
}

// The first 12 hex digits of the SHA-256. A stored copy is named by this prefix, an underscore and
// the picked file's name.
std::string hash12(const std::string& content) { return sha256::hex(content).substr(0, 12); }

// Runs imports against a fresh library for each test. Tests that expect the whole call to be
// refused use import_paths directly, because run() counts that as a failure.
class ImportPaths : public ::testing::Test {
protected:
    // The file rule outlives the fixture object, so it is reset here, where it also happens after
    // a failed ASSERT.
    ~ImportPaths() override { ::velmora::library::file_rule::reset_for_tests(); }

    // The check is an EXPECT because ASSERT needs a function returning void. After an error the
    // caller gets an empty list, which the size checks in the tests then catch.
    std::vector<ImportReport> run(const std::vector<std::string>& files, std::optional<std::string> driver = {},
                                  std::uint64_t free = 100 * kGiB) {
        auto r = import_paths(*f.lib, *f.paths, files, driver, free_space(free), fake);
        EXPECT_TRUE(r) << r.error();
        return r.value_or(std::vector<ImportReport>{});
    }
    fs::path sessions() const { return f.library_dir / "sessions"; }

    LibraryFixture f;
    FakeImport fake;
    testing::LogCapture log;
};

TEST_F(ImportPaths, AFileBecomesASessionWithItsCopyNamedByItsHash) {
    const auto picked = f.file("Lonato 12.xrk", "xrk bytes");
    auto reports = run({picked.string()}, "Ana");
    ASSERT_EQ(reports.size(), 1u);
    const auto& r = reports[0];
    EXPECT_EQ(r.outcome, "imported");
    EXPECT_EQ(r.lap_count, 7u);
    EXPECT_EQ(r.device_id, "6001234");
    EXPECT_EQ(r.error, std::nullopt);
    ASSERT_TRUE(r.session_id);
    const fs::path copy = sessions() / (hash12("xrk bytes") + "_Lonato 12.xrk");
    EXPECT_EQ(read_all(copy), "xrk bytes") << "the default library folder is created on the first write";
    EXPECT_FALSE(fs::exists(sessions() / (hash12("xrk bytes") + "_Lonato 12.xrk.part")));
    // The part file is noted in a record file while it exists, and a finished import must leave
    // neither behind.
    EXPECT_FALSE(fs::exists(sessions() / ::velmora::library::import::kPartRecordName))
        << "the record of the part file goes with the import";
    EXPECT_EQ(read_all(picked), "xrk bytes") << "the user's own file is only read";
    ASSERT_EQ(fake.calls.size(), 1u);
    EXPECT_EQ(fake.calls[0].file_name, "Lonato 12.xrk");
    EXPECT_EQ(fake.calls[0].stored_path, copy);
    EXPECT_EQ(fake.calls[0].driver_name, "Ana");
    // Comparing dumps fixes the key order as well as the values, and a missing error must appear
    // as null instead of being left out.
    EXPECT_EQ(r.to_value().dump(), nlohmann::ordered_json({{"path", picked.string()},
                                                           {"outcome", "imported"},
                                                           {"session_id", *r.session_id},
                                                           {"lap_count", 7},
                                                           {"error", nullptr},
                                                           {"device_id", "6001234"}})
                                       .dump());
    EXPECT_TRUE(log.has("import finished path="));
}

TEST_F(ImportPaths, TheSameFileTwiceIsADuplicateOfTheFirst) {
    const auto picked = f.file("a.xrk", "same bytes");
    // Both paths go into one call, so the second lookup must already see the row stored for the
    // first.
    auto reports = run({picked.string(), picked.string()});
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].outcome, "imported");
    EXPECT_EQ(reports[1].outcome, "duplicate");
    EXPECT_EQ(reports[1].session_id, reports[0].session_id);
    // A duplicate reports the earlier session's id but no laps and no device, since this file was
    // not imported.
    EXPECT_EQ(reports[1].lap_count, 0u);
    EXPECT_EQ(reports[1].device_id, std::nullopt);
    EXPECT_EQ(fake.calls.size(), 1u) << "a hash already in the library writes nothing";
    EXPECT_TRUE(log.has("the file was already in the library path="));
}

TEST_F(ImportPaths, FilesOfOneNameAreKeptApartByTheirHashPrefix) {
    // Both files are called lap.xrk, so without the prefix the second copy would meet the first.
    const auto a = f.file("one/lap.xrk", "first");
    const auto b = f.file("two/lap.xrk", "second");
    auto reports = run({a.string(), b.string()});
    EXPECT_EQ(reports[0].outcome, "imported");
    EXPECT_EQ(reports[1].outcome, "imported");
    EXPECT_EQ(read_all(sessions() / (hash12("first") + "_lap.xrk")), "first");
    EXPECT_EQ(read_all(sessions() / (hash12("second") + "_lap.xrk")), "second");
}

TEST_F(ImportPaths, AnExistingCopyOfTheSameNameIsUsedUnchanged) {
    fs::create_directories(sessions());
    const fs::path copy = sessions() / (hash12("new") + "_a.xrk");
    // The content deliberately differs from the picked file's "new", so that overwriting the copy
    // would show.
    std::ofstream(copy) << "kept";
    auto reports = run({f.file("a.xrk", "new").string()});
    EXPECT_EQ(reports[0].outcome, "imported");
    EXPECT_EQ(read_all(copy), "kept");
}

TEST_F(ImportPaths, ANameThatIsNotUtf8IsStoredAsUpload) {
    // The byte 0xff cannot occur in UTF-8. The whole name, extension included, is then replaced by
    // "upload".
    const auto picked = f.file("\xff\xfe.xrk", "bytes");
    auto reports = run({picked.string()});
    EXPECT_EQ(reports[0].outcome, "imported");
    EXPECT_TRUE(fs::exists(sessions() / (hash12("bytes") + "_upload")));
    EXPECT_EQ(fake.calls.at(0).file_name, "upload");
}

TEST_F(ImportPaths, TheReserveIsTheFileSizePlusOneGibibyte) {
    const std::string content(1000, 'x');
    // The need is 1000 + 1,073,741,824 = 1,073,742,824 bytes, exactly what is free, so the limit
    // itself passes.
    auto at_need = run({f.file("a.xrk", content).string()}, {}, kGiB + 1000);
    EXPECT_EQ(at_need[0].outcome, "imported");
    // One more byte of content needs 1,073,742,825 bytes and falls short by one. In the message
    // 1001 bytes round to 0.0 MiB.
    auto short_by_one = run({f.file("b.xrk", content + "y").string()}, {}, kGiB + 1000);
    EXPECT_EQ(short_by_one[0].outcome, "failed");
    EXPECT_EQ(short_by_one[0].error,
              "the volume has 1.0 GiB free; importing this 0.0 MiB file would leave less than the 1 GiB reserve");
    EXPECT_EQ(short_by_one[0].session_id, std::nullopt);
    // The one call belongs to the first file; the refused one did not get as far as the core
    // import.
    EXPECT_EQ(fake.calls.size(), 1u);
    EXPECT_TRUE(log.has("import failed path="));
}

TEST_F(ImportPaths, AFreeSpaceReadingThatFailsFailsTheFile) {
    auto r =
        check_import_reserve(sessions(), 10, [](const fs::path&) -> std::expected<paths::FreeSpace, paths::IoError> {
            // A volume that cannot be measured must refuse the file with the system's own text,
            // not pass as having room.
            return std::unexpected(paths::IoError::from(std::make_error_code(std::errc::io_error)));
        });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), std::make_error_code(std::errc::io_error).message());
}

TEST_F(ImportPaths, EachProblemIsAReportOfItsOwn) {
    const auto good = f.file("good.xrk", "good");
    // The good file comes last to show that the failures before it do not end the batch.
    auto reports = run({(f.tmp / "missing.xrk").string(), (f.tmp / "picked").string(), good.string()});
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(reports[0].outcome, "failed");
    EXPECT_EQ(reports[0].error, std::make_error_code(std::errc::no_such_file_or_directory).message());
    EXPECT_EQ(reports[1].outcome, "failed") << "a folder does not read as a file";
    EXPECT_EQ(reports[2].outcome, "imported");
}

// The copy is made before the core import runs, so when that import fails or finds the content
// already held, no session names the copy and it has to go.
TEST_F(ImportPaths, AFailedOrRedundantCoreImportRemovesItsCopy) {
    struct Case {
        const char* name;
        std::optional<std::string> fail_with;
        std::optional<std::string> already_held;
        const char* outcome;
    } cases[] = {
        {"unreadable", "This recording could not be read.", std::nullopt, "failed"},
        {"held meanwhile", std::nullopt, "2f0c7a8e-7d5e-4a39-9a43-0f0b8a4e2f11", "duplicate"},
    };
    for (const auto& c : cases) {
        // Both settings are overwritten in each round, so nothing carries over from the case
        // before.
        fake.fail_with = c.fail_with;
        fake.already_held = c.already_held;
        // Each case has its own content and therefore its own hash and copy name.
        const std::string content = std::string("content of ") + c.name;
        auto reports = run({f.file(std::string(c.name) + ".xrk", content).string()});
        EXPECT_EQ(reports[0].outcome, c.outcome) << c.name;
        // For the duplicate the expected error is empty: content that is already held is not a
        // failure.
        EXPECT_EQ(reports[0].error, c.fail_with) << c.name;
        EXPECT_EQ(reports[0].session_id, c.already_held) << c.name;
        EXPECT_FALSE(fs::exists(sessions() / (hash12(content) + "_" + c.name + ".xrk"))) << c.name;
    }
}

TEST_F(ImportPaths, ACopyThatCannotBeWrittenFailsAndLeavesNoCopy) {
    // The folder made at the part file's path has a child, so it cannot be removed as an empty
    // folder to make way.
    const std::string content = "blocked";
    // Something that is no file stands where the part file goes.
    fs::create_directories(sessions() / (hash12(content) + "_a.xrk.part") / "x");
    auto reports = run({f.file("a.xrk", content).string()});
    EXPECT_EQ(reports[0].outcome, "failed");
    // This is the system's answer to opening a folder for writing.
    EXPECT_EQ(reports[0].error, std::make_error_code(std::errc::is_a_directory).message());
    EXPECT_FALSE(fs::exists(sessions() / (hash12(content) + "_a.xrk")));
    EXPECT_TRUE(fake.calls.empty());
}

TEST_F(ImportPaths, APoisonedLockFailsEveryFileAndTheCommandStillAnswers) {
    (*f.lib->lock()).poison();
    auto reports = run({f.file("a.xrk", "a").string(), f.file("b.xrk", "b").string()});
    ASSERT_EQ(reports.size(), 2u);
    // The lock failure is reported for each file while the call as a whole succeeds, unlike an
    // unreachable folder, which refuses the whole call.
    for (const auto& r : reports) {
        EXPECT_EQ(r.outcome, "failed");
        EXPECT_EQ(r.error, "The library is not available.");
    }
}

TEST_F(ImportPaths, AnUnreachableChosenFolderRefusesTheWholeImport) {
    // A second fixture is needed because the member f uses a default folder, which may be missing.
    // The list of files is empty, so the refusal cannot come from a file.
    LibraryFixture chosen(true);
    auto r = import_paths(*chosen.lib, *chosen.paths, {}, std::nullopt, free_space(100 * kGiB), fake);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "The library folder " + chosen.library_dir.string() +
                             " is not reachable. Connect the drive or choose another folder.");
    EXPECT_TRUE(log.has("the library folder is not reachable library_dir="));
    // Creating the folder is enough to make it reachable, and an empty list then gives an empty
    // answer.
    fs::create_directories(chosen.library_dir);
    auto empty = import_paths(*chosen.lib, *chosen.paths, {}, std::nullopt, free_space(100 * kGiB), fake);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
}

TEST_F(ImportPaths, TheFileRuleGuardsTheSessionsFolder) {
    ::velmora::library::file_rule::confine_to(std::vector<fs::path>{f.tmp / "elsewhere"});
    // The rule allows only a neighbouring folder, so the sessions folder lies outside it and the
    // whole call is refused.
    auto r =
        import_paths(*f.lib, *f.paths, {f.file("a.xrk", "a").string()}, std::nullopt, free_space(100 * kGiB), fake);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Velmora Dev does not change the files of the installed Velmora.");
}

// What stands at a picked path when it is no regular file.
enum class Oddity { Pipe, Folder, Device, Socket };

// One kind of path with the exact error text expected for it; the name also becomes part of the
// test's name.
struct OddityCase {
    const char* name;
    Oddity oddity;
    const char* error;
};

std::string oddity_name(const ::testing::TestParamInfo<OddityCase>& info) { return info.param.name; }
// GoogleTest finds this overload by argument lookup and prints the case's name instead of its raw
// bytes.
void PrintTo(const OddityCase& c, std::ostream* os) { *os << c.name; }

// Adds a parameter to the import fixture and owns the socket descriptor that one of the kinds
// needs.
class ImportOfOddPaths : public ImportPaths, public ::testing::WithParamInterface<OddityCase> {
protected:
    // Makes the oddity under the picked folder (a device is the system's own null device).
    fs::path make(Oddity oddity) {
        const fs::path dir = f.tmp / "picked";
        fs::create_directories(dir);
        switch (oddity) {
            case Oddity::Pipe: {
                const fs::path p = dir / "pipe.xrk";
                // EXPECT again, because this function returns a value.
                EXPECT_EQ(::mkfifo(p.c_str(), 0600), 0);
                return p;
            }
            case Oddity::Folder: {
                const fs::path p = dir / "folder.xrk";
                fs::create_directories(p);
                return p;
            }
            case Oddity::Device: return "/dev/null";
            case Oddity::Socket: {
                const fs::path p = dir / "s.xrk";
                socket_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
                sockaddr_un addr{};
                addr.sun_family = AF_UNIX;
                // sun_path is a small fixed array, so the temporary path has to fit in it for the
                // socket to appear at p.
                std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", p.c_str());
                // Binding is what creates the socket's entry in the folder; nobody has to listen
                // for the path to be odd.
                EXPECT_EQ(::bind(socket_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
                return p;
            }
        }
        return dir;
    }
    // The descriptor stays at -1 for the other kinds, and then there is nothing to close.
    ~ImportOfOddPaths() override {
        if (socket_ >= 0) ::close(socket_);
    }
    int socket_ = -1;
};

// Such a path fails on its own at once: a pipe without a writer or a device that never ends
// would otherwise hold the import, and the library with it, for ever.
TEST_P(ImportOfOddPaths, FailsAtOnceWithItsKindNamed) {
    const auto& c = GetParam();
    const fs::path odd = make(c.oddity);
    const auto good = f.file("good.xrk", "good");
    // The import runs on its own thread so that a blocked read becomes a failed test after 20
    // seconds.
    auto pending = std::async(std::launch::async, [&] { return run({odd.string(), good.string()}); });
    if (pending.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        // Lets a read that waits on the pipe end, so that the test can fail instead of hanging.
        const int writer = ::open(odd.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0) ::close(writer);
        // The task uses locals of this test by reference, so it must have ended before the test
        // returns.
        pending.wait();
        FAIL() << c.name << ": the import did not answer";
    }
    const auto reports = pending.get();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].outcome, "failed");
    EXPECT_EQ(reports[0].error, std::optional<std::string>(c.error));
    EXPECT_EQ(reports[1].outcome, "imported") << "the next file is imported as usual";
    EXPECT_EQ(fake.calls.size(), 1u);
}

// The last argument supplies the suffixes, so a failing case is listed as pipe, folder, device or
// socket instead of by number.
INSTANTIATE_TEST_SUITE_P(
    Kinds, ImportOfOddPaths,
    ::testing::Values(
        OddityCase{"pipe", Oddity::Pipe, "this is a pipe, not a logger file; only regular files can be imported"},
        OddityCase{"folder", Oddity::Folder, "this is a folder, not a logger file; only regular files can be imported"},
        OddityCase{"device", Oddity::Device, "this is a device, not a logger file; only regular files can be imported"},
        OddityCase{"socket", Oddity::Socket, "this is a socket, not a logger file; only regular files can be imported"}),
    oddity_name);

// A file larger than any reader takes is refused by its size, before a byte of it is read.
TEST_F(ImportPaths, AFileLargerThanAnyReaderTakesIsRefusedUnread) {
    const fs::path big = f.file("big.xrk", "");
    // One byte over the limit is the smallest size that must be refused.
    fs::resize_file(big, ::velmora::library::import::kMaxFileBytes + 1);  // sparse: costs no disk
    auto reports = run({big.string()});
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].outcome, "failed");
    EXPECT_EQ(reports[0].error, "the file is larger than 200.0 MiB, more than any logger file that can be imported");
    EXPECT_TRUE(fake.calls.empty());
    EXPECT_FALSE(fs::exists(sessions())) << "nothing was written";
}

// A picked file is read while other work holds the library, and the library is free while
// the file is read into what the import stores: a slow or large file never keeps the
// library's readers waiting.
TEST_F(ImportPaths, FilesAreReadWithoutTheLibraryLock) {
    const auto picked = f.file("a.xrk", "content");
    const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ASSERT_GE(watch, 0);
    // IN_CLOSE_NOWRITE reports that a file opened for reading was closed, meaning that the reader
    // is done with it. The watch is set before the import starts so the event cannot be missed.
    ASSERT_GE(::inotify_add_watch(watch, picked.c_str(), IN_CLOSE_NOWRITE), 0);
    // Declared outside the block that holds the lock. The destructor of a future from std::async
    // waits for its task, and inside the block that would be an import waiting for this very lock.
    std::future<std::vector<ImportReport>> pending;
    bool read_meanwhile = false;
    {
        auto held = f.lib->lock();
        ASSERT_TRUE(held);
        pending = std::async(std::launch::async, [&] { return run({picked.string()}); });
        pollfd fd{watch, POLLIN, 0};
        // Waits up to 20 seconds for the event and only notes the result; the verdict comes after
        // the lock is released and the import has ended.
        read_meanwhile = ::poll(&fd, 1, 20'000) == 1;
    }
    ::close(watch);
    const auto reports = pending.get();
    EXPECT_TRUE(read_meanwhile) << "the file was read only once the library was free";
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].outcome, "imported");
}

TEST_F(ImportPaths, TheLibraryIsFreeWhileAFileIsParsed) {
    const auto picked = f.file("a.xrk", "content");
    // Two signals in opposite directions: "parsing" tells the test that the import has reached the
    // parse, and "go" lets the import continue.
    std::promise<void> parsing, go;
    // A shared future can be copied, which std::function requires of a lambda that captures it.
    std::shared_future<void> go_on = go.get_future().share();
    fake.on_prepare = [&parsing, go_on] {
        parsing.set_value();
        go_on.wait();
    };
    auto pending = std::async(std::launch::async, [&] { return run({picked.string()}); });
    const bool reached = parsing.get_future().wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    // Another reader of the library, as the session list would be.
    auto reader = std::async(std::launch::async, [&] {
        auto guard = f.lib->lock();
        return guard && **guard && (***guard).connection().execute_batch("SELECT count(*) FROM sessions").has_value();
    });
    // If the parse was not reached there is no second wait of 20 seconds.
    const bool read_meanwhile = reached && reader.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    // Must come before both get() calls. An import that did hold the lock while parsing would
    // otherwise keep the reader waiting, and the test with it.
    go.set_value();
    EXPECT_TRUE(reader.get());
    const auto reports = pending.get();
    EXPECT_TRUE(reached);
    EXPECT_TRUE(read_meanwhile) << "the library waited for the parse";
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].outcome, "imported");
}

// The hash is looked up again once the file is parsed: a copy of it imported meanwhile by
// other work makes it a duplicate of that session.
TEST_F(ImportPaths, AFileImportedWhileItWasParsedIsADuplicate) {
    const std::string content = "same content";
    const auto first = f.file("first.xrk", content);
    const auto second = f.file("second.xrk", content);
    std::optional<ImportReport> meanwhile;
    bool started = false;
    // The inner import uses the same fake and so runs this hook again; the flag makes that second
    // run return at once instead of nesting further.
    fake.on_prepare = [&] {
        if (started) return;
        started = true;
        // Taking the lock here works because the outer import does not hold it while it prepares
        // the file.
        auto guard = f.lib->lock();
        meanwhile = import_one_file(***guard, sessions(), second.string(), std::nullopt, free_space(100 * kGiB), fake);
    };
    auto reports = run({first.string()});
    ASSERT_TRUE(meanwhile);
    EXPECT_EQ(meanwhile->outcome, "imported");
    ASSERT_EQ(reports.size(), 1u);
    // The outer import found no such hash before the parse, so this answer can only come from the
    // later look.
    EXPECT_EQ(reports[0].outcome, "duplicate");
    EXPECT_EQ(reports[0].session_id, meanwhile->session_id);
}

// An import killed while it writes its copy leaves the part file, which it recorded before it
// made it; the next start removes it, and leaves alone a stored file of that form that a
// session names, a file of the user's that merely looks like a part file, and any other name.
TEST_F(ImportPaths, APartFileThatAKilledCopyLeftGoesAtTheNextStart) {
    // At 1 MiB the content is far above the 64 KiB the child may write, so the copy is sure to be
    // cut short.
    const std::string content(1 << 20, 'x');
    const auto picked = f.file("Lonato 12.xrk", content);
    const fs::path part = sessions() / (hash12(content) + "_Lonato 12.xrk.part");
    // Has the form of a part file name, and is protected by the session row inserted below.
    const fs::path stored = sessions() / "0123456789ab_logger.part";
    fs::create_directories(sessions());
    std::ofstream(stored) << "a logger's file of that name";
    std::ofstream(sessions() / "notes.part") << "the user's";
    // Also has that form, but neither a session nor an import's record names it. The form alone
    // must not be enough to delete it.
    const fs::path look_alike = sessions() / "abcdef012345_draft.part";
    std::ofstream(look_alike) << "the user's draft";
    ASSERT_TRUE(f.conn().execute(
        "INSERT INTO sessions (id, name, track_name, session_date, file_path, file_type, file_hash) "
        "VALUES ('s1', 'S', 'Lonato', '2024-05-01', ?1, 'xrk', 'h1')",
        stored.string()));

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child opens its own connection, because an SQLite connection must not be carried
        // across a fork.
        app::AppLibrary own(program::box_library(::velmora::library::Library::open(f.database).value()));
        // The copy outgrows what the process may write and is killed right there.
        ::signal(SIGXFSZ, [](int) { ::raise(SIGKILL); });
        // The limit is 65,536 bytes for any file the child writes. Passing it raises SIGXFSZ,
        // which the handler turns into SIGKILL so that no cleanup code can run.
        const rlimit limit{64 * 1024, 64 * 1024};
        // _exit skips destructors and exit handlers. The child must not remove the temporary tree
        // that the parent still needs.
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(3);
        (void)import_paths(own, *f.paths, {picked.string()}, std::nullopt, free_space(100 * kGiB), fake);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the copy was not killed";
    // A write is cut off at the limit and the next one is refused, so a size of exactly 65,536
    // proves where the kill came.
    ASSERT_EQ(fs::file_size(part), 64u * 1024) << "the kill came during the copy";

    auto services = program::library_store_services([] { return std::int64_t{0}; });
    auto opened = services.open_library(f.database);
    ASSERT_TRUE(opened) << opened.error().display;
    // Stands for the next start: it gets a freshly opened library and the sessions folder, as a
    // new process would.
    services.remove_unfinished_session_copies(**opened, sessions());
    EXPECT_FALSE(fs::exists(part));
    EXPECT_TRUE(log.has("removed the part files of unfinished session imports at start"));
    EXPECT_EQ(read_all(stored), "a logger's file of that name");
    EXPECT_EQ(read_all(sessions() / "notes.part"), "the user's");
    EXPECT_EQ(read_all(look_alike), "the user's draft");
    // The leftovers of the killed attempt must not stand in the way of importing the same file
    // again.
    auto again = run({picked.string()});
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].outcome, "imported");
}

// An import killed after its copy took its name and before its rows were stored leaves a whole
// copy that no session names; the next start removes it, and leaves alone a copy a session
// names and a file of the user's that merely looks like a copy.
TEST_F(ImportPaths, ACopyThatAKilledImportLeftUnnamedGoesAtTheNextStart) {
    const std::string content = "the logger's bytes";
    const auto picked = f.file("Lonato 12.xrk", content);
    const fs::path copy = sessions() / (hash12(content) + "_Lonato 12.xrk");
    fs::create_directories(sessions());
    const std::string kept = "a stored session";
    // Here the prefix does match the content, so the file is a genuine copy and only the row that
    // names it keeps it.
    const fs::path stored = sessions() / (hash12(kept) + "_stored.xrk");
    std::ofstream(stored) << kept;
    ASSERT_TRUE(f.conn().execute(
        "INSERT INTO sessions (id, name, track_name, session_date, file_path, file_type, file_hash) "
        "VALUES ('s1', 'S', 'Lonato', '2024-05-01', ?1, 'xrk', 'h1')",
        stored.string()));
    // The name has the form of a copy, but its 12 digits are not the hash of its content, which
    // tells it from an import's own file.
    const fs::path look_alike = sessions() / "0123456789ab_mine.txt";
    std::ofstream(look_alike) << "the user's, whose hash is another";

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto opened = ::velmora::library::Library::open(f.database);
        if (!opened) ::_exit(3);
        // Killed where the import stores its rows: the copy has its name by then.
        opened->connection().set_fault_hook([](std::string_view sql) -> std::optional<std::string> {
            // The hook sees the statement before it is run, so the child dies with its copy in
            // place and no row stored.
            if (sql.starts_with("INSERT INTO sessions")) ::raise(SIGKILL);
            return std::nullopt;
        });
        // The hook is set on the connection first, because the library is moved into the box here.
        app::AppLibrary own(program::box_library(std::move(*opened)));
        (void)import_paths(own, *f.paths, {picked.string()}, std::nullopt, free_space(100 * kGiB), fake);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the import was not killed";
    // Confirms the starting point: without a whole copy under its final name the cleanup check
    // below would prove nothing.
    ASSERT_EQ(read_all(copy), content) << "the kill came after the copy was named";

    auto services = program::library_store_services([] { return std::int64_t{0}; });
    auto opened = services.open_library(f.database);
    ASSERT_TRUE(opened) << opened.error().display;
    services.remove_unfinished_session_copies(**opened, sessions());
    EXPECT_FALSE(fs::exists(copy));
    EXPECT_TRUE(log.has("removed the copies of unfinished session imports at start"));
    EXPECT_EQ(read_all(stored), kept);
    EXPECT_TRUE(fs::exists(look_alike));
    auto again = run({picked.string()});
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].outcome, "imported");
    // The copy was removed at the start, so this one was written by the second import.
    EXPECT_EQ(read_all(copy), content);
}

// The import killed just before each call that makes its files durable in turn (the part
// record's temporary, its rename, the copy and its rename), then only the next start: nothing
// of the import's own stays in the sessions folder but a copy that a stored session names,
// and the file imports again.
int durable_calls_left = 0;

// Each round starts a child that dies one durable call later than the last, until a child gets
// through the whole import. No list of the steps is needed, so steps added later are covered too.
TEST_F(ImportPaths, AnImportKilledAtAnyDurableStepLeavesNothingOfItsOwnAfterTheNextStart) {
    const std::string content(64 * 1024, 'k');
    const auto picked = f.file("Lonato 12.xrk", content);
    const fs::path copy = sessions() / (hash12(content) + "_Lonato 12.xrk");
    int kills = 0;
    for (int n = 1;; ++n) {
        SCOPED_TRACE("killed before durable call " + std::to_string(n));
        ASSERT_LT(n, 40) << "the import never ended";
        // Rows and folder are cleared so that each child begins from the same state; a leftover
        // row would make its import a duplicate with nothing to write.
        ASSERT_TRUE(f.conn().execute("DELETE FROM sessions"));
        fs::remove_all(sessions());
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Set after the fork, so only the child's copy changes. With n = 3 the first two calls
            // count down to 1, and the third reaches 0 and kills the child before that call takes
            // effect.
            durable_calls_left = n;
            ::velmora::library::durable::set_call_hook_for_tests([](std::string_view) {
                if (--durable_calls_left == 0) ::raise(SIGKILL);
            });
            app::AppLibrary own(program::box_library(::velmora::library::Library::open(f.database).value()));
            (void)import_paths(own, *f.paths, {picked.string()}, std::nullopt, free_space(100 * kGiB), fake);
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // A normal exit means n is larger than the number of durable calls. Status 0 is still
        // required, so a child that ended in some other way does not count as done.
        if (WIFEXITED(status)) {
            ASSERT_EQ(WEXITSTATUS(status), 0);
            break;  // the import passed every durable call
        }
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
        ++kills;

        auto services = program::library_store_services([] { return std::int64_t{0}; });
        auto opened = services.open_library(f.database);
        ASSERT_TRUE(opened) << opened.error().display;
        services.remove_unfinished_session_copies(**opened, sessions());
        // Either 0 or 1, depending on whether the kill came before or after the row was stored.
        // Both are valid, and the checks below follow from this count.
        const auto named = test_support::sql_value<std::int64_t>(
            *(**opened).connection(), "SELECT COUNT(*) FROM sessions WHERE file_path = ?1", copy.string());
        std::vector<std::string> left;
        std::error_code ec;
        // If the kill came before the sessions folder was made, opening it sets ec and the list
        // stays empty, as expected.
        for (fs::directory_iterator it(sessions(), ec); !ec && it != fs::directory_iterator(); it.increment(ec))
            left.push_back(it->path().filename().string());
        EXPECT_EQ(left, named == 1 ? std::vector<std::string>{copy.filename().string()} : std::vector<std::string>{})
            << "the record, its temporary, the part file and an unnamed copy are gone";

        auto again = run({picked.string()});
        ASSERT_EQ(again.size(), 1u);
        // With the row in place the file is a duplicate; without it the import runs in full. The
        // copy must be whole either way.
        EXPECT_EQ(again[0].outcome, named == 1 ? "duplicate" : "imported");
        EXPECT_EQ(read_all(copy), content);
    }
    // Guards against a hook that is not being called: the first child would then exit normally and
    // the loop would end with nothing tested.
    EXPECT_GE(kills, 7) << "the record is written (3 calls) and the copy made (4) before the import ends";
}

TEST_F(ImportPaths, APathWithAControlCharacterIsNotRead) {
    const auto picked = f.file("a.xrk", "xrk bytes");
    // The length of 5 keeps the leading NUL in the string. A system call would stop reading there
    // and see the path of the picked file, which does exist.
    const std::string cut = picked.string() + std::string("\0.txt", 5);
    auto reports = run({cut});
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].outcome, "failed");
    EXPECT_EQ(reports[0].error, "A path cannot hold control characters such as NUL bytes, tabs or line breaks.");
    EXPECT_TRUE(fake.calls.empty()) << "the file the cut path names is not imported";
}

TEST(ImportPartNames, AreTwelveLowerCaseHexDigitsANameAndPart) {
    EXPECT_TRUE(::velmora::library::import::is_import_part_name("0123456789ab_x.xrk.part"));
    EXPECT_TRUE(::velmora::library::import::is_import_part_name("0123456789ab_x.part"));
    // Each name breaks one rule: nothing after the underscore, upper-case digits, 11 digits, 13
    // digits, a hyphen for the underscore, a missing .part, something after .part, and no prefix
    // at all.
    for (const char* name : {"0123456789ab_.part", "0123456789AB_x.part", "0123456789a_x.part", "0123456789abc_x.part",
                             "0123456789ab-x.part", "0123456789ab_x.xrk", "0123456789ab_x.part.tmp", "notes.part"})
        EXPECT_FALSE(::velmora::library::import::is_import_part_name(name)) << name;
    EXPECT_TRUE(::velmora::library::import::is_import_copy_name("0123456789ab_x.xrk"));
    // A name that ends in .part is not taken for a finished copy, so the two checks do not both
    // claim the same file.
    for (const char* name : {"0123456789ab_", "0123456789ab_x.part", "0123456789AB_x.xrk", "notes.txt"})
        EXPECT_FALSE(::velmora::library::import::is_import_copy_name(name)) << name;
}

TEST(HumanBytes, OneDigitInMebibytesBelowAGibibyteAndInGibibytesFromThere) {
    // The unit is chosen from the byte count before rounding. One byte below a gibibyte is
    // therefore shown as 1024.0 MiB and not as 1.0 GiB. The last case is the largest 64-bit value,
    // which must not overflow on the way.
    struct Case {
        std::uint64_t bytes;
        const char* text;
    } cases[] = {
        {0, "0.0 MiB"},
        {1'048'576, "1.0 MiB"},
        {1'073'741'823, "1024.0 MiB"},
        {1'073'741'824, "1.0 GiB"},
        {1'610'612'736, "1.5 GiB"},
        {262'144, "0.3 MiB"},  // exactly 0.25: half away from zero
        {18'446'744'073'709'551'615ull, "17179869184.0 GiB"},
    };
    for (const auto& c : cases) EXPECT_EQ(human_bytes(c.bytes), c.text) << c.bytes;
}

}  // namespace
}  // namespace velmora::commands::library
