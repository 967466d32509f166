// An acknowledgement or a pull page killed at any point of its savepoint leaves the journal as
// it was before the answer: the child process is killed with SIGKILL from inside the statement
// hook, as a power cut or a crash would stop it, and the parent reopens the file and compares
// every journal table.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "library/exchange/ack.hpp"
#include "library/edits/edits.hpp"
#include "library/exchange/pull.hpp"
#include "library/journal/server_images.hpp"
#include "library/store/library.hpp"
#include "support/fresh_library.hpp"
#include "support/journal_builder.hpp"
#include "support/killed_library.hpp"
#include "support/library_builder.hpp"

namespace velmora::library::exchange {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test_support::TempDir;

const Scope kScope{"https://cloud.example/api/v1", "user-1"};
// Reads no table and writes nothing. As a needle it marks a point past the release of the
// savepoint, where the answer must already be lasting.
constexpr std::string_view kAfter = "SELECT 'the answer was applied'";

// A signed-in library with one session in the cloud, a waiting label edit, a second session to
// alias and one to remove; answers the edit id.
std::string prepare(Library& lib) {
    auto& conn = lib.connection();
    test_support::sign_in(conn, kScope);
    const auto s = test_support::insert_session(conn, test_support::SessionRow{}.with_id("s1").cloud("c1"));
    test_support::insert_session(conn, test_support::SessionRow{}.with_id("s2").cloud("alias-2"));
    test_support::insert_session(conn, test_support::SessionRow{}.with_id("s3").cloud("c3"));
    // Throws where a test would assert, because the fatal assertions of GoogleTest cannot be used
    // in a function that returns a value.
    if (!store_server_image(conn, kScope, "session", "c3", "c3", "label", "old", nullptr, 1)) throw std::runtime_error("image");
    // Leaves the waiting journal row that the acknowledgement answers; its id has to travel to
    // apply_answer, since a result must name the edit it is about.
    auto id = edits::record_edit(conn, s, "label", "mine",
                                 TimeEvidence{1'714'557'600'000, std::nullopt, std::nullopt, std::nullopt});
    if (!id) throw std::runtime_error(id.error().text());
    return *id;
}

using Work = std::function<void(Library&, const std::string& edit_id)>;

// The answer says the local label edit lost to one made on a phone: mine gives way to theirs. A
// lost edit touches the image, the journal row, the history, the conflicts and the shown label, so
// one answer passes all the kill points of its test. The result is dropped because the journal
// tables are compared instead.
void apply_answer(Library& lib, const std::string& edit_id) {
    auto result = read_edit_result(json{{"edit_id", edit_id}, {"outcome", "lost"}, {"record_type", "session"},
                                        {"record_id", "c1"}, {"group", "label"}, {"value", "theirs"},
                                        {"stamp", {{"edit_device", "phone"}, {"edit_id", "00000000-0000-4000-8000-000000000001"},
                                                   {"edit_time", "2024-05-01T10:00:00.000Z"}}},
                                        {"record_revision", 7}});
    (void)apply_ack_with(lib.connection(), EditAck{*result, kScope, "device-this", std::nullopt, {}}, std::nullopt);
}

// One page with an alias, two records and a tombstone, so that a single savepoint contains all the
// writes to be interrupted. alias-2 turns into c2, which the same page also sends as a record. The
// edit id is unused and is there to fit Work.
void apply_page(Library& lib, const std::string&) {
    auto page = read_pull_page(R"({"horizon":"h2","complete":true,
        "aliases":[{"session_id":"alias-2","alias_of":"c2"}],
        "records":[{"record_type":"session","record_id":"c1","record_revision":3,"groups":{"class":{"value":"ok"},"label":{"value":"Cloud"}}},
                   {"record_type":"session","record_id":"c2","record_revision":1,"groups":{"label":{"value":"Two"}}}],
        "tombstones":[{"session_id":"c3","deleted_at":"2024-06-01T00:00:00Z","purged_at":"2024-06-02T00:00:00Z"}]})");
    // The page text names no account, so the scope is set by hand before the page is applied.
    page->scope = kScope;
    (void)apply_pull_page_with(lib.connection(), *page, {});
}

// needle is the text of the statement to die at and nth tells which match counts, starting from 1.
// applied selects the state expected after reopening: the one after the answer, or the one before
// it.
struct KillPoint {
    const char* name;
    std::string needle;
    std::int64_t nth;
    bool applied;
};

