/*
 * Checks the track rows of a library from several sides: upserting and reading them, storing
 * identity facts, following aliases, choosing import candidates and deciding which listing pass is
 * in force. Identity facts come from a footprint and an alias, with the footprint parsed or as
 * text, and collect issues instead of failing; set_track_identity then stores them. Many rows are
 * prepared with plain SQL, so that a test can set up a state directly, broken ones included.
 * Candidate choice brings these parts together, as it depends on position, footprint, alias and
 * pass.
 */
#include <gtest/gtest.h>


#include <nlohmann/json.hpp>

#include "base/record_codec.hpp"
#include "library/store/library.hpp"
#include "library/store/settings.hpp"
#include "library/tracks/tracks.hpp"
#include "base/logging.hpp"
#include "support/library_builder.hpp"
#include "support/log_capture.hpp"
#include "support/track_layouts.hpp"

namespace velmora::library::tracks {
namespace {

using models::LatLon;
using nlohmann::json;
using test_support::destination;
using test_support::LogCapture;
using test_support::run;
using test_support::sql_value;
using test_support::TempDir;
using test_support::TrackLayout;

// The reference position: tracks sit here by default, and the candidate tests place others at a
// bearing and a distance in metres from it.
const LatLon kFix{45.5, 9.2};

// Writes n as decimal digits in the last group, which are then read as hex. tid(9) ends in byte 9,
// but tid(10) ends in byte 0x10, which is 16.
Uuid tid(int n) {
    return *uuid::parse(fmt::format("00000000-0000-4000-8000-{:012d}", n));
}

LocalTrack track(int n, LatLon at = kFix) {
    LocalTrack t;
    t.id = tid(n);
    t.name = "Track " + std::to_string(n);
    t.lat = at.lat;
    t.lon = at.lon;
    return t;
}

// Builds a footprint that from_info accepts as seeded. Points are pairs of latitude and longitude,
// and single_device is left out, which reads as false.
json oval_footprint(LatLon centre, std::size_t points = 300) {
    json pts = json::array();
    for (const auto& p : TrackLayout::oval(200, 60).footprint(centre, points)) pts.push_back({p.lat, p.lon});
    return json{{"state", "seeded"}, {"points", pts}, {"lap_m", 777.0}, {"radius_m", 8}, {"sessions", 4}};
}

// lib_ is optional because the library is opened in SetUp, where a failure can be reported with
// its text. It is declared after dir_ and so destroyed before it.
class TrackStore : public ::testing::Test {
protected:
    void SetUp() override {
        auto lib = Library::open(dir_ / "library.sqlite");
        ASSERT_TRUE(lib) << lib.error().text();
        lib_.emplace(std::move(*lib));
    }
    db::Connection& conn() { return lib_->connection(); }

    void add(const LocalTrack& t) {
        auto done = upsert_track(conn(), t);
        ASSERT_TRUE(done) << done.error().text();
    }
    // Takes the facts through from_info into set_track_identity. The default alias is a JSON null,
    // which reads as no alias, so calling this without one also clears an alias stored earlier.
    void identity(int n, const json& footprint, const json& alias = json()) {
        const auto facts = TrackIdentityFacts::from_info(&footprint, &alias);
        ASSERT_TRUE(facts.issues.empty()) << facts.issues.front();
        ASSERT_TRUE(set_track_identity(conn(), tid(n), facts));
    }
    // Writes the column directly, so a test can point a track at itself, into a loop or at an id
    // without a row.
    void alias(std::string_view from, std::string_view to) {
        ASSERT_TRUE(conn().execute("UPDATE tracks SET alias_of = ?2 WHERE id = ?1", from, to));
    }
    std::optional<LocalTrack> read(int n) {
        auto got = local_track(conn(), tid(n).to_string());
        EXPECT_TRUE(got) << got.error().text();
        return got ? *got : std::nullopt;
    }
    std::string resolved(int n) {
        auto got = resolve_track_alias(conn(), tid(n).to_string());
        EXPECT_TRUE(got) << got.error().text();
        return got ? *got : std::string();
    }
    // Gives the candidates as track numbers in the order returned. It reads the last byte of the
    // id, which equals n up to 9 (see tid).
    std::vector<int> candidate_numbers(LatLon at = kFix) {
        auto got = import_candidates(conn(), at.lat, at.lon);
        EXPECT_TRUE(got) << got.error().text();
        std::vector<int> out;
        if (!got) return out;
        for (const auto& c : *got) {
            EXPECT_EQ(c.candidate.id, c.track.id);
            out.push_back(c.track.id.bytes[15]);
        }
        return out;
    }

