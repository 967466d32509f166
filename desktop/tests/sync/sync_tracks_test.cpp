// The tracks pass with its corners and sectors against the fake cloud.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <tuple>

#include <fmt/format.h>

#include "sync/reference_fixture.hpp"
#include "sync/sync_corners.hpp"
#include "sync/sync_sectors.hpp"
#include "sync/sync_tracks.hpp"
#include "sync/track_records.hpp"
#include "support/case_names.hpp"
#include "support/library_builder.hpp"

namespace velmora::sync_tracks {
namespace {

using nlohmann::json;
using velmora::testing::FakeAnswer;
using velmora::testing::FakeReference;
using velmora::testing::RecordedRequest;
using Level = desktop_log::Level;

// The last digits put the ids in the order A, B, N, C, and track_rows sorts by id, so rows[0] is
// A, rows[1] is B, rows[2] is N and rows[3] is C. A test that adds an id must place it in this
// order or the indexes shift.
constexpr const char* kA = "0b0c5d3e-1f2a-4b3c-8d4e-5f6a7b8c9d01";
constexpr const char* kB = "0b0c5d3e-1f2a-4b3c-8d4e-5f6a7b8c9d02";
constexpr const char* kN = "0b0c5d3e-1f2a-4b3c-8d4e-5f6a7b8c9d03";
constexpr const char* kC = "0b0c5d3e-1f2a-4b3c-8d4e-5f6a7b8c9d04";

// The points lie evenly on an ellipse around 45, 7, and the last point does not repeat the first.
// With 4 points the first is (45, 7.003) and the second (45.002, 7). Another count moves nearly
// all points, so footprint(50) and footprint(60) differ as stored values. A count of 0 gives an
// empty list, since the division sits inside the loop.
json footprint(std::size_t points) {
    json list = json::array();
    for (std::size_t i = 0; i < points; ++i) {
        const double a = 2 * M_PI * static_cast<double>(i) / static_cast<double>(points);
        list.push_back({45.0 + 0.002 * std::sin(a), 7.0 + 0.003 * std::cos(a)});
    }
    return {{"state", "seeded"}, {"points", list}, {"lap_m", 1200.0}, {"radius_m", 12.0}, {"sessions", 4},
            {"single_device", false}};
}

// Members of extra go into the track object after lat and lon, so an extra of the same name
// replaces them. What a test leaves out is absent from the answer, not null.
json info(double lat, double lon, json extra = json::object()) {
    json track = {{"lat", lat}, {"lon", lon}};
    for (auto& [k, v] : extra.items()) track[k] = v;
    return {{"track", track}};
}

// Without a user the definition becomes a default one: user_id is null and is_default is true.
// With a user both turn round. The id is the same for every definition, so tests tell definitions
// apart by name.
json definition(const char* track, std::optional<std::string> user, const char* name) {
    return {{"id", "9a9b9c9d-0000-4000-8000-000000000001"},
            {"track_id", track},
            {"user_id", user ? json(*user) : json(nullptr)},
            {"name", name},
            {"boundaries", json::array({{{"lat", 45.001}, {"lon", 7.001}, {"heading", 90}}})},
            {"sector_names", json::array({"S1", "S2"})},
            {"sector_count", 2},
            {"is_default", !user},
            {"source", "cloud"}};
}

// Each test first fills the fake cloud, then runs the pass and reads the library back. Answers
// changed between two passes are what the second one sees, because the fake and the library live
// as long as the test.
struct TracksPass : velmora::testing::ReferenceFixture {
    // The info of the own track A but its point.
    static json kart_park() {
        // The blanks around KP are there to be trimmed by the pass; the stored short name is "KP".
        // The four start_finish members make up the line that with_line counts, and the two
        // gps_shift members the shift that with_shift counts.
        return {{"short_name", "  KP "},
                {"start_finish_lat", 45.0},
                {"start_finish_lon", 7.0},
                {"start_finish_heading_deg", 90.0},
                {"start_finish_width_m", 12.0},
                {"gps_shift_lat", 0.00001},
                {"gps_shift_lon", -0.00002},
                {"track_length_m", 1200},
                {"footprint", footprint(50)}};
    }

    // Two own tracks; A lists the neighbour N; both have corners, A its own and a default
    // definition of sectors.
    void serve_account() {
        // The two tracks differ on purpose: A has a line, a shift, corners and both kinds of
        // sectors, while B has an empty corner list, null sectors and no name in the list. The
        // counts the tests expect come from this difference.
        FakeReference ref;
        ref.tracks_mine = json::array({{{"id", kA}, {"name", "Kart Park"}}, {{"id", kB}, {"name", ""}}});
        ref.neighbours[kA] = {{"tracks", json::array({{{"id", kN}, {"name", "Next Door"}}})}};
        ref.neighbours[kB] = {{"tracks", json::array()}};
        ref.corners[kA] = json::array({{{"corner_number", 1}, {"name", "Hairpin"}, {"lat", 45.0}, {"lon", 7.0}}});
        ref.corners[kB] = json::array();
        ref.sectors[kA] = definition(kA, std::string("0b0c5d3e-0000-4000-8000-0000000000aa"), "mine");
        ref.default_sectors[kA] = definition(kA, std::nullopt, "default");
        ref.sectors[kB] = nullptr;
        fake.set_reference(ref);
        fake.set_track_info(kA, info(45.0, 7.0, kart_park()));
        fake.set_track_info(kB, info(46.0, 8.0, {{"name", "Cloud Name B"}, {"country", "IT"}}));
        fake.set_track_info(kN, info(45.01, 7.01));
    }

    // Runs one whole pass and returns when it has ended. Handlers set with fake.route run in the
    // middle of this call, which is how tests change the library or the sign-in while the pass
    // waits for an answer.
    TracksOutcome pass() { return tracks_pass_for_session(*lib, client(), cloud, session); }

