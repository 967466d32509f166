// The shared query over the live sessions, the desktop's list, the hash lookup and the
// racing laps' channels.
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "library/sessions/sessions.hpp"
#include "library/sessions/telemetry.hpp"
#include "library/store/library.hpp"
#include "library/store/settings.hpp"
#include "support/fresh_library.hpp"
#include "support/library_builder.hpp"
#include "support/session_rows.hpp"

namespace velmora::library::sessions {
namespace {

using test_support::numbered_id;

// Checks the reads behind the session lists against a real library in a temporary directory. Tests
// insert sessions, laps, people and scope settings, then read them back as whole rows, as the
// desktop's list, by file hash or as racing laps' channels. Two fixtures do the setup: SessionRows
// fills tables through the shared helpers, Sessions mostly through its own short SQL helpers. The
// rows can be delivered as owning rows or as views into a text store, and the last test holds the
// two against each other on random data.
constexpr std::string_view kCloud = "https://cloud.example/api/v1";

// Gives a test an open library and its connection. The order of the members matters: the
// connection refers into the library, and the library is destroyed before the directory that holds
// its file.
class SessionRows : public ::testing::Test {
protected:
    test_support::TempDir dir;
    Library lib = test_support::open_library(dir / "library.sqlite");
    db::Connection& conn = lib.connection();
};

TEST_F(SessionRows, LiveSessionsNewestFirstWithTheirLapFacts) {
    const std::string kart = numbered_id(0x30), driver = numbered_id(0x20);
    // Just the last scope is set, with no current one, so the driver's name below is resolved
    // through it.
    test_support::store_scope(conn, "sync_last_scope", kCloud, "u");
    test_support::insert_kart_profile(conn, kCloud, "u", kart, "OTK", {{"deleted", std::int64_t{1}}});
    test_support::insert_driver(conn, kCloud, "u", driver, "Ana", {{"short_name", std::string("ANA")}});
    // Sessions 1 and 2 share a date, so the creation time decides: 11:00 comes before 10:00.
    test_support::insert_session(conn, numbered_id(1), {{"session_date", std::string("2024-05-01")},
                                                        {"created_at", std::string("2024-06-01T10:00:00.000Z")},
                                                        {"kart_profile_id", kart}, {"driver_id", driver}});
    test_support::insert_session(conn, numbered_id(2), {{"session_date", std::string("2024-05-01")},
                                                        {"created_at", std::string("2024-06-01T11:00:00.000Z")}});
    // In the trash, which is why two rows are expected from three sessions.
    test_support::insert_session(conn, numbered_id(3), {{"deleted_at", std::string("2024-06-02T00:00:00.000Z")}});
    // Lap n gets the id 0x100 + n, so lap 4 is the 0x104 expected below.
    const auto lap = [&](int n, std::int64_t time, test_support::Columns c = {}) {
        test_support::insert_lap(conn, numbered_id(0x100 + static_cast<std::uint64_t>(n)), numbered_id(1), n, time,
                                 std::move(c));
    };
    // The fastest lap, 59000, is not valid, and the next, 60000, is an out lap. That leaves 60500,
    // driven in laps 4 and 5, as the best racing time, with the lower lap number winning the tie.
    lap(1, 59000, {{"is_valid", std::int64_t{0}}});
    lap(2, 61000, {{"is_best_lap", std::int64_t{1}}});
    lap(3, 60000, {{"lap_type", std::string("out_lap")}});
    lap(4, 60500);
    lap(5, 60500);

    const auto rows = all_session_rows(conn).value();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].id, numbered_id(2)) << "the later created first on the same day";
    const SessionListRow& r = rows[1];
    EXPECT_EQ(r.lap_count, 5);
    // Taken from the lap marked as best, though three valid or invalid laps here are faster than
    // 61000.
    EXPECT_EQ(r.best_lap_ms, 61000);
    EXPECT_EQ(r.best_racing_lap, (BestRacingLap{numbered_id(0x104), 60500}));
    EXPECT_EQ(r.kart_profile_id, std::nullopt) << "the chosen profile is deleted";
    EXPECT_EQ(r.kart_profile_name, std::nullopt);
    EXPECT_EQ(r.driver_name, "Ana");
    EXPECT_EQ(r.driver_short_name, "ANA");