// Times written "now" and random conflict ids differ between two runs of the same answer.
std::vector<std::string> masked(std::vector<std::string> rows) {
    // Three decimals are required, so 2024-06-01T00:00:00Z does not match and would still be
    // compared as written.
    static const std::regex kTime(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)");
    // Matches UUIDs with version digit 4, which random ids have; the fixed edit id in apply_answer
    // has that form too and is masked alike.
    static const std::regex kV4(R"([0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[0-9a-f]{4}-[0-9a-f]{12})");
    for (auto& row : rows) row = std::regex_replace(std::regex_replace(row, kTime, "<time>"), kV4, "<id>");
    return rows;
}

// In WAL mode committed pages may still sit in the -wal file, so copying the main file alone could
// lose part of the prepared state. The source must be closed or idle while it is copied.
void copy_library(const fs::path& from, const fs::path& to) {
    fs::copy_file(from, to);
    for (const char* suffix : {"-wal", "-shm"}) {
        const fs::path side = from.string() + suffix;
        if (fs::exists(side)) fs::copy_file(side, to.string() + suffix);
    }
}

// Runs the work once to the end on a reference copy to learn the states before and after, then
// kills it at each point on a fresh copy. All copies come from one prepared file, so their rows
// differ only by what masked hides.
void check_kills(const Work& work, const std::vector<KillPoint>& points) {
    TempDir dir;
    const fs::path prepared = dir / "prepared.sqlite";
    std::string edit_id;
    {
        // The inner block closes this library before its files are copied.
        auto lib = test_support::fresh_library(prepared);
        edit_id = prepare(lib);
    }
    std::vector<std::string> before, after;
    {
        copy_library(prepared, dir / "reference.sqlite");
        auto lib = Library::open(dir / "reference.sqlite");
        ASSERT_TRUE(lib);
        before = masked(test_support::journal_state(lib->connection()));
        work(*lib, edit_id);
        after = masked(test_support::journal_state(lib->connection()));
        // If both states were equal, each comparison below would pass without proving anything.
        ASSERT_NE(before, after) << "the answer changes nothing";
    }
    for (const auto& p : points) {
        SCOPED_TRACE(p.name);
        // The distance of p from the start of the vector is its index, giving killed-0.sqlite,
        // killed-1.sqlite and so on; this needs p to be a reference, not a copy.
        const fs::path path = dir / ("killed-" + std::to_string(&p - points.data()) + ".sqlite");
        copy_library(prepared, path);
        const int status = test_support::killed_at(path, p.needle, p.nth, kAfter, [&](Library& lib) { work(lib, edit_id); });
        // A child that exits by itself never reached its needle, for example after a statement was
        // reworded, so this fails instead of passing unnoticed.
        ASSERT_TRUE(WIFSIGNALED(status)) << "exit " << (WIFEXITED(status) ? WEXITSTATUS(status) : -1);
        ASSERT_EQ(WTERMSIG(status), SIGKILL);
        auto reopened = Library::open(path);
        ASSERT_TRUE(reopened) << reopened.error().text();
        // Reopening lets SQLite discard whatever was not committed, so a partly applied answer
        // must leave no trace.
        EXPECT_EQ(masked(test_support::journal_state(reopened->connection())), p.applied ? after : before);
    }
}

TEST(ExchangeCrash, AKilledAcknowledgementLeavesTheJournalAsBefore) {
    // The last two points enclose the commit: a kill at RELEASE must still show the old state, and
    // a kill at the statement after it the new one.
    check_kills(apply_answer, {
                                  {"the image", "INSERT INTO sync_server_images", 1, false},
                                  {"the row removed", "DELETE FROM sync_journal", 1, false},
                                  {"the history line", "INSERT INTO sync_history", 1, false},
                                  {"the conflict", "INSERT INTO sync_conflicts", 1, false},
                                  {"the value shown", "UPDATE sessions SET label", 1, false},
                                  {"before the release", "RELEASE journal_ack", 1, false},
                                  {"after the release", std::string(kAfter), 1, true},
                              });
}

TEST(ExchangeCrash, AKilledPullPageLeavesTheJournalAsBefore) {
    // The needles depend on the wording of the SQL and on the savepoint name journal_pull, so
    // renaming either means changing this list as well.
    check_kills(apply_page, {
                                {"the alias", "INSERT INTO sync_aliases", 1, false},
                                // The images of both records go in one statement, their revisions in the next.
                                {"the images", "INSERT INTO sync_server_images", 1, false},
                                {"the revisions after the images", "INSERT INTO sync_records", 1, false},
                                {"a value shown", "UPDATE sessions SET label", 1, false},
                                {"the tombstone's trash", "UPDATE sessions SET deleted_at", 1, false},
                                {"the horizon", "INSERT INTO sync_pull_state", 1, false},
                                {"before the release", "RELEASE journal_pull", 1, false},
                                {"after the release", std::string(kAfter), 1, true},
                            });
}

}  // namespace
}  // namespace velmora::library::exchange
