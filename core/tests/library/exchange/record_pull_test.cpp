// Pulled records of the people kinds through the journal's page step: new rows, values shown
// unless local edits wait, weight readings that wait for their driver, deletions from
// elsewhere, the set-aside after a pull from the start, and records left out of a page.
#include <gtest/gtest.h>

#include "library/edits/log_records.hpp"
#include "library/exchange/pull.hpp"
#include "library/exchange/push.hpp"
#include "library/edits/record_edit_worker.hpp"
#include "library/exchange/record_pull.hpp"
#include "library/edits/record_rows.hpp"
#include "library/edits/record_transactions.hpp"
#include "library/exchange/records.hpp"
#include "support/case_names.hpp"
#include "support/journal_builder.hpp"
#include "support/library_builder.hpp"
#include "support/session_rows.hpp"
#include "support/track_log_values.hpp"
#include "library/track_log/track_log_checks.hpp"

namespace velmora::library::exchange::records {
namespace {

using nlohmann::json;

// The pages, the recorded edits and the inserted driver rows use this cloud address with the user
// "u", so they belong to one scope and can meet in the same library.
constexpr std::string_view kCloud = "https://cloud.example/api/v1";
const Scope kScope{std::string(kCloud), "u"};
// Ids as the cloud gives them. They are valid UUIDs because a pulled record with another form of
// id is turned down, as the fact cases further down check.
constexpr std::string_view kDriverCloud = "0190aaaa-0000-7000-8000-00000000d001";
constexpr std::string_view kOldDriverCloud = "0190aaaa-0000-7000-8000-00000000d0a1";
constexpr std::string_view kReadingCloud = "0190aaaa-0000-7000-8000-00000000a001";
constexpr std::string_view kWebEdit = "0190aaaa-0000-7000-8000-00000000e001";

// Wraps a value as a page delivers it, with the stamp of the edit that set it. The stamps made
// here share one edit id, so a test can work out the conflict id of a deletion from kWebEdit.
json group(json value) {
    return json{{"value", std::move(value)}, {"stamp", {{"edit_id", std::string(kWebEdit)}, {"edit_device", "web"}}}};
}

// The revision defaults to 1, so a test that delivers a change on top of an earlier record passes
// a higher one. The session id stays unset, and the session test fills it in itself.
FeedRecord record(std::string type, std::string id, json groups, std::int64_t revision = 1) {
    FeedRecord r;
    r.record_type = std::move(type);
    r.record_id = std::move(id);
    r.record_revision = revision;
    r.groups = std::move(groups);
    return r;
}

// Each test gets a new library file. The folder is declared before the library, and the library
// before the connection reference, so the file is closed before its folder goes away.
class RecordPulls : public ::testing::Test {
protected:
    test_support::TempDir dir;
    Library lib = test_support::open_library(dir / "library.sqlite");
    db::Connection& conn = lib.connection();
    // Milliseconds since 1970, here 2023-11-14T22:13:20Z. A fixed time keeps the recorded edits
    // independent of the computer's clock.
    TimeEvidence evidence{1'700'000'000'000, {}, {}, {}};

    // A query that yields no value counts as -1, so it can't pass a check that expects 0.
    std::int64_t count(std::string_view sql) { return test_support::sql_value<std::int64_t>(conn, sql).value_or(-1); }
    std::optional<std::string> text(std::string_view sql) { return test_support::sql_value<std::string>(conn, sql); }