    TempDir dir_;
    std::optional<Library> lib_;
};

TEST_F(TrackStore, ReadsBackWhatItUpserts) {
    LocalTrack t = track(1);
    t.start_finish = models::StartFinishLine{45.501, 9.201, 92.5, 14.0};
    t.start_finish_source = "admin";
    t.gps_shift = gps_shift::GpsShift{0.00001, -0.00002};
    t.country = "Italy";
    t.country_code = "IT";
    t.city = "Milano";
    t.track_length_m = 1234;
    add(t);
    EXPECT_EQ(read(1), std::optional(t));
    EXPECT_EQ(read(2), std::optional<LocalTrack>{});

    // Without a line and a shift the columns are cleared together.
    LocalTrack bare = track(1);
    // An upsert writes the optional fields even when they are unset, so the second one replaces
    // the line, the shift and the place with NULL.
    add(bare);
    EXPECT_EQ(read(1), std::optional(bare));
    EXPECT_EQ(sql_value<std::int64_t>(conn(), "SELECT count(*) FROM tracks WHERE start_finish_width_m IS NULL "
                                              "AND gps_shift_lon IS NULL"),
              1);
}

TEST_F(TrackStore, PartialLinesAndShiftsReadAsAbsent) {
    add(track(1));
    run(conn(), "UPDATE tracks SET gps_shift_lat = 0.001, lat = 45, lon = 9");  // integer positions read as numbers
    // A line without its width is stored with check constraints off, so that the table cannot
    // refuse the row. They are switched back on right after that UPDATE.
    run(conn(), "PRAGMA ignore_check_constraints = ON");
    run(conn(), "UPDATE tracks SET start_finish_lat = 45.5, start_finish_lon = 9.2, start_finish_heading_deg = 90");
    run(conn(), "PRAGMA ignore_check_constraints = OFF");
    const auto got = local_track(conn(), tid(1).to_string());
    ASSERT_TRUE(got && *got);
    EXPECT_FALSE((*got)->gps_shift);
    EXPECT_FALSE((*got)->start_finish);
    EXPECT_EQ((*got)->lat, 45.0);
}

TEST_F(TrackStore, RowsThatDoNotConvertFail) {
    add(track(1));
    run(conn(), "UPDATE tracks SET track_length_m = 3.5");
    EXPECT_FALSE(local_track(conn(), tid(1).to_string()));
    // 3000000000 is above 2147483647, the largest signed 32-bit number, and fails to convert,
    // while -12 below converts. The read checks the type and its range, not whether a length is
    // plausible.
    run(conn(), "UPDATE tracks SET track_length_m = 3000000000");
    EXPECT_FALSE(local_track(conn(), tid(1).to_string()));
    run(conn(), "UPDATE tracks SET track_length_m = -12");
    EXPECT_TRUE(local_track(conn(), tid(1).to_string()));

    run(conn(), "INSERT INTO tracks (id, name, lat, lon) VALUES ('abc', 'Not an id', 45.5, 9.2)");
    const auto bad = local_track(conn(), "abc");
    ASSERT_FALSE(bad);
    EXPECT_NE(bad.error().text().find("index: 0"), std::string::npos) << bad.error().text();
}

TEST_F(TrackStore, UpsertKeepsWhatItDoesNotWrite) {
    add(track(1));
    // The alias names track 2, which has no row. Storing it is accepted; whether the target exists
    // matters when the alias is followed.
    identity(1, oval_footprint(kFix), json(tid(2).to_string()));
    run(conn(), "UPDATE tracks SET listed_pass = 'p1', listed_as = 'mine', short_name = 'TRK', name_state = 'osm', "
                "sectors = '[]', shared_sectors = '[]', corners = '[]', name_admin_set = 1, "
                "fetched_at = '2000-01-01T00:00:00.000Z'");
    LocalTrack renamed = track(1);
    renamed.name = "Renamed";
    add(renamed);
    EXPECT_EQ(sql_value<std::string>(conn(), "SELECT name FROM tracks"), "Renamed");
    EXPECT_EQ(sql_value<std::int64_t>(
                  conn(), "SELECT count(*) FROM tracks WHERE footprint_state = 'seeded' AND alias_of IS NOT NULL "
                          "AND listed_pass = 'p1' AND listed_as = 'mine' AND short_name = 'TRK' AND name_state = 'osm' "
                          "AND sectors = '[]' AND shared_sectors = '[]' AND corners = '[]' AND name_admin_set = 1"),
              1);
    const auto fetched = sql_value<std::string>(conn(), "SELECT fetched_at FROM tracks");
    ASSERT_TRUE(fetched);
    // Unlike the columns above, fetched_at is renewed by the upsert. The new value keeps the
    // 24-character form of the old one, with milliseconds and a closing Z.
    EXPECT_NE(*fetched, "2000-01-01T00:00:00.000Z");
    EXPECT_EQ(fetched->size(), 24u);
    EXPECT_EQ(fetched->back(), 'Z');
}

TEST(TrackIdentityFactsFromInfo, ReadsWhatReadsAndNamesTheRest) {
    const json points = json::parse("[[45.5, 9.2], [45.501, 9.2], [45.501, 9.201]]");
    // Starts from a valid seeded footprint and lets extra add or overwrite keys, so each case
    // differs from a good one in the keys it names.
    auto seeded = [&](json extra) {
        json f{{"state", "seeded"}, {"points", points}, {"lap_m", 800}, {"radius_m", 8.5}, {"sessions", 3}};
        for (auto& [k, v] : extra.items()) f[k] = v;
        return f;
    };
    struct Case {
        const char* name;
        // nullopt becomes a null pointer and json() a pointer to a JSON null; the first two cases
        // show that both mean nothing was given.
        std::optional<json> footprint;
        std::optional<json> alias;
        std::optional<std::string> state;
        std::vector<std::string> issues;
    };
    const std::string alias_text = "6F1C2A9E-0D3B-4C55-9A77-1E2F3A4B5C6D";
    // The JSON type decides the issue. -2 is an integer and so is out of range, while 3e0 parses
    // as a floating-point number and 9223372036854775808, one above the signed 64-bit maximum,
    // does not fit; those two count as missing. The points matter for a seeded state, so
    // several_layouts with points of 5 raises no issue. Footprint issues come before the alias
    // issue.
    const Case cases[] = {
        {"nothing", std::nullopt, std::nullopt, std::nullopt, {}},
        {"nulls", json(), json(), std::nullopt, {}},
        {"a footprint that is a list", json::array(), std::nullopt, std::nullopt, {"the footprint is not an object"}},
        {"a seeded footprint", seeded({}), std::nullopt, "seeded", {}},
        {"too few points", seeded({{"points", json::parse("[[1, 2], [3, 4]]")}}), std::nullopt, std::nullopt,
         {"fewer than 3 points"}},
        {"no points key", json{{"state", "seeded"}, {"lap_m", 1}, {"radius_m", 1}, {"sessions", 1}}, std::nullopt,
         std::nullopt, {"points are not an array"}},
        {"a radius given as text", seeded({{"radius_m", "8"}}), std::nullopt, std::nullopt,
         {"a footprint value is missing"}},
        {"sessions with a fraction", seeded({{"sessions", 3.5}}), std::nullopt, std::nullopt,
         {"a footprint value is missing"}},
        {"sessions written with an exponent", seeded({{"sessions", json::parse("3e0")}}), std::nullopt, std::nullopt,
         {"a footprint value is missing"}},
        {"negative sessions", seeded({{"sessions", -2}}), std::nullopt, std::nullopt,
         {"a footprint value is out of range"}},
        {"sessions beyond 64 bits signed", seeded({{"sessions", json::parse("9223372036854775808")}}), std::nullopt,
         std::nullopt, {"a footprint value is missing"}},
        {"single_device as text", seeded({{"single_device", "yes"}}), std::nullopt, std::nullopt,
         {"single_device is not a boolean"}},
        {"single_device wins over the points", seeded({{"single_device", 1}, {"points", 5}}), std::nullopt,
         std::nullopt, {"single_device is not a boolean"}},
        {"several layouts", json{{"state", "several_layouts"}, {"points", 5}}, std::nullopt, "several_layouts", {}},
        {"not enough", json{{"state", "not_enough"}}, std::nullopt, "not_enough", {}},
        {"a numeric state", json{{"state", 5}}, std::nullopt, std::nullopt, {"the footprint state is not known"}},
        {"no state", json::object(), std::nullopt, std::nullopt, {"the footprint state is not known"}},
        {"an unknown state", json{{"state", "Seeded"}}, std::nullopt, std::nullopt,
         {"the footprint state is not known"}},
        {"an alias", std::nullopt, json(alias_text), std::nullopt, {}},
        {"a bad alias", std::nullopt, json("abc"), std::nullopt, {"alias_of is not a track id"}},
        {"a numeric alias", json{{"state", 5}}, json(7), std::nullopt,
         {"the footprint state is not known", "alias_of is not a track id"}},
    };
    for (const auto& c : cases) {
        const auto facts = TrackIdentityFacts::from_info(c.footprint ? &*c.footprint : nullptr,
                                                         c.alias ? &*c.alias : nullptr);
        EXPECT_EQ(facts.state, c.state) << c.name;
        EXPECT_EQ(facts.issues, c.issues) << c.name;
        if (c.state == "seeded") {
            EXPECT_EQ(facts.points, "[[45.5,9.2],[45.501,9.2],[45.501,9.201]]") << c.name;
            EXPECT_EQ(facts.lap_m, 800.0);
            EXPECT_EQ(facts.radius_m, 8.5);
            EXPECT_EQ(facts.sessions, 3);
            EXPECT_EQ(facts.single_device, false);
        } else {
            // A refused footprint leaves no part behind, and a state other than seeded stores no
            // points either.
            EXPECT_FALSE(facts.points) << c.name;
            EXPECT_FALSE(facts.sessions) << c.name;
        }
    }
    const json alias(alias_text);
    EXPECT_EQ(TrackIdentityFacts::from_info(nullptr, &alias).alias_of->to_string(),
              "6f1c2a9e-0d3b-4c55-9a77-1e2f3a4b5c6d");
    const json single = seeded({{"single_device", true}});
    EXPECT_EQ(TrackIdentityFacts::from_info(&single, nullptr).single_device, true);
    const json null_single = seeded({{"single_device", nullptr}});
    EXPECT_EQ(TrackIdentityFacts::from_info(&null_single, nullptr).single_device, false);
}

TEST(TrackIdentityFactsFromInfo, ABigFootprintIsRefused) {
    json pts = json::array();
    // The loop includes the limit, so it makes one point more than allowed: 10001 for a limit of
    // 10000.
    for (std::size_t i = 0; i <= track_identity::kMaxFootprintPoints; ++i) pts.push_back({45.0 + 1e-6 * i, 9.0});
    const json f{{"state", "seeded"}, {"points", pts}, {"lap_m", 800}, {"radius_m", 8}, {"sessions", 3}};
    const auto facts = TrackIdentityFacts::from_info(&f, nullptr);
    EXPECT_FALSE(facts.state);
    EXPECT_EQ(facts.issues, std::vector<std::string>{"more than 10000 points"});
}

// The direct read of a footprint's text gives exactly the facts, issues and stored points
// text of the read of the parsed value, whichever form the text takes.
TEST(TrackIdentityFactsFromText, GivesWhatTheParsedValueGives) {
    std::string many = R"({"state":"seeded","lap_m":800,"radius_m":8,"sessions":3,"points":[)";
    for (std::size_t i = 0; i <= track_identity::kMaxFootprintPoints; ++i)
        many += fmt::format("{}[45.{},9.2]", i == 0 ? "" : ",", i);
    many += "]}";
    // Closes a footprint whose text so far ends after the points or another member; it brings its
    // own leading comma.
    const std::string tail = R"(,"lap_m":800.0,"radius_m":8.5,"sessions":3})";
    const std::string plain = R"({"state":"seeded","points":[[45.5,9.2],[45.501,9.2],[45.501,9.201]])" + tail;
    // The number cases matter because the stored points text must match what json writes after
    // parsing: 45.50 has to become 45.5, and 18446744073709551616, one above the unsigned 64-bit
    // maximum, has to be written as the floating-point value it parses to. The rows marked false
    // are not plain seeded footprints: they have nested members, repeated or escaped keys, values
    // that are refused, or another state.
    const struct {
        const char* name;
        std::string text;
        bool direct;  // a plain seeded footprint, which the direct read takes
    } cases[] = {
        {"plain", plain, true},
        {"white space everywhere", " {\n\t\"state\" : \"seeded\" ,\r\n \"points\" : [ [ 45.5 , 9.2 ] ,[45.501,9.2],"
                                   "[45.501 ,9.201 ] ] , \"lap_m\" : 800.0, \"radius_m\":8.5 ,\"sessions\":3 } ",
         true},
        {"integers, signs and exponents",
         R"({"state":"seeded","points":[[45,-9],[-0,0],[1e-7,-2.5E+3],[18446744073709551615,-9223372036854775808],)"
         R"([18446744073709551616,-9223372036854775809],[45.50,0.0001000],[1E2,-0.0]])" + tail,
         true},
        {"members this read does not use", R"({"x":"y","state":"seeded","n":null,"t":true,"points":[[1,2],[3,4],[5,6]],"z":-1.5)" + tail,
         true},
        {"four points", R"({"state":"seeded","points":[[1,2],[3,4],[5,6],[7,8]])" + tail, true},
        {"single device true", R"({"state":"seeded","single_device":true,"points":[[1,2],[3,4],[5,6]])" + tail, true},
        {"single device null", R"({"state":"seeded","single_device":null,"points":[[1,2],[3,4],[5,6]])" + tail, true},
        {"single device as text", R"({"state":"seeded","single_device":"yes","points":[[1,2],[3,4],[5,6]])" + tail,
         false},
        {"an unused nested member", R"({"state":"seeded","meta":{"a":[1]},"points":[[1,2],[3,4],[5,6]])" + tail, false},
        {"the state twice", R"({"state":"not_enough","state":"seeded","points":[[1,2],[3,4],[5,6]])" + tail, false},
        {"the points twice", R"({"state":"seeded","points":[[1,2]],"points":[[1,2],[3,4],[5,6]])" + tail, false},
        {"an escaped key", R"({"st\u0061te":"seeded","points":[[1,2],[3,4],[5,6]])" + tail, false},
        {"two points", R"({"state":"seeded","points":[[1,2],[3,4]])" + tail, false},
        {"no points", R"({"state":"seeded","points":[])" + tail, false},
        {"a point of three numbers", R"({"state":"seeded","points":[[1,2,3],[3,4],[5,6]])" + tail, false},
        {"a point as text", R"({"state":"seeded","points":[["1",2],[3,4],[5,6]])" + tail, false},
        {"sessions as a fraction", R"({"state":"seeded","points":[[1,2],[3,4],[5,6]],"lap_m":8,"radius_m":8,"sessions":3.0})", false},
        {"no sessions", R"({"state":"seeded","points":[[1,2],[3,4],[5,6]],"lap_m":8,"radius_m":8})", false},
        {"a negative lap", R"({"state":"seeded","points":[[1,2],[3,4],[5,6]],"lap_m":-8,"radius_m":8,"sessions":1})", false},
        {"an underflow", R"({"state":"seeded","points":[[1e-400,2],[3,4],[5,6]])" + tail, false},
        {"over the cap", many, false},
        {"not enough", R"({"state":"not_enough"})", false},
        {"no state", R"({})", false},
        {"a list", R"([1,2])", false},
        {"null", "null", false},
        {"not JSON", R"({"state":"seeded",)", false},
    };
    const json alias("6f1c2a9e-0d3b-4c55-9a77-1e2f3a4b5c6d");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto direct = TrackIdentityFacts::from_info_text(&c.text, &alias);
        const auto parsed = record_codec::from_text<json>(c.text);
        if (!parsed) {
            EXPECT_EQ(direct.issues.front(), "the footprint is not JSON");
            EXPECT_FALSE(direct.state);
            continue;
        }
        // Compares the facts as a whole, issues and alias included, so a difference between the
        // two ways of reading shows up whichever field it is in.
        EXPECT_EQ(direct, TrackIdentityFacts::from_info(&*parsed, &alias));
        // Rows marked direct must come out seeded. For the others both sides are false, and the
        // comparison above is what checks them.
        EXPECT_EQ(direct.state == "seeded" && c.direct, c.direct);
        // Read again beside the points text a library holds: its own, or another footprint's
        // (one that begins like several here), the facts stay the same.
        const std::string other = "[[1,2],[3,4],[5,6]]";
        // The stored text must not change the result. In the case with four points, both texts
        // begin [[1,2],[3,4],[5,6] and then one has a comma and the other a bracket, so a match on
        // the beginning alone would give the wrong points.
        for (const std::string* stored : {direct.points ? &*direct.points : &other, &other})
            EXPECT_EQ(TrackIdentityFacts::from_info_text(&c.text, &alias, stored), direct) << *stored;
    }
    const auto none = TrackIdentityFacts::from_info_text(nullptr, nullptr);
    EXPECT_EQ(none, TrackIdentityFacts::from_info(nullptr, nullptr));
}

TEST_F(TrackStore, IdentityFactsReplaceWhatWasStored) {
    add(track(1));
    identity(1, oval_footprint(kFix), json(tid(2).to_string()));
    // The footprint has no single_device key; a seeded footprint stores 0 for that, whereas the
    // cleared facts below store NULL.
    EXPECT_EQ(sql_value<std::int64_t>(conn(), "SELECT footprint_single_device FROM tracks"), 0);
    EXPECT_EQ(sql_value<std::int64_t>(conn(), "SELECT footprint_sessions FROM tracks"), 4);
    // Default facts hold no value, and storing them clears each identity column, the alias too;
    // there is no merging with the old row.
    ASSERT_TRUE(set_track_identity(conn(), tid(1), TrackIdentityFacts{}));
    EXPECT_EQ(sql_value<std::int64_t>(
                  conn(), "SELECT count(*) FROM tracks WHERE footprint_state IS NULL AND footprint_points IS NULL "
                          "AND footprint_lap_m IS NULL AND footprint_radius_m IS NULL AND footprint_sessions IS NULL "
                          "AND footprint_single_device IS NULL AND alias_of IS NULL"),
              1);
}

TEST_F(TrackStore, FollowsAliasChains) {
    const std::string a = tid(1).to_string(), b = tid(2).to_string(), c = tid(3).to_string();
    add(track(1));
    add(track(2));
    add(track(3));
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::optional<std::string>>> aliases;
        std::string from;
        std::string resolves_to;
        std::string warning;
    };
    const std::string gone = tid(9).to_string();
    // A failed walk gives back the id it started from, not the last one reached: a pointing to a
    // missing track stays a, with a warning. A start id without a row is no failure and passes
    // through silently.
    const Case cases[] = {
        {"an id without a row", {}, gone, gone, ""},
        {"a live track", {}, a, a, ""},
        {"a chain of two", {{a, b}, {b, c}}, a, c, ""},
        {"a target not on this computer", {{a, gone}}, a, a,
         "warning the target of a track alias is not on this computer; the track keeps its own id"},
        {"a loop", {{a, b}, {b, a}}, a, a, "warning the aliases of a track form a cycle; the track keeps its own id"},
        {"a track naming itself", {{a, a}}, a, a,
         "warning the aliases of a track form a cycle; the track keeps its own id"},
    };
    for (const auto& cs : cases) {
        run(conn(), "UPDATE tracks SET alias_of = NULL");
        for (const auto& [from, to] : cs.aliases) alias(from, to ? *to : std::string());
        // Created after the aliases are set and anew for each case, so the text holds what this
        // one call logged.
        LogCapture log("velmora::library");
        const auto got = resolve_track_alias(conn(), cs.from);
        ASSERT_TRUE(got) << cs.name;
        EXPECT_EQ(*got, cs.resolves_to) << cs.name;
        const auto text = log.text();
        if (cs.warning.empty()) {
            EXPECT_EQ(text, "") << cs.name;
        } else {
            EXPECT_EQ(text.rfind(cs.warning, 0), 0u) << cs.name << ": " << text;
            EXPECT_NE(text.find("track_id=" + cs.from), std::string::npos) << text;
        }
    }
}

