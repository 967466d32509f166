/*
 * Stores laps as packed blobs in a fresh SQLite library and checks what a read gives back.
 * insert_lap_packed registers the channel keys and writes one lap_telemetry row per channel;
 * fetch_lap_channels joins them again into laps ordered by first time. The registry in
 * telemetry_channels links the two, since its precision class decides whether values go in as
 * binary64 or binary32. Several tests change rows with plain SQL between the write and the read,
 * to see how the read treats data that the writer does not produce. A telemetry row needs its laps
 * row first, so the fixture creates the laps.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "library/sessions/telemetry.hpp"
#include "library/store/library.hpp"
#include "support/library_builder.hpp"
#include "support/packed_laps.hpp"

namespace velmora::library {
namespace {

using telemetry_pack::LapChannels;
using test_support::lap_uuid;
using test_support::packed_lap;
using test_support::sql_value;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A fresh library with one session and ten laps, lap_uuid(1) .. lap_uuid(10).
class PackedStore : public ::testing::Test {
protected:
    void SetUp() override {
        auto opened = Library::open(dir_ / "library.sqlite");
        ASSERT_TRUE(opened) << opened.error().text();
        library_.emplace(std::move(*opened));
        test_support::run(conn(),
                          "INSERT INTO sessions (id, name, track_name, session_date, file_path, file_type, file_hash, "
                          "file_size) VALUES ('00000000-0000-4000-8000-000000000000', 'S', 'T', "
                          "'2024-05-01T10:00:00.000Z', 'sessions/s.xrk', 'xrk', 'h', 1)");
        for (std::uint64_t n = 1; n <= 10; ++n) {
            auto done = conn().execute(
                "INSERT INTO laps (id, session_id, lap_number, lap_time_ms) VALUES (?1, "
                "'00000000-0000-4000-8000-000000000000', ?2, 60000)",
                id(n).to_string(), static_cast<std::int64_t>(n));
            ASSERT_TRUE(done) << done.error().text();
        }
    }

    db::Connection& conn() { return library_->connection(); }
    static Uuid id(std::uint64_t n) { return Uuid{lap_uuid(n)}; }

    // ASSERT leaves this helper, not the test that called it; the failure is recorded, but the
    // test goes on to its next line.
    void store(const LapChannels& lap) {
        auto done = telemetry::insert_lap_packed(conn(), lap);
        ASSERT_TRUE(done) << done.error().text();
    }

    std::vector<LapChannels> fetch(std::vector<Uuid> ids,
                                   const std::optional<std::vector<std::string>>& channels = std::nullopt) {
        auto laps = telemetry::fetch_lap_channels(conn(), ids, channels);
        EXPECT_TRUE(laps) << laps.error().text();
        return laps ? *laps : std::vector<LapChannels>{};
    }

    // A missing value becomes -1, which no count can be, so it cannot pass for an expected 0.
    std::int64_t count(std::string_view sql) { return sql_value<std::int64_t>(conn(), sql).value_or(-1); }

    test_support::TempDir dir_;
    std::optional<Library> library_;
};

TEST_F(PackedStore, StoresTimeAndPositionAsBinary64AndOtherChannelsAsBinary32) {
    store(packed_lap(lap_uuid(1), {{"time", {1714550400.05, 1714550400.1}},
                                   {"gps_lat", {45.123456789012345, 45.2}},
                                   {"rpm", {12345.678, kNaN}},
                                   {"distance", {0.5, 1.0}}}));

    // The byte form: plain little-endian arrays, one blob per channel, the other blob NULL.
    auto time_row = conn().query_row<std::int64_t, std::vector<std::uint8_t>, std::optional<std::vector<std::uint8_t>>>(
        "SELECT lt.n_samples, lt.values_f8, lt.values_f4 FROM lap_telemetry lt JOIN telemetry_channels tc "
        "ON tc.id = lt.channel_id WHERE tc.key = 'time'");
    ASSERT_TRUE(time_row && *time_row);
    const auto& [n, f8, f4] = **time_row;
    EXPECT_EQ(n, 2);
    ASSERT_EQ(f8.size(), 16u);
    EXPECT_FALSE(f4.has_value());
    std::uint64_t first = 0;
    // Builds the number from byte 7 down to byte 0, so the first byte ends up lowest. This checks
    // little-endian order on a host of either byte order, which a memcpy would not.
    for (int i = 7; i >= 0; --i) first = first << 8 | f8[static_cast<std::size_t>(i)];
    EXPECT_EQ(std::bit_cast<double>(first), 1714550400.05);
    // Two values of 4 bytes each give 8; the second one is the NaN gap, which takes its place like
    // a number.
    EXPECT_EQ(count("SELECT length(values_f4) FROM lap_telemetry lt JOIN telemetry_channels tc "
                    "ON tc.id = lt.channel_id WHERE tc.key = 'rpm' AND values_f8 IS NULL"),
              8);

    // The dash stands for NULL. Of the four keys just distance receives a provenance on
    // registration.
    EXPECT_EQ(sql_value<std::string>(conn(), "SELECT group_concat(key || ':' || precision_class || ':' || "
                                             "coalesce(provenance, '-'), ' ') FROM (SELECT * FROM "
                                             "telemetry_channels ORDER BY key)"),
              "distance:f4:gps_derived gps_lat:f8:- rpm:f4:- time:f8:-");

    const auto laps = fetch({id(1)});
    ASSERT_EQ(laps.size(), 1u);
    const auto& lap = laps[0];
    EXPECT_EQ(lap.lap_id, lap_uuid(1));
    EXPECT_EQ(lap.row_count, 2u);
    EXPECT_EQ(lap.columns.at("time"), (std::vector<double>{1714550400.05, 1714550400.1}));
    EXPECT_EQ(lap.columns.at("gps_lat")[0], 45.123456789012345);
    // Between 8192 and 16384 binary32 values lie 1/1024 apart: .678 is about 694.27 steps, which
    // rounds to 694, and 694/1024 is .677734375.
    EXPECT_EQ(lap.columns.at("rpm")[0], 12345.677734375);  // the nearest binary32 value
    EXPECT_TRUE(std::isnan(lap.columns.at("rpm")[1]));
}

TEST_F(PackedStore, ALapWithoutRowsWritesNothingAndRegistersNoKey) {
    auto written = telemetry::insert_lap_packed(conn(), packed_lap(lap_uuid(1), {{"time", {}}, {"rpm", {}}}));
    ASSERT_TRUE(written) << written.error().text();
    EXPECT_EQ(*written, 0u);
    EXPECT_EQ(count("SELECT count(*) FROM lap_telemetry"), 0);
    // The keys time and rpm were passed, but a lap with no samples leaves the registry untouched
    // as well.
    EXPECT_EQ(count("SELECT count(*) FROM telemetry_channels"), 0);
    EXPECT_TRUE(fetch({id(1)}).empty());
}

TEST_F(PackedStore, StoringALapAgainReplacesItsChannelsAndKeepsTheOthers) {
    store(packed_lap(lap_uuid(1), {{"time", {1.0, 2.0}}, {"rpm", {100.0, 200.0}}, {"egt", {600.0, 610.0}}}));
    store(packed_lap(lap_uuid(1), {{"time", {1.0, 2.0}}, {"rpm", {300.0, 400.0}}}));
    const auto laps = fetch({id(1)});
    ASSERT_EQ(laps.size(), 1u);
    EXPECT_EQ(laps[0].columns.at("rpm"), (std::vector<double>{300.0, 400.0}));
    EXPECT_EQ(laps[0].columns.at("egt"), (std::vector<double>{600.0, 610.0}));
    // Three rows and not five: time and rpm were replaced, and egt, absent from the second lap,
    // was left alone.
    EXPECT_EQ(count("SELECT count(*) FROM lap_telemetry"), 3);
}

TEST_F(PackedStore, AKeyKeepsTheClassItWasFirstRegisteredWith) {
    // Registers gps_lat as f4 before the writer sees it. On a fresh registry the key gets f8, as
    // the first test shows; here the stored class wins and the latitude is rounded to binary32.
    test_support::run(conn(), "INSERT INTO telemetry_channels (key, precision_class) VALUES ('gps_lat', 'f4')");
    store(packed_lap(lap_uuid(1), {{"time", {1.0}}, {"gps_lat", {45.123456789}}}));
    EXPECT_EQ(sql_value<std::string>(conn(), "SELECT precision_class FROM telemetry_channels WHERE key = 'gps_lat'"),
              "f4");
    EXPECT_EQ(count("SELECT count(*) FROM lap_telemetry WHERE values_f4 IS NOT NULL"), 1);
    const auto laps = fetch({id(1)});
    ASSERT_EQ(laps.size(), 1u);
    EXPECT_EQ(laps[0].columns.at("gps_lat")[0], static_cast<double>(45.123456789f));
}

TEST_F(PackedStore, RegisteringAgainFillsAMissingProvenanceAndNeverReplacesOne) {
    struct Case {
        const char* key;
        const char* stored;  // nullptr: stored without provenance
        const char* expected;
    };
    const Case cases[] = {
        {"distance", nullptr, "gps_derived"},   // none stored, gps_derived proposed
        {"latacc", "measured", "measured"},     // a stored one stays
        {"rpm", "gps_derived", "gps_derived"},  // none proposed: the stored one stays
        {"throttle", nullptr, nullptr},         // none either way
    };
    for (const auto& c : cases) {
        // The key is put into the registry directly, with or without provenance, and then
        // registered again through resolve_channel_ids. Each case uses a key of its own, so the
        // cases do not affect one another.
        auto done = conn().execute("INSERT INTO telemetry_channels (key, provenance) VALUES (?1, ?2)", c.key,
                                   c.stored ? std::optional<std::string>(c.stored) : std::nullopt);
        ASSERT_TRUE(done) << done.error().text();
        const std::string_view keys[] = {c.key};
        ASSERT_TRUE(telemetry::resolve_channel_ids(conn(), keys));
        const auto got = conn().query_value<std::optional<std::string>>(
            "SELECT provenance FROM telemetry_channels WHERE key = ?1", c.key);
        // There are three layers: the query may fail, the row may be absent, and the provenance in
        // the row may be NULL. The first two end the test; NULL is a valid answer and is compared
        // below.
        ASSERT_TRUE(got && *got);
        EXPECT_EQ(**got, c.expected ? std::optional<std::string>(c.expected) : std::nullopt) << c.key;
    }
}

TEST_F(PackedStore, ARepeatedKeyIsRegisteredOnce) {
    const std::string_view keys[] = {"rpm", "time", "rpm"};
    auto ids = telemetry::resolve_channel_ids(conn(), keys);
    ASSERT_TRUE(ids) << ids.error().text();
    // The result is keyed by name, so three keys with one repeated give two entries.
    ASSERT_EQ(ids->size(), 2u);
    EXPECT_FALSE(ids->at("rpm").f8);
    EXPECT_TRUE(ids->at("time").f8);
    EXPECT_NE(ids->at("rpm").id, ids->at("time").id);
    EXPECT_EQ(count("SELECT count(*) FROM telemetry_channels"), 2);
}

TEST_F(PackedStore, AChannelListKeepsTimeAndTheListedChannels) {
    store(packed_lap(lap_uuid(1), {{"time", {1.0}}, {"rpm", {9000.0}}, {"egt", {600.0}}, {"Rpm", {1.0}}}));
    struct Case {
        const char* name;
        std::optional<std::vector<std::string>> channels;
        std::vector<std::string> keys;
    };
    // Time comes back in all four cases, listed or not. Rpm and rpm are two channels, as keys
    // compare by case, and uppercase sorts before lowercase in the expected key order.
    const Case cases[] = {
        {"no list: every channel", std::nullopt, {"Rpm", "egt", "rpm", "time"}},
        {"an empty list: time only", std::vector<std::string>{}, {"time"}},
        {"a listed channel, compared exactly", std::vector<std::string>{"rpm"}, {"rpm", "time"}},
        {"a list naming no stored channel", std::vector<std::string>{"water_temp"}, {"time"}},
    };
    for (const auto& c : cases) {
        const auto laps = fetch({id(1)}, c.channels);
        ASSERT_EQ(laps.size(), 1u) << c.name;
        std::vector<std::string> keys;
        for (const auto& [key, values] : laps[0].columns) keys.push_back(key);
        EXPECT_EQ(keys, c.keys) << c.name;
        EXPECT_EQ(laps[0].row_count, 1u) << c.name;
    }
}

TEST_F(PackedStore, AnswersStoredLapsOnlyOncePerRequest) {
    store(packed_lap(lap_uuid(1), {{"time", {5.0}}}));
    const auto laps = fetch({id(2), id(1), id(1)});
    // Lap 2 has no telemetry and is left out, while lap 1 is answered once for each time it was
    // asked: three ids give two laps.
    ASSERT_EQ(laps.size(), 2u);
    EXPECT_EQ(laps[0].lap_id, lap_uuid(1));
    EXPECT_EQ(laps[1].lap_id, lap_uuid(1));
}

TEST_F(PackedStore, OrdersLapsByTheirFirstTime) {
    // Negating flips the sign bit. In the total order a negative NaN comes before -infinity and a
    // positive one after +infinity, so NaN times still have a fixed place.
    const double neg_nan = -std::numeric_limits<double>::quiet_NaN();
    store(packed_lap(lap_uuid(1), {{"time", {300.0}}}));
    store(packed_lap(lap_uuid(2), {{"time", {100.0}}}));
    store(packed_lap(lap_uuid(3), {{"time", {kNaN}}}));      // after +inf in the total order
    store(packed_lap(lap_uuid(4), {{"time", {-5.0}}}));
    store(packed_lap(lap_uuid(5), {{"time", {0.0}}}));
    store(packed_lap(lap_uuid(6), {{"time", {-0.0}}}));      // before +0
    store(packed_lap(lap_uuid(7), {{"time", {100.0}}}));     // equal to lap 2: order asked
    store(packed_lap(lap_uuid(8), {{"time", {neg_nan}}}));   // before everything
    LapChannels no_time;                                     // sorts after every finite time
    no_time.lap_id = lap_uuid(9);
    no_time.row_count = 1;
    no_time.columns["rpm"] = {9000.0};
    store(no_time);
    store(packed_lap(lap_uuid(10), {{"time", {std::numeric_limits<double>::infinity()}}}));

    // Lap 7 is asked before lap 2 and both start at 100, so the answer must keep 7 before 2. Lap
    // 9, without a time column, lands between 300 and +infinity.
    const auto laps = fetch({id(7), id(1), id(2), id(3), id(4), id(5), id(6), id(8), id(9), id(10)});
    std::vector<UuidBytes> order;
    for (const auto& lap : laps) order.push_back(lap.lap_id);
    EXPECT_EQ(order, (std::vector<UuidBytes>{lap_uuid(8), lap_uuid(4), lap_uuid(6), lap_uuid(5), lap_uuid(7),
                                             lap_uuid(2), lap_uuid(1), lap_uuid(9), lap_uuid(10), lap_uuid(3)}));
}

TEST_F(PackedStore, AStoredValueOfTheWrongTypeFailsTheWholeRead) {
    store(packed_lap(lap_uuid(1), {{"time", {1.0}}}));
    store(packed_lap(lap_uuid(2), {{"time", {2.0}}, {"rpm", {1.0}}}));
    struct Case {
        const char* name;
        const char* breakage;
    };
    const Case cases[] = {
        {"a text sample count", "UPDATE lap_telemetry SET n_samples = 'x'"},
        {"a text blob", "UPDATE lap_telemetry SET values_f4 = 'abcd' WHERE values_f4 IS NOT NULL"},
    };
    for (const auto& c : cases) {
        // The savepoint lets each case start from intact rows. ROLLBACK TO undoes the damage but
        // keeps the savepoint open, so RELEASE has to follow.
        test_support::run(conn(), "SAVEPOINT broken");
        test_support::run(conn(), c.breakage);
        // Calls the reader directly, since the fixture's fetch expects success. The text blob sits
        // in lap 2 alone, as lap 1 has no rpm, yet no part of lap 1 is returned.
        auto laps = telemetry::fetch_lap_channels(conn(), std::vector<Uuid>{id(1), id(2)});
        ASSERT_FALSE(laps) << c.name;
        EXPECT_EQ(laps.error().kind, LibraryError::Kind::Sqlite) << c.name;
        EXPECT_TRUE(laps.error().text().starts_with("sqlite: Invalid column type Text")) << laps.error().text();
        test_support::run(conn(), "ROLLBACK TO broken; RELEASE broken");
    }
}

TEST_F(PackedStore, AMalformedRowFailsTheReadEvenWhenItsChannelIsNotAskedFor) {
    store(packed_lap(lap_uuid(1), {{"time", {1.0}}, {"rpm", {1.0}}, {"egt", {600.0}}}));
    const char* breakages[] = {
        "UPDATE lap_telemetry SET n_samples = 'x' WHERE channel_id = (SELECT id FROM telemetry_channels WHERE key = 'rpm')",
        "UPDATE lap_telemetry SET values_f4 = 'abcd' WHERE channel_id = (SELECT id FROM telemetry_channels WHERE key = 'rpm')",
    };
    for (const char* breakage : breakages) {
        test_support::run(conn(), "SAVEPOINT broken");
        test_support::run(conn(), breakage);
        // Asks for egt while the damage is in rpm. The error shows that the types of a row are
        // checked even if its channel is not part of the answer.
        auto laps = telemetry::fetch_lap_channels(conn(), std::vector<Uuid>{id(1)}, std::vector<std::string>{"egt"});
        ASSERT_FALSE(laps) << breakage;
        EXPECT_TRUE(laps.error().text().starts_with("sqlite: Invalid column type Text")) << laps.error().text();
        test_support::run(conn(), "ROLLBACK TO broken; RELEASE broken");
    }
    // Unbroken, the same read answers time and the one listed channel, decoded in full.
    const auto laps = fetch({id(1)}, std::vector<std::string>{"egt"});
    ASSERT_EQ(laps.size(), 1u);
    EXPECT_EQ(laps[0].columns.size(), 2u);
    EXPECT_EQ(laps[0].columns.at("egt"), std::vector<double>{600.0});
    EXPECT_EQ(laps[0].columns.at("time"), std::vector<double>{1.0});
}

TEST_F(PackedStore, DecodesWholeValuesOfABlobAndIgnoresATrailingPart) {
    store(packed_lap(lap_uuid(1), {{"time", {1.0, 2.0}}, {"rpm", {1.0, 2.0}}}));
    // The row count of a lap read back is what its last column decodes to.
    test_support::run(conn(), "UPDATE lap_telemetry SET values_f4 = x'0000803f000000400000' WHERE values_f4 IS NOT NULL");
    const auto laps = fetch({id(1)});
    ASSERT_EQ(laps.size(), 1u);
    // Ten bytes hold two 4-byte values and two spare bytes; the spare ones are dropped without an
    // error.
    EXPECT_EQ(laps[0].columns.at("rpm"), (std::vector<double>{1.0, 2.0}));

    // The same for a binary64 column: one whole value and three stray bytes.
    test_support::run(conn(), "UPDATE lap_telemetry SET values_f8 = x'000000000000f03f010203' WHERE values_f8 IS NOT NULL");
    const auto again = fetch({id(1)});
    ASSERT_EQ(again.size(), 1u);
    // Eleven bytes give one 8-byte value. Time is now shorter than rpm in the same lap, and the
    // read still succeeds.
    EXPECT_EQ(again[0].columns.at("time"), std::vector<double>{1.0});
}

TEST_F(PackedStore, ALapMustExistAndCannotBeDeletedBeforeItsPackedRows) {
    // Lap 99 is outside the fixture's laps 1 to 10, so the foreign key refuses its telemetry.
    auto unknown = telemetry::insert_lap_packed(conn(), packed_lap(lap_uuid(99), {{"time", {1.0}}}));
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().text(), "sqlite: FOREIGN KEY constraint failed");

    store(packed_lap(lap_uuid(1), {{"time", {1.0}}}));
    const auto lap_id = id(1).to_string();
    auto refused = conn().execute("DELETE FROM laps WHERE id = ?1", lap_id);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "sqlite: FOREIGN KEY constraint failed");
    // No cascade removes the packed rows; whoever deletes a lap has to delete its telemetry first.
    ASSERT_TRUE(conn().execute("DELETE FROM lap_telemetry WHERE lap_id = ?1", lap_id));
    EXPECT_TRUE(conn().execute("DELETE FROM laps WHERE id = ?1", lap_id));
}

TEST_F(PackedStore, AFailedWriteLeavesEarlierRowsToTheCallersTransaction) {
    auto tx = library_->transaction();
    ASSERT_TRUE(tx);
    store(packed_lap(lap_uuid(1), {{"time", {1.0}}}));
    // The failed write leaves the caller's transaction open and its earlier work intact. The row
    // of lap 1 is still there afterwards, and it is the caller's rollback that removes it.
    ASSERT_FALSE(telemetry::insert_lap_packed(conn(), packed_lap(lap_uuid(99), {{"time", {1.0}}})));
    EXPECT_EQ(count("SELECT count(*) FROM lap_telemetry"), 1);
    ASSERT_TRUE(tx->rollback());
    EXPECT_EQ(count("SELECT count(*) FROM lap_telemetry"), 0);
}

}  // namespace
}  // namespace velmora::library