    // Without lap facts the count stays 0 even for the session with five laps. Without ordering no
    // position can be relied on, so the test looks at the size and at every row alike.
    const auto light = all_session_rows(conn, {.lap_facts = false, .metadata_value = false, .ordered = false}).value();
    ASSERT_EQ(light.size(), 2u);
    for (const auto& row : light) EXPECT_EQ(row.lap_count, 0);
    // The lookup for a single session must agree with the facts in the list.
    EXPECT_EQ(lap_facts(conn, numbered_id(1)).value(), (LapFacts{5, 61000, BestRacingLap{numbered_id(0x104), 60500}}));
    // A session that does not exist has empty facts and is no error.
    EXPECT_EQ(lap_facts(conn, numbered_id(9)).value(), LapFacts{});
}

TEST_F(SessionRows, MetadataThatIsNotJsonFailsTheRowsEitherWay) {
    // The closing brace is missing, so the text is not JSON although the vehicle could be picked
    // out by eye.
    test_support::insert_session(conn, numbered_id(1), {{"metadata", std::string(R"({"vehicle":"OTK")")}});
    // The message holds the position of the column in the query, so a column added before metadata
    // changes this text.
    constexpr std::string_view kError = "sqlite: Conversion error from type Text at index: 19, name: metadata: not JSON";
    EXPECT_EQ(all_session_rows(conn).error().text(), kError);
    EXPECT_EQ(all_session_rows(conn, {.lap_facts = false, .metadata_value = false}).error().text(), kError)
        << "checked also when only its fields are taken";
    // With the row repaired, leaving out the value still fills the fields taken from it.
    ASSERT_TRUE(conn.execute_batch(R"(UPDATE sessions SET metadata = '{"vehicle":"OTK"}')"));
    const auto rows = all_session_rows(conn, {.metadata_value = false}).value();
    EXPECT_EQ(rows[0].metadata, std::nullopt);
    EXPECT_EQ(rows[0].metadata_fields.vehicle, "OTK");
    EXPECT_EQ(all_session_rows(conn).value()[0].metadata, nlohmann::json::parse(R"({"vehicle":"OTK"})"));
}

using test_support::TempDir;

// The three ids differ in their last digit alone, and lap_id below relies on their common shape.
constexpr std::string_view kA = "aaaaaaaa-0000-4000-8000-000000000001";
constexpr std::string_view kB = "aaaaaaaa-0000-4000-8000-000000000002";
constexpr std::string_view kC = "aaaaaaaa-0000-4000-8000-000000000003";
// The current and the last scope use accounts different from each other, so a resolved name tells
// which setting was followed.
constexpr std::string_view kScopeJson = R"({"base_url":"https://b.example","account_user_id":"u2"})";
constexpr std::string_view kLastScopeJson = R"({"base_url":"https://c.example","account_user_id":"u3"})";

