// Drivers and kart profiles from the cloud, adopted records merged with their twins, and the
// ids the cloud passes still have to fetch.
#include <gtest/gtest.h>

#include "library/edits/people_downloads.hpp"
#include "support/journal_builder.hpp"
#include "support/journal_rows.hpp"
#include "support/library_builder.hpp"
#include "support/session_rows.hpp"

namespace velmora::library::edits {
namespace {

using nlohmann::json;

constexpr std::string_view kCloud = "https://cloud.example/api/v1";
// Rows the helpers insert carry this same base URL and the account id "u", so they belong to the
// scope passed to the functions under test. Changing one side means changing the other.
const Scope kScope{std::string(kCloud), "u"};

// Each test gets its own library file in a temporary directory. The helpers write local rows,
// cloud ids and waiting edits straight into the tables. A test then feeds in a download or an
// adoption and reads the outcome back through the people functions or plain SQL.
class PeopleDownloads : public ::testing::Test {
protected:
    test_support::TempDir dir;
    std::filesystem::path path = dir / "library.sqlite";
    // Optional so that reopen() can close the library and open another in its place. It is
    // declared after dir and path because it is built from path, and it is therefore destroyed
    // before the temporary directory.
    std::optional<Library> lib{test_support::open_library(path)};
    // Looked up on each call, because reopen() replaces the library and a connection reference
    // kept from before would dangle.
    db::Connection& conn() { return lib->connection(); }

