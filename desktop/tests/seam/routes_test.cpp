/*
 * Checks how a method and a path are turned into a typed route, including the ids the route
 * carries. The table kCases drives three tests: one runs the matcher on each row, one checks that
 * the rows cover the whole Route variant, and one collects the routes that run as tasks. The last
 * two read only the expected column and never call the matcher, so they mean something only while
 * the matching test passes. Radar frame names and analysis labels are tested on their own at the
 * end.
 */
#include <gtest/gtest.h>

#include <set>

#include "seam/routes.hpp"

namespace velmora::seam::routes {
namespace {

using analysis::AnalysisKind;

// The lower-case, hyphenated form of the id. The dismiss rows send it in upper case, in braces,
// with the urn:uuid: prefix and without hyphens, and expect this one spelling back. Session
// deletes differ: they keep the id exactly as it was sent, so their rows repeat the input text
// instead.
constexpr const char* kId = "67e55044-10b1-426f-9247-bb680e5fe0c8";
// 32 lower-case hex digits and ".png", the one shape accepted. The near misses in the table each
// change a single thing: upper-case digits, 31 or 33 digits, a "g" among them, or an upper-case
// extension. All of those end as ReadNotMatched.
constexpr const char* kFrame = "0123456789abcdef0123456789abcdef.png";

// One row of the table: the method, the path left after the "/api/v1" prefix, and the route it
// must give. The prefix is cut off as plain text, so "/api/v1x/y" arrives here as "x/y", without a
// leading slash, and must simply fail to match. The expected value holds the placeholders too:
// TrackInfo{"t1"} and TrackInfo{"mine"} are the same route with different contents. A new route
// needs a row here, or the coverage test fails.
struct RouteCase {
    const char* method;
    const char* rest;
    Route expected;
};

// Every route at least once, in table order, then the inputs that are easy to get wrong.
const RouteCase kCases[] = {
    {"GET", "/dashboard", Dashboard{}},
    {"GET", "/tracks/mine", TracksMine{}},
    {"GET", "/tracks/known", TracksKnown{}},
    {"GET", "/tracks", TrackSearch{}},
    {"GET", "/tracks/t1/info", TrackInfo{"t1"}},
    {"GET", "/tracks/t1/trace", TrackTrace{"t1"}},
    {"GET", "/tracks/t1/corners", TrackCorners{"t1"}},
    {"GET", "/tracks/t1/sectors", TrackSectors{"t1"}},
    {"GET", "/tracks/t1/sectors/default", TrackDefaultSectors{"t1"}},
    {"GET", "/tracks/t1/view-prefs", TrackViewPrefs{"t1"}},
    {"PUT", "/tracks/t1/view-prefs", PutTrackViewPrefs{"t1"}},
    {"PATCH", "/sessions/s1", PatchSession{"s1"}},
    {"GET", "/sessions", SessionList{}},
    {"GET", "/sessions/filters", SessionFilters{}},
    {"PATCH", "/sessions/s1/laps/l1/gps-shift", PatchLapGpsShift{"s1", "l1"}},
    {"PATCH", "/sessions/s1/laps/l1/type", PatchLapType{"s1", "l1"}},
    {"PATCH", "/sessions/s1/class", PatchSessionClass{"s1"}},
    {"POST", "/sessions/bulk-assign-class", BulkAssignClass{}},
    {"PATCH", "/sessions/s1/type", PatchSessionType{"s1"}},
    {"POST", "/sessions/bulk-assign-session-type", BulkAssignSessionType{}},
    {"PATCH", "/sessions/s1/track", PatchSessionTrack{"s1"}},
    {"POST", "/sessions/bulk-assign-track", BulkAssignTrack{}},
    {"POST", "/sessions/bulk-assign-pilot", BulkAssignPilot{}},
    {"POST", "/sessions/bulk-assign-weather", BulkAssignWeather{}},
    {"PATCH", "/sessions/s1/label", PatchSessionLabel{"s1"}},
    {"POST", "/sessions/bulk-assign-label", BulkAssignLabel{}},
    {"GET", "/sessions/label-suggestions", LabelSuggestions{}},
    {"GET", "/drivers", Drivers{}},
    {"GET", "/drivers/d1", Driver{"d1"}},
    {"GET", "/drivers/details-state", DriverDetailsState{}},
    {"GET", "/kart-profiles", KartProfiles{}},
    {"GET", "/kart-profiles/k1", KartProfile{"k1"}},
    {"PUT", "/sessions/s1/driver", PutSessionDriver{"s1"}},
    {"POST", "/sessions/bulk-assign-driver", BulkAssignDriver{}},
    {"POST", "/sessions/bulk-assign-kart-profile", BulkAssignKartProfile{}},
    {"POST", "/drivers", CreateDriver{}},
    {"PATCH", "/drivers/d1", PatchDriver{"d1"}},
    {"POST", "/drivers/backfill-from-pilots", BackfillDriversFromPilots{}},
    {"POST", "/drivers/age-answers", DriverAgeAnswers{}},
    {"GET", "/drivers/d1/weights", DriverWeights{"d1"}},
    {"POST", "/drivers/d1/weights", AddDriverWeight{"d1"}},
    {"DELETE", "/drivers/d1/weights/w1", DeleteDriverWeight{"d1", "w1"}},
    {"POST", "/kart-profiles", CreateKartProfile{}},
    {"PATCH", "/kart-profiles/k1", PatchKartProfile{"k1"}},
    {"DELETE", "/drivers/d1", DeleteDriver{"d1"}},
    {"DELETE", "/kart-profiles/k1", DeleteKartProfile{"k1"}},
    {"PUT", "/sessions/s1/archive", SetSessionArchived{"s1", true}},
    {"PUT", "/sessions/s1/unarchive", SetSessionArchived{"s1", false}},
    {"DELETE", "/sessions/67e55044-10b1-426f-9247-bb680e5fe0c8", DeleteSession{kId}},
    {"GET", "/sessions/trash", SessionTrash{}},
    {"POST", "/sessions/s1/restore", RestoreSession{"s1"}},
    {"GET", "/sessions/s1", SessionDetail{"s1"}},
    {"GET", "/sessions/s1/channels", SessionChannels{"s1"}},
    {"GET", "/sessions/s1/telemetry", SessionTelemetry{"s1"}},
    {"GET", "/sessions/s1/gps-track", SessionGpsTrack{"s1"}},
    {"GET", "/sessions/s1/video", SessionVideo{"s1"}},
    {"GET", "/sessions/s1/sectors", SessionSectors{"s1"}},
    {"GET", "/sessions/s1/theoretical-best", SessionTheoreticalBest{"s1"}},
    {"GET", "/sessions/s1/peaks", SessionPeaks{"s1"}},
    {"GET", "/laps/l1/telemetry", LapTelemetry{"l1"}},
    {"GET", "/laps/l1/stats", LapStats{"l1"}},
    {"GET", "/compare/sessions", CompareSessions{}},
    {"GET", "/compare/pair", ComparePair{}},
    {"GET", "/compare/telemetry", CompareTelemetry{}},
    {"GET", "/compare/delta", CompareDelta{}},
    {"GET", "/compare/context", CompareContext{}},
    {"GET", "/weather/radar", CloudForward{"/weather/radar"}},
    {"GET", "/weather/geocode", CloudForward{"/weather/geocode"}},
    {"GET", "/weather/forecast", CloudForward{"/weather/forecast"}},
    {"PUT", "/users/me/weather-location", CloudForward{"/users/me/weather-location"}},
    {"POST", "/users/me/weather-locations", CloudForward{"/users/me/weather-locations"}},
    {"DELETE", "/users/me/weather-locations/67E55044-10B1-426F-9247-BB680E5FE0C8",
     CloudForward{"/users/me/weather-locations/67e55044-10b1-426f-9247-bb680e5fe0c8"}},
    {"GET", "/weather/radar/frames/0123456789abcdef0123456789abcdef.png",
     RadarFrame{std::string("/weather/radar/frames/") + kFrame}},
    {"GET", "/sessions/s1/setup", SessionSetup{"s1"}},
    {"PUT", "/sessions/s1/setup", PutSessionSetup{"s1"}},
    {"GET", "/setup-fields", SetupFields{}},
    {"GET", "/tire-makes", TireMakes{}},
    {"POST", "/tire-makes", AddTireMake{}},
    {"GET", "/sessions/s1/weather", SessionWeather{"s1"}},
    {"POST", "/sessions/s1/fetch-weather", SessionWeatherWrite{"s1", WeatherWrite::Fetch}},
    {"POST", "/sessions/s1/retry-weather", SessionWeatherWrite{"s1", WeatherWrite::Retry}},
    {"PATCH", "/sessions/s1/weather", SessionWeatherWrite{"s1", WeatherWrite::Patch}},
    {"POST", "/sessions/s1/summary", AnalysisRequest{AnalysisKind::SessionSummary, "s1"}},
    {"POST", "/sessions/s1/health-analysis", AnalysisRequest{AnalysisKind::HealthAnalysis, "s1"}},
    {"GET", "/sessions/s1/anomalies", AnalysisRequest{AnalysisKind::SessionAlerts, "s1"}},
    {"POST", "/laps/l1/summary", AnalysisRequest{AnalysisKind::LapSummary, "l1"}},
    {"POST", "/coaching/l1", AnalysisRequest{AnalysisKind::CornerCoaching, "l1"}},
    {"POST", "/anomalies/67E55044-10B1-426F-9247-BB680E5FE0C8/dismiss",
     AnalysisRequest{AnalysisKind::AlertDismiss, kId}},
    {"POST", "/driver-inputs/anything", DriverInputs{}},
    {"GET", "/track-log/entries", TrackLogEntries{}},
    {"POST", "/track-log/entries", AddTrackLogEntry{}},
    {"PATCH", "/track-log/entries/e1", PatchTrackLogEntry{"e1"}},
    {"GET", "/track-log/person", TrackLogPerson{}},
    {"PUT", "/track-log/person", PutTrackLogPerson{}},
    {"DELETE", "/track-log/late-changes/2024-02-03", ForgetLateChanges{"2024-02-03"}},
    {"PUT", "/no/such/route", WriteNotMatched{}},
    {"OPTIONS", "/no/such/route", Preflight{}},
    {"GET", "/no/such/route", ReadNotMatched{}},

    // The bare prefix and what a plain prefix test leaves of "/api/v1x/y".
    {"GET", "/", ReadNotMatched{}},
    {"OPTIONS", "/", Preflight{}},
    {"OPTIONS", "", Preflight{}},
    {"GET", "x/y", ReadNotMatched{}},
    {"POST", "x", WriteNotMatched{}},
    // Empty pieces do not count; nothing is decoded or trimmed.
    {"GET", "/sessions//", SessionList{}},
    {"GET", "//sessions/", SessionList{}},
    {"GET", "//weather//radar/", CloudForward{"/weather/radar"}},
    {"GET", "/dashboard%2F", ReadNotMatched{}},
    {"GET", "/Dashboard", ReadNotMatched{}},
    {"GET", "/sessions/a%20b", SessionDetail{"a%20b"}},
    {"GET", "/sessions/ s1", SessionDetail{" s1"}},
    // Methods: exact and case-sensitive.
    {"HEAD", "/sessions", ReadNotMatched{}},
    {"TRACE", "/sessions", ReadNotMatched{}},
    {"CONNECT", "/sessions", ReadNotMatched{}},
    {"get", "/sessions", ReadNotMatched{}},
    {"PURGE", "/sessions", ReadNotMatched{}},
    {"post", "/drivers", ReadNotMatched{}},
    {"OPTIONS", "/sessions/s1", Preflight{}},
    // Literals before placeholders.
    {"GET", "/sessions/trash", SessionTrash{}},
    {"GET", "/drivers/details-state", DriverDetailsState{}},
    {"GET", "/sessions/trash/peaks", SessionPeaks{"trash"}},
    {"GET", "/tracks/mine/info", TrackInfo{"mine"}},
    {"GET", "/tracks/t1", ReadNotMatched{}},
    {"GET", "/tracks/t1/unknown", ReadNotMatched{}},
    {"PUT", "/tracks/t1/trace", WriteNotMatched{}},
    {"GET", "/tracks/t1/sectors/other", ReadNotMatched{}},
    {"GET", "/sessions/s1/laps/l1/type", ReadNotMatched{}},
    {"GET", "/a/b/c/d/e/f", ReadNotMatched{}},
    {"PATCH", "/sessions/s1/laps/l1/type/x", WriteNotMatched{}},
    {"PATCH", "/sessions/s1/lap/l1/type", WriteNotMatched{}},
    // Radar frame names: 32 lower-case hex digits and ".png".
    {"GET", "/weather/radar/frames/0123456789ABCDEF0123456789abcdef.png", ReadNotMatched{}},
    {"GET", "/weather/radar/frames/0123456789abcdef0123456789abcde.png", ReadNotMatched{}},
    {"GET", "/weather/radar/frames/0123456789abcdef0123456789abcdef0.png", ReadNotMatched{}},
    {"GET", "/weather/radar/frames/0123456789abcdef0123456789abcdef.PNG", ReadNotMatched{}},
    {"GET", "/weather/radar/frames/0123456789abcdeg0123456789abcdef.png", ReadNotMatched{}},
    {"GET", "/weather/radar/frames", ReadNotMatched{}},
    {"GET", "/weather/snow", ReadNotMatched{}},
    // The four UUID forms, carried as sent for deletes and canonical for the dismiss.
    {"DELETE", "/sessions/{67e55044-10b1-426f-9247-bb680e5fe0c8}",
     DeleteSession{"{67e55044-10b1-426f-9247-bb680e5fe0c8}"}},
    {"DELETE", "/sessions/urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8",
     DeleteSession{"urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8"}},
    {"DELETE", "/sessions/67E5504410B1426F9247BB680E5FE0C8", DeleteSession{"67E5504410B1426F9247BB680E5FE0C8"}},
    {"DELETE", "/sessions/not-a-uuid", WriteNotMatched{}},
    {"DELETE", "/sessions/67e55044-10b1-426f-9247-bb680e5fe0c", WriteNotMatched{}},
    {"DELETE", "/users/me/weather-locations/somewhere", WriteNotMatched{}},
    {"DELETE", "/users/me/weather-locations/{67e55044-10b1-426f-9247-bb680e5fe0c8}",
     CloudForward{"/users/me/weather-locations/67e55044-10b1-426f-9247-bb680e5fe0c8"}},
    {"DELETE", "/users/me/weather-locations/urn:uuid:67E55044-10B1-426F-9247-BB680E5FE0C8",
     CloudForward{"/users/me/weather-locations/67e55044-10b1-426f-9247-bb680e5fe0c8"}},
    {"DELETE", "/users/me/weather-locations/67e5504410b1426f9247bb680e5fe0c8",
     CloudForward{"/users/me/weather-locations/67e55044-10b1-426f-9247-bb680e5fe0c8"}},
    {"POST", "/anomalies/{67E55044-10B1-426F-9247-BB680E5FE0C8}/dismiss",
     AnalysisRequest{AnalysisKind::AlertDismiss, kId}},
    {"POST", "/anomalies/urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8/dismiss",
     AnalysisRequest{AnalysisKind::AlertDismiss, kId}},
    {"POST", "/anomalies/67e5504410b1426f9247bb680e5fe0c8/dismiss", AnalysisRequest{AnalysisKind::AlertDismiss, kId}},
    {"POST", "/anomalies/a1/dismiss", WriteNotMatched{}},
    // Write paths that are near misses.
    {"POST", "/driver-inputs", WriteNotMatched{}},
    {"PUT", "/sessions/s1/archived", WriteNotMatched{}},
    {"POST", "/users/you/weather-locations", WriteNotMatched{}},
    {"PUT", "/users/you/weather-location", WriteNotMatched{}},
    {"POST", "/drivers/d1", WriteNotMatched{}},
    {"POST", "/sessions/bulk-assign-colour", WriteNotMatched{}},
    {"DELETE", "/track-log/late-changes", WriteNotMatched{}},
    {"PATCH", "/track-log/entries", WriteNotMatched{}},
    {"PUT", "/", WriteNotMatched{}},
    {"DELETE", "/sessions", WriteNotMatched{}},
};

// The rows fix these rules. Empty pieces are dropped, so "//sessions/" is the session list, but
// nothing is decoded: "a%20b" stays as it is. A literal beats a placeholder only where the whole
// path fits, so "/sessions/trash" is the trash while "/sessions/trash/peaks" is the peaks of a
// session called "trash". OPTIONS gives Preflight for any path listed. Unmatched PUT, POST, PATCH
// and DELETE give WriteNotMatched; other methods, lower-case "post" among them, give
// ReadNotMatched.
TEST(RouteTable, MatchesEveryCase) {
    for (const auto& c : kCases) {
        // An id that must be a UUID is part of the match itself. DELETE "/sessions/not-a-uuid"
        // therefore comes back as WriteNotMatched, not as a DeleteSession with a bad id, whereas
        // DELETE "/drivers/d1" takes the text as it stands.
        const Route got = match_route(c.method, c.rest);
        // Compares the kind of route first, so a failure here prints two numbers that tell which
        // route was chosen instead.
        EXPECT_EQ(number(got), number(c.expected)) << c.method << " " << c.rest;
        // Compares the carried values as well. If only this check fails, the right route was found
        // with a wrong id, flag or path, for example SetSessionArchived with true where
        // "/unarchive" needs false, or a forwarded path that kept its upper-case UUID.
        EXPECT_TRUE(got == c.expected) << c.method << " " << c.rest << " carries other values";
    }
}

// Guards the table rather than the matcher: a type added to the Route variant without a row in
// kCases leaves a gap in the numbers and fails here.
TEST(RouteTable, TheCasesReachEveryRoute) {
    std::set<std::size_t> seen;
    // Many rows share a route, and the set folds them into one entry, so extra edge cases do no
    // harm.
    for (const auto& c : kCases) seen.insert(number(c.expected));
    // The loop runs over the variant's own size, so no count has to be kept by hand. It relies on
    // number() giving each alternative its position, from 0 up to one less than that size.
    for (std::size_t n = 0; n < std::variant_size_v<Route>; ++n) EXPECT_TRUE(seen.count(n)) << "route " << n;
}

// Collects the route numbers for which runs_as_task holds on at least one row. Since rows are
// folded by number, a route whose rows disagreed would still count as a task here.
TEST(RouteTable, SevenRoutesRunAsTasks) {
    std::set<std::size_t> tasks;
    for (const auto& c : kCases) {
        if (runs_as_task(c.expected)) tasks.insert(number(c.expected));
    }
    // Counting the routes from 0 in the order they first appear in kCases, these are Dashboard,
    // TrackSearch, TrackInfo, CloudForward, RadarFrame, SessionWeatherWrite and AnalysisRequest.
    // The numbers are positions, so a route inserted ahead of any of them shifts the later ones,
    // and this set has to be changed even though the same routes still run as tasks.
    EXPECT_EQ(tasks, (std::set<std::size_t>{0, 3, 4, 65, 66, 73, 74}));
}

// Calls the name check directly, without a path around it. That allows inputs the matcher would
// not hand over as one piece, such as the empty name and one holding "../", whose dots and slash
// are not hex digits.
TEST(RouteTable, RadarFrameNames) {
    EXPECT_TRUE(is_radar_frame_name(kFrame));
    EXPECT_TRUE(is_radar_frame_name("ffffffffffffffffffffffffffffffff.png"));
    EXPECT_FALSE(is_radar_frame_name("ffffffffffffffffffffffffffffffff.jpg"));
    EXPECT_FALSE(is_radar_frame_name("fffffffffffffffffffffffffffffff.png"));
    EXPECT_FALSE(is_radar_frame_name(""));
    EXPECT_FALSE(is_radar_frame_name("../ffffffffffffffffffffffffffff.png"));
}

// The log wording is compared exactly and does not follow the paths: "/sessions/s1/anomalies" is
// logged as "session alerts" and "/coaching/l1" as "corner coaching". Each kind used in the table
// has its label checked here, so a new kind needs a line of its own.
TEST(AnalysisKinds, LabelsForTheLog) {
    EXPECT_EQ(analysis::label(AnalysisKind::SessionSummary), "session summary");
    EXPECT_EQ(analysis::label(AnalysisKind::HealthAnalysis), "health analysis");
    EXPECT_EQ(analysis::label(AnalysisKind::SessionAlerts), "session alerts");
    EXPECT_EQ(analysis::label(AnalysisKind::LapSummary), "lap summary");
    EXPECT_EQ(analysis::label(AnalysisKind::CornerCoaching), "corner coaching");
    EXPECT_EQ(analysis::label(AnalysisKind::AlertDismiss), "alert dismiss");
}

}  // namespace
}  // namespace velmora::seam::routes