    // Tests pick columns by index: 0 id, 1 name, 2 gps_shift_lat, 3 short_name, 4 corners, 5
    // sectors, 6 shared_sectors. The order must match the SELECT below, and a new column belongs
    // at the end.
    std::vector<std::tuple<std::string, std::string, std::optional<double>, std::optional<std::string>,
                           std::optional<std::string>, std::optional<std::string>, std::optional<std::string>>>
    track_rows() {
        // The connection has a deduced type here, so the calls on it with explicit template
        // arguments need the word template before the method's name.
        return with_conn([](auto& conn) {
            return conn
                .template query_rows<std::string, std::string, std::optional<double>, std::optional<std::string>,
                                     std::optional<std::string>, std::optional<std::string>,
                                     std::optional<std::string>>(
                    "SELECT id, name, gps_shift_lat, short_name, corners, sectors, shared_sectors FROM tracks "
                    "ORDER BY id")
                .value();
        });
    }
};

// The counts follow from serve_account. Only the two own tracks count as fetched and N counts as a
// neighbour. B counts in with_corners and with_sectors although its answers are an empty list and
// null, since both are readable answers; with_shared counts A alone.
TEST_F(TracksPass, FirstPassStoresTracksNeighboursCornersAndSectors) {
    serve_account();
    const auto outcome = pass();
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(outcome->fetched, 2u);
    EXPECT_EQ(outcome->with_line, 1u);
    EXPECT_EQ(outcome->with_shift, 1u);
    EXPECT_EQ(outcome->skipped, 0u);
    EXPECT_EQ(outcome->neighbours, 1u);
    EXPECT_EQ(outcome->with_corners, 2u);
    EXPECT_EQ(outcome->with_sectors, 2u);
    EXPECT_EQ(outcome->with_shared, 1u);

    const auto rows = track_rows();
    ASSERT_EQ(rows.size(), 3u);
    const auto& [a_id, a_name, a_shift, a_short, a_corners, a_sectors, a_shared] = rows[0];
    EXPECT_EQ(a_name, "Kart Park");
    EXPECT_EQ(a_short, "KP");
    EXPECT_DOUBLE_EQ(a_shift.value(), 0.00001);
    // The text is compared byte for byte, so the order of the members and the fraction in 45.0 are
    // part of what is checked.
    EXPECT_EQ(a_corners, R"([{"corner_number":1,"lat":45.0,"lon":7.0,"name":"Hairpin"}])");
    ASSERT_TRUE(a_sectors);
    EXPECT_EQ(json::parse(*a_sectors)["name"], "mine");
    EXPECT_EQ(json::parse(a_shared.value())["name"], "default");
    // The stored definition starts with id and track_id. The json type sorts its members by name
    // and would put boundaries first, so this text cannot be a plain dump of a parsed answer.
    EXPECT_TRUE(a_sectors->starts_with(R"({"id":"9a9b9c9d-0000-4000-8000-000000000001","track_id":)")) << *a_sectors;
    // B's list name is empty: the info's name is taken; null sectors clear both columns.
    EXPECT_EQ(std::get<1>(rows[1]), "Cloud Name B");
    // An empty list is stored as "[]", which differs from NULL: B was asked for and has no
    // corners, while N below was never asked for.
    EXPECT_EQ(std::get<4>(rows[1]), "[]");
    EXPECT_FALSE(std::get<5>(rows[1]));
    EXPECT_EQ(std::get<1>(rows[2]), "Next Door");
    EXPECT_FALSE(std::get<4>(rows[2]));  // a neighbour's corners are not asked for

    // The state sits in a column of its own, beside the points that other tests read from
    // footprint_points.
    const auto footprint_state = with_conn([](auto& conn) {
        return conn.template query_value<std::string>("SELECT footprint_state FROM tracks WHERE id = ?1",
                                                      std::string_view(kA)).value();
    });
    EXPECT_EQ(footprint_state, "seeded");
    EXPECT_TRUE(setting("tracks_synced_at"));
    // The loop covers the requests for the neighbours as well as those for the own tracks, so a
    // request built without the shared headers fails here.
    for (const auto& r : fake.requests()) {
        EXPECT_EQ(r.header("authorization"), "Bearer " + session.token);
        EXPECT_EQ(r.header("x-velmora-app-version"), "2.18.0");
    }
    // The size is asserted before line[0] is read, since an empty result would be indexed out of
    // bounds.
    const auto line = logs.find("read the cloud's tracks");
    ASSERT_EQ(line.size(), 1u);
    EXPECT_EQ(line[0].level, Level::Info);
    EXPECT_NE(line[0].text.find("fetched=2"), std::string::npos) << line[0].text;
    EXPECT_EQ(line[0].target, "velmora_desktop::sync_tracks");
}

// Three views are compared before and after: the rows of track_rows, a text that adds the point
// and the footprint, and the number of cloud links. The journal must stay empty after both passes.
TEST_F(TracksPass, ARepeatedPassChangesNoStoredFact) {
    serve_account();
    ASSERT_TRUE(pass());
    const auto before = track_rows();
    const auto links_before = with_conn([](auto& conn) {
        return conn.template query_value<std::int64_t>("SELECT COUNT(*) FROM track_cloud_links").value();
    });
    // Joining text with NULL gives NULL, and group_concat leaves NULL values out. Without coalesce
    // a track with one empty column, such as N with no corners, would drop out of the text and its
    // changes would go unseen.
    const auto changes_before = with_conn([](auto& conn) {
        return conn.template query_value<std::string>(
                       "SELECT group_concat(id || name || lat || lon || coalesce(footprint_points, '') || "
                       "coalesce(corners, '') || coalesce(sectors, '') || coalesce(shared_sectors, ''), '|') "
                       "FROM (SELECT * FROM tracks ORDER BY id)")
            .value();
    });
    fake.clear_requests();
    const auto again = pass();
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(track_rows(), before);
    EXPECT_EQ(with_conn([](auto& conn) {
                  return conn.template query_value<std::string>(
                                 "SELECT group_concat(id || name || lat || lon || coalesce(footprint_points, '') || "
                                 "coalesce(corners, '') || coalesce(sectors, '') || coalesce(shared_sectors, ''), '|') "
                                 "FROM (SELECT * FROM tracks ORDER BY id)")
                      .value();
              }),
              changes_before);
    EXPECT_EQ(with_conn([](auto& conn) {
                  return conn.template query_value<std::int64_t>("SELECT COUNT(*) FROM track_cloud_links").value();
              }),
              links_before);
    // Nothing reaches the journal: a pull of reference data is no local edit.
    EXPECT_EQ(with_conn([](auto& conn) {
                  return conn.template query_value<std::int64_t>("SELECT COUNT(*) FROM sync_journal").value();
              }),
              std::optional<std::int64_t>(0));
}

// Values that did not change are left unwritten; what a repeated pass over changed answers
// stores is, byte for byte, what a first pass over those answers stores into an empty library
// (but for the time of the fetch and the listing pass, which every pass writes anew).
TEST_F(TracksPass, ARepeatedPassOverChangedAnswersStoresWhatAFirstPassStores) {
    // The first pass stores the old answers, so the second must both write new values and clear
    // those that are gone. The new info of A has no shift, no line and no length, and its default
    // sectors become null; a leftover of any of them would differ from the fresh library.
    serve_account();
    ASSERT_TRUE(pass());
    auto ref = fake.reference();
    ref.corners[kA] = json::array({{{"corner_number", 2}, {"name", "Esses"}, {"lat", 45.1}, {"lon", 7.1}}});
    ref.sectors[kB] = definition(kB, std::string("0b0c5d3e-0000-4000-8000-0000000000aa"), "new");
    ref.default_sectors[kA] = nullptr;
    fake.set_reference(ref);
    // Besides the points, two members of the footprint change, so comparing points alone would not
    // be enough to store this answer.
    auto moved = footprint(60);
    moved["sessions"] = 5;
    moved["single_device"] = true;
    fake.set_track_info(kA, info(45.0, 7.0, {{"short_name", "Park"}, {"footprint", moved}, {"name_state", "osm"},
                                             {"name_admin_set", true}}));
    fake.set_track_info(kB, info(46.0, 8.0, {{"name", "Cloud Name B"}, {"footprint", footprint(40)}}));
    ASSERT_TRUE(pass());

    // The directory is declared before the library so that it is destroyed after it; the database
    // file must outlive the connection that has it open.
    velmora::testing::TempDir other_dir;
    app::AppLibrary fresh(program::box_library(test_support::fresh_library(other_dir.path() / "library.sqlite")));
    // The fresh library gets a cloud state of its own with the same session, so nothing the first
    // two passes left in the fixture's cloud state can influence this pass.
    auth::CloudState other_cloud{auth::CloudStateInner{}};
    other_cloud.set_signed_in_with(session, false);
    ASSERT_TRUE(tracks_pass_for_session(fresh, client(), other_cloud, session));

    const auto stored = [](app::AppLibrary& library) {
        auto guard = library.lock();
        auto& conn = (**guard)->connection();
        const auto columns = conn.query_rows<std::string>("SELECT name FROM pragma_table_info('tracks') ORDER BY cid");
        // Each row becomes one string. quote() writes NULL as the word NULL, so an empty column
        // does not turn the whole string into NULL, and it keeps the text '1' apart from the
        // number 1. The bars between the values keep neighbouring columns apart.
        std::string list;
        for (const auto& [name] : columns.value())
            if (name != "fetched_at" && name != "listed_pass") list += (list.empty() ? "" : " || '|' || ") + ("quote(" + name + ")");
        return conn.query_rows<std::string>("SELECT " + list + " FROM tracks ORDER BY id").value();
    };
    const auto again = stored(*lib);
    // The count rules out a comparison of two empty results, which would be equal as well.
    ASSERT_EQ(again.size(), 3u);
    EXPECT_EQ(again, stored(fresh));
    // Rows are in id order, so the first is A. Finding the new corner name there shows that the
    // changed answers were served and stored.
    EXPECT_NE(std::get<0>(again[0]).find("Esses"), std::string::npos);
}

// Every stored column of every track but the time of its fetch and the listing pass's id,
// in id order.
std::vector<std::tuple<std::string>> stored_tracks(app::AppLibrary& library) {
    // The guard is held until the rows have been read into the result, so no other user of the
    // library's lock can write between the query for the columns and the query for the values.
    auto guard = library.lock();
    auto& conn = (**guard)->connection();
    // The columns come from the schema, so a column added to tracks later is compared without a
    // change here. One whose value differs from pass to pass has to be excluded by name below, or
    // the comparisons fail.
    const auto columns = conn.query_rows<std::string>("SELECT name FROM pragma_table_info('tracks') ORDER BY cid");
    std::string list;
    for (const auto& [name] : columns.value())
        if (name != "fetched_at" && name != "listed_pass") list += (list.empty() ? "" : " || '|' || ") + ("quote(" + name + ")");
    return conn.query_rows<std::string>("SELECT " + list + " FROM tracks ORDER BY id").value();
}

// Random accounts whose answers partly change between passes: a library that passed over
// every version stores what a first pass over the last answers stores into an empty one,
// and a pass over answers that did not change writes nothing at all.
TEST_F(TracksPass, RepeatedPassesOverRandomAnswersStoreWhatAFirstPassStores) {
    // The fixed seed gives the same sequence of random numbers on every run, so a failing round
    // can be run again.
    std::mt19937 rng(20261227);
    // Gives a number from 0 to n - 1, so pick(3) gives 0, 1 or 2. n must be above 0, as the
    // remainder by 0 is undefined.
    const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    const auto random_footprint = [&]() -> json {
        // One footprint in four has no points: half of these are null and half say not_enough.
        // Changes between rounds therefore also go from a stored footprint to none and back.
        if (pick(4) == 0) return pick(2) == 0 ? json(nullptr) : json({{"state", "not_enough"}});
        json list = json::array();
        // Gives 3 to 32 points.
        const int n = 3 + pick(30);
        for (int i = 0; i < n; ++i) {
            // Whole numbers, short decimals and long ones, as clouds write them.
            const double lat = pick(3) == 0 ? 45.0 + pick(5) : 45.0 + pick(100000) / 1e5 + pick(7) * 1e-9;
            list.push_back({lat, 7.0 + pick(100000) / 1e5});
        }
        json f = {{"state", "seeded"}, {"points", list}, {"lap_m", 900.0 + pick(500)}, {"radius_m", 12.0},
                  {"sessions", 1 + pick(9)}};
        // The flag has three forms: absent in half of the cases, otherwise true or false. Absent
        // and false are different answers, and both must be able to replace true.
        if (pick(2) == 0) f["single_device"] = pick(2) == 0;
        return f;
    };
    // The point depends on the index alone, so a track that gets new facts in a later round stays
    // where it was. The other facts are drawn anew, and many may be absent, which makes a later
    // answer clear what an earlier one set.
    const auto random_info = [&](int i) {
        json extra = {{"footprint", random_footprint()}, {"city", pick(2) == 0 ? json(nullptr) : json("Town " + std::to_string(pick(3)))}};
        if (pick(2) == 0) extra["short_name"] = pick(2) == 0 ? " KP " : "Park";
        if (pick(2) == 0) extra["name_state"] = "osm";
        if (pick(2) == 0) extra["name_admin_set"] = pick(2) == 0;
        // Both halves of the shift come or go together. A shift of 0 can be present, which is not
        // the same as none. The minus applies to the whole number before the multiplication, so 0
        // gives 0.0 and not -0.0.
        if (pick(2) == 0) {
            extra["gps_shift_lat"] = pick(5) * 1e-5;
            extra["gps_shift_lon"] = -pick(5) * 1e-5;
        }
        if (pick(2) == 0) {
            extra["start_finish_lat"] = 45.0;
            extra["start_finish_lon"] = 7.0;
            extra["start_finish_heading_deg"] = 90.0 + pick(3);
            extra["start_finish_width_m"] = 12.0;
        }
        return info(45.0 + i * 0.01, 7.0, extra);
    };
    // The index is padded with zeros to 12 digits, so the ids sort as text in the order of the
    // indexes; index 8 ends in 000000000008.
    const auto id_of = [](int i) { return fmt::format("7a7a0000-0000-4000-8000-{:012d}", i); };
    std::vector<json> infos;
    FakeReference ref;
    // Builds the fake's answers from infos and ref, so every change to them needs a call of serve
    // before the next pass can see it.
    const auto serve = [&] {
        ref.tracks_mine = json::array();
        for (std::size_t i = 0; i < infos.size(); ++i) {
            const std::string id = id_of(static_cast<int>(i));
            // Tracks 0, 3 and 6 have an empty name in the list, and random_info gives none either,
            // so the pass also meets tracks with no name in any answer.
            ref.tracks_mine.push_back({{"id", id}, {"name", i % 3 == 0 ? "" : "Track " + std::to_string(i)}});
            // emplace leaves an existing entry alone. Round 2 sets the neighbours of track 0 just
            // before it calls serve, and an assignment here would put the empty list back.
            ref.neighbours.emplace(id, json{{"tracks", json::array()}});
            ref.corners[id] = json::array();
            ref.sectors[id] = nullptr;
            fake.set_track_info(id, infos[i]);
        }
        fake.set_reference(ref);
    };
    for (int i = 0; i < 8; ++i) infos.push_back(random_info(i));
    serve();
    ASSERT_TRUE(pass());
    // In each round about a third of the tracks get new facts. Round 1 adds a ninth track, index
    // 8. Round 2 makes track 1 a neighbour of track 0 while it is still an own track, so one id
    // arrives by both ways.
    for (int round = 0; round < 3; ++round) {
        for (std::size_t i = 0; i < infos.size(); ++i)
            if (pick(3) == 0) infos[i] = random_info(static_cast<int>(i));
        if (round == 1) infos.push_back(random_info(static_cast<int>(infos.size())));
        if (round == 2) ref.neighbours[id_of(0)] = {{"tracks", json::array({{{"id", id_of(1)}, {"name", ""}}})}};
        serve();
        ASSERT_TRUE(pass());

        // Each round gets a new empty library, while *lib carries what it stored in all earlier
        // rounds. Equal contents mean that nothing of the earlier answers is left in it.
        velmora::testing::TempDir other_dir;
        app::AppLibrary fresh(program::box_library(test_support::fresh_library(other_dir.path() / "library.sqlite")));
        auth::CloudState other_cloud{auth::CloudStateInner{}};
        other_cloud.set_signed_in_with(session, false);
        ASSERT_TRUE(tracks_pass_for_session(fresh, client(), other_cloud, session));
        EXPECT_EQ(stored_tracks(*lib), stored_tracks(fresh)) << "round " << round;
        // The digest of the sessions' candidates, kept by the library's connection across the
        // rounds, is the one the fresh library made from its tracks.
        const auto state_of = [](app::AppLibrary& library) {
            auto guard = library.lock();
            return auth::get_setting((**guard)->connection(), "missing_tracks_state").value();
        };
        EXPECT_EQ(state_of(*lib), state_of(fresh)) << "round " << round;
    }

    // These are the two columns that stored_tracks leaves out. A pass that wrote a track again
    // with the same facts would not show in stored_tracks, so the comparison needs these as well.
    const auto written = [&] {
        return with_conn([](auto& conn) {
            return conn.template query_rows<std::string>(
                           "SELECT id || '|' || coalesce(fetched_at, '-') || '|' || coalesce(listed_pass, '-') FROM tracks "
                           "ORDER BY id")
                .value();
        });
    };
    const auto before = written();
    const auto facts = stored_tracks(*lib);
    ASSERT_TRUE(pass());
    EXPECT_EQ(written(), before) << "an unchanged pass rewrites no track";
    EXPECT_EQ(stored_tracks(*lib), facts);
}

// A pass that finds a row holding what it read writes none of it, so each value of the row is
// compared on its own: passes that each change one value of one track, and nothing else, store
// what a first pass over the last answers stores.
TEST_F(TracksPass, ARepeatedPassWhoseOnlyChangeIsOneValueStoresIt) {
    // The changes add up: extra, lat and lon keep the values of earlier turns, so each pass
    // differs from the one before it in exactly one value. Starting each turn from the first
    // answers would change two values at once and could hide a missing comparison.
    serve_account();
    ASSERT_TRUE(pass());
    struct Change {
        const char* key;
        json value;
    };
    // This must be the same set that serve_account served for A. Otherwise the first turn would
    // change more than gps_shift_lon, which goes from -0.00002 to -0.00003.
    json extra = kart_park();
    double lat = 45.0, lon = 7.0;
    for (const Change& c : {Change{"gps_shift_lon", -0.00003}, Change{"gps_shift_lat", 0.00002},
                            Change{"start_finish_lat", 45.0001}, Change{"start_finish_lon", 7.0001},
                            Change{"start_finish_heading_deg", 91.0}, Change{"start_finish_width_m", 11.0},
                            Change{"start_finish_source", "admin"}, Change{"track_length_m", 1201},
                            Change{"country", "Italy"}, Change{"country_code", "IT"}, Change{"city", "Town"},
                            Change{"short_name", "Park"}, Change{"name_state", "osm"},
                            Change{"osm_next_try_at", "2026-01-01T00:00:00Z"}, Change{"name_admin_set", true},
                            Change{"lat", 45.0002}, Change{"lon", 7.0002}}) {
        // Adds the key to the message of each failure in this turn, as the assertions themselves
        // do not say which value was being changed.
        SCOPED_TRACE(c.key);
        // The point is kept apart from the other members because info takes it as arguments. Both
        // variables keep their value for later turns.
        if (std::string_view(c.key) == "lat") lat = c.value.get<double>();
        else if (std::string_view(c.key) == "lon") lon = c.value.get<double>();
        else extra[c.key] = c.value;
        fake.set_track_info(kA, info(lat, lon, extra));
        ASSERT_TRUE(pass());

        velmora::testing::TempDir other_dir;
        app::AppLibrary fresh(program::box_library(test_support::fresh_library(other_dir.path() / "library.sqlite")));
        auth::CloudState other_cloud{auth::CloudStateInner{}};
        other_cloud.set_signed_in_with(session, false);
        ASSERT_TRUE(tracks_pass_for_session(fresh, client(), other_cloud, session));
        EXPECT_EQ(stored_tracks(*lib), stored_tracks(fresh));
    }
}

// The store takes a footprint the read found unchanged without comparing its points again,
// but only while nothing in the library has changed since: a footprint written here or by
// another connection while the pass waits for the cloud is stored again from the cloud's.
TEST_F(TracksPass, AFootprintChangedWhileThePassReadsIsStoredAgain) {
    serve_account();
    for (const bool by_another : {false, true}) {
        SCOPED_TRACE(by_another ? "another connection" : "the library's connection");
        // Brings the library to the cloud's state at the start of each turn, so the next pass
        // meets a footprint that is unchanged when it reads it.
        ASSERT_TRUE(pass());
        const auto points = [&] {
            return with_conn([](auto& conn) {
                return conn.template query_value<std::string>("SELECT footprint_points FROM tracks WHERE id = ?1", kA)
                    .value();
            });
        };
        const auto from_cloud = points();
        // Without this check a missing footprint would equal a missing footprint at the end, and
        // the test would pass with nothing stored.
        ASSERT_TRUE(from_cloud);
        // The neighbours are asked for after every track's facts were read, before the store.
        const auto neighbours = fake.reference().neighbours;
        fake.route("GET", "/tracks/:id/neighbours", [&, neighbours](const RecordedRequest& r) {
            // Cuts the id out of the path. "/tracks/" has 8 characters and "/neighbours" has 11,
            // so a path of 55 characters leaves the 36 of a UUID.
            const std::string id = r.path.substr(8, r.path.size() - 8 - 11);
            static constexpr const char* kChange = "UPDATE tracks SET footprint_points = '[[1,2],[3,4]]' WHERE id = ?1";
            if (id == kA) {
                if (by_another) {
                    // A second connection to the same database file writes past the library's own
                    // connection, so a check that only counts the changes of that connection would
                    // miss it.
                    auto other = library::db::Connection::open(dir.path() / "library.sqlite");
                    EXPECT_TRUE(other && other->execute(kChange, kA));
                } else {
                    with_conn([](auto& conn) { return conn.execute(kChange, kA).value(); });
                }
            }
            return FakeAnswer::json(200, neighbours.at(id));
        });
        ASSERT_TRUE(pass());
        EXPECT_EQ(points(), from_cloud);
        // The handler above refers to by_another, which ends with this turn, and it would change
        // the footprint again during the next turn's first pass. This one holds its own copy of
        // the neighbours and changes nothing.
        fake.route("GET", "/tracks/:id/neighbours", [neighbours](const RecordedRequest& r) {
            return FakeAnswer::json(200, neighbours.at(r.path.substr(8, r.path.size() - 8 - 11)));
        });
    }
}

// The new list renames A, drops B and adds C. The new info of A has only its point, so the shift,
// the line and the short name must go away and not survive as old values.
TEST_F(TracksPass, AnAccountWhoseTracksChangedIsFollowed) {
    serve_account();
    ASSERT_TRUE(pass());
    auto ref = fake.reference();
    ref.tracks_mine = json::array({{{"id", kA}, {"name", "Kart Park Renamed"}}, {{"id", kC}, {"name", "New"}}});
    ref.corners[kA] = json::array();
    // A definition without a user now answers the request for A's sectors. The default sectors of
    // the earlier reference are still in ref under the name "default", yet both columns are
    // expected to hold "now default".
    ref.sectors[kA] = definition(kA, std::nullopt, "now default");
    fake.set_reference(ref);
    fake.set_track_info(kA, info(45.0, 7.0));  // the shift and the line were removed in the cloud
    fake.set_track_info(kC, info(47.0, 9.0));
    // The first pass did ask for B's info. The requests are cleared so that the count of 0 at the
    // end speaks of the second pass alone.
    fake.clear_requests();
    const auto outcome = pass();
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(outcome->with_line, 0u);
    EXPECT_EQ(outcome->with_shift, 0u);
    const auto rows = track_rows();
    ASSERT_EQ(rows.size(), 4u);  // B stays cached, no longer listed
    EXPECT_EQ(std::get<1>(rows[0]), "Kart Park Renamed");
    EXPECT_FALSE(std::get<2>(rows[0]));
    EXPECT_FALSE(std::get<3>(rows[0]));  // no short name any more
    // An empty list is an answer and replaces the hairpin stored before. An answer that is no list
    // keeps the stored corners instead, as CornersThatAreNoListKeepTheStoredOnes shows.
    EXPECT_EQ(std::get<4>(rows[0]), "[]");
    EXPECT_EQ(json::parse(std::get<5>(rows[0]).value())["name"], "now default");
    EXPECT_EQ(json::parse(std::get<6>(rows[0]).value())["name"], "now default");
    EXPECT_EQ(std::get<1>(rows[3]), "New");
    EXPECT_EQ(fake.requests_to(std::string("/tracks/") + kB + "/info").size(), 0u);
}

// The cloud's answers are the same in all three passes. Whether the library's 0.5 or the cloud's
// 0.00001 ends up in the row depends only on whether the save fell inside the pass.
TEST_F(TracksPass, AShiftSavedHereWhileThePassReadsIsKept) {
    serve_account();
    ASSERT_TRUE(pass());
    // While the list is being answered, the user saves a new shift on A here.
    fake.route("GET", "/tracks/mine", [this](const RecordedRequest&) {
        {
            // The handler runs while the pass waits for this answer, so it gets the lock only if
            // the pass does not hold the library during a request. The inner block gives the lock
            // back before the answer is sent.
            auto guard = lib->lock();
            EXPECT_TRUE((**guard)->connection()
                            .execute("UPDATE tracks SET gps_shift_lat = 0.5, gps_shift_lon = 0.25 WHERE id = ?1",
                                     std::string_view(kA))
                            .has_value());
            // The save has two parts, the new values in the row and a new generation for A in the
            // cloud state, and the test has to make both.
            cloud.lock().value()->bump_generations({kA});
        }
        return FakeAnswer::json(200, fake.reference().tracks_mine);
    });
    ASSERT_TRUE(pass());
    EXPECT_EQ(std::get<2>(track_rows()[0]), 0.5);
    // The next pass, with no save during it, takes the cloud's value again.
    fake.route("GET", "/tracks/mine",
               [this](const RecordedRequest&) { return FakeAnswer::json(200, fake.reference().tracks_mine); });
    ASSERT_TRUE(pass());
    EXPECT_DOUBLE_EQ(std::get<2>(track_rows()[0]).value(), 0.00001);
}

// The local track has an id the cloud does not list, so it can receive A's values only through its
// row in track_cloud_links. Its starting shift of 9.0 cannot be mistaken for A's 0.00001.
TEST_F(TracksPass, LinkedLocalTracksTakeTheCloudTracksShift) {
    serve_account();
    ASSERT_TRUE(pass());
    const std::string local = "7e7e7e7e-0000-4000-8000-000000000001";
    exec("INSERT INTO tracks (id, name, lat, lon, gps_shift_lat, gps_shift_lon) VALUES ('" + local +
         "', 'Local', 45.0, 7.0, 9.0, 9.0)");
    // The link names the base URL and the account as well as the two tracks. The URL is taken from
    // the session, so the link belongs to the cloud this pass talks to.
    exec("INSERT INTO track_cloud_links (base_url, account_user_id, local_track_id, cloud_track_id, verified_at) "
         "VALUES ('" + session.base_url + "', 'u-1', '" + local + "', '" + kA + "', '2026-01-01T00:00:00.000Z')");
    ASSERT_TRUE(pass());
    const auto shift = with_conn([&](auto& conn) {
        return conn.template query_value<double>("SELECT gps_shift_lat FROM tracks WHERE id = ?1",
                                                 std::string_view(local)).value();
    });
    EXPECT_DOUBLE_EQ(shift.value(), 0.00001);
    // The linked local track also takes the cloud track's sectors.
    const auto sectors = with_conn([&](auto& conn) {
        return conn.template query_value<std::string>("SELECT sectors FROM tracks WHERE id = ?1",
                                                      std::string_view(local)).value();
    });
    EXPECT_EQ(json::parse(sectors.value())["name"], "mine");
}

TEST_F(TracksPass, ASearchFindsThePointOfATrackWithoutOne) {
    serve_account();
    auto ref = fake.reference();
    // B is the only listed track, so any search request comes from it. The spaces and the & in its
    // name are there to show up encoded in the query.
    ref.tracks_mine = json::array({{{"id", kB}, {"name", "Circuit de la Sarthe & co"}}});
    fake.set_reference(ref);
    // One half of a point is as good as none: lat is given, but lon is null, so the pass searches.
    // The stored 46.5 also shows that the 10.5 was not mixed with the longitude of a hit.
    fake.set_track_info(kB, {{"track", {{"lat", 10.5}, {"lon", nullptr}}}});
    fake.set_track_search(json::array({{{"id", "0B0C5D3E-1F2A-4B3C-8D4E-5F6A7B8C9D02"}, {"lat", 1.0}, {"lon", 1.0}},
                                       {{"id", kB}, {"lat", 46.5}, {"lon", 8.5}}}));
    const auto outcome = pass();
    ASSERT_TRUE(outcome) << outcome.error();
    const auto search = fake.requests_to("/tracks");
    ASSERT_EQ(search.size(), 1u);
    // The name is form encoded, with + for a space and %26 for &. A bare & would end the value of
    // q and start a new parameter.
    EXPECT_EQ(search[0].query, "q=Circuit+de+la+Sarthe+%26+co&limit=5");
    const auto lat = with_conn([&](auto& conn) {
        return conn.template query_value<double>("SELECT lat FROM tracks WHERE id = ?1", std::string_view(kB)).value();
    });
    EXPECT_DOUBLE_EQ(lat.value(), 46.5);  // the hit of another letter case does not match
}

TEST_F(TracksPass, UnauthorizedAnywhereExpiresTheSignInWithoutALogLine) {
    serve_account();
    // N is known only from the answer about A's neighbours, so the refusal comes late, after other
    // answers were read well. It still ends the whole pass and expires the sign-in.
    answer("GET", std::string("/tracks/") + kN + "/info", 401);
    const auto outcome = pass();
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), "unauthorized");
    EXPECT_FALSE(cloud.sync_session());
    EXPECT_TRUE(logs.find("could not read the cloud's tracks").empty());
    // The time of the last sync must not be set by a pass that failed, even though part of its
    // answers had been read.
    EXPECT_FALSE(setting("tracks_synced_at"));
}

