// The session list's readers read only what a query's filter and order look at, then the page's
// rows whole: on random libraries, every query answers as the plain read of whole rows on one
// connection does, damaged rows included; and the metadata scan that vouches for a text it does
// not read never vouches for one the general reader refuses.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "library/sessions/session_list.hpp"
#include "library/sessions/sessions.hpp"
#include "session/session_detail.hpp"
#include "base/uuid.hpp"
#include "support/library_builder.hpp"
#include "support/session_rows.hpp"

namespace velmora::library::session_list {
namespace {

using test_support::numbered_id;

constexpr std::string_view kCloud = "https://cloud.example/api/v1";
constexpr std::string_view kOther = "https://other.example/api/v1";

std::string list_text(db::Connection& conn, const SessionListQuery& q) {
    auto p = session_list(conn, q);
    return p ? page_json(*p).dump() : "error: " + p.error().text();
}
// Inside a transaction the caller's connection reads every row whole, alone: the plain path.
std::string plain_text(db::Connection& conn, const SessionListQuery& q) {
    auto tx = conn.transaction();
    EXPECT_TRUE(tx);
    return list_text(conn, q);
}

bool readers_run() {
    return std::min<std::size_t>(db::Connection::kReaderPoolCapacity, std::max(1u, std::thread::hardware_concurrency())) >= 2;
}

// A library whose sessions take every shape the list looks at, at random: texts with and without
// a value, blank ones, letter cases, tracks, drivers and kart profiles of this account, another
// or none, deleted profiles, archived and trashed sessions, metadata flat, nested, escaped or none.
class RandomLibrary {
public:
    explicit RandomLibrary(std::uint32_t seed) : rng_(seed) {
        lib_.emplace(test_support::open_library(dir_ / "library.sqlite"));
        auto& conn = lib_->connection();
        // A track id that names no track, or is no UUID, is among the shapes the list meets.
        test_support::run(conn, "PRAGMA foreign_keys = OFF");
        auto tx = conn.transaction(db::TransactionBehavior::Immediate);
        if (!tx) throw std::runtime_error(tx.error().text());
        test_support::store_scope(conn, "sync_scope", kCloud, "user-1");
        const char* track_names[] = {"Lonato", "lonato", "Genk", "Adria", "Le Mans", "Åre"};
        for (int t = 0; t < 6; ++t) {
            test_support::Columns c;
            if (t % 3 != 2) c.emplace_back("short_name", std::string(t == 4 ? " " : track_names[t]).substr(0, 3));
            if (t % 2 == 0) c.emplace_back("city", std::string("City ") + std::to_string(t));
            test_support::insert_track(conn, numbered_id(0x100 + static_cast<unsigned>(t)), track_names[t], std::move(c));
        }
        const char* driver_names[] = {"Ana Rossi", "ana rossi", "Bo", "Zoë", "Cy Young", "  "};
        for (int d = 0; d < 6; ++d) {
            test_support::Columns c;
            if (d % 2 == 0) c.emplace_back("short_name", std::string(d == 4 ? " " : "AR"));
            test_support::insert_driver(conn, d < 4 ? kCloud : kOther, "user-1", numbered_id(0x200 + static_cast<unsigned>(d)),
                                        driver_names[d], std::move(c));
        }
        // One driver id in two scopes: the scope rules choose between them.
        test_support::insert_driver(conn, kOther, "user-2", numbered_id(0x200), "Other Ana");
        for (int k = 0; k < 4; ++k)
            test_support::insert_kart_profile(conn, k < 3 ? kCloud : kOther, "user-1", numbered_id(0x300 + static_cast<unsigned>(k)),
                                              k == 1 ? "crg" : k == 2 ? "CRG" : "OTK", {{"deleted", std::int64_t{k == 2}}});
        for (std::size_t i = 0; i < kSessions; ++i) insert(conn, i);
        if (auto done = tx->commit(); !done) throw std::runtime_error(done.error().text());
        test_support::run(conn, "PRAGMA foreign_keys = ON");
    }

    db::Connection& conn() { return lib_->connection(); }
    std::mt19937& rng() { return rng_; }
    std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }
    template <class T, std::size_t N>
    const T& pick_of(const T (&values)[N]) {
        return values[pick(N)];
    }

