// Short names beside a session's driver: stored ones, and ones made up for other names.
#include <gtest/gtest.h>

#include "session/driver_short_name.hpp"
#include "library/pilot_short_names.hpp"
#include "support/library_builder.hpp"
#include "support/session_rows.hpp"

namespace velmora::library::comparison {
namespace {

using test_support::numbered_id;

constexpr std::string_view kCloud = "https://cloud.example/api/v1";

class PilotShortNames : public ::testing::Test {
protected:
    // The members build on each other in this order: directory, library file inside it, connection
    // of that library. Moving one above what it uses would read it before it is initialised.
    test_support::TempDir dir;
    Library lib = test_support::open_library(dir / "library.sqlite");
    db::Connection& conn = lib.connection();
    int sessions_ = 0;

    // Each call gives the next id and a created_at one second later, so sessions are ordered as
    // the test wrote them. The time is padded for one digit, which covers nine sessions per test.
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
    // Differs from d1 only in case and trailing blanks, which the key ignores, so the earlier
    // driver's ACO stands.
    test_support::insert_driver(conn, kCloud, "u", "d2", "ana costa  ", {{"short_name", std::string("ZZZ")}});
    EXPECT_EQ(map().at("ana costa"), "ACO");
}

TEST_F(PilotShortNames, APilotAndADriverOfTheSameNameShareOneGeneratedName) {
    // Only the last scope is stored, and its drivers are still listed.
    test_support::store_scope(conn, "sync_last_scope", kCloud, "u");
    test_support::insert_driver(conn, kCloud, "u", "d1", "Bo Lind");
    session({{"pilot", std::string(" Bo Lind")}});
    const auto m = map();
    // One entry for two sources: the driver and the pilot reduce to the same key.
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m.at("bo lind"), driver_short_name::generate_short_name("Bo", "Lind", {}));
}

TEST_F(PilotShortNames, WithoutAScopeSessionDriversAndPilotsCount) {
    test_support::insert_driver(conn, "https://x.example", "v", "d9", "Cy Ode", {{"short_name", std::string("CYO")}});
    test_support::insert_driver(conn, "https://x.example", "v", "d8", "Listed Elsewhere");
    session({{"driver_id", std::string("d9")}});
    session({{"pilot", std::string("Cy Odeon")}});
    // A pilot of blanks only gets no entry, which the final size of 1 confirms.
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
    // Read each row as stored, driver, pilot and expected. A blank stored value falls through to
    // the driver, whose name is matched by key (" ANA " finds ana), and then to the pilot; if none
    // fits, the result is empty.
    const Case cases[] = {
        {"stored, trimmed", " XY ", "Ana", "Bo", "XY"},
        {"driver name key", " ", " ANA ", "Bo", "ANA"},
        {"blank driver name: the pilot", std::nullopt, " ", "bo", "BOO"},
        {"driver not in the map: the pilot", std::nullopt, "Cy", "Bo", "BOO"},
        {"nothing", std::nullopt, "Cy", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(short_name_for(m, c.stored, c.driver, c.pilot), c.expected) << c.name;
}

}  // namespace
}  // namespace velmora::library::comparison