// Offers short helpers that insert sessions and laps by SQL, with defaults for what a test does
// not care about. The library is opened in SetUp and held in an optional, so the helpers may be
// called from a test body but not from a constructor.
class Sessions : public ::testing::Test {
protected:
    void SetUp() override { lib_.emplace(test_support::fresh_library(dir_ / "library.sqlite")); }
    db::Connection& conn() { return lib_->connection(); }
    void run(std::string_view sql) { test_support::run(conn(), sql); }
    // An empty hash stands for "hash-" and the id, which keeps sessions apart in the hash lookup
    // unless a test passes a hash itself.
    void add(std::string_view id, std::string_view date = "2024-05-01",
             std::string_view created = "2024-05-01T10:00:00.000Z", std::string_view hash = "") {
        auto w = conn().execute(
            "INSERT INTO sessions (id, name, track_name, session_date, file_path, file_type, file_hash, created_at) "
            "VALUES (?1, 'Session', 'Lonato', ?2, '/s/f.xrk', 'xrk', ?3, ?4)",
            id, date, hash.empty() ? "hash-" + std::string(id) : std::string(hash), created);
        // A failed ASSERT leaves this helper only. The failure is recorded, but the calling test
        // goes on.
        ASSERT_TRUE(w) << w.error().text();
    }
    void lap(std::string_view session, int number, int time_ms, std::string_view type = "racing", bool valid = true,
             bool best = false) {
        auto w = conn().execute(
            "INSERT INTO laps (id, session_id, lap_number, lap_time_ms, lap_type, is_valid, is_best_lap) "
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
            lap_id(session, number), session, number, time_ms, type, valid, best);
        ASSERT_TRUE(w) << w.error().text();
    }
    // Keeps the first 24 characters of the session id, up to its last dash, and puts the number in
    // the last twelve digits, so the result is still a UUID. As kA, kB and kC share those 24
    // characters, their laps with equal numbers would get equal ids. Tests here therefore give
    // laps to one session.
    static std::string lap_id(std::string_view session, int number) {
        return std::string(session.substr(0, 24)) + fmt::format("{:012d}", number);
    }
    // Uses EXPECT because the fatal ASSERT macros need a function that returns void.
    SessionListRow only_row() {
        auto rows = all_session_rows(conn());
        EXPECT_TRUE(rows) << rows.error().text();
        EXPECT_EQ(rows->size(), 1u);
        return rows && !rows->empty() ? rows->front() : SessionListRow{};
    }

    // Stays before lib_, so that the library is closed before the directory object is destroyed.
    TempDir dir_;
    std::optional<Library> lib_;
};

TEST_F(Sessions, TheTrashIsNeitherListedNorFoundByHash) {
    add(kA, "2024-05-01", "2024-05-01T10:00:00.000Z", "same");
    // Has no WHERE clause, so it must run before kB is added, or kB would land in the trash too.
    run("UPDATE sessions SET deleted_at = '2024-05-02T00:00:00.000Z'");
    add(kB);
    auto rows = all_session_rows(conn());
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ(rows->front().id, kB);
    auto found = existing_session_for_hash(conn(), "same");
    ASSERT_TRUE(found);
    // The outer result says that the read worked, the inner one that no live session has this
    // hash.
    EXPECT_FALSE(*found);
    auto live = existing_session_for_hash(conn(), "hash-" + std::string(kB));
    ASSERT_TRUE(live && *live);
    EXPECT_EQ((*live)->to_string(), kB);
}

TEST_F(Sessions, AnIdThatIsNoUuidFailsTheHashLookup) {
    add("not-a-uuid", "2024-05-01", "2024-05-01T10:00:00.000Z", "h");
    // The insert took the id as plain text. The lookup parses it, and must report the bad id
    // rather than answer that the file is new.
    auto found = existing_session_for_hash(conn(), "h");
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error().text(), "schema: bad uuid in sessions.id: not-a-uuid");
}

TEST_F(Sessions, NewestDateFirstThenNewestImport) {
    add(kA, "2024-05-01", "2024-05-01T10:00:00.000Z");
    add(kB, "2024-05-01", "2024-05-02T10:00:00.000Z");
    // The earliest import but the latest date: it still comes first, since the date is compared
    // before the time of import.
    add(kC, "2024-06-01", "2024-05-01T09:00:00.000Z");
    auto rows = all_session_rows(conn());
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 3u);
    EXPECT_EQ((*rows)[0].id, kC);
    EXPECT_EQ((*rows)[1].id, kB);
    EXPECT_EQ((*rows)[2].id, kA);
}