    static constexpr std::size_t kSessions = 2600;

private:
    void insert(db::Connection& conn, std::size_t i) {
        test_support::Columns c;
        const auto maybe = [&](std::string_view column, test_support::SqlValue v) {
            if (pick(4) != 0) c.emplace_back(std::string(column), std::move(v));
        };
        static constexpr const char* kDates[] = {"2024-05-01", "2024-05-02", "2023-12-31", "2025-01-10"};
        static constexpr const char* kCreated[] = {"2025-01-01T00:00:00Z", "2025-01-01T00:00:00.000Z",
                                                   "2025-01-01T00:00:00.5Z", "2024-12-31T23:59:59.999Z"};
        static constexpr const char* kPilots[] = {"Ana", "ana", "Bo", " ", "Élodie", "Cy_1", "50%"};
        static constexpr const char* kWeather[] = {"dry", "Dry", "wet", "mixed"};
        static constexpr const char* kTypes[] = {"testing", "race", "heat", "qualifying"};
        static constexpr const char* kClasses[] = {"senior", "junior", "KZ2"};
        static constexpr const char* kTrackNames[] = {"Lonato", "Franciacorta", "100% Speed", "adria"};
        static constexpr const char* kMetadata[] = {
            R"({"vehicle":"OTK","racer":"Ana R","time":"10:15","duration":600})",
            R"({"vehicle":"crg","racer":"bo"})",
            R"({"format":"xrk","vehicle":"Tony Kart","racer":null,"beacon_markers":[12.5,30.25,1e-05],"segment_times":[]})",
            R"({"vehicle":"K\u00f6smic","racer":"\"Q\"","nested":{"a":[1,{"b":true}]}})",
            R"([1,2,3])",
            R"({"duration":1800.5,"sample_rate":20,"vehicle":"Birel ART"})",
            R"( { "racer" : "Zoë" , "vehicle" : "zoe kart" } )",
            R"({"vehicle":"CRG","vehicle":7,"racer":"Bo","racer":"Ana","n":1E+2})",
            R"({"racer":"R\u00e9my","vehicle":"Kosmic","big":123456789012345678901234567890})",
            R"({"vehicle":{"name":"OTK"},"racer":["Bo"],"vehicle ":"x"})",
        };
        c.emplace_back("session_date", std::string(pick_of(kDates)));
        c.emplace_back("created_at", std::string(pick_of(kCreated)));
        c.emplace_back("track_name", std::string(pick_of(kTrackNames)));
        maybe("pilot", std::string(pick_of(kPilots)));
        maybe("weather", std::string(pick_of(kWeather)));
        maybe("session_type", std::string(pick_of(kTypes)));
        maybe("class", std::string(pick_of(kClasses)));
        maybe("device_id", fmt::format("device-{}", pick(3)));
        maybe("label", fmt::format("Run {}", pick(5)));
        if (pick(5) != 0) c.emplace_back("metadata", std::string(pick_of(kMetadata)));
        else c.emplace_back("metadata", nullptr);
        if (pick(4) != 0) c.emplace_back("track_id", pick(8) == 0 ? std::string("not-a-uuid") : numbered_id(0x100 + pick(7)));
        if (pick(3) != 0) c.emplace_back("driver_id", pick(8) == 0 ? std::string("nobody") : numbered_id(0x200 + pick(7)));
        if (pick(3) == 0) c.emplace_back("kart_profile_id", numbered_id(0x300 + pick(5)));
        if (pick(6) == 0) {
            c.emplace_back("cloud_id", fmt::format("cloud-{}", i));
            // Held in the other scope, or in the user-2 scope that holds only one of the driver
            // ids: the rule that chooses the driver and kart profile rows looks there first.
            if (const std::size_t held = pick(3); held != 0)
                test_support::run(conn, fmt::format("INSERT INTO sync_records (base_url, account_user_id, record_type,"
                                                    " record_id, record_revision) VALUES ('{}', '{}', 'session', 'cloud-{}', 1)",
                                                    kOther, held == 1 ? "user-1" : "user-2", i));
        }
        if (pick(8) == 0) c.emplace_back("archived_at", std::string("2025-02-01T00:00:00Z"));
        if (pick(12) == 0) c.emplace_back("deleted_at", std::string("2025-02-01T00:00:00Z"));
        if (pick(10) == 0) c.emplace_back("import_error", std::string("half read"));
        c.emplace_back("name", fmt::format("s{}", i));
        test_support::insert_session(conn, numbered_id(i), std::move(c));
        insert_laps(conn, i);
    }

    // Laps of every kind, valid or not, flagged best or not, with times and numbers that tie.
    void insert_laps(db::Connection& conn, std::size_t session) {
        static constexpr const char* kKinds[] = {"racing", "racing", "out_lap", "in_lap", "formation", "dnf"};
        static constexpr std::int64_t kTimes[] = {0, -1, 59'000, 60'000, 60'000, 61'500, 2'147'483'648};
        const std::size_t count = pick(4) == 0 ? 0 : pick(9);
        for (std::size_t lap = 0; lap < count; ++lap)
            test_support::insert_lap(conn, numbered_id(0x10'0000 + session * 16 + lap), numbered_id(session),
                                     static_cast<std::int64_t>(1 + pick(4)), pick_of(kTimes),
                                     {{"lap_type", std::string(pick_of(kKinds))},
                                      {"is_valid", std::int64_t{pick(4) != 0}},
                                      {"is_best_lap", std::int64_t{pick(3) == 0}}});
    }

    test_support::TempDir dir_;
    std::optional<Library> lib_;
    std::mt19937 rng_;
};

SessionListQuery random_query(RandomLibrary& lib) {
    SessionListQuery q;
    const auto sometimes = [&] { return lib.pick(4) == 0; };
    static constexpr SortBy kSorts[] = {SortBy::Date, SortBy::Track, SortBy::Pilot,
                                        SortBy::Vehicle, SortBy::Weather, SortBy::Uploaded};
    if (lib.pick(6) != 0) q.sort_by = lib.pick_of(kSorts);
    if (lib.pick(2) != 0) q.sort_dir = lib.pick(2) == 0 ? SortDir::Asc : SortDir::Desc;
    static constexpr std::int64_t kPerPage[] = {1, 20, 50, 500, 0, 999};
    if (lib.pick(2) != 0) q.per_page = lib.pick_of(kPerPage);
    static constexpr std::int64_t kPages[] = {1, 2, 3, 7, 40, 0, -3};
    if (lib.pick(2) != 0) q.page = lib.pick_of(kPages);
    static constexpr const char* kPatterns[] = {"an", "A", "%", "_", "on_", "\\%", "ö", "kart", "r"};
    if (sometimes()) q.track_name = lib.pick_of(kPatterns);
    if (sometimes()) q.vehicle = lib.pick_of(kPatterns);
    if (sometimes()) q.racer = lib.pick_of(kPatterns);
    if (sometimes()) q.pilot = lib.pick_of(kPatterns);
    if (sometimes()) q.driver_id = lib.pick(3) == 0 ? "unassigned" : numbered_id(0x200 + lib.pick(6)) + ", unassigned";
    if (sometimes()) q.track_id = lib.pick(3) == 0 ? "unassigned" : numbered_id(0x100 + lib.pick(6));
    if (sometimes()) q.track_unassigned = lib.pick(2) == 0;
    if (sometimes()) q.weather = lib.pick(2) == 0 ? "dry,unassigned" : "Dry, wet";
    if (sometimes()) q.session_type = "race, heat";
    if (sometimes()) q.session_class = "junior";
    if (sometimes()) q.device_id = "device-1";
    if (sometimes()) q.date_from = CalendarDate{2024, 5, 1};
    if (sometimes()) q.date_to = CalendarDate{2024, 5, 2};
    if (sometimes()) q.unassigned = lib.pick(2) == 0;
    if (sometimes()) q.include_archived = lib.pick(3) != 0;
    return q;
}

TEST(SessionListKeys, RandomQueriesOnRandomLibrariesAnswerAsWholeRowsDo) {
    if (!readers_run()) GTEST_SKIP() << "one core: the list is read on the caller's connection alone";
    for (const std::uint32_t seed : {7u, 1234u}) {
        RandomLibrary lib(seed);
        auto& conn = lib.conn();
        // Every sort with its joins alone, then random filters with them.
        for (const auto by : {SortBy::Date, SortBy::Track, SortBy::Pilot, SortBy::Vehicle, SortBy::Weather, SortBy::Uploaded})
            for (const auto dir : {SortDir::Asc, SortDir::Desc}) {
                SessionListQuery q;
                q.sort_by = by;
                q.sort_dir = dir;
                q.per_page = 200;
                q.page = 2;
                q.include_archived = true;
                EXPECT_EQ(list_text(conn, q), plain_text(conn, q)) << "seed " << seed << " sort " << static_cast<int>(by);
            }
        // The readers' answer is reached (and then read whole by rowid, on the caller's
        // connection or in shares on the readers) on every query of an undamaged library: none
        // falls back to the plain read, which would compare it with itself.
        std::atomic<int> page_reads{0};
        conn.set_fault_hook([&](std::string_view sql) -> std::optional<std::string> {
            if (sql.find("json_each(?5)") != std::string_view::npos) ++page_reads;
            return std::nullopt;
        });
        for (int n = 0; n < 120; ++n) {
            const auto q = random_query(lib);
            const int before = page_reads;
            const std::string shared = list_text(conn, q);
            ASSERT_GT(page_reads, before) << "seed " << seed << " query " << n << " fell back";
            ASSERT_EQ(shared, plain_text(conn, q)) << "seed " << seed << " query " << n;
        }
        conn.set_fault_hook(nullptr);
    }
}

// The page's lap facts, read for all its sessions at once, are each session's as its whole row
// gives them: pages of up to 500 rows of every sort, then any list of ids (past one statement's
// 512, repeated, unknown) as the statement for one session answers them.
TEST(SessionListKeys, PagesLapFactsAreTheWholeRowsOnes) {
    RandomLibrary lib(31);
    auto& conn = lib.conn();
    std::unordered_map<std::string, const sessions::SessionListRow*> whole;
    const auto rows = sessions::all_session_rows(conn).value();
    for (const auto& r : rows) whole.emplace(r.id, &r);
    std::size_t with_best = 0, shown = 0;
    for (int n = 0; n < 40; ++n) {
        // Full pages of 500 in every order, and random filters on pages of any length.
        static constexpr SortBy kSorts[] = {SortBy::Date, SortBy::Track, SortBy::Pilot,
                                            SortBy::Vehicle, SortBy::Weather, SortBy::Uploaded};
        SessionListQuery q;
        if (n % 2 == 0) q.sort_by = lib.pick_of(kSorts);
        else q = random_query(lib);
        q.per_page = n % 2 == 0 ? 500 : static_cast<std::int64_t>(1 + lib.pick(500));
        q.page = 1 + static_cast<std::int64_t>(lib.pick(3));
        const auto page = session_list(conn, q);
        ASSERT_TRUE(page) << page.error().text();
        for (const auto& e : page->sessions) {
            const auto* r = whole.at(uuid::to_string(e.id));
            ++shown;
            EXPECT_EQ(e.lap_count, r->lap_count) << uuid::to_string(e.id);
            ASSERT_EQ(e.best_lap_id.has_value(), r->best_racing_lap.has_value()) << uuid::to_string(e.id);
            if (!r->best_racing_lap) continue;
            ++with_best;
            EXPECT_EQ(uuid::to_string(*e.best_lap_id), r->best_racing_lap->lap_id);
        }
    }
    EXPECT_GT(shown, 8000u);
    EXPECT_GT(with_best, 1000u);

    std::vector<std::string> ids;
    for (std::size_t i = 0; i < 1100; ++i) ids.push_back(numbered_id(lib.pick(RandomLibrary::kSessions + 40)));
    for (const std::size_t length : {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{9}, std::size_t{500},
                                     std::size_t{512}, std::size_t{513}, std::size_t{1100}}) {
        const std::vector<std::string_view> some(ids.begin(), ids.begin() + static_cast<std::ptrdiff_t>(length));
        const auto facts = sessions::lap_facts_of(conn, some);
        ASSERT_EQ(facts.size(), length);
        for (std::size_t i = 0; i < length; ++i) {
            ASSERT_TRUE(facts[i]) << facts[i].error().text();
            const sessions::SessionListRow* r = whole.contains(ids[i]) ? whole.at(ids[i]) : nullptr;
            const sessions::LapFacts expected =
                r ? sessions::LapFacts{r->lap_count, r->best_lap_ms, r->best_racing_lap} : sessions::lap_facts(conn, ids[i]).value();
            EXPECT_EQ(*facts[i], expected) << ids[i] << " of " << length;
        }
    }
}

// A lap that does not read fails its session's facts with the message of the statement for that
// session alone, and only those: the others of the same page still read.
TEST(SessionListKeys, ALapThatDoesNotReadFailsOnlyItsSession) {
    RandomLibrary lib(32);
    auto& conn = lib.conn();
    std::vector<std::string> ids;
    for (std::size_t i = 0; i < 600; ++i) ids.push_back(numbered_id(i));
    const std::vector<std::string_view> page(ids.begin(), ids.end());
    const auto lap_of = [&](std::string_view where) {
        auto found = conn.query_row<std::string, std::string>(
            fmt::format("SELECT id, session_id FROM laps WHERE {} AND session_id IN (SELECT id FROM sessions"
                        " WHERE rowid BETWEEN 520 AND 600) ORDER BY session_id LIMIT 1", where));
        EXPECT_TRUE(found && *found) << where;
        return found && *found ? **found : std::tuple<std::string, std::string>{};
    };
    const struct {
        const char* name;
        std::string where, set;
    } cases[] = {
        {"a best racing time that is a real", "lap_type = 'racing' AND is_valid = 1 AND lap_time_ms > 0",
         "lap_time_ms = 1.5, lap_number = -1"},
        {"a flagged best time that is a real", "is_best_lap = 1", "lap_time_ms = -0.5"},
        {"a best racing lap id that is a blob", "lap_type = 'racing' AND is_valid = 1 AND lap_time_ms > 0",
         "id = x'0102', lap_time_ms = 1"},
    };
    for (const auto& c : cases) {
        const auto [lap, session] = lap_of(c.where);
        auto tx = conn.transaction();
        ASSERT_TRUE(tx);
        test_support::run(conn, fmt::format("UPDATE laps SET {} WHERE id = '{}'", c.set, lap));
        const auto facts = sessions::lap_facts_of(conn, page);
        std::size_t failed = 0;
        for (std::size_t i = 0; i < page.size(); ++i) {
            const auto alone = sessions::lap_facts(conn, page[i]);
            ASSERT_EQ(facts[i].has_value(), alone.has_value()) << c.name << ", " << page[i];
            if (alone) EXPECT_EQ(*facts[i], *alone) << c.name << ", " << page[i];
            else EXPECT_EQ(facts[i].error().text(), alone.error().text()) << c.name;
            failed += !alone;
        }
        EXPECT_EQ(failed, 1u) << c.name << ": " << session;
    }
    // Values that order by the engine's rules across types, or that leave the best lap without
    // an id: the page's facts still equal the statement's for each session, failing or not.
    const struct {
        const char* name;
        std::string where, set;
    } odd[] = {
        {"a racing time that is a text", "lap_type = 'racing' AND is_valid = 1 AND lap_time_ms > 0", "lap_time_ms = 'slow'"},
        {"a racing lap number that is a real", "lap_type = 'racing' AND is_valid = 1 AND lap_time_ms > 0",
         "lap_number = 0.5, lap_time_ms = 1"},
        {"a racing lap number that is a text", "lap_type = 'racing' AND is_valid = 1 AND lap_time_ms > 0",
         "lap_number = 'first'"},
        {"a best racing lap without an id", "lap_type = 'racing' AND is_valid = 1 AND lap_time_ms > 0",
         "id = NULL, lap_time_ms = 1"},
        {"a flagged time that is a blob", "is_best_lap = 1", "lap_time_ms = x'00'"},
        {"a flag that is a text", "is_best_lap = 0", "is_best_lap = 'yes', lap_time_ms = 2"},
        {"a validity that is a real", "lap_type = 'racing' AND lap_time_ms > 0", "is_valid = 1.0, lap_time_ms = 3"},
    };
    for (const auto& c : odd) {
        const auto [lap, session] = lap_of(c.where);
        auto tx = conn.transaction();
        ASSERT_TRUE(tx);
        test_support::run(conn, fmt::format("UPDATE laps SET {} WHERE id = '{}'", c.set, lap));
        const auto facts = sessions::lap_facts_of(conn, page);
        for (std::size_t i = 0; i < page.size(); ++i) {
            const auto alone = sessions::lap_facts(conn, page[i]);
            ASSERT_EQ(facts[i].has_value(), alone.has_value()) << c.name << ", " << page[i];
            if (alone) EXPECT_EQ(*facts[i], *alone) << c.name << ", " << page[i];
            else EXPECT_EQ(facts[i].error().text(), alone.error().text()) << c.name;
        }
    }
}

// Each damage is one the whole row fails on (or one the readers cannot vouch for without the
// whole row), on a session the page does not show: the list gives the plain read's answer, an
// error where that fails.
TEST(SessionListKeys, DamagedRowsAnswerAsWholeRowsDo) {
    if (!readers_run()) GTEST_SKIP() << "one core: the list is read on the caller's connection alone";
    RandomLibrary lib(99);
    auto& conn = lib.conn();
    auto rowid = conn.query_value<std::int64_t>(
        "SELECT rowid FROM sessions WHERE deleted_at IS NULL AND track_id = ?1 AND driver_id = ?2 LIMIT 1",
        numbered_id(0x100), numbered_id(0x200));
    ASSERT_TRUE(rowid && *rowid);
    const std::string at = fmt::format(" WHERE rowid = {}", **rowid);
    // A best lap of a session on a long page, whose lap facts the readers read.
    SessionListQuery long_page;
    long_page.sort_by = SortBy::Track;
    long_page.include_archived = true;
    long_page.per_page = 500;
    std::string best_lap;
    const auto shown = session_list(conn, long_page);
    ASSERT_TRUE(shown) << shown.error().text();
    for (const auto& e : shown->sessions)
        if (e.best_lap_id && best_lap.empty()) best_lap = e.best_lap_id->to_string();
    ASSERT_FALSE(best_lap.empty());
    const std::string lap_at = " WHERE id = '" + best_lap + "'";
    const std::string deep_ok = std::string(128, '[') + std::string(128, ']');
    const std::string deep = std::string(129, '[') + std::string(129, ']');
    const struct {
        const char* name;
        std::string damage, undo;
    } cases[] = {
        {"a name that is a blob", "UPDATE sessions SET name = x'00ff'" + at, "UPDATE sessions SET name = 'n'" + at},
        {"a label that is a blob", "UPDATE sessions SET label = x'01'" + at, "UPDATE sessions SET label = NULL" + at},
        {"a cloud id that is a blob", "UPDATE sessions SET cloud_id = x'3132'" + at,
         "UPDATE sessions SET cloud_id = NULL" + at},
        {"a kart profile id that is a blob", "UPDATE sessions SET kart_profile_id = x'01'" + at,
         "UPDATE sessions SET kart_profile_id = NULL" + at},
        {"an import error that is a blob", "UPDATE sessions SET import_error = x'01'" + at,
         "UPDATE sessions SET import_error = NULL" + at},
        {"metadata that is not JSON", "UPDATE sessions SET metadata = '{broken'" + at,
         "UPDATE sessions SET metadata = NULL" + at},
        {"metadata that is empty", "UPDATE sessions SET metadata = ''" + at, "UPDATE sessions SET metadata = NULL" + at},
        {"metadata that is a blob", "UPDATE sessions SET metadata = x'7b7d'" + at, "UPDATE sessions SET metadata = NULL" + at},
        {"metadata with bytes that are not UTF-8", "UPDATE sessions SET metadata = CAST(x'7b2261223a22ff227d' AS TEXT)" + at,
         "UPDATE sessions SET metadata = NULL" + at},
        {"metadata with a control character", "UPDATE sessions SET metadata = '{\"a\":\"' || char(1) || '\"}'" + at,
         "UPDATE sessions SET metadata = NULL" + at},
        {"metadata with a lone surrogate", "UPDATE sessions SET metadata = '{\"a\":\"\\ud800\"}'" + at,
         "UPDATE sessions SET metadata = NULL" + at},
        {"metadata whose number overflows", "UPDATE sessions SET metadata = '{\"a\":1e400}'" + at,
         "UPDATE sessions SET metadata = NULL" + at},
        {"metadata whose integer overflows", "UPDATE sessions SET metadata = '[" + std::string(400, '9') + "]'" + at,
         "UPDATE sessions SET metadata = NULL" + at},
        {"metadata 128 levels deep", "UPDATE sessions SET metadata = '" + deep_ok + "'" + at,
         "UPDATE sessions SET metadata = NULL" + at},
        {"metadata 129 levels deep", "UPDATE sessions SET metadata = '" + deep + "'" + at,
         "UPDATE sessions SET metadata = NULL" + at},
        {"metadata with a byte order mark", "UPDATE sessions SET metadata = CAST(x'efbbbf7b7d' AS TEXT)" + at,
         "UPDATE sessions SET metadata = NULL" + at},
        {"a date that does not read", "UPDATE sessions SET session_date = '2024-5-1'" + at,
         "UPDATE sessions SET session_date = '2024-05-01'" + at},
        // Each column the readers take, in each of the types the whole row refuses.
        {"a date that is a number", "UPDATE sessions SET session_date = 20240501" + at,
         "UPDATE sessions SET session_date = '2024-05-01'" + at},
        {"a created time that is a blob", "UPDATE sessions SET created_at = x'01'" + at,
         "UPDATE sessions SET created_at = '2024-05-01T10:00:00.000Z'" + at},
        {"a pilot that is a number", "UPDATE sessions SET pilot = 7" + at, "UPDATE sessions SET pilot = 'Ana'" + at},
        {"a driver id that is a blob", "UPDATE sessions SET driver_id = x'01'" + at,
         "UPDATE sessions SET driver_id = '" + numbered_id(0x200) + "'" + at},
        {"a weather that is a real", "UPDATE sessions SET weather = 1.5" + at, "UPDATE sessions SET weather = NULL" + at},
        {"a track name that is a number", "UPDATE sessions SET track_name = 5" + at,
         "UPDATE sessions SET track_name = 'Lonato'" + at},
        {"a device id that is a number", "UPDATE sessions SET device_id = 12" + at,
         "UPDATE sessions SET device_id = NULL" + at},
        {"a trashed session's pilot that is a blob",
         "UPDATE sessions SET pilot = x'41' WHERE rowid = (SELECT MIN(rowid) FROM sessions WHERE deleted_at IS NOT NULL)",
         "UPDATE sessions SET pilot = 'Ana' WHERE rowid = (SELECT MIN(rowid) FROM sessions WHERE deleted_at IS NOT NULL)"},
        {"a linked track's city that is a blob", "UPDATE tracks SET city = x'01' WHERE id = '" + numbered_id(0x100) + "'",
         "UPDATE tracks SET city = NULL WHERE id = '" + numbered_id(0x100) + "'"},
        {"a linked driver's short name that is a blob",
         "UPDATE drivers SET short_name = x'01' WHERE id = '" + numbered_id(0x200) + "'",
         "UPDATE drivers SET short_name = NULL WHERE id = '" + numbered_id(0x200) + "'"},
        {"a shown best lap's time that is a real", "UPDATE laps SET lap_time_ms = 1.5" + lap_at,
         "UPDATE laps SET lap_time_ms = 59000" + lap_at},
        {"a shown best lap's time that is a text", "UPDATE laps SET lap_time_ms = 'slow'" + lap_at,
         "UPDATE laps SET lap_time_ms = 59000" + lap_at},
        {"a shown best lap's id that is a blob", "UPDATE laps SET id = x'0102'" + lap_at,
         "UPDATE laps SET id = '" + best_lap + "' WHERE id = x'0102'"},
        {"an unlinked kart profile's name that is a blob",
         "INSERT INTO kart_profiles (id, base_url, account_user_id, name) VALUES ('k-none', 'u', 'v', x'01')",
         "DELETE FROM kart_profiles WHERE id = 'k-none'"},
    };
    std::vector<SessionListQuery> queries(3);
    queries[1].sort_by = SortBy::Pilot;
    queries[1].vehicle = "r";
    queries[2] = long_page;
    // Every other damage is made by another connection: a list right after a whole one, which
    // vouched for every row and left the next free to vouch for none, must see it either way.
    auto other = db::Connection::open(*conn.file_path());
    ASSERT_TRUE(other) << other.error().text();
    test_support::run(*other, "PRAGMA foreign_keys = OFF");
    bool on_other = false;
    for (const auto& c : cases) {
        ASSERT_FALSE(list_text(conn, queries[0]).starts_with("error"));
        ASSERT_FALSE(list_text(conn, queries[0]).starts_with("error"));
        db::Connection& damaging = on_other ? *other : conn;
        test_support::run(damaging, c.damage);
        for (std::size_t q = 0; q < queries.size(); ++q)
            EXPECT_EQ(list_text(conn, queries[q]), plain_text(conn, queries[q]))
                << c.name << (on_other ? " (another connection)" : "") << ", query " << q;
        test_support::run(damaging, c.undo);
        on_other = !on_other;
    }
    // The list is whole again once each damage is undone.
    EXPECT_FALSE(list_text(conn, {}).starts_with("error")) << list_text(conn, {});
}

// The scan that vouches for metadata never vouches for a text the general reader refuses, and
// takes the forms the importers write.
TEST(SessionListKeys, SurelyJsonVouchesOnlyForWhatTheReaderTakes) {
    for (const std::string_view text :
         {R"({})", R"([])", R"({"a":1,"b":[1.5,-0.25,{"c":null}],"d":true,"e":false})", R"( "x" )", "0", "-0.5",
          R"({"vehicle":"Zoë"})", R"({"format":"xrk","beacon_markers":[],"segment_times":[{"a":1}]})"}) {
        EXPECT_TRUE(sessions::surely_json(text)) << text;
        EXPECT_TRUE(session_detail::metadata_fields_of_text(text)) << text;
    }
    for (const std::string_view text : {"", " ", "{", "}", "[1,]", R"({"a":})", R"({"a" 1})", R"({,})", "01", "1.", "-",
                                        ".5", "tru", "nul", R"({"a":"\n"})", R"({"a":1e5})", "[1] [2]", "{\"a\":1}x"})
        EXPECT_FALSE(sessions::surely_json(text)) << text;

    // Random texts of JSON's own tokens and a few that break it: where the scan vouches, the
    // reader takes the text.
    std::mt19937 rng(5);
    static constexpr std::string_view kTokens[] = {
        "{", "}", "[", "]", ":", ",", " ", "\"a\"", "\"\xc3\xa9\"", "\"\xff\"", "\"\xed\xa0\x80\"", "\"\\u00e9\"",
        "\"\x01\"", "0", "-1", "12.5", "01", "1.", "1e5", "true", "false", "null", "tru", "\"", "\t", "\n", "\f"};
    std::size_t vouched = 0;
    for (int n = 0; n < 200'000; ++n) {
        std::string text;
        const std::size_t length = 1 + rng() % 10;
        for (std::size_t i = 0; i < length; ++i) text += kTokens[rng() % std::size(kTokens)];
        if (!sessions::surely_json(text)) continue;
        ++vouched;
        ASSERT_TRUE(session_detail::metadata_fields_of_text(text)) << text;
    }
    EXPECT_GT(vouched, 100u);
}

// The flat scan of the metadata gives the reader's vehicle and racer for every text both take:
// random texts of JSON's tokens, keys named twice, values of every kind, escapes and nesting.
TEST(SessionListKeys, FlatScanGivesTheReadersVehicleAndRacer) {
    std::mt19937 rng(11);
    static constexpr std::string_view kKeys[] = {"\"vehicle\"", "\"racer\"", "\"time\"", "\"duration\"", "\"Vehicle\"",
                                                 "\"veh\\u0069cle\"", "\"racer \"", "vehicle"};
    static constexpr std::string_view kValues[] = {
        "\"OTK\"", "\"Zo\xc3\xab\"", "\"\"", "\"a\\\"b\"", "\"\\u00e9\"", "7", "-0.5", "1e5", "1E+2", "01", "1.",
        "true", "false", "null", "[]", "{}", "{\"vehicle\":\"x\"}", "[\"y\"]", "\"\xff\"", "1e400", "tru", "\"\x01\"",
        R"([{"a":"q\"]}\\"},[1e-05,{}],"vehicle"])", R"({"racer":{"racer":"inner"}})", "[[[", "[\"\\\"]"};
    static constexpr std::string_view kBlanks[] = {"", "", " ", "\n", "\t", "\f"};
    std::size_t both = 0;
    for (int n = 0; n < 100'000; ++n) {
        std::string text = std::string(kBlanks[rng() % std::size(kBlanks)]) + "{";
        const std::size_t members = rng() % 5;
        for (std::size_t m = 0; m < members; ++m) {
            if (m) text += rng() % 20 ? "," : "";
            text += kBlanks[rng() % std::size(kBlanks)];
            text += kKeys[rng() % std::size(kKeys)];
            text += rng() % 20 ? ":" : "";
            text += kBlanks[rng() % std::size(kBlanks)];
            text += kValues[rng() % std::size(kValues)];
        }
        text += rng() % 20 ? "}" : "";
        text += kBlanks[rng() % std::size(kBlanks)];
        std::optional<std::string_view> vehicle = "left", racer = "left";
        const bool flat = sessions::flat_vehicle_and_racer(text, vehicle, racer);
        const auto fields = session_detail::metadata_fields_of_text(text);
        if (!flat) {
            EXPECT_EQ(vehicle, "left") << text;
            EXPECT_EQ(racer, "left") << text;
            continue;
        }
        // What both vouch for, the reader takes.
        if (sessions::surely_json(text)) {
            ASSERT_TRUE(fields) << text;
        }
        if (!fields) continue;
        ++both;
        ASSERT_EQ(vehicle, fields->vehicle) << text;
        ASSERT_EQ(racer, fields->racer) << text;
    }
    EXPECT_GT(both, 5000u);
}

// The search that stands in for the usual "%...%" pattern on ASCII values matches where the
// pattern's own steps do: random filters of letters, wildcards, escapes and characters past
// ASCII, on random ASCII values, against a matcher of the tokens written out here.
TEST(SessionListKeys, LikeMatchesAsThePatternsStepsDo) {
    const std::function<bool(const std::vector<LikeToken>&, std::size_t, std::u32string_view)> reference =
        [&](const std::vector<LikeToken>& p, std::size_t at, std::u32string_view v) -> bool {
        if (at == p.size()) return v.empty();
        switch (p[at].kind) {
        case LikeToken::Kind::AnyRun:
            for (std::size_t k = 0; k <= v.size(); ++k)
                if (reference(p, at + 1, v.substr(k))) return true;
            return false;
        case LikeToken::Kind::AnyOne: return !v.empty() && reference(p, at + 1, v.substr(1));
        case LikeToken::Kind::Char: return !v.empty() && v.front() == p[at].c && reference(p, at + 1, v.substr(1));
        }
        return false;
    };
    std::mt19937 rng(3);
    static constexpr std::string_view kFilterPieces[] = {"a", "B", "o", "kart", " ", "%", "_", "\\", "\\%", "\\_", "\xc3\xb6", "K", "\\a"};
    static constexpr char kValueChars[] = {'a', 'b', 'o', 'k', 'A', 'B', 'O', 'K', ' ', '%', '_', '\\', 'r', 't'};
    std::size_t matched = 0;
    for (int n = 0; n < 20'000; ++n) {
        std::string filter;
        for (std::size_t i = rng() % 4; i > 0; --i) filter += kFilterPieces[rng() % std::size(kFilterPieces)];
        std::string value;
        for (std::size_t i = rng() % 12; i > 0; --i) value += kValueChars[rng() % std::size(kValueChars)];
        // Past the values matched on the stack.
        if (rng() % 50 == 0) value.insert(0, std::string(300, 'a'));
        const auto pattern = like_pattern(filter);
        std::u32string lowered;
        for (const char c : value) lowered += static_cast<char32_t>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        const bool expected = reference(pattern, 0, lowered);
        ASSERT_EQ(like_matches(pattern, value), expected) << "filter [" << filter << "] on [" << value << "]";
        matched += expected;
    }
    EXPECT_GT(matched, 3000u);
}

}  // namespace
}  // namespace velmora::library::session_list