// The pass lets the library's page cache grow while it runs and gives it back its own size
// when it ends, well or not.
TEST_F(TracksPass, ThePassGivesTheLibraryItsPageCacheBack) {
    const auto cache_size = [&] {
        return with_conn([](auto& conn) { return conn.template query_value<std::int64_t>("PRAGMA cache_size").value(); });
    };
    // SQLite keeps this setting for each connection, and a negative value is a size in KiB. -3000
    // differs from SQLite's usual default of -2000, so a pass that restored the default and not
    // the earlier value would fail the test.
    with_conn([](auto& conn) { return conn.execute_batch("PRAGMA cache_size = -3000").has_value(); });
    serve_account();
    ASSERT_TRUE(pass());
    EXPECT_EQ(cache_size(), std::optional<std::int64_t>(-3000));
    // The failing pass comes second because the 401 ends the sign-in, and no later pass in this
    // test could use it.
    answer("GET", std::string("/tracks/") + kN + "/info", 401);
    ASSERT_FALSE(pass());
    EXPECT_EQ(cache_size(), std::optional<std::int64_t>(-3000));
}

// Sessions without a track take the stored track that fits; the pass counts them in its
// log line and remembers the ones no track fits, so a repeated pass over the same tracks
// neither decides them again nor logs.
TEST_F(TracksPass, SessionsWithoutATrackAreLinkedCountedAndRemembered) {
    serve_account();
    // The ids must be those that insert_sessions gives its rows. An UPDATE that matches no row
    // still succeeds, so a mismatch would not show in the loop below but only in the rows compared
    // after the pass.
    const auto session_id = [](std::size_t i) { return fmt::format("00000000-0000-4000-8000-{:012x}", i); };
    with_conn([&](auto& conn) {
        test_support::insert_sessions(conn, 5, 0);
        // Each entry is one reason to link or not to link: a start near B, one farther off that
        // still fits, one with no track around, one set by hand, and one with no position. The
        // fourth has the same position as the first, so only the manual mark keeps it unlinked.
        const struct {
            std::optional<std::string> summary;
            bool manual;
        } sessions[] = {
            {R"({"first_gps_lat":46.0001,"first_gps_lon":8.0001})", false},  // 15 m from B
            {R"({"first_gps_lat":46.003,"first_gps_lon":8.0})", false},      // 330 m from B
            {R"({"first_gps_lat":10.0,"first_gps_lon":10.0})", false},       // near no track
            {R"({"first_gps_lat":46.0001,"first_gps_lon":8.0001})", true},   // chosen by hand
            {std::nullopt, false},                                           // no GPS at all
        };
        for (std::size_t i = 0; i < std::size(sessions); ++i)
            EXPECT_TRUE(conn.execute("UPDATE sessions SET track_name = '', content_summary = ?1, track_confidence = "
                                     "?2 WHERE id = ?3",
                                     sessions[i].summary,
                                     sessions[i].manual ? std::optional<std::string>("manual") : std::nullopt,
                                     session_id(i))
                            .has_value());
        return 0;
    });

    const auto outcome = pass();
    ASSERT_TRUE(outcome) << outcome.error();
    using Row = std::tuple<std::string, std::optional<std::string>, std::string, std::optional<std::string>>;
    const auto rows = with_conn([](auto& conn) {
        return conn
            .template query_rows<std::string, std::optional<std::string>, std::string, std::optional<std::string>>(
                "SELECT id, track_id, track_name, track_confidence FROM sessions ORDER BY id")
            .value();
    });
    // The linked sessions take both the id and the name of B, and the name is the one from B's
    // info because its name in the list is empty.
    EXPECT_EQ(rows, (std::vector<Row>{{session_id(0), kB, "Cloud Name B", "high"},
                                      {session_id(1), kB, "Cloud Name B", "high"},
                                      {session_id(2), std::nullopt, "", std::nullopt},
                                      {session_id(3), std::nullopt, "", "manual"},
                                      {session_id(4), std::nullopt, "", std::nullopt}}));
    const auto line = logs.find("sessions without a track got a cached track");
    ASSERT_EQ(line.size(), 1u);
    EXPECT_EQ(line[0].level, Level::Info);
    EXPECT_NE(line[0].text.find("linked=2"), std::string::npos) << line[0].text;
    const auto state = json::parse(setting("missing_tracks_state").value());
    // Only the session that had a position and found no track is remembered. The linked ones, the
    // manual one and the one without GPS are not in the list.
    EXPECT_EQ(state["decided"], json::array({session_id(2)}));

    ASSERT_TRUE(pass());
    // The log still holds the line of the first pass, so a count of 1 means that the second pass
    // added none.
    EXPECT_EQ(logs.find("sessions without a track got a cached track").size(), 1u);
    EXPECT_EQ(json::parse(setting("missing_tracks_state").value()), state);
}