TEST_F(Sessions, BestLapsAndCounts) {
    add(kA);
    lap(kA, 1, 70'000, "out_lap", true, true);  // marked best though not racing
    lap(kA, 2, 58'000, "racing", false);         // fastest, but not valid
    lap(kA, 3, 60'000);
    lap(kA, 4, 60'000);
    // A valid racing lap with time 0 is counted but must not win as the fastest.
    lap(kA, 5, 0);
    const auto row = only_row();
    EXPECT_EQ(row.lap_count, 5);
    // Follows the best mark, whatever the type of the lap, while the racing lap below is worked
    // out from type, validity and time.
    EXPECT_EQ(row.best_lap_ms, 70'000);
    ASSERT_TRUE(row.best_racing_lap);
    EXPECT_EQ(row.best_racing_lap->lap_id, lap_id(kA, 3));  // equal times: the lower lap number
    EXPECT_EQ(row.best_racing_lap->lap_time_ms, 60'000);

    // What remains is an out lap, an invalid lap and a lap without a time, so there is no best
    // racing lap to report.
    run("UPDATE laps SET lap_type = 'in_lap' WHERE lap_number IN (3, 4)");
    EXPECT_FALSE(only_row().best_racing_lap);
}

TEST_F(Sessions, DriverAndKartResolveInTheScopeTheSessionWasSyncedIn) {
    add(kA);
    // The cloud_id is what ties the session to its sync record further down.
    run("UPDATE sessions SET driver_id = 'drv', kart_profile_id = 'kart', cloud_id = 'cloud-1'");
    // The same driver id exists in four scopes under four names, so the name in the row shows
    // which scope was used.
    run("INSERT INTO drivers (id, base_url, account_user_id, name, short_name) VALUES "
        "('drv', 'https://a.example', 'u1', 'Driver A', 'DRA'), ('drv', 'https://b.example', 'u2', 'Driver B', 'DRB'), "
        "('drv', 'https://c.example', 'u3', 'Driver C', 'DRC'), ('drv', 'https://d.example', 'u4', 'Driver D', 'DRD')");
    // No kart row exists for the scopes of u3 and u4, and the one of u2 is deleted. These gaps
    // drive the fallbacks checked below.
    run("INSERT INTO kart_profiles (id, base_url, account_user_id, name, deleted) VALUES "
        "('kart', 'https://a.example', 'u1', 'Kart A', 0), ('kart', 'https://b.example', 'u2', 'Kart B', 1)");
    ASSERT_TRUE(write_setting(conn(), "sync_scope", kScopeJson));
    ASSERT_TRUE(write_setting(conn(), "sync_last_scope", kLastScopeJson));
    // The record belongs to a scope that is neither the current nor the last one, so Driver D can
    // be found through the record alone.
    run("INSERT INTO sync_records (base_url, account_user_id, record_type, record_id, record_revision) VALUES "
        "('https://d.example', 'u4', 'session', 'cloud-1', 1)");
    auto row = only_row();
    EXPECT_EQ(row.driver_name, "Driver D");
    EXPECT_EQ(row.driver_short_name, "DRD");
    EXPECT_EQ(row.kart_profile_name, std::nullopt);  // no kart row in that scope: the signed-in one, deleted
    EXPECT_EQ(row.kart_profile_id, std::nullopt);

    // Without the record the current scope, b.example, comes next.
    run("DELETE FROM sync_records");
    row = only_row();
    EXPECT_EQ(row.driver_name, "Driver B");
    // Without a current scope the last one, c.example, is used. With that gone too, the first
    // match of any scope is taken, Driver A.
    run("DELETE FROM settings WHERE key = 'sync_scope'");
    row = only_row();
    EXPECT_EQ(row.driver_name, "Driver C");
    EXPECT_EQ(row.kart_profile_name, "Kart A");  // the first of any scope
    EXPECT_EQ(row.kart_profile_id, "kart");
    run("DELETE FROM settings WHERE key = 'sync_last_scope'");
    EXPECT_EQ(only_row().driver_name, "Driver A");

    // A scope setting that is not JSON matches no row instead of failing the list.
    ASSERT_TRUE(write_setting(conn(), "sync_scope", "{not json"));
    EXPECT_EQ(only_row().driver_name, "Driver A");
}

// One damaged row fails every read built on the rows, with its conversion error: a list
// that left it out would hide the session as if it were gone.
TEST_F(Sessions, AnUnreadableRowFailsTheWholeList) {
    // Each case damages kB alone. The name labels a failure, and the error is the exact text that
    // the list reads must pass on.
    struct Case {
        const char* name;
        const char* damage;
        const char* error;
    } cases[] = {
        {"metadata that is not JSON", "UPDATE sessions SET metadata = '{broken' WHERE id = 'aaaaaaaa-0000-4000-8000-000000000002'",
         "sqlite: Conversion error from type Text at index: 19, name: metadata: not JSON"},
        {"a name stored as bytes", "UPDATE sessions SET name = x'00ff' WHERE id = 'aaaaaaaa-0000-4000-8000-000000000002'",
         "sqlite: Invalid column type Blob at index: 1, name: name"},
    };
    for (const auto& c : cases) {
        run("DELETE FROM sessions");
        // The dates put the damaged kB in the middle of the order kC, kB, kA, so one good row
        // comes before it and one after.
        add(kA, "2024-05-01");
        add(kB, "2024-05-02");
        add(kC, "2024-05-03");
        run(c.damage);
        auto rows = all_session_rows(conn());
        ASSERT_FALSE(rows) << c.name;
        EXPECT_EQ(rows.error().text(), c.error) << c.name;
        auto listed = list_sessions(conn());
        ASSERT_FALSE(listed) << c.name;
        EXPECT_EQ(listed.error().text(), c.error) << c.name;
        // Rows are handed over as they are read, so a caller can have received some before the
        // error arrives: here kC, and then nothing more. Whoever collects them must check the
        // result before using them.
        std::size_t handed = 0;
        auto each = for_each_session_row(conn(), {}, [&](SessionListRow&) { ++handed; });
        ASSERT_FALSE(each) << c.name;
        EXPECT_EQ(handed, 1u) << c.name << ": the rows before the damaged one only";
        TextStore store;
        // Reading by views must fail with the same text, although it takes another path to the
        // columns.
        auto viewed = for_each_session_row_view(conn(), {}, store, [](SessionListRowView&) {});
        ASSERT_FALSE(viewed) << c.name;
        EXPECT_EQ(viewed.error().text(), c.error) << c.name;
    }
}

TEST_F(Sessions, TheDesktopListAddsVideoStateAndTime) {
    add(kA);
    // The time in the desktop's row comes out of this metadata, while the pilot has its own
    // column.
    run("UPDATE sessions SET metadata = '{\"time\":\"10:41\",\"racer\":\"Ana\"}', pilot = 'Ana'");
    lap(kA, 1, 61'000, "racing", true, true);
    auto rows = list_sessions(conn());
    ASSERT_TRUE(rows) << rows.error().text();
    ASSERT_EQ(rows->size(), 1u);
    const auto& row = rows->front();
    EXPECT_EQ(row.video_state, "none");
    EXPECT_EQ(row.time, "10:41");
    EXPECT_EQ(row.pilot, "Ana");
    EXPECT_EQ(row.best_lap_ms, 61'000);
    EXPECT_EQ(row.lap_count, 1);
}

TEST_F(Sessions, RacingLapChannelsReadOnlyRacingLaps) {
    add(kA);
    lap(kA, 1, 61'000, "out_lap");
    lap(kA, 2, 60'000);
    for (int n : {1, 2}) {
        telemetry_pack::LapChannels packed;
        // The parse result is used unchecked because lap_id builds a valid UUID from kA.
        packed.lap_id = uuid::parse(lap_id(kA, n))->bytes;
        // Each column holds two values, which row_count must match. The times differ by lap: 1 and
        // 2 for the out lap, 2 and 4 for the racing lap.
        packed.columns = {{"time", {1.0 * n, 2.0 * n}}, {"rpm", {9000, 9100}}, {"throttle", {1, 2}}};
        packed.row_count = 2;
        ASSERT_TRUE(telemetry::insert_lap_packed(conn(), packed));
    }
    auto laps = racing_lap_channels(conn(), kA);
    ASSERT_TRUE(laps) << laps.error().text();
    // Both laps have channels stored, so the out lap is missing because of its type, not for want
    // of data.
    ASSERT_EQ(laps->size(), 1u);
    EXPECT_EQ(laps->front().lap_id, uuid::parse(lap_id(kA, 2))->bytes);
    EXPECT_TRUE(laps->front().columns.contains("rpm"));
    // Throttle was stored for this lap as well. The read returns a choice of channels, not
    // everything packed.
    EXPECT_FALSE(laps->front().columns.contains("throttle"));
}


// The rows kept in a text store are the rows, on libraries of random sessions: every column
// empty or not, metadata of every shape, texts long and short, people of several scopes.
TEST_F(Sessions, RowViewsGiveTheSameRowsOnRandomLibraries) {
    // The fixed seed repeats the same draws in every run, so a reported round and row can be found
    // again. An added or removed draw shifts all the data after it.
    std::mt19937 rng(7);
    // Needs at least one text, since the remainder is taken by the size of the list.
    const auto pick = [&](std::initializer_list<const char*> texts) { return std::string(texts.begin()[rng() % texts.size()]); };
    // Adds the column in about two of three calls and otherwise leaves it out of the insert. The
    // value is drawn before the call, so it uses up random numbers even when it is dropped.
    const auto maybe = [&](test_support::Columns& c, const char* column, test_support::SqlValue v) {
        if (rng() % 3 != 0) c.emplace_back(column, std::move(v));
    };
    for (int round = 0; round < 6; ++round) {
        // Every round numbers its rows from the same start, so the old ones must go first or their
        // ids would clash.
        run("DELETE FROM sessions");
        run("DELETE FROM tracks");
        run("DELETE FROM drivers");
        run("DELETE FROM kart_profiles");
        run("DELETE FROM settings");
        // Drawn separately, so rounds can have both scopes, one of them or none.
        if (rng() % 2) test_support::store_scope(conn(), "sync_scope", "https://b.example", "u2");
        if (rng() % 2) test_support::store_scope(conn(), "sync_last_scope", "https://c.example", "u3");
        for (int t = 0; t < 4; ++t) {
            test_support::Columns c;
            maybe(c, "short_name", pick({"LON", "", " ", "Franciacorta Karting Track"}));
            maybe(c, "city", pick({"Lonato", "Castrezzato del Garda, Brescia"}));
            test_support::insert_track(conn(), test_support::numbered_id(0x100 + t), pick({"Lonato", "Adria Karting Raceway"}), c);
        }
        for (int d = 0; d < 4; ++d) {
            for (const char* base : {"https://b.example", "https://c.example"}) {
                // Skips the driver and the kart profile together, so an id may exist in both
                // scopes, in one or in neither.
                if (rng() % 2) continue;
                test_support::Columns c;
                maybe(c, "short_name", pick({"ANA", "Élodie"}));
                test_support::insert_driver(conn(), base, base[8] == 'b' ? "u2" : "u3", test_support::numbered_id(0x200 + d),
                                            pick({"Ana", "Zoë Müller-Lüdenscheidt"}), c);
                test_support::insert_kart_profile(conn(), base, base[8] == 'b' ? "u2" : "u3",
                                                  test_support::numbered_id(0x300 + d), pick({"OTK", "Tony Kart Racer 401R"}),
                                                  {{"deleted", static_cast<std::int64_t>(rng() % 2)}});
            }
        }
        // Between 40 and 79 sessions.
        const int count = 40 + static_cast<int>(rng() % 40);
        for (int i = 0; i < count; ++i) {
            // These three columns are set for every session. Days stop at 28 so that each month
            // has them.
            test_support::Columns c = {
                {"session_date", fmt::format("2024-{:02}-{:02}", 1 + rng() % 12, 1 + rng() % 28)},
                {"created_at", fmt::format("2024-06-01T10:00:{:02}.000Z", rng() % 60)},
                {"track_name", pick({"Lonato", "", "A track whose name runs long"})},
            };
            maybe(c, "track_id", test_support::numbered_id(0x100 + rng() % 4));
            maybe(c, "pilot", pick({"Ana", "Zoë Müller-Lüdenscheidt"}));
            maybe(c, "device_id", pick({"D1", "device-serial-000123456"}));
            // Drivers are numbered 0 to 3 but the draw goes to 4, so some sessions name a driver
            // that has no row. The kart profiles below work the same way.
            maybe(c, "driver_id", test_support::numbered_id(0x200 + rng() % 5));
            maybe(c, "kart_profile_id", test_support::numbered_id(0x300 + rng() % 5));
            maybe(c, "cloud_id", pick({"c1", "cloud-record-identifier-42"}));
            maybe(c, "weather", pick({"dry", "wet"}));
            maybe(c, "session_type", pick({"race", "free_practice"}));
            maybe(c, "import_error", pick({"x", "the file could not be read at all"}));
            maybe(c, "class", pick({"KZ2", "OK Junior"}));
            maybe(c, "label", pick({"", "Morning session 3"}));
            maybe(c, "archived_at", std::string("2024-07-01T00:00:00Z"));
            // The shapes include fields of the wrong type, an array, a string, null and an empty
            // object. All are valid JSON, since a text that is not would fail the whole read and
            // leave nothing to compare.
            maybe(c, "metadata", pick({R"({"time":"10:41","racer":"Ana","vehicle":"OTK","duration":1800.5,"sample_rate":20})",
                                       R"({"racer":"A racer with a long name","vehicle":"A vehicle with a long name"})",
                                       R"({"time":7,"duration":"long","sample_rate":-3})", "[1,2]", "\"text\"", "null", "{}"}));
            test_support::insert_session(conn(), test_support::numbered_id(i), std::move(c));
            // The limit is drawn again before each lap and is at most 3, so a session gets no more
            // than three laps. The step of ten in the lap id therefore keeps the ids of
            // neighbouring sessions apart: session 12 uses 120 to 122, written in hex.
            for (int l = 0; l < static_cast<int>(rng() % 4); ++l)
                test_support::insert_lap(conn(), fmt::format("00000000-0000-4000-9000-{:012x}", i * 10 + l),
                                         test_support::numbered_id(i), l + 1, 60'000 + static_cast<int>(rng() % 900),
                                         {{"lap_type", pick({"racing", "out_lap"})},
                                          {"is_valid", static_cast<std::int64_t>(rng() % 4 != 0)},
                                          {"is_best_lap", static_cast<std::int64_t>(rng() % 3 == 0)}});
        }
        // Both options ask for ordered rows, because the two results are compared position by
        // position.
        for (const RowOptions options : {RowOptions{.lap_facts = false, .metadata_value = false, .ordered = true},
                                         RowOptions{.lap_facts = true, .metadata_value = false, .ordered = true}}) {
            std::vector<SessionListRow> exact;
            // Copies the row, as the reference is handed out for the length of the call.
            ASSERT_TRUE(for_each_session_row(conn(), options, [&](SessionListRow& r) { exact.push_back(r); }));
            std::vector<SessionListRow> viewed;
            TextStore store;
            // Each view is turned into an owning row inside the callback, so the comparison does
            // not depend on how long the view stays valid.
            ASSERT_TRUE(for_each_session_row_view(conn(), options, store,
                                                  [&](SessionListRowView& r) { viewed.push_back(r.to_row()); }));
            // Must stop the test when the sizes differ, because the loop below indexes both lists
            // by the size of one.
            ASSERT_EQ(viewed.size(), exact.size());
            for (std::size_t i = 0; i < exact.size(); ++i) EXPECT_TRUE(viewed[i] == exact[i]) << "round " << round << " row " << i;
        }
    }
}

}  // namespace
}  // namespace velmora::library::sessions