    // Applies one page and returns its outcome; value() requires that the page was applied. A page
    // is not the last one unless the test says so, which matters for the set-aside at the end of a
    // pull from the start.
    PullPageOutcome pull(std::vector<FeedRecord> records, PageExtras extras = {}, bool complete = false) {
        PullPage page;
        page.records = std::move(records);
        page.horizon = "h";
        page.complete = complete;
        page.scope = kScope;
        return apply_pull_page_with(conn, page, extras).value();
    }
    // The absent parts are written as null, not left out, so the value compares equal to a stored
    // name with the same three keys.
    static json name(std::string first) {
        return json{{"first_name", first}, {"middle_names", nullptr}, {"last_name", nullptr}};
    }
};

TEST_F(RecordPulls, AFirstDeliveredDriverBecomesAListedRowShowingTheCloudsValues) {
    // The library holds no drivers yet, so this page has to create the row as well as fill it.
    const auto out = pull({record("driver", std::string(kDriverCloud),
                                  json{{"name", group(name("Ana"))}, {"bio", group("Fast")}, {"deleted", group(false)}})});
    // Three groups arrive and two are counted, the name and the bio. The deleted group says false,
    // which changes nothing on a new row.
    EXPECT_EQ(out.shown, 2U);
    // The cloud's id serves as the local key too, so later checks can use kDriverCloud for both
    // columns.
    EXPECT_EQ(text("SELECT id || '/' || cloud_id || '/' || name || '/' || listed FROM drivers"),
              std::string(kDriverCloud) + "/" + std::string(kDriverCloud) + "/Ana/1");
    EXPECT_EQ(count("SELECT count(*) FROM drivers WHERE downloaded_at IS NOT NULL"), 1);
    // The bio had no value before the pull. History stores that as the JSON text null, which is
    // why the query compares with a string and doesn't ask IS NULL.
    EXPECT_EQ(count("SELECT count(*) FROM sync_history WHERE reason = 'pull' AND group_name = 'bio' AND value = "
                    "'null'"),
              1)
        << "the history line holds the value the pull replaced";
}

TEST_F(RecordPulls, AGroupWhoseLocalEditWaitsKeepsTheLocalValue) {
    pull({record("driver", std::string(kDriverCloud), json{{"name", group(name("Ana"))}})});
    // The edit comes after the first pull because it is addressed to the driver row that pull
    // made. It stays in the journal, and that is what holds back the bio in the next page.
    ASSERT_TRUE(edits::records::record_record_edit(conn, kScope, "driver", kDriverCloud, "bio", "Mine", evidence));
    const auto out = pull({record("driver", std::string(kDriverCloud),
                                  json{{"name", group(name("Ana"))}, {"bio", group("Theirs")}}, 2)});
    // Nothing is counted: the name arrives with the value already shown, and the differing bio
    // gives way to the waiting edit.
    EXPECT_EQ(out.shown, 0U);
    EXPECT_EQ(text("SELECT bio FROM drivers"), "Mine");
}

TEST_F(RecordPulls, EachGroupOfARecordKeepsItsOwnImageAndAnOlderDeliveryChangesNone) {
    // Puts the driver's images into one string, each as group=value/device/revision. The inner
    // query sorts by group name to give the text a fixed order, and a missing stamp reads as none.
    const auto images = [&] {
        return text("SELECT group_concat(row, ';') FROM (SELECT group_name || '=' || value || '/' || "
                    "coalesce(json_extract(stamp, '$.edit_device'), 'none') || '/' || record_revision AS row FROM "
                    "sync_server_images WHERE record_type = 'driver' ORDER BY group_name)")
            .value_or("");
    };
    const auto revision = [&] { return count("SELECT record_revision FROM sync_records WHERE record_type = 'driver'"); };
    // A group may come without a stamp. Its image is kept all the same, with none in the device's
    // place.
    const json unstamped{{"value", 180}};
    pull({record("driver", std::string(kDriverCloud),
                 json{{"name", group(name("Ana"))}, {"bio", group("Fast")}, {"height_cm", unstamped},
                      {"deleted", group(false)}},
                 3)});
    // The name's keys stand in alphabetical order, not in the order name() lists them, because the
    // JSON library sorts object keys.
    const std::string first = "bio=\"Fast\"/web/3;deleted=false/web/3;height_cm=180/none/3;"
                              "name={\"first_name\":\"Ana\",\"last_name\":null,\"middle_names\":null}/web/3";
    EXPECT_EQ(images(), first);
    EXPECT_EQ(revision(), 3);

    // Revision 2 is lower than the stored 3, so neither group may take effect, whether in the
    // images, in the record's revision or in the values shown.
    pull({record("driver", std::string(kDriverCloud), json{{"bio", group("Old")}, {"height_cm", group(170)}}, 2)});
    EXPECT_EQ(images(), first) << "a lower revision replaces no group's image";
    EXPECT_EQ(revision(), 3);
    EXPECT_EQ(text("SELECT bio || '/' || height_cm FROM drivers"), "Fast/180");

    // Revision 4 carries two of the four groups. Those two images move to 4, even the height whose
    // value is still 180, while name and deleted stay at 3. Each image's revision tells when that
    // group last came.
    pull({record("driver", std::string(kDriverCloud), json{{"bio", group("Slow")}, {"height_cm", unstamped}}, 4)});
    EXPECT_EQ(images(), "bio=\"Slow\"/web/4;deleted=false/web/3;height_cm=180/none/4;"
                        "name={\"first_name\":\"Ana\",\"last_name\":null,\"middle_names\":null}/web/3");
    EXPECT_EQ(revision(), 4);
    // A driver belongs to no session, so its images leave the session column null.
    EXPECT_EQ(count("SELECT count(*) FROM sync_server_images WHERE record_type = 'driver' AND session_cloud_id IS "
                    "NOT NULL"),
              0);
}

TEST_F(RecordPulls, AReadingWaitsForItsDriverAndIsPlacedOnALaterDelivery) {
    PageExtras extras;
    // The driver and the date of a reading travel beside the page's records, keyed by type and id,
    // and not among the reading's groups.
    extras.facts.push_back({{"driver_weight", std::string(kReadingCloud)},
                            json{{"driver_id", std::string(kDriverCloud)}, {"recorded_on", "2026-05-01"}}});
    const auto reading = record("driver_weight", std::string(kReadingCloud), json{{"weight_kg", group(71.5)}});
    // The library has no such driver, so the reading can't become a row yet.
    pull({reading}, extras);
    EXPECT_EQ(count("SELECT count(*) FROM driver_weight_readings"), 0);
    // The two facts, driver and date, are kept as images under names that begin with fact: and
    // have no stamp. Without them a later delivery that brings no facts couldn't be placed.
    EXPECT_EQ(count("SELECT count(*) FROM sync_server_images WHERE group_name LIKE 'fact:%' AND stamp IS NULL"), 2);

    // This page passes no extras. The reading also comes again with the same revision, 1, which
    // must not keep it from being placed.
    pull({record("driver", std::string(kDriverCloud), json{{"name", group(name("Ana"))}}), reading});
    EXPECT_EQ(text("SELECT id || '/' || driver_id || '/' || recorded_on || '/' || weight_kg FROM "
                   "driver_weight_readings"),
              std::string(kReadingCloud) + "/" + std::string(kDriverCloud) + "/2026-05-01/71.5")
        << "the second delivery reads driver and date from the fact images";
    // Once the reading is a row, the row holds its driver and date, and the waiting facts are
    // removed.
    EXPECT_EQ(count("SELECT count(*) FROM sync_server_images WHERE group_name LIKE 'fact:%'"), 0);
}

TEST_F(RecordPulls, AnUnsentLocalReadingOnThatDateTakesTheCloudId) {
    pull({record("driver", std::string(kDriverCloud), json{{"name", group(name("Ana"))}})});
    const auto local =
        edits::records::record_weight_reading(conn, kScope, kDriverCloud, "2026-05-01", 70.0, evidence).value();
    // Empties the journal so that no local edit waits. What then ties the pulled reading to the
    // local row is the driver and the date, since the ids and the weights, 70.0 and 71.5, differ.
    ASSERT_TRUE(conn.execute("DELETE FROM sync_journal"));
    PageExtras extras;
    extras.facts.push_back({{"driver_weight", std::string(kReadingCloud)},
                            json{{"driver_id", std::string(kDriverCloud)}, {"recorded_on", "2026-05-01"}}});
    pull({record("driver_weight", std::string(kReadingCloud), json{{"weight_kg", group(71.5)}})}, extras);
    // The local row is taken over and keeps its own id. A second row would show two readings for
    // the driver on one date.
    EXPECT_EQ(count("SELECT count(*) FROM driver_weight_readings"), 1);
    EXPECT_EQ(text("SELECT cloud_id FROM driver_weight_readings WHERE id = '" + local + "'"), kReadingCloud);
}

TEST_F(RecordPulls, ADeletionFromElsewhereOverAWaitingEditIsOneConflict) {
    pull({record("driver", std::string(kDriverCloud), json{{"name", group(name("Ana"))}})});
    // This edit stays in the journal, so the deletion that follows overrides a change the cloud
    // has not seen.
    ASSERT_TRUE(edits::records::record_record_edit(conn, kScope, "driver", kDriverCloud, "name",
                                                   json{{"first_name", "Anna"}}, evidence));
    const auto deleted = record("driver", std::string(kDriverCloud), json{{"deleted", group(true)}}, 2);
    pull({deleted});
    // The conflict is filed under the edited group, name, and not under deleted. The deletion from
    // the web is kept and this computer's name is what it replaced.
    EXPECT_EQ(count("SELECT count(*) FROM sync_conflicts WHERE kind = 'deleted_elsewhere' AND group_name = 'name' "
                    "AND kept_source = 'web' AND replaced_source = 'this_mac'"),
              1);
    const std::string id = text("SELECT id FROM sync_conflicts").value();
    // The id is derived from the scope, the type, the record's id and the text of the deleting
    // edit. The same deletion therefore gives the same id each time it is delivered.
    EXPECT_EQ(id, deleted_elsewhere_id(kScope, "driver", kDriverCloud, "edit " + std::string(kWebEdit)));
    // Takes the driver out of the archive again, so that the repeated delivery meets a row that
    // doesn't show the deletion and has it to apply once more.
    ASSERT_TRUE(conn.execute("UPDATE drivers SET archived = 0"));
    pull({deleted});
    EXPECT_EQ(count("SELECT count(*) FROM sync_conflicts"), 1) << "the same deletion writes no second row";
}

TEST_F(RecordPulls, AWaitingReadingIsShownOnceItsDriverArrives) {
    PageExtras extras;
    extras.facts.push_back({{"driver_weight", std::string(kReadingCloud)},
                            json{{"driver_id", std::string(kDriverCloud)}, {"recorded_on", "2026-05-01"}}});
    pull({record("driver_weight", std::string(kReadingCloud), json{{"weight_kg", group(71.5)}})}, extras);
    // The return value is the number of readings placed. A reading without its driver is passed
    // over without an error and stays waiting.
    EXPECT_EQ(show_waiting_weight_readings(conn, kScope).value(), 0U) << "its driver is still missing";
    EXPECT_EQ(count("SELECT count(*) FROM driver_weight_readings"), 0);

    // Unlike the earlier test, the reading is not delivered again here. It has to be placed from
    // what the first page left in the images.
    pull({record("driver", std::string(kDriverCloud), json{{"name", group(name("Ana"))}})});
    // The count of 1 also shows that applying the driver's page did not place the reading; that is
    // left to this separate step.
    EXPECT_EQ(show_waiting_weight_readings(conn, kScope).value(), 1U);
    EXPECT_EQ(text("SELECT CAST(weight_kg AS TEXT) FROM driver_weight_readings WHERE id = '" +
                   std::string(kReadingCloud) + "'"),
              "71.5");
    // A repeated call must be harmless, since it finds nothing left to place.
    EXPECT_EQ(show_waiting_weight_readings(conn, kScope).value(), 0U) << "a placed reading is not shown again";
}

// A page that carries a session and the driver it names: the session's link can only be shown
// once the driver row exists, later on the same page, and the page itself shows and counts it.
TEST_F(RecordPulls, APageCarryingASessionAndItsDriverShowsTheLinkAndCountsIt) {
    const std::string session_cloud = "0190aaaa-0000-7000-8000-00000000c001";
    // The session exists locally before the pull, so the page has just its driver link to add.
    test_support::insert_session(conn, "s1", {{"cloud_id", session_cloud}});
    FeedRecord session = record("session", session_cloud, json{{"driver", group(std::string(kDriverCloud))}});
    // A session record names its session here as well as in the record id, and record() leaves
    // this field unset.
    session.session_id = session_cloud;
    // The session comes before its driver on purpose: when its link is first read, the driver row
    // isn't there yet.
    const auto with_session =
        pull({session, record("driver", std::string(kDriverCloud), json{{"name", group(name("Ana"))}})});
    EXPECT_EQ(text("SELECT coalesce(driver_id, 'NULL') FROM sessions WHERE id = 's1'"), std::string(kDriverCloud));
    // The link is shown late but once, so it leaves a single history line.
    EXPECT_EQ(count("SELECT count(*) FROM sync_history WHERE session_id = 's1' AND group_name = 'driver' AND reason = "
                    "'pull'"),
              1);
    // The driver alone shows its name; the link is the one more.
    const auto driver_only = [&] {
        // The baseline needs a library of its own, because in the fixture's library the driver's
        // name is already shown and would not count again.
        test_support::TempDir other_dir;
        Library other = test_support::open_library(other_dir / "library.sqlite");
        PullPage page;
        page.records = {record("driver", std::string(kDriverCloud), json{{"name", group(name("Ana"))}})};
        page.horizon = "h";
        page.scope = kScope;
        return apply_pull_page_with(other.connection(), page, PageExtras{}).value().shown;
    }();
    // Comparing with the driver alone keeps the test free of a fixed number: whatever the driver
    // counts for, the link adds one.
    EXPECT_EQ(with_session.shown, driver_only + 1);
}

TEST(DeletionTexts, ABlankEditIdFallsBackToTheCanonicalStamp) {
    // An edit id of one space counts as blank, so the whole stamp stands in for it. Its keys are
    // sorted at each depth, as {"b":1,"a":2} inside the array becomes {"a":2,"b":1}, which gives
    // equal stamps equal text.
    EXPECT_EQ(deletion_text(json::parse(R"({"edit_id":" ","edit_device":"web","z":[{"b":1,"a":2}]})")),
              R"(stamp {"edit_device":"web","edit_id":" ","z":[{"a":2,"b":1}]})");
    EXPECT_EQ(deletion_text(json{{"edit_id", "e1"}}), "edit e1");
    const auto id = deleted_elsewhere_id(kScope, "driver", "d1", "edit e1");
    // 36 characters is the length of a UUID in text, 32 hex digits and 4 hyphens.
    EXPECT_EQ(id.size(), 36U);
    EXPECT_EQ(id, deleted_elsewhere_id(kScope, "driver", "d1", "edit e1"));
}

TEST_F(RecordPulls, APullFromTheStartSetsAsideWhatItDidNotDeliver) {
    // This row has a cloud id, so a complete pull that doesn't deliver it means the cloud no
    // longer lists it. The row "mine" below has no cloud id, so its absence from the pull says
    // nothing and it must stay.
    test_support::insert_driver(conn, kCloud, "u", "old", "Old", {{"cloud_id", std::string(kOldDriverCloud)},
                                                                 {"downloaded_at", std::string("2000-01-01T00:00:00.000Z")}});
    test_support::insert_driver(conn, kCloud, "u", "mine", "Mine", {{"downloaded_at", std::string("2000-01-01T00:00:00.000Z")}});
    // A waiting edit on the row that will be set aside, to see what becomes of it in the journal.
    ASSERT_TRUE(edits::records::record_record_edit(conn, kScope, "driver", "old", "bio", "Hi", evidence));
    PageExtras extras;
    extras.from_start = true;
    extras.now_ms = 1'700'000'000'000;
    // The pull is from the start and this is its last page, but no kinds are named. Absence can't
    // be judged for a kind the pull didn't state it covers.
    pull({}, extras, true);
    EXPECT_EQ(count("SELECT count(*) FROM drivers WHERE refused IS NOT NULL"), 0) << "no kinds named: nothing";
    extras.kinds = std::vector<std::string>{"driver", "kart_profile"};
    // The kinds are named now, but more pages may follow and could still deliver the driver.
    pull({}, extras, false);
    EXPECT_EQ(count("SELECT count(*) FROM drivers WHERE refused IS NOT NULL"), 0) << "not the last page";
    // All three conditions hold: from the start, kinds named, last page. The page itself is empty,
    // so the driver was not delivered.
    pull({}, extras, true);
    // The row is not removed. It keeps the reason in refused and is no longer listed.
    EXPECT_EQ(text("SELECT refused || '/' || listed FROM drivers WHERE id = 'old'"), "Driver not found/0");
    EXPECT_EQ(count("SELECT count(*) FROM drivers WHERE id = 'mine' AND refused IS NULL"), 1);
    // The waiting bio edit leaves the journal with the set-aside, so it isn't sent for a driver
    // the cloud doesn't have. The history line checked next records the refusal.
    EXPECT_EQ(count("SELECT count(*) FROM sync_journal"), 0);
    EXPECT_EQ(count("SELECT count(*) FROM sync_history WHERE reason = 'refused' AND note = 'Driver not found'"), 1);

    // The record is matched by its cloud id, and the row keeps its local id "old". Being delivered
    // again is enough to drop the reason and list the driver once more.
    pull({record("driver", std::string(kOldDriverCloud), json{{"name", group(name("Old"))}, {"deleted", group(false)}}, 3)});
    EXPECT_EQ(text("SELECT coalesce(refused, 'none') || '/' || listed FROM drivers WHERE id = 'old'"), "none/1")
        << "a later delivery clears the set-aside";
}

struct FactCase {
    std::string name;
    std::string type;
    std::string id;
    json groups;
    // Empty means the page carries no facts for the record, which is a different case from facts
    // that hold a null.
    std::optional<json> facts;
    // The expected answer of feed_record_facts: true when the record is applied, false when it is
    // left out of the page.
    bool kept;
};

class PulledFacts : public ::testing::TestWithParam<FactCase> {};

TEST_P(PulledFacts, DecideWhetherTheRecordIsApplied) {
    const auto& c = GetParam();
    PageExtras extras;
    // The facts are filed under the record's own type and id, the pair by which they are looked
    // up.
    if (c.facts) extras.facts.push_back({{c.type, c.id}, *c.facts});
    EXPECT_EQ(feed_record_facts(record(c.type, c.id, c.groups), extras), c.kept);
}

// Missing facts and bad facts are told apart. A reading without facts is kept, while a null date
// or a driver id that is no UUID leaves it out. A driver may have a null created_at but not an
// unreadable one. A track log entry carries its facts as a group of the record, so without that
// group it is left out.
INSTANTIATE_TEST_SUITE_P(
    Cases, PulledFacts,
    ::testing::Values(
        FactCase{"reading_without_facts", "driver_weight", std::string(kReadingCloud), {}, {}, true},
        FactCase{"reading_with_null_date", "driver_weight", std::string(kReadingCloud), {},
                 json{{"recorded_on", nullptr}}, false},
        FactCase{"reading_with_bad_driver", "driver_weight", std::string(kReadingCloud), {},
                 json{{"driver_id", "nobody"}}, false},
        FactCase{"reading_id_not_uuid", "driver_weight", "w1", {}, {}, false},
        FactCase{"driver_created_at_null", "driver", std::string(kDriverCloud), {}, json{{"created_at", nullptr}},
                 true},
        FactCase{"driver_created_at_bad", "driver", std::string(kDriverCloud), {}, json{{"created_at", "yesterday"}},
                 false},
        // The id becomes the row's key and a route's segment: only a UUID, in any of its forms.
        FactCase{"driver_id_a_path", "driver", "../../evil/x", {}, {}, false},
        FactCase{"driver_id_escaped_dots", "driver", "%2e%2e/x", {}, {}, false},
        FactCase{"driver_id_empty", "driver", "", {}, {}, false},
        FactCase{"driver_id_braced", "driver", "{0190AAAA-0000-7000-8000-00000000D001}", {}, {}, true},
        FactCase{"kart_profile_id_a_path", "kart_profile", "../x", {}, {}, false},
        FactCase{"kart_profile_id_urn", "kart_profile", "urn:uuid:0190aaaa-0000-7000-8000-00000000c001", {}, {},
                 true},
        FactCase{"track_log_id_not_uuid", "track_log_entry", "t1", {}, {}, false},
        FactCase{"track_log_without_facts_group", "track_log_entry", std::string(kReadingCloud), json::object(), {},
                 false}),
    test_support::NameOfCase{});

// Every synced people kind: a canonical create value made here comes back as the same shown
// value when the cloud delivers it to another computer.
class RoundTrips : public ::testing::TestWithParam<std::string> {};

TEST_P(RoundTrips, ACanonicalCreateComesBackAsTheSameShownValue) {
    const std::string type = GetParam();
    // Two libraries stand for two computers. As in the fixture, each folder is declared before the
    // library whose file it holds.
    test_support::TempDir here_dir;
    test_support::TempDir there_dir;
    Library here = test_support::open_library(here_dir / "library.sqlite");
    Library there = test_support::open_library(there_dir / "library.sqlite");
    const TimeEvidence evidence{1'700'000'000'000, {}, {}, {}};
    std::string local_id;
    if (type == "driver_weight") {
        // The driver is put into both libraries under the same id, so the reading can be recorded
        // here and placed there at once instead of waiting.
        test_support::insert_driver(here.connection(), kCloud, "u", std::string(kDriverCloud), "Ana",
                                    {{"cloud_id", std::string(kDriverCloud)}});
        test_support::insert_driver(there.connection(), kCloud, "u", std::string(kDriverCloud), "Ana",
                                    {{"cloud_id", std::string(kDriverCloud)}});
        local_id = edits::records::record_weight_reading(here.connection(), kScope, kDriverCloud, "2026-05-01", 72.345,
                                                         evidence)
                       .value();
    } else if (type == "track_log_entry") {
        // The reading is made as the day's page makes it: checked, then recorded with its device.
        const std::int64_t entered = 1'714'564'800'000;  // 2024-05-01T12:00:00Z
        auto checked = velmora::track_log::check_create(test_support::track_log_reading(), entered);
        ASSERT_TRUE(checked);
        // A track log entry gets its id from the caller, while the other kinds return the id they
        // were given when recorded.
        local_id = "5d1c3f7a-2b4e-4c9d-8e6f-0a1b2c3d4e5f";
        ASSERT_TRUE(edits::log_records::record_log_create(here.connection(), kScope, local_id, *checked, "mac-1",
                                                          TimeEvidence{entered, {}, {}, {}}));
    } else {
        // The padded " Ana " and the lower-case "pt" beside "BR" are not tidy input. The
        // comparison at the end is between the values the two libraries hold, not with this text.
        const json value = type == "driver"
                               ? json{{"name", {{"first_name", " Ana "}, {"last_name", "Costa"}}},
                                      {"nationalities", {"pt", "BR"}}, {"height_cm", 170}, {"bio", "Fast"}}
                               : json{{"name", "Kart"}, {"chassis_year", 2024}, {"tires", {{"make", "MG"}}}};
        local_id = edits::records::record_create(here.connection(), kScope, type, value, evidence).value().id;
    }
    const std::string edit_id =
        test_support::sql_value<std::string>(here.connection(), "SELECT edit_id FROM sync_journal WHERE record_type = ?1",
                                             type)
            .value();
    auto edits = edits_for_push(here.connection(), kScope, 0, 10).value();
    // A create is one journal entry, however many groups it has. Drivers inserted directly for a
    // weight reading add no entry of their own.
    ASSERT_EQ(edits.size(), 1U);
    const auto wire = edits.front().wire().value();
    ASSERT_EQ(wire["edit_id"], edit_id);

    json groups = json::object();
    // Plays the cloud's part and turns each sent value into a stamped group. A reading's driver
    // and date are skipped because a page delivers them as facts, added below.
    for (const auto& [g, v] : wire["value"].items())
        if (g != "driver_id" && g != "recorded_on") groups[g] = group(v);
    // The cloud keeps a reading's facts with the device that entered it, as the push named it.
    if (type == "track_log_entry") {
        json facts = wire["value"]["facts"];
        facts["entered_device_id"] = "mac-1";
        groups["facts"] = group(facts);
    }
    PageExtras extras;
    if (type == "driver_weight")
        extras.facts.push_back({{type, std::string(kReadingCloud)},
                                json{{"driver_id", wire["value"]["driver_id"]}, {"recorded_on", "2026-05-01"}}});
    // One cloud id serves all four kinds. It differs from the id the record has here, as happens
    // when a record was made on another computer.
    const std::string cloud_id(kReadingCloud);
    PullPage page;
    page.records = {record(type, cloud_id, groups)};
    page.horizon = "h";
    page.scope = kScope;
    ASSERT_TRUE(apply_pull_page_with(there.connection(), page, extras));
    // The row goes by its local id here and by the cloud's id there, so each library is asked with
    // its own. The groups are compared, not the ids.
    const auto sent = edits::records::local_record_groups(here.connection(), kScope, type, local_id).value().value();
    const auto shown = edits::records::local_record_groups(there.connection(), kScope, type, cloud_id).value().value();
    EXPECT_EQ(shown, sent);
}

// The kind itself becomes the test's name, which works because GoogleTest accepts letters, digits
// and underscores there.
INSTANTIATE_TEST_SUITE_P(Kinds, RoundTrips, ::testing::Values("driver", "kart_profile", "driver_weight", "track_log_entry"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace velmora::library::exchange::records