TEST_F(TracksPass, ASignOutBeforeTheStoreStoresNothingAndLogsNothing) {
    serve_account();
    // The list is answered well after the sign-out, so no request fails here; the pass has to
    // notice by itself that its session is gone. It then ends with "stopped", where a 401 would
    // give "unauthorized".
    fake.route("GET", "/tracks/mine", [this](const RecordedRequest&) {
        cloud.sign_out();
        return FakeAnswer::json(200, fake.reference().tracks_mine);
    });
    const auto outcome = pass();
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), "stopped");
    EXPECT_TRUE(track_rows().empty());
    EXPECT_TRUE(logs.find("could not read the cloud's tracks").empty());
}

// ---- neighbours carried over from the earlier listing

struct CarriedNeighbours : TracksPass {
    // A first pass lists N as A's neighbour; then A's neighbours cannot be read and N is
    // reported merged along `chain` (N -> chain[0] -> chain[1] ...).
    std::string listing_after(const std::vector<std::string>& chain, bool cycle = false) {
        // With the chain {kC}, N names C as its alias and C names none. With cycle set, C names N
        // again. The first pass runs before the aliases are set, since it has to store N as A's
        // neighbour for the second pass to carry over.
        serve_account();
        // EXPECT is used because the ASSERT macros return without a value and so do not compile in
        // a function that returns a string.
        EXPECT_TRUE(pass());
        answer("GET", std::string("/tracks/") + kA + "/neighbours", 500);
        std::string previous = kN;
        for (std::size_t i = 0; i < chain.size(); ++i) {
            fake.set_track_info(previous, info(45.0, 7.0, {{"alias_of", chain[i]}}));
            previous = chain[i];
        }
        // previous is now the end of the chain. Its info either closes the circle back to N or has
        // no alias, which ends the walk.
        fake.set_track_info(previous, cycle ? info(45.0, 7.0, {{"alias_of", kN}}) : info(45.0, 7.0));
        const auto outcome = pass();
        EXPECT_TRUE(outcome) << outcome.error();
        return setting("tracks_listing").value_or("");
    }
    // The neighbours the current listing holds: (parent, neighbour).
    std::vector<std::pair<std::string, std::string>> neighbour_rows() {
        // Sorted by parent and then by neighbour, so with A as the only parent N comes before C. A
        // query that fails gives an empty list, which then differs from what the tests expect.
        return with_conn([](auto& conn) {
            auto rows = conn.template query_rows<std::string, std::string>(
                "SELECT parent_id, track_id FROM track_neighbour_parents ORDER BY 1, 2");
            std::vector<std::pair<std::string, std::string>> out;
            if (rows)
                for (auto& [p, t] : *rows) out.emplace_back(p, t);
            return out;
        });
    }
};

