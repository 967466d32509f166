// Options are written with designated initializers that leave the rest at their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "library/sessions/device_assignments.hpp"
#include "library/import/import.hpp"
#include "library/store/library.hpp"
#include "library/store/settings.hpp"
#include "support/circuit_session.hpp"
#include "support/fresh_library.hpp"
#include "support/library_builder.hpp"

namespace velmora::library::import {
namespace {

using test_support::CircuitSession;
using test_support::sql_value;
using test_support::TempDir;

// Half an hour before midnight in UTC, when zones east of it already have 2 June. A date taken
// from local time there would differ from the one the test expects.
constexpr std::int64_t kNowMs = 1'717'284'600'000;  // 2024-06-01T23:30:00Z
constexpr std::string_view kTrackId = "6f1c2a8e-1d2b-4c3d-9e4f-5a6b7c8d9e0f";
constexpr std::string_view kKartId = "0b6f1e2d-3c4b-4a59-8677-8899aabbccdd";
// The two scopes differ only in the account id, u1 against u0, so a journal row shows which of
// them was used.
constexpr std::string_view kScope = R"({"base_url":"https://cloud.example/api/v1","account_user_id":"u1"})";
constexpr std::string_view kLastScope = R"({"base_url":"https://cloud.example/api/v1","account_user_id":"u0"})";

// Four laps of 60, 61, 60.5 and 62 seconds on a circle of 150 m radius, with 20 s driven before
// them and 15 s after.
CircuitSession circuit() { return CircuitSession().centre(45.0, 9.0).radius_m(150).lap_times_s({60, 61, 60.5, 62}).lead_in_s(20).lead_out_s(15); }

// A parsed recording as a reader would hand it over, so the tests reach the storing step without
// any file bytes. The shift goes to the builder of the logger's laps; tests that need the logger's
// lap times to come out as given pass 0.
TelemetryData parsed_session(const CircuitSession& c = circuit(), double logger_shift_s = 4.0) {
    TelemetryData d;
    d.laps = c.logger_laps_shifted(logger_shift_s);
    // The key rpm comes twice on purpose, with different names and units, for the test of the
    // stored channels.
    d.channels = {{"gps_lat", "GPS Latitude", "deg"}, {"rpm", "RPM", ""}, {"rpm", "Engine RPM", "rpm"}};
    d.session_date = CalendarDate{2024, 5, 1};
    // The second value is in nanoseconds, so 500'000'000 is the half second that the stored text
    // must keep.
    d.gps_start_utc = UtcTime{1'714'550'400, 500'000'000};  // 2024-05-01T08:00:00.5Z
    d.time_base = TimeBase::Live;
    SessionMetadata m;
    m.racer = "Ana";
    m.device_id = "1234";
    m.time = "10:30:00";
    m.duration = 300.0;
    d.metadata = m;
    return d;
}

// What a test may vary besides the parsed data. The stored path is only a name to be written into
// the row; no file is put there.
struct StoreOptions {
    std::optional<xrk_parser::StartPoint> device_start;
    std::optional<std::string> driver_name;
    std::optional<content_signature::SessionFingerprint> fingerprint;
    std::string file_name = "run.xrk";
    std::filesystem::path stored_path = "/library/sessions/run.xrk";
};

class ImportTransaction : public ::testing::Test {
protected:
    void SetUp() override { lib_.emplace(test_support::fresh_library(dir_ / "library.sqlite")); }
    db::Connection& conn() { return lib_->connection(); }
    void run(std::string_view sql) { test_support::run(conn(), sql); }

    // Each call makes a new hash, hash-1, hash-2 and so on, so one test can store the same
    // recording many times without the sessions meeting as one file. The literal 1234 passed on is
    // the file size; the device id in the parsed data merely has the same digits.
    std::expected<ImportOutcome, ImportError> store(TelemetryData parsed, const StoreOptions& o = {}) {
        ImportSource source{o.file_name, o.stored_path, o.driver_name};
        return store_parsed_session(conn(), std::move(parsed), "hash-" + std::to_string(++imports_), "xrk",
                                    o.device_start, source, 1234, o.fingerprint, clock_);
    }
    // ASSERT macros return without a value and so cannot be used in a function that returns one. A
    // failed import is reported and gives an empty outcome.
    ImportOutcome stored(TelemetryData parsed, const StoreOptions& o = {}) {
        auto r = store(std::move(parsed), o);
        EXPECT_TRUE(r) << r.error().text();
        return r ? *r : ImportOutcome{};
    }
    // A missing row and a NULL in the row both come back as nullopt. The column name is joined
    // into the SQL because it cannot be bound; the session id is bound.
    template <class T = std::string>
    std::optional<T> column(const ImportOutcome& o, const std::string& name) {
        return sql_value<std::optional<T>>(conn(), "SELECT " + name + " FROM sessions WHERE id = ?1", o.session_id)
            .value_or(std::nullopt);
    }
    // Without a line the start_finish columns are left out of the statement altogether. The source
    // matters to the cutting of laps: a line from "admin" and one from "device" are treated
    // differently when the logger's start point is near or unknown.
    void add_track(double lat, double lon, std::optional<models::StartFinishLine> line = std::nullopt,
                   std::string_view source = "admin", std::string_view id = kTrackId) {
        auto w = line ? conn().execute("INSERT INTO tracks (id, name, lat, lon, start_finish_lat, start_finish_lon, "
                                       "start_finish_heading_deg, start_finish_width_m, start_finish_source) VALUES "
                                       "(?1, 'Circuito', ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
                                       id, lat, lon, line->lat, line->lon, line->heading_deg, line->width_m, source)
                      : conn().execute("INSERT INTO tracks (id, name, lat, lon) VALUES (?1, 'Circuito', ?2, ?3)", id,
                                       lat, lon);
        ASSERT_TRUE(w) << w.error().text();
    }
    // The assignment is for device 1234, the id that parsed_session carries, and is dated 1
    // January 2024, before the sessions of 1 May. It is written in a transaction that must be
    // committed before an import can start its own.
    void assign(std::string_view driver, std::optional<std::string_view> kart = std::nullopt) {
        auto tx = conn().transaction();
        ASSERT_TRUE(tx);
        std::optional<Uuid> kart_id;
        // The parsed id stays empty when no kart is given, which assigns a driver alone.
        if (kart) kart_id = uuid::parse(*kart);
        ASSERT_TRUE(set_assignment(conn(), kDeviceMychron, "1234", driver, kart_id, {2024, 1, 1}));
        ASSERT_TRUE(tx->commit());
    }
    std::int64_t journal_rows() { return *sql_value<std::int64_t>(conn(), "SELECT COUNT(*) FROM sync_journal"); }

    // Declared before lib_, so the library closes before the folder's owner is destroyed.
    TempDir dir_;
    std::optional<Library> lib_;
    ManualClock clock_ = ManualClock::at_unix_ms(kNowMs);
    int imports_ = 0;
};

TEST_F(ImportTransaction, ALinkedTrackNamesTheSessionAndCutsItsLapsAtTheLine) {
    // The track's line and the driven trace come from the same circuit, so the trace is sure to
    // cross the line.
    const auto c = circuit();
    add_track(45.0, 9.0, c.line());
    const auto o = stored(parsed_session(c));
    EXPECT_EQ(o.lap_cut_source, "track_line");
    EXPECT_EQ(column(o, "track_id"), std::string(kTrackId));
    EXPECT_EQ(column(o, "track_name"), "Circuito");
    EXPECT_EQ(column(o, "track_confidence"), "high");  // 150 m from the first fix
    EXPECT_EQ(column(o, "lap_cut_source"), "track_line");
    // A lead-in lap, the four laps at the line and a lead-out lap.
    EXPECT_EQ(o.lap_count, 6u);
    auto laps = conn().query_rows<std::int64_t, std::int64_t, std::string>(
        "SELECT lap_number, lap_time_ms, lap_type FROM laps WHERE session_id = ?1 ORDER BY lap_number", o.session_id);
    ASSERT_TRUE(laps);
    ASSERT_EQ(laps->size(), 6u);
    // Index 0 is the lead-in lap, so the driven 60 and 61 seconds stand at 1 and 2. They are exact
    // although the logger's own cuts were shifted by 4 s, which shows that the laps were cut again
    // at the line.
    EXPECT_EQ(std::get<1>((*laps)[1]), 60000);
    EXPECT_EQ(std::get<1>((*laps)[2]), 61000);
    EXPECT_EQ(std::get<2>((*laps)[0]), "out_lap");
}

TEST_F(ImportTransaction, TrackConfidenceFollowsTheDistance) {
    // The first fix lies on the circuit's southern point, 150 m south of its centre.
    const double south = 45.0 - 150.0 / 111320.0;
    // Distances in metres from the first fix to the track's point. The step from high to medium
    // lies between 499 and 502, and at 990 the track is still linked.
    const struct {
        double north_m;
        const char* confidence;
    } cases[] = {{499.0, "high"}, {502.0, "medium"}, {990.0, "medium"}};
    for (const auto& c : cases) {
        // Dependent rows go before the rows they belong to. The old track must go too, or it could
        // be linked in place of the one added next.
        run("DELETE FROM lap_telemetry; DELETE FROM laps; DELETE FROM sessions; DELETE FROM tracks");
        // A degree of latitude is taken as 111320 m. The southern point is at about 44.99865, and
        // 499 m north of it gives about 45.00314; the longitude stays the same, so the distance is
        // the difference in latitude alone.
        add_track(south + c.north_m / 111320.0, 9.0);
        auto data = parsed_session();
        // Without a lead-in the trace begins at the southern point, from which the distances are
        // measured.
        data.laps = circuit().lead_in_s(0).logger_laps();
        const auto o = stored(std::move(data));
        EXPECT_EQ(column(o, "track_confidence"), c.confidence) << c.north_m;
        EXPECT_EQ(o.lap_cut_source, "device") << "a track without a line cuts nothing";
    }
}

// A line that itself came from a logger cuts the laps again only if the logger is known to have
// started more than about 10 m from it. Within that distance, or without a start point, the
// logger's laps stay. The admin line in the earlier test cuts even without a start point.
TEST_F(ImportTransaction, ALineTakenFromALoggerKeepsTheLapsOfALoggerThatStartedOnIt) {
    const auto c = circuit();
    const auto line = c.line();
    const struct {
        const char* name;
        std::optional<double> start_north_m;
        const char* source;
    } cases[] = {
        {"no start point", std::nullopt, "device"},
        {"just within 10 m of the line", 9.999, "device"},
        {"10.5 m from the line", 10.5, "track_line"},
    };
    // The source "device" is what brings the distance rule into play.
    add_track(45.0, 9.0, line, "device");
    for (const auto& k : cases) {
        StoreOptions o;
        // The start point is moved due north of the line's centre, so 10.5 m is a shift of about
        // 0.0000943 degrees of latitude.
        if (k.start_north_m) o.device_start = xrk_parser::StartPoint{line.lat + *k.start_north_m / 111320.0, line.lon};
        const auto out = stored(parsed_session(c), o);
        EXPECT_EQ(out.lap_cut_source, k.source) << k.name;
        EXPECT_EQ(column(out, "lap_cut_source"), k.source) << k.name;
    }
}

TEST_F(ImportTransaction, ARefusedRecutKeepsTheLoggerLaps) {
    const auto c = circuit();
    auto backwards = c.line();
    backwards.heading_deg = 270.0;  // the kart never crosses it in its direction
    add_track(45.0, 9.0, backwards);
    auto data = parsed_session(c);
    // Taken before the data is moved into the import.
    const auto logger_laps = data.laps.size();
    const auto o = stored(std::move(data));
    // A line that gives no laps is no error: the import succeeds, the laps keep their number and
    // the source says that they are the logger's.
    EXPECT_EQ(o.lap_cut_source, "device");
    EXPECT_EQ(o.lap_count, logger_laps);
}

// The name in the file is used as text only; no track is linked, so the id and the confidence stay
// NULL. With no name at all the column holds a fixed text.
TEST_F(ImportTransaction, WithoutATrackTheFileNamesIt) {
    auto named = parsed_session();
    named.track_name = "Kartodromo";
    const auto a = stored(std::move(named));
    EXPECT_EQ(column(a, "track_name"), "Kartodromo");
    EXPECT_EQ(column(a, "track_id"), std::nullopt);
    EXPECT_EQ(column(a, "track_confidence"), std::nullopt);
    const auto b = stored(parsed_session());
    EXPECT_EQ(column(b, "track_name"), "Unknown Track");
    // The parts are the date, the time as hours and minutes, the track, the driver and the file
    // name, joined by underscores. The space inside the track name becomes a hyphen, so it cannot
    // be taken for a border between parts.
    EXPECT_EQ(column(b, "name"), "2024-05-01_1030_Unknown-Track_Ana_run.xrk");
}

// A track name of punctuation alone gives no part, and the time and driver went with the metadata.
// The date is still set, so a date alone does not make a composed name and the session name from
// the file is used.
TEST_F(ImportTransaction, NameFallsBackToTheFileSessionNameThenTheFileName) {
    auto data = parsed_session();
    data.track_name = "!!!";
    data.metadata.reset();
    data.session_name = "Heat 1";
    // The data is passed by copy here, because the second import uses it again.
    const auto a = stored(data, {.file_name = ""});
    EXPECT_EQ(column(a, "name"), "Heat 1");
    data.session_name.reset();
    // With the session name gone too, the file name is the last resort, and being empty it is
    // stored as an empty string and not as NULL.
    const auto b = stored(data, {.file_name = ""});
    EXPECT_EQ(column(b, "name"), "");
}

TEST_F(ImportTransaction, ASessionWithoutDateGetsTodaysUtcDate) {
    auto data = parsed_session();
    data.session_date.reset();
    const auto o = stored(std::move(data));
    EXPECT_EQ(column(o, "session_date"), "2024-06-01");
}

// The assignment is looked up by the device id in the file's metadata. Without metadata there is
// no id to look up, so the assigned driver must not appear, and the source says none.
TEST_F(ImportTransaction, NoMetadataAndNoDriverStoresNoPilot) {
    assign("Mapped");  // for device 1234, which this file does not name
    auto data = parsed_session();
    data.metadata.reset();
    const auto o = stored(std::move(data));
    EXPECT_EQ(column(o, "metadata"), std::nullopt);
    EXPECT_EQ(column(o, "device_id"), std::nullopt);
    EXPECT_EQ(column(o, "rcr_name"), std::nullopt);
    EXPECT_EQ(column(o, "pilot"), std::nullopt);
    EXPECT_EQ(column(o, "pilot_source"), "none");
}

// The order is typed driver, assignment, file, and pilot_source tells which one won. The column
// rcr_name keeps the file's own racer in each case, so that name is not lost when another one
// wins.
TEST_F(ImportTransaction, TheTypedDriverWinsOverTheAssignmentAndTheFile) {
    const auto file = stored(parsed_session());
    EXPECT_EQ(column(file, "pilot"), "Ana");
    EXPECT_EQ(column(file, "pilot_source"), "device");

    assign("Mapped");
    const auto mapped = stored(parsed_session());
    EXPECT_EQ(column(mapped, "pilot"), "Mapped");
    EXPECT_EQ(column(mapped, "pilot_source"), "mapping");
    EXPECT_EQ(column(mapped, "rcr_name"), "Ana");

    const auto typed = stored(parsed_session(), {.driver_name = " Typed "});
    EXPECT_EQ(column(typed, "pilot"), "Typed");
    EXPECT_EQ(column(typed, "pilot_source"), "manual");
    const auto metadata = nlohmann::json::parse(*column(typed, "metadata"));
    // The pilot column is trimmed, but the metadata object takes the typed text as it is, spaces
    // included.
    EXPECT_EQ(metadata["racer"], " Typed ");
    EXPECT_EQ(column(typed, "rcr_name"), "Ana");

    auto bare = parsed_session();
    bare.metadata.reset();
    const auto only_typed = stored(std::move(bare), {.driver_name = "Typed"});
    // With no metadata in the file, the object is made for the typed driver alone and does not
    // list the other fields as null.
    EXPECT_EQ(column(only_typed, "metadata"), R"({"racer":"Typed"})");
}

// Fields without a value are written as null and not left out. JSON has no NaN or infinity, so
// these become null too, also inside a list, which keeps the positions of its other entries. The
// device id is not part of the object.
TEST_F(ImportTransaction, TheMetadataObjectListsEveryHeaderFieldSorted) {
    auto data = parsed_session();
    SessionMetadata m;
    m.duration = std::nan("");
    m.beacon_markers = {1.5, std::numeric_limits<double>::infinity()};
    m.segment_times = {"1:00.000"};
    m.format = "AiM CSV File";
    m.device_id = "1234";
    m.sample_rate = 20;
    data.metadata = m;
    const auto o = stored(std::move(data));
    EXPECT_EQ(column(o, "metadata"),
              R"({"beacon_markers":[1.5,null],"championship":null,"comment":null,"date":null,"duration":null,)"
              R"("format":"AiM CSV File","racer":null,"sample_rate":20,"segment_times":["1:00.000"],"session":null,)"
              R"("time":null,"vehicle":null})");
}

// These laps carry no points. The fifth and sixth times lie outside 32 bits and are stored as its
// limits, 2147483647 and -2147483648.
TEST_F(ImportTransaction, LapRowsKeepSectorsClampTimesAndPickTheEarliestBestLap) {
    TelemetryData data;
    data.session_date = CalendarDate{2024, 5, 1};
    const struct {
        std::int64_t time_ms;
        std::optional<std::vector<std::int64_t>> sectors;
    } laps[] = {
        {90'000, std::vector<std::int64_t>{12345, -1}},
        {59'000, std::vector<std::int64_t>{}},
        {58'000, std::nullopt},
        {58'000, std::nullopt},
        {5'000'000'000, std::nullopt},
        {-5'000'000'000, std::nullopt},
        {60'000, std::nullopt},
    };
    std::uint32_t n = 0;
    for (const auto& l : laps) {
        ParsedLap lap;
        lap.lap_number = ++n;
        lap.lap_time_ms = l.time_ms;
        lap.sector_times = l.sectors;
        lap.is_best_lap = n == 1;  // the reader's flag plays no part
        data.laps.push_back(std::move(lap));
    }
    const auto o = stored(std::move(data));
    auto rows = conn().query_rows<std::int64_t, std::int64_t, std::optional<std::string>, std::int64_t>(
        "SELECT lap_number, lap_time_ms, sector_times, is_best_lap FROM laps WHERE session_id = ?1 ORDER BY lap_number",
        o.session_id);
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 7u);
    EXPECT_EQ(std::get<2>((*rows)[0]), "[12345,-1]");
    // An empty list of sectors and no list at all stay apart: the first is stored as [], the
    // second as NULL.
    EXPECT_EQ(std::get<2>((*rows)[1]), "[]");
    EXPECT_EQ(std::get<2>((*rows)[2]), std::nullopt);
    EXPECT_EQ(std::get<1>((*rows)[4]), std::numeric_limits<std::int32_t>::max());
    EXPECT_EQ(std::get<1>((*rows)[5]), std::numeric_limits<std::int32_t>::min());
    // Laps 3 and 4 share 58000 ms and the earlier one wins, at index 2. The negative time of lap 6
    // is lower than both but must not be picked, and neither is lap 1, which the reader had marked
    // at 90000 ms.
    for (std::size_t i = 0; i < rows->size(); ++i)
        EXPECT_EQ(std::get<3>((*rows)[i]), i == 2 ? 1 : 0) << "lap " << i + 1;
    // A session without any points still gets a type, marked as guessed.
    EXPECT_EQ(column(o, "session_type_source"), "guessed");
    EXPECT_TRUE(column(o, "session_type"));
}

TEST_F(ImportTransaction, TheRaceStructurePassGivesEqualBestTimesToTheLowerLapNumber) {
    // Logger laps with GPS, so that the race structure pass runs and picks the best lap
    // again: lap 1 becomes the out lap, and laps 2 and 4 tie.
    const auto c = CircuitSession().centre(45.0, 9.0).radius_m(150).lap_times_s({60, 58, 61, 58, 62});
    // With no shift the logger's laps keep the driven times, so the two laps of 58 s tie exactly.
    auto parsed = parsed_session(c, 0.0);
    // The trace ends with its sample at the last crossing, which the builder cuts as a lap of
    // its own.
    ASSERT_EQ(parsed.laps.back().points.size(), 1u);
    parsed.laps.pop_back();
    const auto o = stored(std::move(parsed));
    auto rows = conn().query_rows<std::int64_t, std::int64_t, std::string, std::int64_t>(
        "SELECT lap_number, lap_time_ms, lap_type, is_best_lap FROM laps WHERE session_id = ?1 ORDER BY lap_number",
        o.session_id);
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 5u);
    EXPECT_EQ(std::get<2>((*rows)[0]), "out_lap");
    EXPECT_EQ(std::get<1>((*rows)[1]), 58'000);
    EXPECT_EQ(std::get<1>((*rows)[3]), 58'000);
    EXPECT_EQ(std::get<2>((*rows)[1]), "racing");
    EXPECT_EQ(std::get<2>((*rows)[3]), "racing");
    // Index 1 is lap 2, the first of the two laps at 58000 ms. Both are racing laps, so the lap
    // number alone decides, and only one lap may carry the mark.
    for (std::size_t i = 0; i < rows->size(); ++i)
        EXPECT_EQ(std::get<3>((*rows)[i]), i == 1 ? 1 : 0) << "lap " << i + 1;
}

// The lap analyses write by lap number: laps that share a number all take the verdict of the
// last of them, whatever their own would have been.
TEST_F(ImportTransaction, LapsSharingANumberTakeTheLastVerdictOfThatNumber) {
    // The last logger lap is dropped right after this, as in the test before, leaving the laps
    // that were driven.
    auto parsed = parsed_session(CircuitSession().centre(45.0, 9.0).radius_m(150).lap_times_s({60, 61, 60.5, 62, 61}), 0.0);
    parsed.laps.pop_back();
    ASSERT_GE(parsed.laps.size(), 5u);
    // Lap 3 comes twice: once as a full lap, once as a few samples of one.
    ParsedLap stub = parsed.laps[2];
    // The minimum keeps resize from adding empty points if the lap should have fewer than three.
    stub.points.resize(std::min<std::size_t>(stub.points.size(), 3));
    stub.lap_time_ms = 4'000;
    // Position 3 is directly behind the full lap 3 at index 2, so the stub is the last lap with
    // that number and its verdict is the one that remains.
    parsed.laps.insert(parsed.laps.begin() + 3, stub);
    const auto o = stored(std::move(parsed));
    auto rows = conn().query_rows<std::int64_t, std::int64_t, std::optional<std::string>, std::string>(
        "SELECT lap_number, is_valid, invalid_reason, lap_type FROM laps WHERE session_id = ?1 AND lap_number = 3",
        o.session_id);
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 2u);
    // Number, validity, reason and type are compared together, so the full lap must have taken
    // over all that the stub was given.
    EXPECT_EQ((*rows)[0], (*rows)[1]);
    EXPECT_EQ(std::get<1>((*rows)[0]), 0) << "the stub's verdict, which comes last";
}

// A live time base with a GPS start gives the fidelity gps along with evidence for the offset.
// With neither, the start is NULL, while provenance and fidelity hold the text none.
TEST_F(ImportTransaction, ClockColumnsComeFromTheParsedTimeBase) {
    const auto live = stored(parsed_session());
    EXPECT_EQ(column(live, "gps_start_utc"), "2024-05-01T08:00:00.5Z");
    EXPECT_EQ(column(live, "time_base_provenance"), "live");
    EXPECT_EQ(column(live, "time_sync_fidelity"), "gps");
    EXPECT_NE(column(live, "sync_offset_evidence"), std::nullopt);

    auto none = parsed_session();
    none.gps_start_utc.reset();
    none.time_base = TimeBase::None;
    const auto o = stored(std::move(none));
    EXPECT_EQ(column(o, "gps_start_utc"), std::nullopt);
    EXPECT_EQ(column(o, "time_base_provenance"), "none");
    EXPECT_EQ(column(o, "time_sync_fidelity"), "none");
}

TEST_F(ImportTransaction, StoredPathAndChannels) {
    // The byte FF cannot occur in UTF-8, yet a POSIX path may hold it. The column must be valid
    // text, so the byte is replaced by U+FFFD, which is EF BF BD in UTF-8.
    const auto o = stored(parsed_session(), {.stored_path = std::filesystem::path("/library/s\xff.xrk")});
    EXPECT_EQ(column(o, "file_path"), "/library/s\xEF\xBF\xBD.xrk");
    EXPECT_EQ(column(o, "file_type"), "xrk");
    EXPECT_EQ(column(o, "data_source"), "xrk");
    EXPECT_EQ(column<std::int64_t>(o, "file_size"), 1234);
    auto channels = conn().query_rows<std::string, std::string, std::optional<std::string>>(
        "SELECT channel_key, original_name, unit FROM session_channels WHERE session_id = ?1 ORDER BY channel_key",
        o.session_id);
    ASSERT_TRUE(channels);
    ASSERT_EQ(channels->size(), 2u);  // the repeated "rpm" is ignored
    // Sorted by key, rpm comes second. The first entry with that key wins, so the name is RPM, and
    // its empty unit is stored as NULL.
    EXPECT_EQ((*channels)[1], (std::tuple<std::string, std::string, std::optional<std::string>>{"rpm", "RPM", std::nullopt}));
}

TEST_F(ImportTransaction, TheContentSummaryPrefersTheKeptFingerprint) {
    // Position and driver differ from those in the parsed data, so a summary derived from the data
    // could not pass for this one.
    content_signature::SessionFingerprint kept;
    kept.first_gps = content_signature::GpsFix{46.0, 10.0};
    kept.start_time_utc = UtcTime{1'714'550'400, 0};
    kept.driver = "Fingerprint";
    const auto a = stored(parsed_session(), {.fingerprint = kept});
    EXPECT_EQ(column(a, "content_summary"), kept.to_summary_text());

    auto data = parsed_session();
    // Derived before the data is moved into the import, which gets no fingerprint and has to
    // arrive at the same summary itself.
    const auto derived = content_signature::SessionFingerprint::from_telemetry_data(data);
    const auto b = stored(std::move(data));
    EXPECT_EQ(column(b, "content_summary"), derived.to_summary_text());

    // Taking away the latitude is enough, since half a fix is no position. The summary is then
    // NULL, although the driver and the start time are still there.
    auto without_gps = parsed_session();
    for (auto& lap : without_gps.laps)
        for (auto& p : lap.points) p[Slot::GpsLat].reset();
    EXPECT_EQ(column(stored(std::move(without_gps)), "content_summary"), std::nullopt);
}

// One state of the sync settings and of the kart profile, with the result expected for it. The
// booleans default to a local profile that exists and is kept, and an empty journaled_in means
// that no journal row may be written.
struct KartCase {
    const char* name;
    std::optional<std::string_view> scope;       // sync_scope
    std::optional<std::string_view> last_scope;  // sync_last_scope
    bool profile_row = true;
    bool deleted = false;
    bool cloud_id = false;
    bool kept = true;
    std::optional<std::string_view> journaled_in;  // account_user_id of the journal row
};

// The current scope is used, or the last one when nobody is signed in. A profile deleted in the
// scope is dropped from the session; one that is unknown there is kept but not journaled. One that
// already has a cloud id is kept without a journal row as well.
TEST_F(ImportTransaction, TheAssignedKartProfileIsKeptAndJournaledOnlyInAnAccountScope) {
    const KartCase cases[] = {
        {"no scope", std::nullopt, std::nullopt, true, false, false, true, std::nullopt},
        {"signed in, local profile", kScope, std::nullopt, true, false, false, true, "u1"},
        {"last scope only", std::nullopt, kLastScope, true, false, false, true, "u0"},
        {"deleted in the scope", kScope, std::nullopt, true, true, false, false, std::nullopt},
        {"already in the cloud", kScope, std::nullopt, true, false, true, true, std::nullopt},
        {"unknown in the scope", kScope, std::nullopt, false, false, false, true, std::nullopt},
    };
    // Made once for all the cases: the cleaning in the loop removes the journal, the profiles and
    // the sync settings but leaves the assignment.
    assign("Mapped", kKartId);
    for (const auto& c : cases) {
        run("DELETE FROM sync_journal; DELETE FROM kart_profiles; DELETE FROM settings WHERE key LIKE 'sync_%'");
        if (c.scope) {
            ASSERT_TRUE(write_setting(conn(), "sync_scope", *c.scope));
        }
        if (c.last_scope) {
            ASSERT_TRUE(write_setting(conn(), "sync_last_scope", *c.last_scope));
        }
        if (c.profile_row) {
            // The profile belongs to u0 in the case that has only the last scope and to u1 in the
            // others, so that it lies in the scope the import will use, if there is one.
            ASSERT_TRUE(conn().execute(
                "INSERT INTO kart_profiles (id, cloud_id, base_url, account_user_id, name, deleted) VALUES "
                "(?1, ?2, 'https://cloud.example/api/v1', ?3, 'Kart', ?4)",
                kKartId, c.cloud_id ? std::optional<std::string>("cloud-kart") : std::nullopt,
                c.last_scope ? "u0" : "u1", c.deleted));
        }
        const auto o = stored(parsed_session());
        // Sessions of earlier cases stay in the library; the column is read by the id of the
        // session just stored.
        EXPECT_EQ(column(o, "kart_profile_id"), c.kept ? std::optional<std::string>(kKartId) : std::nullopt) << c.name;
        EXPECT_EQ(journal_rows(), c.journaled_in ? 1 : 0) << c.name;
        if (c.journaled_in) {
            auto row = conn().query_row<std::string, std::string, std::string, std::string>(
                "SELECT session_id, group_name, value, account_user_id FROM sync_journal");
            ASSERT_TRUE(row && *row) << c.name;
            // The value is the kart id as a JSON string, hence the quotes around it.
            EXPECT_EQ(**row, (std::tuple<std::string, std::string, std::string, std::string>{
                                 o.session_id, "kart_profile", "\"" + std::string(kKartId) + "\"",
                                 std::string(*c.journaled_in)}))
                << c.name;
        }
    }
}

}  // namespace
}  // namespace velmora::library::import