    // Destroys the open library before the file is opened again, so what a test reads afterwards
    // has come back from disk. It returns void because ASSERT_TRUE can only be used in such a
    // function.
    void reopen() {
        lib.reset();
        auto opened = Library::open(path);
        ASSERT_TRUE(opened) << opened.error().text();
        lib.emplace(std::move(*opened));
    }
    template <class T = std::string>
    std::optional<T> value(std::string_view sql, std::string_view arg) {
        return test_support::sql_value<T>(conn(), sql, arg);
    }
    // The name is always "Local " plus the id, so driver("d1", "c1") gives "Local d1" and a test
    // can tell a kept local name from a downloaded one. Without a cloud id the column is left out,
    // which stands for a driver created here.
    void driver(std::string id, std::optional<std::string> cloud, test_support::Columns more = {}) {
        if (cloud) more.emplace_back("cloud_id", *cloud);
        test_support::insert_driver(conn(), kCloud, "u", id, "Local " + id, more);
    }
    void add_reading(std::string id, std::string driver, std::string on, std::optional<std::string> cloud = {},
                 double kg = 70.0) {
        test_support::Columns c{{"id", id},         {"base_url", std::string(kCloud)}, {"account_user_id", std::string("u")},
                                {"driver_id", driver}, {"recorded_on", on},             {"weight_kg", kg}};
        if (cloud) c.emplace_back("cloud_id", *cloud);
        test_support::insert_row(conn(), "driver_weight_readings", c);
    }
    // Puts one edit into the journal that has not been sent yet. The value is JSON text, so
    // callers pass true or an object as it would be written in JSON, and each edit of a test gets
    // its own n.
    void waiting_edit(std::string record_type, std::string record_id, std::string group, std::string value,
                      std::int64_t n) {
        test_support::JournalRow row;
        row.edit_id = test_support::edit_id_n(n);
        row.record_type = std::move(record_type);
        row.record_id = std::move(record_id);
        row.group = std::move(group);
        row.value = std::move(value);
        row.scope = kScope;
        test_support::insert_journal_row(conn(), row);
    }
    std::int64_t count(std::string_view sql, std::string_view arg = "") {
        return test_support::sql_value<std::int64_t>(conn(), sql, arg).value_or(-1);
    }
    static people::CloudDriver cloud_driver(std::string id, std::string name) {
        people::CloudDriver d;
        d.id = std::move(id);
        d.name = std::move(name);
        // Copies from d.name and not from the parameter, which was moved from on the line before.
        d.first_name = d.name;
        return d;
    }
};

// No local row answers to c1, so the row takes the cloud's id both as its own id and as its
// cloud_id. The second download finds that row and, with no edit waiting, replaces its name.
TEST_F(PeopleDownloads, ANewDriverIsStoredUnderTheCloudsIdAndAReDownloadOverwritesIt) {
    ASSERT_EQ(upsert_drivers(conn(), kScope, {cloud_driver("c1", "Ana")}).value(), 1u);
    auto d = people::driver(conn(), kScope, "c1").value().value();
    EXPECT_EQ(d.cloud_id, "c1");
    EXPECT_TRUE(d.listed);
    // cloud_driver() sets no short name source, so "auto" is what a driver has when the download
    // says nothing about it.
    EXPECT_EQ(d.short_name_source, "auto");
    ASSERT_TRUE(upsert_drivers(conn(), kScope, {cloud_driver("c1", "Ana Maria")}));
    EXPECT_EQ(people::driver(conn(), kScope, "c1").value()->name, "Ana Maria");
}

// The first entry carries an unknown nested key, which must not fail the decoding, and the second
// has only an id and a name, which are enough.
TEST_F(PeopleDownloads, ACraftedCloudAnswerIsStoredAndSurvivesAReopen) {
    const auto list = record_codec::from_text<std::vector<people::CloudDriver>>(
        R"([{"id":"c1","name":"Ana Costa","first_name":"Ana","last_name":"Costa","short_name":"ACO",)"
        R"("short_name_source":"manual","unknown":{"deep":[1]}},{"id":"c2","name":"Bo"}])");
    ASSERT_TRUE(list) << list.error().text();
    ASSERT_EQ(upsert_drivers(conn(), kScope, *list).value(), 2u);
    // Reading after a reopen shows that the rows were committed to the file and are not just
    // visible on the connection that wrote them.
    reopen();
    const auto d = people::driver(conn(), kScope, "c1").value();
    ASSERT_TRUE(d);
    EXPECT_EQ(d->short_name, "ACO");
    EXPECT_EQ(d->short_name_source, "manual");
    EXPECT_EQ(d->last_name, "Costa");
    EXPECT_EQ(people::listed_drivers(conn(), kScope).value().size(), 2u);
}

// In order, the answers hold a repeated key in one object, a number as an id, a driver without a
// name, and an object where a list is expected. The first two begin with a valid driver, so they
// also show that one bad entry refuses the whole list.
TEST_F(PeopleDownloads, AHostileCloudAnswerIsRefusedWholeAndStoresNothing) {
    for (const char* text : {R"([{"id":"c1","name":"A"},{"id":"c2","id":"c3","name":"B"}])",
                             R"([{"id":"c1","name":"A"},{"id":7,"name":"B"}])", R"([{"id":"c1"}])", R"({"id":"c1"})"}) {
        const auto list = record_codec::from_text<std::vector<people::CloudDriver>>(text);
        EXPECT_FALSE(list) << text;
    }
    EXPECT_EQ(test_support::sql_value<std::int64_t>(conn(), "SELECT count(*) FROM drivers"), 0);
}

// The driver starts unlisted and archived. A waiting name edit protects the name, but being in the
// cloud's list still sets listed and clears archived, since those say what the cloud holds and not
// what was typed here.
TEST_F(PeopleDownloads, AWaitingLocalEditKeepsEveryLocalValueButTheListing) {
    driver("d1", "c1", {{"listed", std::int64_t{0}}, {"archived", std::int64_t{1}}});
    waiting_edit("driver", "d1", "name", R"({"first_name":"Mine"})", 1);
    ASSERT_TRUE(upsert_drivers(conn(), kScope, {cloud_driver("c1", "Theirs")}));
    const auto d = people::driver(conn(), kScope, "d1").value().value();
    EXPECT_EQ(d.name, "Local d1");
    EXPECT_TRUE(d.listed);
    EXPECT_FALSE(d.archived);

    waiting_edit("driver", "d1", "deleted", "true", 2);
    // Puts the flags back to where the test began, because the first download changed them.
    // Otherwise the last check would start from a listed driver and could not tell a kept flag
    // from a rewritten one.
    conn().execute("UPDATE drivers SET listed = 0, archived = 1").value();
    ASSERT_TRUE(upsert_drivers(conn(), kScope, {cloud_driver("c1", "Theirs")}));
    EXPECT_FALSE(people::driver(conn(), kScope, "d1").value()->listed) << "its newest delete verdict is true";
}

// Each list is taken as complete: c1 is in the first and not in the second, so it is unlisted, yet
// its row stays. The driver "mine" has no cloud id, so its absence from a list says nothing about
// it.
TEST_F(PeopleDownloads, ASecondListWithoutADriverUnlistsItButNotOneCreatedHere) {
    driver("mine", std::nullopt);
    ASSERT_TRUE(upsert_drivers(conn(), kScope, {cloud_driver("c1", "Ana"), cloud_driver("c2", "Bo")}));
    ASSERT_TRUE(upsert_drivers(conn(), kScope, {cloud_driver("c2", "Bo")}));
    EXPECT_FALSE(people::driver(conn(), kScope, "c1").value()->listed);
    EXPECT_TRUE(people::driver(conn(), kScope, "c2").value()->listed);
    EXPECT_TRUE(people::driver(conn(), kScope, "mine").value()->listed);
}

// An unknown c9 is inserted under the cloud's id. The cloud's c1 is matched through cloud_id to
// the local row d1, which keeps its own id and only changes state; no edit is waiting for it.
TEST_F(PeopleDownloads, AnArchivedDownloadOfAnUnknownOrPlainDriverIsArchivedAndUnlisted) {
    ASSERT_TRUE(upsert_archived_driver(conn(), kScope, cloud_driver("c9", "Gone")));
    auto d = people::driver(conn(), kScope, "c9").value().value();
    EXPECT_TRUE(d.archived);
    EXPECT_FALSE(d.listed);
    driver("d1", "c1");
    ASSERT_TRUE(upsert_archived_driver(conn(), kScope, cloud_driver("c1", "Ana")));
    d = people::driver(conn(), kScope, "d1").value().value();
    EXPECT_TRUE(d.archived);
    EXPECT_FALSE(d.listed);
}

// The download is matched by cloud_id "ck" to the local row k1. Name and engine are overwritten,
// while the notes must survive because the download has no say in them.
TEST_F(PeopleDownloads, AKartDownloadNeverWritesTheDetailsItDoesNotCarry) {
    test_support::insert_kart_profile(conn(), kCloud, "u", "k1", "Old",
                                      {{"cloud_id", std::string("ck")}, {"notes", std::string("keep")}});
    people::CloudKartProfile k;
    k.id = "ck";
    k.name = "New";
    k.engine = "X30";
    ASSERT_EQ(upsert_kart_profiles(conn(), kScope, {k}).value(), 1u);
    const auto row = people::kart_profile(conn(), kScope, "k1").value().value();
    EXPECT_EQ(row.name, "New");
    EXPECT_EQ(row.engine, "X30");
    EXPECT_EQ(row.notes, "keep");
}

TEST_F(PeopleDownloads, AFailingListDownloadLeavesNothingOfItself) {
    ASSERT_TRUE(upsert_drivers(conn(), kScope, {cloud_driver("c1", "Ana")}));
    const auto before = test_support::table_rows(conn(), "drivers");
    int seen = 0;
    // The hook is asked before a statement runs, and a returned text makes that statement fail.
    // The counter moves only for inserts into drivers, because the && stops early for other
    // statements, so the first insert passes and the second one fails.
    conn().set_fault_hook([&](std::string_view sql) -> std::optional<std::string> {
        if (sql.starts_with("INSERT INTO drivers") && seen++ == 1) return "disk I/O error";
        return std::nullopt;
    });
    // This list leaves out c1, so storing it would also unlist that driver. With the second insert
    // failing, neither the unlisting nor the first new driver may remain.
    auto done = upsert_drivers(conn(), kScope, {cloud_driver("c2", "Bo"), cloud_driver("c3", "Cy")});
    conn().set_fault_hook(nullptr);
    ASSERT_FALSE(done);
    EXPECT_EQ(test_support::table_rows(conn(), "drivers"), before) << "the unlisting is undone too";
}

// Both rows stand for the same person: "local" was created here, and "twin" was downloaded and
// already holds cloud-1. After the merge only "local" is left, and whatever pointed at the twin
// must point at it.
TEST_F(PeopleDownloads, AnAdoptedDriverAbsorbsItsTwinWithSessionsReadingsAndJournal) {
    driver("local", std::nullopt);
    driver("twin", "cloud-1");
    test_support::insert_session(conn(), "s1", {{"driver_id", std::string("twin")}});
    add_reading("r-local", "local", "2024-05-01");               // no cloud id
    // It shares its date with r-local, so the two are merged. The survivor is chosen by its cloud
    // id and not by its driver, which is why the reading of the vanishing twin stays and r-local
    // goes.
    add_reading("r-twin", "twin", "2024-05-01", "cloud-r", 71.0);  // the one with a cloud id survives
    add_reading("r-other", "twin", "2024-06-01");
    // This row is keyed by the twin's id. It has to be rekeyed to "local", or it would belong to a
    // driver that no longer exists.
    test_support::insert_row(conn(), "sync_local_stamps",
                             {{"base_url", std::string(kCloud)}, {"account_user_id", std::string("u")},
                              {"record_type", std::string("driver")}, {"record_key", std::string("twin")},
                              {"group_name", std::string("name")}, {"edit_id", test_support::edit_id_n(5)},
                              {"edit_time", std::string("t")}});

    // The result is the id of the row that was absorbed, so a caller can tell a merge from a plain
    // adoption, which gives nullopt.
    ASSERT_EQ(merge_adopted(conn(), kScope, "driver", "local", "cloud-1").value(), "twin");
    reopen();
    EXPECT_FALSE(people::driver(conn(), kScope, "twin").value());
    ASSERT_TRUE(people::driver(conn(), kScope, "local").value());
    EXPECT_EQ(people::driver(conn(), kScope, "local").value()->cloud_id, "cloud-1");
    EXPECT_EQ(people::resolve(conn(), kScope, "driver", "twin").value(), "local") << "the twin's id is an alias";
    EXPECT_EQ(value("SELECT driver_id FROM sessions WHERE id = ?1", "s1"), "local");
    EXPECT_FALSE(people::reading(conn(), kScope, "r-local").value()) << "merged into the reading with a cloud id";
    EXPECT_EQ(people::reading(conn(), kScope, "r-twin").value()->driver_id, "local");
    EXPECT_EQ(people::reading(conn(), kScope, "r-other").value()->driver_id, "local");
    EXPECT_EQ(value("SELECT record_key FROM sync_local_stamps WHERE group_name = ?1", "name"), "local");
}

// No other row holds cloud-1, so there is nothing to absorb. A record type that is not merged
// here, such as "session", also gives nullopt and is not an error.
TEST_F(PeopleDownloads, AnAdoptionWithoutATwinOnlyTakesTheCloudId) {
    driver("local", std::nullopt);
    EXPECT_EQ(merge_adopted(conn(), kScope, "driver", "local", "cloud-1").value(), std::nullopt);
    EXPECT_EQ(people::driver(conn(), kScope, "local").value()->cloud_id, "cloud-1");
    EXPECT_EQ(merge_adopted(conn(), kScope, "session", "x", "y").value(), std::nullopt);
}

// Readings are merged only when their dates agree. Here r2 already holds cloud-r and has another
// date, so r1 must not take that id as well, and both rows stay as they were.
TEST_F(PeopleDownloads, AdoptedReadingsOfDifferentDatesBothStayUnchanged) {
    driver("d", std::nullopt);
    add_reading("r1", "d", "2024-05-01");
    add_reading("r2", "d", "2024-05-02", "cloud-r");
    EXPECT_EQ(merge_adopted(conn(), kScope, "driver_weight", "r1", "cloud-r").value(), std::nullopt);
    EXPECT_EQ(people::reading(conn(), kScope, "r1").value()->cloud_id, std::nullopt);
    EXPECT_EQ(people::reading(conn(), kScope, "r2").value()->cloud_id, "cloud-r");
}

TEST_F(PeopleDownloads, AMergeFailingAtAnyStatementLeavesPeopleLinksAndJournalAsTheyWere) {
    driver("local", std::nullopt);
    driver("twin", "cloud-1");
    test_support::insert_session(conn(), "s1", {{"driver_id", std::string("twin")}});
    add_reading("r-local", "local", "2024-05-01");
    add_reading("r-twin", "twin", "2024-05-01", "cloud-r");
    // One flat list of journal state and table rows, so a single comparison covers what the merge
    // touches in these tables, aliases included.
    const auto state = [&] {
        auto out = test_support::journal_state(conn());
        for (std::string_view t : {"drivers", "driver_weight_readings", "people_aliases"})
            for (auto& row : test_support::table_rows(conn(), t)) out.push_back(row);
        return out;
    };
    const auto before = state();
    // Each round lets one more statement through before failing. If a merge needs N statements,
    // rounds 0 to N-1 fail and round N meets no fault and succeeds, which ends the loop. Every
    // failed round must restore the starting state, because the next one relies on it.
    for (int fail_at = 0;; ++fail_at) {
        int seen = 0;
        conn().set_fault_hook([&](std::string_view) -> std::optional<std::string> {
            return seen++ == fail_at ? std::optional<std::string>("disk I/O error") : std::nullopt;
        });
        auto merged = merge_adopted(conn(), kScope, "driver", "local", "cloud-1");
        // Cleared before state() runs, since its own queries go through the same connection and
        // would otherwise be counted and could fail.
        conn().set_fault_hook(nullptr);
        if (merged) {
            // Guards the test itself: a merge that succeeded after a few statements would mean
            // that hardly any failure point had been tried.
            EXPECT_GT(fail_at, 10);
            break;
        }
        EXPECT_EQ(merged.error().text(), "sqlite: disk I/O error");
        ASSERT_EQ(state(), before) << "failing at statement " << fail_at;
    }
}

// "known" matches a local id and "cloud-k" matches the cloud id of that same driver, so neither is
// missing. "trashed" matches nothing, but its session is deleted and does not count. Only "ghost"
// is left to fetch.
TEST_F(PeopleDownloads, MissingDriverIdsAreThoseSessionsNameAndNoDriverAnswersTo) {
    driver("known", "cloud-k");
    test_support::insert_session(conn(), "s1", {{"driver_id", std::string("known")}});
    test_support::insert_session(conn(), "s2", {{"driver_id", std::string("cloud-k")}});
    test_support::insert_session(conn(), "s3", {{"driver_id", std::string("ghost")}});
    test_support::insert_session(conn(), "s4", {{"driver_id", std::string("trashed")},
                                                {"deleted_at", std::string("2024-01-01T00:00:00.000Z")}});
    EXPECT_EQ(missing_driver_ids(conn(), kScope).value(), std::vector<std::string>{"ghost"});
}

TEST_F(PeopleDownloads, UnlistedPendingIdsAnswerUnknownIdsAndCloudIdsOfUnlistedRecords) {
    driver("listed", "cloud-l");
    driver("unlisted", "cloud-u", {{"listed", std::int64_t{0}}});
    driver("local-only", std::nullopt, {{"listed", std::int64_t{0}}});
    int n = 0;
    // Each id gets a session of its own with one waiting edit of that session's driver.
    for (const std::string id : {"listed", "unlisted", "local-only", "ghost"}) {
        const std::string s = "s-" + id;
        test_support::insert_session(conn(), s);
        ++n;
        test_support::JournalRow row;
        row.edit_id = test_support::edit_id_n(100 + n);
        row.session_id = s;
        row.group = "driver";
        // The id is stored as a JSON string, quotes included, for example "ghost" with its
        // quotation marks.
        row.value = json(id).dump();
        test_support::insert_journal_row(conn(), row);
    }
    // "listed" needs no fetching, and "local-only" has no cloud id to ask for. "unlisted" is
    // reported by its cloud id, while "ghost" matches no record and is reported as it stands. The
    // comparison also fixes the order of the result.
    EXPECT_EQ(unlisted_pending_ids(conn(), kScope, "driver").value(), (std::vector<std::string>{"ghost", "cloud-u"}));
    EXPECT_TRUE(unlisted_pending_ids(conn(), kScope, "driver_weight").value().empty());
}

}  // namespace
}  // namespace velmora::library::edits