// The number is written in decimal and padded to 12 digits, which gives every link of a long chain
// its own id in the form of a UUID.
std::string chain_id(std::size_t i) { return fmt::format("cccc0000-0000-4000-8000-{:012d}", i); }

// N stays listed next to its target C; the merge adds a row and does not replace one. C was in no
// earlier answer, so its info is read once, in the second pass, and it becomes the fourth stored
// track after A, B and N.
TEST_F(CarriedNeighbours, AMergedNeighbourListsItsTarget) {
    listing_after({kC});
    EXPECT_EQ(fake.requests_to(std::string("/tracks/") + kC + "/info").size(), 1u);
    EXPECT_EQ(track_rows().size(), 4u);  // the target was read and stored
    using Row = std::pair<std::string, std::string>;
    EXPECT_EQ(neighbour_rows(), (std::vector<Row>{{kA, kN}, {kA, kC}}));
    EXPECT_EQ(lines_at(Level::Warn, "could not read the neighbours of this track; the neighbours that the earlier "
                                    "pass listed for it stay listed"),
              1u);
}

// The walk goes from N to C and back to N. C's info is readable, but as the chain has no end no
// target is listed, and N alone is carried over.
TEST_F(CarriedNeighbours, ACycleListsNoTarget) {
    listing_after({kC}, true);
    EXPECT_EQ(lines_at(Level::Warn, "the aliases of a carried neighbour form a cycle"), 1u);
    using Row = std::pair<std::string, std::string>;
    EXPECT_EQ(neighbour_rows(), (std::vector<Row>{{kA, kN}}));
}