TEST_F(TrackStore, AChainOf31StepsResolvesAndOf32DoesNot) {
    for (int n = 1; n <= 33; ++n) add(track(n));
    // Links 1 to 2 and so on up to 32 to 33; track 33 has no alias and ends the chain.
    for (int n = 1; n <= 32; ++n) alias(tid(n).to_string(), tid(n + 1).to_string());
    // From track 2 the chain has 31 steps, from track 1 it has 32.
    EXPECT_EQ(resolved(2), tid(33).to_string());
    LogCapture log("velmora::library");
    // Too many steps is not an error: track 1 keeps its own id, though the chain has no loop and
    // does end.
    EXPECT_EQ(resolved(1), tid(1).to_string());
    EXPECT_EQ(log.text().rfind("warning the chain of track aliases is too long; the track keeps its own id", 0), 0u)
        << log.text();
}

TEST_F(TrackStore, CandidatesAreNearLiveListedTracks) {
    add(track(1, destination(kFix, 0, 500)));
    add(track(2, destination(kFix, 90, 500)));    // the same distance as 1, by id
    add(track(3, destination(kFix, 0, 200)));     // an alias: never a candidate
    add(track(4, destination(kFix, 0, 2900)));
    add(track(5, destination(kFix, 0, 3100)));    // too far
    add(track(6, destination(kFix, 180, 9000)));  // far, but its footprint passes 2.5 km away
    add(track(7, destination(kFix, 180, 11000)));  // too far for any footprint
    // Track 2 was placed at another bearing, where rounding could make the distance differ
    // slightly. Copying the position of track 1 makes the tie exact, so the id decides.
    run(conn(), "UPDATE tracks SET lat = (SELECT lat FROM tracks WHERE id = '" + tid(1).to_string() +
                    "'), lon = (SELECT lon FROM tracks WHERE id = '" + tid(1).to_string() + "') WHERE id = '" +
                    tid(2).to_string() + "'");
    alias(tid(3).to_string(), tid(1).to_string());
    // The footprint of 6 is centred 2560 m away though the track itself is at 9000 m. The
    // footprint of 7 surrounds kFix, yet its track position is at 11000 m, and that alone rules it
    // out.
    identity(6, oval_footprint(destination(kFix, 180, 2560)));
    identity(7, oval_footprint(kFix));
    // Track 6 sorts by its footprint, about 2.5 km, and so lands ahead of track 4 at 2900 m; by
    // its position it would be last. Tracks 3, 5 and 7 are out.
    EXPECT_EQ(candidate_numbers(), (std::vector<int>{1, 2, 6, 4}));

    auto got = import_candidates(conn(), kFix.lat, kFix.lon);
    ASSERT_TRUE(got);
    EXPECT_TRUE((*got)[2].candidate.footprint);
    EXPECT_EQ((*got)[2].candidate.footprint->points.size(), 300u);
    EXPECT_EQ((*got)[2].candidate.footprint->sessions, 4);
    EXPECT_FALSE((*got)[0].candidate.footprint);

    // While a listing pass is in force only its tracks count, however near the others are.
    run(conn(), "UPDATE tracks SET listed_pass = 'old'");
    run(conn(), "UPDATE tracks SET listed_pass = 'p2' WHERE id = '" + tid(4).to_string() + "'");
    ASSERT_TRUE(write_setting(conn(), kListingKey, R"({"pass_id":"p2","scope":null})"));
    // Track 4 was the last of the four above; being the one track in p2, it is now the sole result
    // though 1 and 2 are nearer.
    EXPECT_EQ(candidate_numbers(), (std::vector<int>{4}));
}

