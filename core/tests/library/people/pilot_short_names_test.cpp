// Short names beside a session's driver: stored ones, and ones made up for other names.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <tuple>
#include <unordered_set>
#include <vector>

#include "base/text.hpp"
#include "library/journal/scope.hpp"
#include "library/people/people_records.hpp"

#include "session/driver_short_name.hpp"
#include "library/people/pilot_short_names.hpp"
#include "support/library_builder.hpp"
#include "support/session_rows.hpp"

namespace velmora::library::comparison {
namespace {

using test_support::numbered_id;

constexpr std::string_view kCloud = "https://cloud.example/api/v1";

// The map as it was first computed, kept to hold the faster build to the same answers.
ShortNameMap reference_short_names(db::Connection& conn) {
    // A name still lacking a short name. The key and then the id fix its turn, and the name is
    // kept as written because the short name is generated from it.
    struct Pending {
        std::string key, driver_id, name;
    };
    // A stored short name of blanks counts as none, so its driver goes on to have one generated.
    const auto has_text = [](const std::optional<std::string>& s) { return s && !text::trim(*s).empty(); };
    // Oldest session first, with rowid breaking ties. The order matters because a name handled
    // earlier takes its code before later ones can.
    auto pilots = conn.query_rows<std::string>(
                          "SELECT pilot FROM sessions WHERE pilot IS NOT NULL AND TRIM(pilot) <> ''"
                          " ORDER BY created_at ASC, rowid ASC")
                      .value();
    auto scope = journal::current_scope(conn).value();
    ShortNameMap map;
    std::vector<Pending> pending;
    if (scope) {
        auto drivers = people::listed_drivers(conn, *scope).value();
        for (auto& d : drivers) {
            std::string key = driver_short_name::driver_name_key(d.name);
            // try_emplace keeps the first entry, so of two listed drivers with one key the earlier
            // short name stays and the later one is dropped from the map.
            if (has_text(d.short_name)) map.try_emplace(std::move(key), *d.short_name);
            else pending.push_back({std::move(key), std::move(d.id), std::move(d.name)});
        }
    }
    // Codes that may not be generated again. It has to be filled from the session drivers and from
    // the map before the first call of give.
    std::unordered_set<std::string> taken;
    // Drivers named by a session count here whatever account they belong to. Their stored short
    // names only block a code and add no map entry, unlike those of the listed drivers above.
    auto named = conn.query_rows<std::string, std::string, std::optional<std::string>>(
                         "SELECT d.id, d.name, d.short_name FROM drivers d"
                         " WHERE d.id IN (SELECT driver_id FROM sessions WHERE driver_id IS NOT NULL)")
                     .value();
    for (auto& [id, name, short_name] : named) {
        if (has_text(short_name)) taken.insert(*short_name);
        else pending.push_back({driver_short_name::driver_name_key(name), std::move(id), std::move(name)});
    }
    // Sorting by key, then id, makes the outcome independent of the order in which the queries
    // returned the drivers. A driver both listed and used in a session appears twice, which give
    // absorbs.
    std::stable_sort(pending.begin(), pending.end(), [](const Pending& a, const Pending& b) {
        return std::tie(a.key, a.driver_id) < std::tie(b.key, b.driver_id);
    });
    for (const auto& [key, short_name] : map) taken.insert(short_name);
    // Holds views into the strings of pending and pilots, so both must stay unchanged from here
    // on. Sorting after this point would move the strings and leave views dangling.
    std::unordered_set<std::string_view> seen;
    const auto give = [&](std::string_view name) {
        // Skips exact repeats before the key is worked out. Names that differ in spelling but
        // share a key get past this and are stopped by the map check below.
        if (!seen.insert(name).second) return;
        std::string key = driver_short_name::driver_name_key(name);
        if (key.empty() || map.contains(key)) return;
        const auto parts = driver_short_name::split_driver_name(name);
        std::string short_name = driver_short_name::generate_short_name(
            parts.first, parts.rest ? std::optional<std::string_view>(*parts.rest) : std::nullopt, taken);
        // Copied into taken before the next line moves the string away.
        taken.insert(short_name);
        map.emplace(std::move(key), std::move(short_name));
    };
    // Drivers come before pilots, so when both compete for a code the driver gets it and the pilot
    // takes another.
    for (const auto& p : pending) give(p.name);
    for (const auto& [pilot] : pilots) give(pilot);
    return map;
}

class PilotShortNames : public ::testing::Test {
protected:
    // Declaration order matters: the library opens inside dir, and conn refers into lib.
    // Destruction runs in reverse, so the library is closed before its directory goes.
    test_support::TempDir dir;
    Library lib = test_support::open_library(dir / "library.sqlite");
    db::Connection& conn = lib.connection();
    int sessions_ = 0;