TEST_F(CarriedNeighbours, AChainOfFortyMergesIsTooLong) {
    std::vector<std::string> chain;
    // Numbering starts at 0: N points at chain_id(0), and chain_id(39) is the first without an
    // alias. The chain therefore has an end, and only its length stops the walk.
    for (std::size_t i = 0; i < 40; ++i) chain.push_back(chain_id(i));
    listing_after(chain);
    EXPECT_EQ(lines_at(Level::Warn, "the chain of aliases of a carried neighbour is too long; it lists no target"), 1u);
    // N and 31 merges are looked up; the walk reads no track past them.
    EXPECT_TRUE(fake.requests_to("/tracks/" + chain_id(31) + "/info").size() == 1u);
    // Together with the line above this fixes the limit from both sides: the info of number 31 is
    // asked for once and that of 32 not at all, so a limit moved by one fails one of the two.
    EXPECT_TRUE(fake.requests_to("/tracks/" + chain_id(32) + "/info").empty());
}

// ---- hostile and strict answers

struct HostileCase {
    const char* name;
    std::string path;  // under the base; kA is the own track
    std::string body;
    // What the pass ends with: the error's beginning, or empty for a pass that ends well.
    std::string error;
    std::uint64_t skipped = 0;
};

// nested(3) gives [[[]]]. The text is well-formed JSON at any depth above 0, so an answer built
// from it can be refused for its depth and not for its syntax.
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Takes the fixture from TracksPass and the parameter from the interface; TestWithParam would
// bring in a second Test base.
class HostileAnswers : public TracksPass, public ::testing::WithParamInterface<HostileCase> {};

