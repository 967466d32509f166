/*
 * Sets up a fake cloud and a local library that disagree in planned ways, so that a sync has
 * conflicts, a refusal and a possible duplicate to show. start_fake_cloud starts the server, fills
 * it with sessions and a chat answer, then locks the library and writes the local side. Session,
 * driver and kart ids used on both sides tie the two together. The account's scope is set before
 * the edits are recorded and cleared afterwards, and the conflicts come before the review session,
 * which uses a track they insert.
 */
#include "test_server/fake_cloud_seed.hpp"

#include <iostream>

#include <nlohmann/json.hpp>

#include "auth/auth.hpp"
#include "library/edits/edits.hpp"
#include "library/journal/session_groups.hpp"
#include "library/edits/record_edit_worker.hpp"
#include "library/journal/scope.hpp"
#include "support/fake_journal.hpp"
#include "support/journal_builder.hpp"
#include "support/logger_files.hpp"

namespace velmora::test_server {
namespace {

using nlohmann::json;
namespace journal = library::journal;

// The account, the cloud's journal entries and the library's scope must all carry this id; with
// another one in any of them, the edits here and in the cloud would belong to different users.
constexpr const char* kUser = "u-rider";
// Edits made here long before the cloud's values (which carry 2024-01-01): each one loses and
// stays as a change the user can restore.
constexpr std::int64_t kEditWall = 1'685'000'000'000;  // 2023-05-25

const std::string kSessionCloudId = "5e551000-0000-4000-8000-000000000001";
const std::string kTrackId = "7a0c1000-0000-4000-8000-000000000001";
const std::string kOtherTrackId = "7a0c1000-0000-4000-8000-000000000002";
const std::string kDriver = "d0000000-0000-4000-8000-000000000001";
const std::string kOtherDriver = "d0000000-0000-4000-8000-000000000002";
const std::string kKart = "ca000000-0000-4000-8000-000000000001";
// Left out of the cloud's session list: it has a detail answer, and the review payload points to
// it.
const std::string kReviewCloudId = "0a1b2c3d-0000-4000-8000-00000000abcd";

// Sessions of the account that this computer lacks: one with its original file (a real
// recording, sent slowly so that the page shows progress), one more, and one whose original
// the cloud no longer keeps.
const std::string kDownloadable = "c1000000-0000-4000-8000-000000000001";
const std::string kSecond = "c1000000-0000-4000-8000-000000000002";
const std::string kNotStored = "c1000000-0000-4000-8000-000000000003";

// Moves the caller's clock on by one second per call, so no two edits share a time: the first is
// stamped 1'685'000'001'000, the next 1'685'000'002'000.
journal::TimeEvidence at(std::int64_t& wall) {
    wall += 1000;
    return journal::TimeEvidence{wall, std::nullopt, std::nullopt, std::nullopt};
}

// Reports and returns, no more. A failed edit in seed_conflicts is noted and the seeding goes on,
// while start_fake_cloud gives up after its notes.
void note(std::string_view what, const std::string& error) {
    std::cerr << "velmora test server: the fake cloud's " << what << " was not stored: " << error << "\n";
}

void seed_cloud_sessions(testing::FakeCloud& fake) {
    // The original file's name is the session's name plus ".xrk", so the names given to
    // set_session_file below have to follow the same pattern.
    const auto item = [](const std::string& id, const std::string& name, const std::string& driver,
                         const std::string& date, int laps, std::int64_t best, std::int64_t size) {
        return json{{"id", id},          {"name", name},       {"track_name", "Lonato"}, {"track_city", "Lonato del Garda"},
                    {"session_date", date}, {"lap_count", laps}, {"best_lap_time_ms", best}, {"driver_name", driver},
                    {"file_size", size},  {"original_filename", name + ".xrk"}};
    };
    // Eight laps of 61 s and 5 s more make 493 s, in line with the 8 laps listed. The GPS start is
    // 11:00:00 UTC on 2024-04-20, the same moment as the date and time fields.
    const auto recording = test_support::synthetic_xrk({.session_ms = 8 * 61'000 + 5'000, .channels = 20,
                                                         .racer = "Carla", .date = "2024-04-20", .time = "11:00:00",
                                                         .track = "Lonato",
                                                         .gps_start_unix_ms = 1'713'610'800'000});
    // The listed size is taken from these bytes, so the list and the download agree even if the
    // synthetic recording changes.
    const std::string bytes(recording.begin(), recording.end());
    fake.set_cloud_sessions(
        json::array({item(kDownloadable, "Morning practice", "Carla", "2024-04-20", 8, 60'912,
                          static_cast<std::int64_t>(bytes.size())),
                     item(kSecond, "Qualifying", "Carla", "2024-04-21", 6, 61'480, 2'400'000),
                     item(kNotStored, "Old race", "", "2023-09-02", 14, 62'015, 0)}),
        json::array({{{"id", kNotStored}, {"file_stored", false}}}));
    fake.set_session_file(kDownloadable, testing::FakeSessionFile{"Morning practice.xrk", 0, bytes,
                                                                  testing::FakeSessionFile::Mode::Slow, true,
                                                                  std::chrono::milliseconds(4)});
    fake.set_session_detail(kDownloadable, {{"id", kDownloadable}, {"class", "senior"}, {"laps", json::array()}});
    // No bytes here, just a stated size, which must stay equal to the 2'400'000 of the list entry
    // above.
    fake.set_session_file(kSecond, testing::FakeSessionFile{"Qualifying.xrk", 2'400'000, {},
                                                            testing::FakeSessionFile::Mode::Slow, true,
                                                            std::chrono::milliseconds(40)});
    fake.set_session_detail(kSecond, {{"id", kSecond}, {"class", "senior"}, {"laps", json::array()}});
    // The cloud's copy of the session it asks about, read by the review card.
    json laps = json::array();
    // Lap l4 is the fastest at 61'004 ms; the others run from 62'100 (l0) to 62'396 (l8). This has
    // to match best_lap_id below, and the nine laps match the lap_count in seed_review's payload.
    for (int i = 0; i < 9; ++i) laps.push_back({{"id", "l" + std::to_string(i)}, {"lap_time_ms", i == 4 ? 61'004 : 62'100 + 37 * i}});
    fake.set_session_detail(kReviewCloudId, {{"import_status", "ready"},
                                             {"driver_name", "Ana"},
                                             {"original_filename", "a_0042.xrk"},
                                             {"session_date", "2024-05-01"},
                                             {"session_time", "10:00:03"},
                                             {"duration_secs", 600},
                                             {"best_lap_id", "l4"},
                                             {"laps", laps}});
}

// A chart answer of the assistant, streamed in pieces.
void seed_chat(testing::FakeCloud& fake) {
    // x and y pair up by position, so both arrays of a series need the same length. Bruno has
    // three days to Ana's four, which gives the chart two series with different x values.
    const json chart = {{"type", "line"},
                        {"title", "Best lap by day"},
                        {"xaxis", "Day"},
                        {"yaxis", "Best lap (s)"},
                        {"series", json::array({{{"name", "Ana"},
                                                 {"x", json::array({"2024-04-06", "2024-04-13", "2024-04-20", "2024-05-04"})},
                                                 {"y", json::array({62.41, 61.87, 61.32, 60.95})}},
                                                {{"name", "Bruno"},
                                                 {"x", json::array({"2024-04-06", "2024-04-20", "2024-05-04"})},
                                                 {"y", json::array({63.10, 62.20, 61.75})}}})}};
    // dump() without an indent writes one line and escapes the line breaks inside strings, so a
    // text with a whole chart block still fits in a single data line.
    const auto event = [](const json& e) { return "data: " + e.dump() + "\n\n"; };
    // The figures repeat the chart's: Ana goes from 62.41 to 60.95, a gain of 1.46 s, told as
    // about 1.5 s. Change them together.
    fake.set_chat_chunks(
        {event({{"type", "tool_call"}, {"name", "list_sessions"}}),
         event({{"type", "tool_result"}, {"name", "list_sessions"}, {"summary", "Found 7 sessions at Lonato"}}),
         event({{"type", "text"}, {"text", "Your **best lap** came down by about `1.5 s` over the month:\n\n"}}),
         event({{"type", "text"}, {"text", "```chart\n" + chart.dump() + "\n```\n"}}),
         event({{"type", "text"}, {"text", "| Day | Best lap |\n|---|---:|\n| 6 Apr | 62.41 |\n| 4 May | 60.95 |\n"}}),
         event({{"type", "done"}})},
        std::chrono::milliseconds(150));
}

// Sessions here that the cloud also holds, each group edited here and elsewhere; the cloud's
// journal holds the other values, so the first sync leaves one conflict per group.
void seed_conflicts(library::db::Connection& conn, testing::FakeCloud& fake, const journal::Scope& scope) {
    // Both tracks go in before the sessions that name them. The first is also the track of the
    // session in seed_review.
    test_support::insert_track(conn, kTrackId, "Lonato");
    test_support::insert_track(conn, kOtherTrackId, "Franciacorta", 45.5, 10.0);
    // Drivers and the kart are given one id twice, and the loop over the people records uses that
    // same id for the cloud's entry and for the local edit.
    auto ana = test_support::PersonRow::of(kDriver, kDriver);
    ana.name = "Ana";
    test_support::insert_driver(conn, scope, ana);
    auto bruno = test_support::PersonRow::of(kOtherDriver, kOtherDriver);
    bruno.name = "Bruno";
    test_support::insert_driver(conn, scope, bruno);
    auto kart = test_support::PersonRow::of(kKart, kKart);
    kart.name = "Blue kart";
    test_support::insert_kart_profile(conn, scope, kart);

    // This is the library's own id, not kSessionCloudId. Local edits below take this one, the
    // cloud's journal takes the cloud id, and the row inserted here links the two.
    const std::string session = test_support::insert_session(
        conn, test_support::SessionRow{}.cloud(kSessionCloudId).date("2024-05-12").track(kTrackId, "Lonato", "high"));
    const std::string lap = test_support::insert_lap(conn, session, test_support::LapRow::number(2));
    // A session at the other track keeps it on this computer through the track pass.
    const std::string other = test_support::insert_session(
        conn, test_support::SessionRow{}.cloud("5e551000-0000-4000-8000-000000000002").date("2024-05-19").track(kOtherTrackId, "Franciacorta", "high"));
    (void)conn.execute("UPDATE sessions SET sync_state = 'uploaded' WHERE id IN (?1, ?2)", session, other);

    auto& cloud = fake.journal();
    // One clock runs through all 16 edits of this function, so the last is stamped
    // 1'685'000'016'000, still months before 2024-01-01.
    std::int64_t wall = kEditWall;
    // Each row is the group, the value set here and the cloud's value. The two values must differ,
    // or there is nothing to choose between. The track row sets a stored track against a name
    // typed by hand, so exactly one of its two fields is null on each side.
    const std::vector<std::tuple<std::string, json, json>> groups = {
        {"label", "Heat 2 with new tyres", "Heat 2"},
        {"class", "ok_junior", "senior"},
        {"session_type", "qualifying", "race"},
        {"clock_offset", 1500, -2350},
        {"track", {{"track_id", kOtherTrackId}, {"track_name", nullptr}}, {{"track_id", nullptr}, {"track_name", "Back yard"}}},
        {"weather", "wet", "dry"},
        {"driver", kOtherDriver, kDriver},
        {"archived", true, false},
    };
    for (const auto& [group, here, elsewhere] : groups) {
        cloud.seed(kUser, "session", kSessionCloudId, group, elsewhere);
        if (auto done = library::edits::record_edit(conn, session, group, here, at(wall)); !done)
            note("edit of " + group, done.error().text());
    }
    // record_lap_role takes the lap itself, but the cloud's entry needs the full group name, built
    // here from the prefix and the library's lap id.
    cloud.seed(kUser, "session", kSessionCloudId, std::string(journal::kLapRolePrefix) + lap, "racing");
    if (auto done = library::edits::record_lap_role(conn, session, lap, "out_lap", at(wall)); !done)
        note("lap role edit", done.error().text());

    // The people records: a driver's name, height, date of birth and nationalities, and a
    // kart's tyres and year.
    const std::vector<std::tuple<std::string, std::string, std::string, json, json>> records = {
        {"driver", kDriver, "name", {{"first_name", "Ana"}, {"middle_names", nullptr}, {"last_name", "Ruiz"}},
         {{"first_name", "Ana"}, {"middle_names", "María"}, {"last_name", "Ruiz Soto"}}},
        {"driver", kDriver, "height_cm", 168, 171},
        {"driver", kDriver, "date_of_birth", "1994-03-14", "1994-03-15"},
        {"driver", kDriver, "nationalities", json::array({"ES"}), json::array({"ES", "AR"})},
        {"kart_profile", kKart, "tires", {{"make", "Vega"}, {"compound", "White"}}, {{"make", "MG"}, {"compound", "Red"}}},
        {"kart_profile", kKart, "chassis_year", 2022, 2021},
    };
    // Some values are objects or lists that conflict as a whole: the two names share "Ana" and
    // differ in the middle and last names, and the nationalities differ by one added entry.
    for (const auto& [type, id, group, here, elsewhere] : records) {
        cloud.seed(kUser, type, id, group, elsewhere);
        if (auto done = library::edits::records::record_record_edit(conn, scope, type, id, group, here, at(wall));
            !done)
            note("edit of " + type + " " + group, done.error().text());
    }
    // A change the cloud refuses.
    cloud.refuse_when([](const json& edit) -> std::optional<std::string> {
        // An edit without a group does not match and gets no refusal, like those of every other
        // group.
        if (edit.value("group", "") == "engine_make") return "Engine makes are chosen from the cloud's list.";
        return std::nullopt;
    });
    // The cloud gets no value of its own for engine_make, so this edit meets the refusal and not a
    // conflict.
    if (auto done = library::edits::records::record_record_edit(conn, scope, "kart_profile", kKart, "engine_make",
                                                                "Home-made", at(wall));
        !done)
        note("refused edit", done.error().text());
}

// A session the cloud took for a possible duplicate of one it holds.
void seed_review(library::db::Connection& conn) {
    // The id leads to the detail set in seed_cloud_sessions. The file name, date and lap count
    // here repeat that detail, so the review card shows one consistent session.
    const std::string payload =
        json{{"match_type", "semantic"},
             {"existing_session_id", kReviewCloudId},
             {"existing_session_name", "Heat 1"},
             {"existing_session_date", "2024-05-01"},
             {"existing_track_name", "Lonato"},
             {"existing_summary", {{"device_id", "MyChron5 4812"}, {"device_filename", "a_0042.xrk"}, {"lap_count", 9}}},
             {"new_summary", {{"lap_count", 9}}},
             {"confidence", 0.87}}
            .dump();
    // No cloud id is given to this row, unlike the sessions in seed_conflicts: the cloud has only
    // suspected a match, and the payload holds the suspected id.
    const std::string session = test_support::insert_session(
        conn, test_support::SessionRow{}.date("2024-05-01").track(kTrackId, "Lonato", "high").device("MyChron5 4812").racer("Ana"));
    (void)conn.execute("UPDATE sessions SET sync_state = 'needs_review', sync_payload = ?1, pilot = 'Ana' WHERE id = ?2",
                       payload, session);
}

}  // namespace

// Returns null on failure, and the unique_ptr then takes the half-filled server down with it. The
// server has to start first, because its base URL goes into the scope, the stored address and the
// printed line.
std::unique_ptr<testing::FakeCloud> start_fake_cloud(app::SharedValues& shared, int port) {
    std::unique_ptr<testing::FakeCloud> fake;
    try {
        fake = std::make_unique<testing::FakeCloud>(testing::FakeCloud::Connections::close_after_answer, port);
    } catch (const std::exception& e) {
        note("server", e.what());
        return nullptr;
    }
    fake->add_account({kCloudEmail, kCloudPassword, kUser, "Rider", false, std::nullopt});
    seed_cloud_sessions(*fake);
    seed_chat(*fake);

    auto lib = shared.lib.get();
    if (!lib) return nullptr;
    // Held until the function returns, so conn stays usable throughout and other users of this
    // lock do not see a half-seeded library.
    auto guard = lib->lock();
    if (!guard) return nullptr;
    auto& conn = (**guard)->connection();
    // The scope includes the base URL, port included. A library seeded on one port therefore
    // belongs to another scope than the same account on a different port.
    const journal::Scope scope{fake->base_url(), kUser};
    try {
        // The address the sign-in form offers, as a previous sign-in would have left it.
        if (auto done = auth::put_setting(conn, auth::kBaseUrlKey, fake->base_url()); !done) {
            note("address", done.error());
            return nullptr;
        }
        // The stored setting alone would not change a cloud state already in memory, so the
        // address goes there too. Without such a state this step is skipped and the seeding goes
        // on.
        if (auto cloud = shared.cloud.get()) {
            if (auto state = cloud->lock()) (**state).base_url = fake->base_url();
        }
        // Edits made signed in before, bound to the account the page signs in to.
        if (auto done = journal::set_scope(conn, scope); !done) {
            note("account", done.error().text());
            return nullptr;
        }
        // Has to run while the scope is set: record_edit and record_lap_role are passed no scope
        // of their own.
        seed_conflicts(conn, *fake, scope);
        seed_review(conn);
        // Signed out again: the page signs in itself.
        (void)journal::set_scope(conn, std::nullopt);
    } catch (const std::exception& e) {
        // Exceptions from the insert helpers and statements end up here, so a partly seeded
        // library never counts as a started cloud.
        note("library", e.what());
        return nullptr;
    }
    // Printed once everything is stored, and flushed by endl, so a test that reads this line can
    // sign in to a complete cloud.
    std::cout << "velmora test server cloud: " << fake->base_url() << " " << kCloudEmail << " " << kCloudPassword
              << std::endl;
    return fake;
}

}  // namespace velmora::test_server