TEST_F(TrackStore, CandidatesSurviveBadCachedFacts) {
    add(track(1, destination(kFix, 0, 400)));
    add(track(2, destination(kFix, 0, 300)));
    add(track(3, destination(kFix, 0, 100)));
    add(track(4, destination(kFix, 0, 600)));
    // Two points are valid JSON but too few, and the text for track 2 is cut off; the two give
    // different reasons in the log.
    run(conn(), "UPDATE tracks SET footprint_state = 'seeded', footprint_points = '[[1,2],[3,4]]', "
                "footprint_lap_m = 800, footprint_radius_m = 8, footprint_sessions = 2 WHERE id = '" +
                    tid(1).to_string() + "'");
    run(conn(), "UPDATE tracks SET footprint_state = 'seeded', footprint_points = '[[1,' WHERE id = '" +
                    tid(2).to_string() + "'");
    run(conn(), "UPDATE tracks SET footprint_state = 'several_layouts' WHERE id = '" + tid(4).to_string() + "'");
    // This track sits exactly at the import position, so it would come first if its id did not
    // rule it out.
    run(conn(), "INSERT INTO tracks (id, name, lat, lon) VALUES ('not-a-uuid', 'Old', 45.5, 9.2)");
    LogCapture log("velmora::library");
    auto got = import_candidates(conn(), kFix.lat, kFix.lon);
    ASSERT_TRUE(got) << got.error().text();
    // Sorted by distance they are 3, 2, 1 and 4, at 100, 300, 400 and 600 m. So front is the plain
    // track and back the one with several layouts.
    ASSERT_EQ(got->size(), 4u);
    for (const auto& c : *got) EXPECT_FALSE(c.candidate.footprint);
    EXPECT_TRUE(got->back().candidate.several_layouts);
    EXPECT_FALSE(got->front().candidate.several_layouts);
    const auto text = log.text();
    EXPECT_NE(text.find("warning a cached track id is not a track id; the track is no candidate track_id=not-a-uuid"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("a cached track footprint does not read; the track counts as having no footprint track_id=" +
                        tid(1).to_string() + " reason=fewer than 3 points"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("reason=the points are not JSON"), std::string::npos) << text;

    // Any other conversion failure ends the read.
    run(conn(), "UPDATE tracks SET footprint_lap_m = 'long' WHERE id = '" + tid(1).to_string() + "'");
    // Text in the number column is not passed over with a warning as bad points are; the call
    // fails as a whole and gives no candidates.
    EXPECT_FALSE(import_candidates(conn(), kFix.lat, kFix.lon));
}

TEST_F(TrackStore, DatabaseFailuresPassThrough) {
    add(track(1));
    conn().set_fault_hook([](std::string_view sql) -> std::optional<std::string> {
        // Both calls below send SQL that mentions alias_of, so one condition makes both fail.
        if (sql.find("alias_of") != std::string_view::npos) return "disk I/O error";
        return std::nullopt;
    });
    const auto candidates = import_candidates(conn(), kFix.lat, kFix.lon);
    ASSERT_FALSE(candidates);
    EXPECT_EQ(candidates.error().text(), "sqlite: disk I/O error");
    EXPECT_FALSE(resolve_track_alias(conn(), tid(1).to_string()));
    conn().set_fault_hook(nullptr);
}

TEST_F(TrackStore, TheListingPassBelongsToItsAccount) {
    // listing is the stored pass; scope and last_scope fill the settings sync_scope and
    // sync_last_scope, and nullopt leaves a setting out.
    struct Case {
        const char* name;
        std::optional<std::string> listing;
        std::optional<std::string> scope;
        std::optional<std::string> last_scope;
        std::optional<std::string> pass;
    };
    const std::string mine = R"({"base_url":"https://c/api/v1","account_user_id":"u1"})";
    const std::string theirs = R"({"base_url":"https://c/api/v1","account_user_id":"u2"})";
    const std::string listed = R"({"pass_id":"p1","scope":)" + mine + "}";
    // The pass counts when the listing names no account or when its account matches. The account
    // compared is sync_scope, or sync_last_scope if the first is absent; with neither, there is
    // nothing to contradict the listing and p1 holds. A listing that does not read is no pass and
    // no error.
    const Case cases[] = {
        {"no listing", std::nullopt, mine, std::nullopt, std::nullopt},
        {"a listing for any account", R"({"pass_id":"p1","scope":null})", theirs, std::nullopt, "p1"},
        {"a listing without a scope key", R"({"pass_id":"p1"})", theirs, std::nullopt, "p1"},
        {"the listing's own account", listed, mine, std::nullopt, "p1"},
        {"another account", listed, theirs, std::nullopt, std::nullopt},
        {"the last account when none is signed in", listed, std::nullopt, mine, "p1"},
        {"another last account", listed, std::nullopt, theirs, std::nullopt},
        {"no stored account at all", listed, std::nullopt, std::nullopt, "p1"},
        {"an unreadable scope counts as none", listed, "{", std::nullopt, "p1"},
        {"a listing that does not read", R"({"pass_id":7})", mine, std::nullopt, std::nullopt},
        {"a repeated key", R"({"pass_id":"p1","pass_id":"p2","scope":null})", mine, std::nullopt, std::nullopt},
        {"the array form", R"(["p1",null])", mine, std::nullopt, "p1"},
    };
    for (const auto& c : cases) {
        run(conn(), "DELETE FROM settings");
        if (c.listing) {
            ASSERT_TRUE(write_setting(conn(), kListingKey, *c.listing));
        }
        if (c.scope) {
            ASSERT_TRUE(write_setting(conn(), "sync_scope", *c.scope));
        }
        if (c.last_scope) {
            ASSERT_TRUE(write_setting(conn(), "sync_last_scope", *c.last_scope));
        }
        const auto got = current_listing_pass(conn());
        ASSERT_TRUE(got) << c.name;
        EXPECT_EQ(*got, c.pass) << c.name;
    }
}

TEST_F(TrackStore, NameFactsAreTrimmed) {
    add(track(1));
    // The no-break space and the tab go too, so trimming covers more than the plain space.
    ASSERT_TRUE(set_track_short_name(conn(), tid(1), "\u00a0 FRA \t"));
    EXPECT_EQ(sql_value<std::string>(conn(), "SELECT short_name FROM tracks"), "FRA");
    // U+3000 is a wide space, so nothing is left after trimming, and an empty name is stored as
    // NULL.
    ASSERT_TRUE(set_track_short_name(conn(), tid(1), " \u3000 "));
    EXPECT_EQ(sql_value<std::int64_t>(conn(), "SELECT count(*) FROM tracks WHERE short_name IS NULL"), 1);
    // State and retry time are written together: the nullopt here leaves osm_next_try_at NULL, and
    // the next call clears the state while setting the time.
    ASSERT_TRUE(set_track_name_state(conn(), tid(1), " osm ", std::nullopt));
    EXPECT_EQ(sql_value<std::string>(conn(), "SELECT name_state FROM tracks WHERE osm_next_try_at IS NULL"), "osm");
    ASSERT_TRUE(set_track_name_state(conn(), tid(1), std::nullopt, "2024-05-01T00:00:00.000Z"));
    EXPECT_EQ(sql_value<std::string>(conn(), "SELECT osm_next_try_at FROM tracks WHERE name_state IS NULL"),
              "2024-05-01T00:00:00.000Z");
    ASSERT_TRUE(set_track_name_admin_set(conn(), tid(1), true));
    EXPECT_EQ(sql_value<std::int64_t>(conn(), "SELECT name_admin_set FROM tracks"), 1);
    // A missing track is no error.
    EXPECT_TRUE(set_track_short_name(conn(), tid(9), "X"));
    EXPECT_TRUE(set_track_name_admin_set(conn(), tid(9), false));
}

}  // namespace
}  // namespace velmora::library::tracks