TEST_P(HostileAnswers, FailOrSkipWithoutAHalfStoredTrack) {
    serve_account();
    const auto& c = GetParam();
    // Set after serve_account so that it takes the place of the good answer for this one path.
    answer("GET", c.path, 200, c.body);
    const auto outcome = pass();
    if (!c.error.empty()) {
        ASSERT_FALSE(outcome);
        EXPECT_TRUE(outcome.error().starts_with(c.error)) << outcome.error();
        // The list is read before any track, so a list that does not read leaves the library as
        // empty as it was.
        EXPECT_TRUE(track_rows().empty());
        return;
    }
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(outcome->skipped, c.skipped);
    // The library starts empty, so a skipped A must have no row at all, not one with only the
    // members that could be read.
    if (c.skipped > 0) {
        for (const auto& row : track_rows()) EXPECT_NE(std::get<0>(row), kA);
    }
}

const std::string kInfoA = std::string("/tracks/") + kA + "/info";

// A list that does not read ends the pass, an info that does not read skips only A, and bad
// corners or neighbours skip nothing. The length must be written as a whole number in range: 5e3
// is refused although it equals 5000, and 3000000000 is above the 32-bit maximum of 2147483647.
// Depth counts inside unknown members too. Null is accepted for the admin flag where 1 is not, and
// an info given as an array reads by position.
INSTANTIATE_TEST_SUITE_P(
    Cases, HostileAnswers,
    ::testing::Values(
        HostileCase{"list_key_twice", "/tracks/mine", R"([{"id":"x","id":"y","name":""}])",
                    "the cloud's response was not understood: duplicate field `id` at line 1 column"},
        HostileCase{"list_not_an_array", "/tracks/mine", R"({"id":"x","name":""})",
                    "the cloud's response was not understood: invalid type: map, expected a sequence"},
        HostileCase{"list_entry_without_name", "/tracks/mine", R"([{"id":"x"}])",
                    "the cloud's response was not understood: missing field `name`"},
        HostileCase{"list_nested_past_the_limit", "/tracks/mine", nested(200),
                    "the cloud's response was not understood: "},
        HostileCase{"list_trailing_text", "/tracks/mine", "[] x", "the cloud's response was not understood: "},
        HostileCase{"info_key_twice", kInfoA, R"({"track":{"lat":1,"lat":2,"lon":3}})", "", 1},
        HostileCase{"info_length_with_fraction", kInfoA, R"({"track":{"lat":1,"lon":3,"track_length_m":5000.5}})",
                    "", 1},
        HostileCase{"info_length_with_exponent", kInfoA, R"({"track":{"lat":1,"lon":3,"track_length_m":5e3}})", "",
                    1},
        HostileCase{"info_length_out_of_range", kInfoA,
                    R"({"track":{"lat":1,"lon":3,"track_length_m":3000000000}})", "", 1},
        HostileCase{"info_lat_as_text", kInfoA, R"({"track":{"lat":"45.1","lon":3}})", "", 1},
        HostileCase{"info_admin_flag_as_number", kInfoA, R"({"track":{"lat":1,"lon":3,"name_admin_set":1}})", "", 1},
        HostileCase{"info_deep_unknown_member", kInfoA, R"({"x":)" + nested(300) + R"(,"track":{"lat":1,"lon":3}})",
                    "", 1},
        HostileCase{"info_unknown_member_is_skipped", kInfoA,
                    R"({"x":{"a":[1,2,{"b":null}]},"track":{"lat":1,"lon":3,"name_admin_set":null}})", "", 0},
        HostileCase{"info_in_array_form", kInfoA, R"([{"lat":1,"lon":3}])", "", 0},
        HostileCase{"corners_nested_past_the_limit", std::string("/tracks/") + kA + "/corners", nested(500), "", 0},
        HostileCase{"neighbours_wrong_type", std::string("/tracks/") + kA + "/neighbours", R"({"tracks":{}})", "",
                    0}),
    velmora::test_support::NameOfCase{});

// The footprint is dropped as a whole: its state would read well by itself but is stored as NULL
// with the rest. The track is still stored, and one warning tells of the loss.
TEST_F(TracksPass, AFootprintOverTheCapIsStoredAsNone) {
    serve_account();
    fake.set_track_info(kA, info(45.0, 7.0, {{"footprint", footprint(10001)}}));
    ASSERT_TRUE(pass());
    const auto state = with_conn([](auto& conn) {
        // The result has two layers: the outer one tells whether the row was found, the inner one
        // whether the column holds a value. So the first check below wants a row and the second
        // wants NULL.
        return conn.template query_value<std::optional<std::string>>(
                       "SELECT footprint_state FROM tracks WHERE id = ?1", std::string_view(kA))
            .value();
    });
    ASSERT_TRUE(state);
    EXPECT_FALSE(*state);
    EXPECT_EQ(lines_at(Level::Warn, "a track fact of the decision did not read; it is stored as none"), 1u);
}