    // Numbers sessions from 1 and uses the number for both the id and the second of created_at, so
    // later calls make later sessions. The single digit after the padding zero keeps the times
    // well formed for up to nine sessions.
    void session(test_support::Columns columns) {
        ++sessions_;
        columns.emplace_back("created_at", "2024-01-01T00:00:0" + std::to_string(sessions_) + ".000Z");
        test_support::insert_session(conn, numbered_id(static_cast<std::uint64_t>(sessions_)), std::move(columns));
    }
    ShortNameMap map() { return pilot_short_names(conn).value(); }
};

TEST_F(PilotShortNames, TheFirstListedDriverOfANameKeyWins) {
    test_support::store_scope(conn, "sync_scope", kCloud, "u");
    test_support::insert_driver(conn, kCloud, "u", "d1", "Ana Costa", {{"short_name", std::string("ACO")}});
    // Case and trailing blanks do not count in the key, so d2 falls under the same key as d1 and
    // its ZZZ is not used.
    test_support::insert_driver(conn, kCloud, "u", "d2", "ana costa  ", {{"short_name", std::string("ZZZ")}});
    EXPECT_EQ(map().at("ana costa"), "ACO");
}

TEST_F(PilotShortNames, APilotAndADriverOfTheSameNameShareOneGeneratedName) {
    test_support::store_scope(conn, "sync_last_scope", kCloud, "u");
    test_support::insert_driver(conn, kCloud, "u", "d1", "Bo Lind");
    session({{"pilot", std::string(" Bo Lind")}});
    const auto m = map();
    ASSERT_EQ(m.size(), 1u);
    // Generated against an empty taken set: the one name has no rival here, and the pilot's
    // leading blank changes nothing.
    EXPECT_EQ(m.at("bo lind"), driver_short_name::generate_short_name("Bo", "Lind", {}));
}

TEST_F(PilotShortNames, WithoutAScopeSessionDriversAndPilotsCount) {
    test_support::insert_driver(conn, "https://x.example", "v", "d9", "Cy Ode", {{"short_name", std::string("CYO")}});
    test_support::insert_driver(conn, "https://x.example", "v", "d8", "Listed Elsewhere");
    // This session is what brings d9 in at all, as no scope is stored; d8 has no session and stays
    // out.
    session({{"driver_id", std::string("d9")}});
    session({{"pilot", std::string("Cy Odeon")}});
    session({{"pilot", std::string("   ")}});
    const auto m = map();
    EXPECT_FALSE(m.contains("listed elsewhere")) << "listed drivers count only in the scope";
    EXPECT_FALSE(m.contains("cy ode")) << "a stored short name of a session driver is only taken";
    ASSERT_TRUE(m.contains("cy odeon"));
    EXPECT_NE(m.at("cy odeon"), "CYO") << "a stored short name is never generated again";
    EXPECT_EQ(m.size(), 1u);
}

TEST_F(PilotShortNames, ShortNameForASession) {
    const ShortNameMap m = {{"ana", "ANA"}, {"bo", "BOO"}};
    struct Case {
        const char* name;
        std::optional<std::string> stored, driver, pilot, expected;
    };
    // Columns are the stored short name, the driver's name, the pilot and the expected answer.
    // Each row makes the earlier sources blank, absent or unknown, so the next one has to answer.
    const Case cases[] = {
        {"stored, trimmed", " XY ", "Ana", "Bo", "XY"},
        {"driver name key", " ", " ANA ", "Bo", "ANA"},
        {"blank driver name: the pilot", std::nullopt, " ", "bo", "BOO"},
        {"driver not in the map: the pilot", std::nullopt, "Cy", "Bo", "BOO"},
        {"nothing", std::nullopt, "Cy", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(short_name_for(m, c.stored, c.driver, c.pilot), c.expected) << c.name;
}

TEST(PilotShortNamesAtRandom, TheMapIsTheFirstComputationsOwn) {
    // Names that share keys only through case (ASCII and not), blanks, names with no letters
    // (which exhaust the letter candidates and fall to the code scan) and repeats.
    static constexpr std::string_view kFirst[] = {"Ana", "ANA", " ana", "Élodie", "ÉLODIE", "élodie", "Zoë",
                                                   "ZOË", "Bo", "", "   ", "\u00a0", "007", "42", "Ünal", "ß",
                                                   "Straße", "STRASSE", "İlker", "Ωmega", "ωMEGA", "X"};
    static constexpr std::string_view kLast[] = {"", "Costa", "COSTA", "Müller", "MÜLLER", "123", " ", "Lind",
                                                 "Ode (2nd)", "ﬀ", "Øst", "øST"};
    for (unsigned seed = 1; seed <= 12; ++seed) {
        test_support::TempDir dir;
        Library lib = test_support::open_library(dir / "library.sqlite");
        db::Connection& conn = lib.connection();
        // The standard fixes the output of mt19937 for a seed, and the values are reduced with %
        // and not through a distribution, so a failing seed can be run again with the same data.
        std::mt19937 rng(seed);
        const auto pick = [&](auto& list) { return std::string(list[rng() % std::size(list)]); };
        const auto name = [&] {
            std::string n = pick(kFirst);
            if (rng() % 4 != 0) n += " " + pick(kLast);
            if (rng() % 5 == 0) n = "  " + n + " ";
            return n;
        };
        // Seeds 3, 6, 9 and 12 run without a scope; of the rest, odd seeds store sync_scope and
        // even ones sync_last_scope.
        if (seed % 3 != 0) test_support::store_scope(conn, seed % 2 ? "sync_scope" : "sync_last_scope", kCloud, "u");
        // Between 20 and 169 drivers.
        const std::size_t drivers = 20 + rng() % 150;
        // One transaction around all the inserts, as SQLite would otherwise commit each of them
        // separately.
        conn.execute_batch("BEGIN").value();
        for (std::size_t i = 0; i < drivers; ++i) {
            test_support::Columns columns;
            // About a quarter of the drivers get the column, and a third of those hold only a
            // blank, which must count as no short name. The few possible endings make stored short
            // names collide.
            if (rng() % 4 == 0) columns.emplace_back("short_name", rng() % 3 ? pick(kLast) + "X" : std::string(" "));
            if (rng() % 5 == 0) columns.emplace_back("listed", std::int64_t{0});
            if (rng() % 7 == 0) columns.emplace_back("refused", std::string("gone"));
            const bool other = rng() % 6 == 0;
            test_support::insert_driver(conn, other ? "https://other.example" : kCloud, "u", numbered_id(1000 + i),
                                        name(), std::move(columns));
        }
        const std::size_t sessions = 50 + rng() % 400;
        for (std::size_t i = 0; i < sessions; ++i) {
            test_support::Columns columns;
            // Taken modulo the number of drivers, so the id is one inserted above.
            if (rng() % 3 == 0) columns.emplace_back("driver_id", numbered_id(1000 + rng() % drivers));
            if (rng() % 4 != 0) columns.emplace_back("pilot", name());
            // Seconds run from 10 to 59 for at least 50 sessions, so times repeat and the rowid
            // often has to settle the order.
            columns.emplace_back("created_at", "2024-01-01T00:00:" + std::to_string(10 + rng() % 50) + ".000Z");
            test_support::insert_session(conn, numbered_id(i), std::move(columns));
        }
        conn.execute_batch("COMMIT").value();
        EXPECT_EQ(pilot_short_names(conn).value(), reference_short_names(conn)) << "seed " << seed;
    }
}

// The map is kept between calls on one connection; after every kind of change, made on the
// connection or on another, committed or rolled back, it answers as a fresh computation does.
TEST(PilotShortNamesKept, AfterEachChangeTheMapIsAFreshComputationsOwn) {
    test_support::TempDir dir;
    Library lib = test_support::open_library(dir / "library.sqlite");
    db::Connection& conn = lib.connection();
    test_support::store_scope(conn, "sync_scope", kCloud, "u");
    test_support::insert_driver(conn, kCloud, "u", numbered_id(1000), "Ana Costa");
    test_support::insert_driver(conn, kCloud, "u", numbered_id(1001), "Bo Lind");
    test_support::insert_session(conn, numbered_id(1), {{"pilot", std::string("Zoë Müller")}});
    test_support::insert_session(conn, numbered_id(2), {{"driver_id", numbered_id(1001)}});
    // The plain computation: with a fault hook set nothing kept is used.
    const auto fresh = [&] {
        // The hook is cleared again before returning. Left in place, it would make the later calls
        // in the loop skip the kept map too, and the kept answer would no longer be tested.
        conn.set_fault_hook([](std::string_view) { return std::optional<std::string>(); });
        auto map = pilot_short_names(conn).value();
        conn.set_fault_hook({});
        return map;
    };
    // Writes through this second connection do not pass through conn, so the kept map has to
    // notice them some other way.
    auto other = db::Connection::open(dir / "library.sqlite");
    ASSERT_TRUE(other);
    // The changes run in order on one database and add up: when the table is added, the scope is
    // already gone.
    const struct {
        const char* name;
        std::function<void()> change;
    } changes[] = {
        {"nothing", [] {}},
        {"a pilot named here", [&] { test_support::run(conn, "UPDATE sessions SET pilot = 'Ana Cost' WHERE rowid = 1"); }},
        {"a driver renamed by another connection",
         [&] { other->execute("UPDATE drivers SET name = 'Bo Lindqvist'").value(); }},
        {"a session added by another connection",
         [&] { test_support::insert_session(*other, numbered_id(3), {{"pilot", std::string("Zed")}}); }},
        {"a short name given and rolled back",
         [&] {
             test_support::run(conn, "BEGIN");
             test_support::run(conn, "UPDATE drivers SET short_name = 'QQQ'");
             // Asks for the map inside the transaction, when QQQ is visible. After the rollback
             // the check in the loop shows whether that answer was wrongly kept.
             EXPECT_EQ(pilot_short_names(conn).value(), fresh());
             test_support::run(conn, "ROLLBACK");
         }},
        {"the scope signed out", [&] { test_support::run(conn, "DELETE FROM settings WHERE key = 'sync_scope'"); }},
        {"a table added", [&] { test_support::run(conn, "CREATE TABLE extra (x)"); }},
    };
    for (const auto& c : changes) {
        SCOPED_TRACE(c.name);
        (void)pilot_short_names(conn).value();  // kept
        c.change();
        EXPECT_EQ(pilot_short_names(conn).value(), fresh());
        // Also held against the reference, so an error shared by the kept and the fresh path would
        // still show.
        EXPECT_EQ(pilot_short_names(conn).value(), reference_short_names(conn));
    }
}

TEST(PilotShortNamesAtRandom, ManyNamesWithoutLettersTakeDistinctCodesInScanOrder) {
    test_support::TempDir dir;
    Library lib = test_support::open_library(dir / "library.sqlite");
    db::Connection& conn = lib.connection();
    test_support::store_scope(conn, "sync_scope", kCloud, "u");
    conn.execute_batch("BEGIN").value();
    // Names 100000 to 100699: 700 different names without a letter, so short names cannot come
    // from initials and have to be searched for among codes.
    for (std::size_t i = 0; i < 700; ++i)
        test_support::insert_driver(conn, kCloud, "u", numbered_id(i), std::to_string(100000 + i));
    conn.execute_batch("COMMIT").value();
    const auto m = pilot_short_names(conn).value();
    EXPECT_EQ(m, reference_short_names(conn));
    std::unordered_set<std::string> codes;
    for (const auto& [key, code] : m) codes.insert(code);
    // Equal sizes mean that no two names share a code, since the set drops duplicates.
    EXPECT_EQ(codes.size(), m.size());
}

}  // namespace
}  // namespace velmora::library::comparison