// A track's facts answer past its cap is not read: the track keeps what the library held.
TEST_F(TracksPass, AFactsAnswerPastItsCapKeepsTheStoredTrack) {
    serve_account();
    ASSERT_TRUE(pass());
    const auto stored = [this] {
        return with_conn([](auto& conn) {
            return conn.template query_value<std::string>(
                           "SELECT name || '/' || coalesce(footprint_points, '') FROM tracks WHERE id = ?1",
                           std::string_view(kA))
                .value();
        });
    };
    const auto before = stored();
    ASSERT_TRUE(before);
    // The padding alone is as long as the cap, so the whole body exceeds it whatever value the
    // constant has. The footprint has 60 points where the stored one has 50, so storing any of it
    // would show.
    fake.set_track_info(kA, info(45.5, 7.5, {{"footprint", footprint(60)}, {"pad", std::string(kTrackInfoCap, 'x')}}));
    ASSERT_TRUE(pass());
    EXPECT_EQ(stored(), before);
}

TEST_F(TracksPass, CornersThatAreNoListKeepTheStoredOnes) {
    serve_account();
    ASSERT_TRUE(pass());
    // A gets a well-formed null and B a 404. Neither is a list of corners, so neither is counted
    // in with_corners, but the pass still ends well.
    answer("GET", std::string("/tracks/") + kA + "/corners", 200, "null");
    answer("GET", std::string("/tracks/") + kB + "/corners", 404);
    const auto outcome = pass();
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(outcome->with_corners, 0u);
    EXPECT_EQ(std::get<4>(track_rows()[0]), R"([{"corner_number":1,"lat":45.0,"lon":7.0,"name":"Hairpin"}])");
}

TEST_F(TracksPass, SectorsKeyGivenTwiceKeepsTheLastValue) {
    serve_account();
    auto body = definition(kB, std::nullopt, "first").dump();
    // The last character of the dump is the closing brace, and the second name goes in just before
    // it. Here the later value wins, whereas a key given twice in a track's info makes that answer
    // unreadable.
    body.insert(body.size() - 1, R"(,"name":"last")");
    answer("GET", std::string("/tracks/") + kB + "/sectors", 200, body);
    ASSERT_TRUE(pass());
    EXPECT_EQ(json::parse(std::get<5>(track_rows()[1]).value())["name"], "last");
}

TEST_F(TracksPass, ASectorsAnswerThatIsNoDefinitionKeepsTheStoredOne) {
    serve_account();
    ASSERT_TRUE(pass());
    auto bad = definition(kA, std::nullopt, "bad");
    // Only the count is wrong and everything else is a good definition. It is refused as a whole,
    // so the name "bad" must not appear in the stored one.
    bad["sector_count"] = -1;
    answer("GET", std::string("/tracks/") + kA + "/sectors", 200, bad.dump());
    const auto outcome = pass();
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(json::parse(std::get<5>(track_rows()[0]).value())["name"], "mine");
    EXPECT_EQ(lines_at(Level::Warn, "the sectors answer cannot be read; keeping the stored definition"), 1u);
}

// ---- the records

TEST(TrackRecords, ShownShortName) {
    // The overrides stand beside the track in the answer, not inside it. The helper sends both
    // through the text reader, so the cases cover reading as well as choosing.
    auto with = [](json overrides, json short_name) {
        auto e = read_track_info(json{{"track", {{"short_name", short_name}}}, {"overrides", overrides}}.dump());
        EXPECT_TRUE(e) << e.error();
        return e->shown_short_name();
    };
    // A name of blanks only counts as no override, so the short name is shown, trimmed.
    EXPECT_EQ(with({{"name", "   "}}, "  KP  "), "KP");
    // A real name in the overrides hides the short name. The next two cases show that a name that
    // is a number, or overrides that are no object, hide nothing and do not make the answer
    // unreadable.
    EXPECT_EQ(with({{"name", "Word"}}, "KP"), std::nullopt);
    EXPECT_EQ(with({{"name", 5}}, "KP"), "KP");
    EXPECT_EQ(with(json::array({"x"}), "KP"), "KP");
    // The no-break space is trimmed like a plain one, which leaves nothing, and an empty short
    // name is given as none.
    EXPECT_EQ(with(nullptr, " \u00a0"), std::nullopt);
}

// A track id of the cloud that does not read as a UUID is skipped, never put into a path; a
// neighbour named so is skipped the same way.
TEST_F(TracksPass, ATrackIdThatIsNotAUuidIsSkippedBeforeAnyRequest) {
    serve_account();
    auto ref = fake.reference();
    // The id contains a whole UUID between a path and a query, so a check that merely looks for a
    // UUID somewhere in the text would accept it.
    const std::string hostile = std::string("../../../evil/") + kA + "?q=1#";
    ref.tracks_mine.push_back({{"id", hostile}, {"name", "Evil"}});
    ref.neighbours[kA] = {{"tracks", json::array({{{"id", kN}, {"name", "Next Door"}}, {{"id", ".."}, {"name", "Up"}}})}};
    fake.set_reference(ref);
    const auto outcome = pass();
    ASSERT_TRUE(outcome) << outcome.error();
    // fetched counts the entries of the list, including the one that is skipped: A, B and the new
    // one make 3. The neighbour named ".." is dropped without adding to skipped, which stays at 1.
    EXPECT_EQ(outcome->fetched, 3u);
    EXPECT_EQ(outcome->skipped, 1u);
    for (const auto& r : fake.requests()) {
        EXPECT_EQ(r.path.find("evil"), std::string::npos) << r.path;
        EXPECT_EQ(r.path.find(".."), std::string::npos) << r.path;
    }
    // A's info is asked for once, for A itself. A second request would mean that the UUID inside
    // the other id had been used.
    EXPECT_EQ(fake.requests_to(std::string("/tracks/") + kA + "/info").size(), 1u);
}

// A track without a point is readable; the pass can still search for the point. A search hit
// without lon is not readable, as the point is what a hit is needed for.
TEST(TrackRecords, EmptyTrackReadsWithEveryMemberNone) {
    const auto e = read_track_info(R"({"track":{}})");
    ASSERT_TRUE(e) << e.error();
    EXPECT_FALSE(e->track.name);
    EXPECT_FALSE(e->track.footprint);
    EXPECT_TRUE(read_neighbours(R"({"tracks":[]})"));
    EXPECT_FALSE(read_search_hits(R"([{"id":"x","lat":1}])"));
    EXPECT_FALSE(read_track_info(R"({"track":{"name":"a","name":"b"}})"));
}

TEST(TrackRecords, IdsArePercentEncodedInPathsAndQueriesAreFormEncoded) {
    EXPECT_EQ(path_segment(kA), kA);
    // The dots are encoded too, so ".." cannot act as a step up in a path, and the slash cannot
    // start a new segment.
    EXPECT_EQ(path_segment("../a b/?#"), "%2E%2E%2Fa%20b%2F%3F%23");
    // A space is + in a form value but %20 in a path, so the two functions cannot stand in for
    // each other. A real plus sign becomes %2B, and é becomes the two bytes of its UTF-8 form.
    EXPECT_EQ(form_value("a b+c&d=é"), "a+b%2Bc%26d%3D%C3%A9");
}

}  // namespace
}  // namespace velmora::sync_tracks
