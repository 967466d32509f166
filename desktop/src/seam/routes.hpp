#pragma once
// The routes of the local API: the method and the path after "/api/v1" name exactly one
// route. Segments are compared byte for byte, never decoded; a route carries the segments it
// names as they were sent (the alert of a dismiss is the exception: its canonical UUID text).
#include <cstddef>
#include <string>
#include <string_view>
#include <variant>

#include "seam/analysis.hpp"

namespace velmora::seam::routes {

// The session weather writes answered on the cloud side.
enum class WeatherWrite { Fetch, Retry, Patch };

#define VELMORA_ROUTE_EQ(T) bool operator==(const T&) const = default

// In table order: the position in `Route` is the route's number.
struct Dashboard { VELMORA_ROUTE_EQ(Dashboard); };                                   //  0 GET /dashboard
struct TracksMine { VELMORA_ROUTE_EQ(TracksMine); };                                 //  1 GET /tracks/mine
struct TracksKnown { VELMORA_ROUTE_EQ(TracksKnown); };                               //  2 GET /tracks/known
struct TrackSearch { VELMORA_ROUTE_EQ(TrackSearch); };                               //  3 GET /tracks
struct TrackInfo { std::string track; VELMORA_ROUTE_EQ(TrackInfo); };                //  4 GET /tracks/{track}/info
struct TrackTrace { std::string track; VELMORA_ROUTE_EQ(TrackTrace); };              //  5 GET /tracks/{track}/trace
struct TrackCorners { std::string track; VELMORA_ROUTE_EQ(TrackCorners); };          //  6 GET /tracks/{track}/corners
struct TrackSectors { std::string track; VELMORA_ROUTE_EQ(TrackSectors); };          //  7 GET /tracks/{track}/sectors
struct TrackDefaultSectors { std::string track; VELMORA_ROUTE_EQ(TrackDefaultSectors); };  //  8 GET …/sectors/default
struct TrackViewPrefs { std::string track; VELMORA_ROUTE_EQ(TrackViewPrefs); };      //  9 GET /tracks/{track}/view-prefs
struct PutTrackViewPrefs { std::string track; VELMORA_ROUTE_EQ(PutTrackViewPrefs); };  // 10 PUT …/view-prefs
struct PatchSession { std::string session; VELMORA_ROUTE_EQ(PatchSession); };        // 11 PATCH /sessions/{session}
struct SessionList { VELMORA_ROUTE_EQ(SessionList); };                               // 12 GET /sessions
struct SessionFilters { VELMORA_ROUTE_EQ(SessionFilters); };                         // 13 GET /sessions/filters
struct PatchLapGpsShift { std::string session, lap; VELMORA_ROUTE_EQ(PatchLapGpsShift); };  // 14 PATCH …/laps/{lap}/gps-shift
struct PatchLapType { std::string session, lap; VELMORA_ROUTE_EQ(PatchLapType); };   // 15 PATCH …/laps/{lap}/type
struct PatchSessionClass { std::string session; VELMORA_ROUTE_EQ(PatchSessionClass); };  // 16 PATCH …/class
struct BulkAssignClass { VELMORA_ROUTE_EQ(BulkAssignClass); };                       // 17 POST /sessions/bulk-assign-class
struct PatchSessionType { std::string session; VELMORA_ROUTE_EQ(PatchSessionType); };  // 18 PATCH …/type
struct BulkAssignSessionType { VELMORA_ROUTE_EQ(BulkAssignSessionType); };           // 19 POST …/bulk-assign-session-type
struct PatchSessionTrack { std::string session; VELMORA_ROUTE_EQ(PatchSessionTrack); };  // 20 PATCH …/track
struct BulkAssignTrack { VELMORA_ROUTE_EQ(BulkAssignTrack); };                       // 21 POST …/bulk-assign-track
struct BulkAssignPilot { VELMORA_ROUTE_EQ(BulkAssignPilot); };                       // 22 POST …/bulk-assign-pilot
struct BulkAssignWeather { VELMORA_ROUTE_EQ(BulkAssignWeather); };                   // 23 POST …/bulk-assign-weather
struct PatchSessionLabel { std::string session; VELMORA_ROUTE_EQ(PatchSessionLabel); };  // 24 PATCH …/label
struct BulkAssignLabel { VELMORA_ROUTE_EQ(BulkAssignLabel); };                       // 25 POST …/bulk-assign-label
struct LabelSuggestions { VELMORA_ROUTE_EQ(LabelSuggestions); };                     // 26 GET /sessions/label-suggestions
struct Drivers { VELMORA_ROUTE_EQ(Drivers); };                                       // 27 GET /drivers
struct Driver { std::string driver; VELMORA_ROUTE_EQ(Driver); };                     // 28 GET /drivers/{driver}
struct DriverDetailsState { VELMORA_ROUTE_EQ(DriverDetailsState); };                 // 29 GET /drivers/details-state
struct KartProfiles { VELMORA_ROUTE_EQ(KartProfiles); };                             // 30 GET /kart-profiles
struct KartProfile { std::string profile; VELMORA_ROUTE_EQ(KartProfile); };          // 31 GET /kart-profiles/{profile}
struct PutSessionDriver { std::string session; VELMORA_ROUTE_EQ(PutSessionDriver); };  // 32 PUT …/driver
struct BulkAssignDriver { VELMORA_ROUTE_EQ(BulkAssignDriver); };                     // 33 POST …/bulk-assign-driver
struct BulkAssignKartProfile { VELMORA_ROUTE_EQ(BulkAssignKartProfile); };           // 34 POST …/bulk-assign-kart-profile
struct CreateDriver { VELMORA_ROUTE_EQ(CreateDriver); };                             // 35 POST /drivers
struct PatchDriver { std::string driver; VELMORA_ROUTE_EQ(PatchDriver); };           // 36 PATCH /drivers/{driver}
struct BackfillDriversFromPilots { VELMORA_ROUTE_EQ(BackfillDriversFromPilots); };   // 37 POST /drivers/backfill-from-pilots
struct DriverAgeAnswers { VELMORA_ROUTE_EQ(DriverAgeAnswers); };                     // 38 POST /drivers/age-answers
struct DriverWeights { std::string driver; VELMORA_ROUTE_EQ(DriverWeights); };       // 39 GET /drivers/{driver}/weights
struct AddDriverWeight { std::string driver; VELMORA_ROUTE_EQ(AddDriverWeight); };   // 40 POST /drivers/{driver}/weights
struct DeleteDriverWeight { std::string driver, reading; VELMORA_ROUTE_EQ(DeleteDriverWeight); };  // 41 DELETE …/weights/{reading}
struct CreateKartProfile { VELMORA_ROUTE_EQ(CreateKartProfile); };                   // 42 POST /kart-profiles
struct PatchKartProfile { std::string profile; VELMORA_ROUTE_EQ(PatchKartProfile); };  // 43 PATCH /kart-profiles/{profile}
struct DeleteDriver { std::string driver; VELMORA_ROUTE_EQ(DeleteDriver); };         // 44 DELETE /drivers/{driver}
struct DeleteKartProfile { std::string profile; VELMORA_ROUTE_EQ(DeleteKartProfile); };  // 45 DELETE /kart-profiles/{profile}
struct SetSessionArchived { std::string session; bool archived = false; VELMORA_ROUTE_EQ(SetSessionArchived); };  // 46 PUT …/archive, …/unarchive
struct DeleteSession { std::string session; VELMORA_ROUTE_EQ(DeleteSession); };      // 47 DELETE /sessions/{session} (a UUID)
struct SessionTrash { VELMORA_ROUTE_EQ(SessionTrash); };                             // 48 GET /sessions/trash
struct RestoreSession { std::string session; VELMORA_ROUTE_EQ(RestoreSession); };    // 49 POST …/restore
struct SessionDetail { std::string session; VELMORA_ROUTE_EQ(SessionDetail); };      // 50 GET /sessions/{session}
struct SessionChannels { std::string session; VELMORA_ROUTE_EQ(SessionChannels); };  // 51 GET …/channels
struct SessionTelemetry { std::string session; VELMORA_ROUTE_EQ(SessionTelemetry); };  // 52 GET …/telemetry
struct SessionGpsTrack { std::string session; VELMORA_ROUTE_EQ(SessionGpsTrack); };  // 53 GET …/gps-track
struct SessionVideo { std::string session; VELMORA_ROUTE_EQ(SessionVideo); };        // 54 GET …/video
struct SessionSectors { std::string session; VELMORA_ROUTE_EQ(SessionSectors); };    // 55 GET …/sectors
struct SessionTheoreticalBest { std::string session; VELMORA_ROUTE_EQ(SessionTheoreticalBest); };  // 56 GET …/theoretical-best
struct SessionPeaks { std::string session; VELMORA_ROUTE_EQ(SessionPeaks); };        // 57 GET …/peaks
struct LapTelemetry { std::string lap; VELMORA_ROUTE_EQ(LapTelemetry); };            // 58 GET /laps/{lap}/telemetry
struct LapStats { std::string lap; VELMORA_ROUTE_EQ(LapStats); };                    // 59 GET /laps/{lap}/stats
struct CompareSessions { VELMORA_ROUTE_EQ(CompareSessions); };                       // 60 GET /compare/sessions
struct ComparePair { VELMORA_ROUTE_EQ(ComparePair); };                               // 61 GET /compare/pair
struct CompareTelemetry { VELMORA_ROUTE_EQ(CompareTelemetry); };                     // 62 GET /compare/telemetry
struct CompareDelta { VELMORA_ROUTE_EQ(CompareDelta); };                             // 63 GET /compare/delta
struct CompareContext { VELMORA_ROUTE_EQ(CompareContext); };                         // 64 GET /compare/context
// 65: the weather, geocoder, forecast and weather-location requests relayed to the cloud;
// `cloud_path` is rebuilt from the matched segments ("/weather/radar", ...).
struct CloudForward { std::string cloud_path; VELMORA_ROUTE_EQ(CloudForward); };
// 66: GET /weather/radar/frames/{frame}; "/weather/radar/frames/" and the frame name.
struct RadarFrame { std::string cloud_path; VELMORA_ROUTE_EQ(RadarFrame); };
struct SessionSetup { std::string session; VELMORA_ROUTE_EQ(SessionSetup); };        // 67 GET …/setup
struct PutSessionSetup { std::string session; VELMORA_ROUTE_EQ(PutSessionSetup); };  // 68 PUT …/setup
struct SetupFields { VELMORA_ROUTE_EQ(SetupFields); };                               // 69 GET /setup-fields
struct TireMakes { VELMORA_ROUTE_EQ(TireMakes); };                                   // 70 GET /tire-makes
struct AddTireMake { VELMORA_ROUTE_EQ(AddTireMake); };                               // 71 POST /tire-makes
struct SessionWeather { std::string session; VELMORA_ROUTE_EQ(SessionWeather); };    // 72 GET …/weather
// 73: POST …/fetch-weather, POST …/retry-weather, PATCH …/weather.
struct SessionWeatherWrite { std::string session; WeatherWrite kind{}; VELMORA_ROUTE_EQ(SessionWeatherWrite); };
// 74: the analysis panel; `id` is the session, lap or (canonical) alert the path names.
struct AnalysisRequest { analysis::AnalysisKind kind{}; std::string id; VELMORA_ROUTE_EQ(AnalysisRequest); };
struct DriverInputs { VELMORA_ROUTE_EQ(DriverInputs); };                             // 75 POST /driver-inputs/{any}
struct TrackLogEntries { VELMORA_ROUTE_EQ(TrackLogEntries); };                       // 76 GET /track-log/entries
struct AddTrackLogEntry { VELMORA_ROUTE_EQ(AddTrackLogEntry); };                     // 77 POST /track-log/entries
struct PatchTrackLogEntry { std::string entry; VELMORA_ROUTE_EQ(PatchTrackLogEntry); };  // 78 PATCH …/entries/{entry}
struct TrackLogPerson { VELMORA_ROUTE_EQ(TrackLogPerson); };                         // 79 GET /track-log/person
struct PutTrackLogPerson { VELMORA_ROUTE_EQ(PutTrackLogPerson); };                   // 80 PUT /track-log/person
// 81: DELETE /track-log/late-changes/{day}; the segment is the day whose late changes go.
struct ForgetLateChanges { std::string day; VELMORA_ROUTE_EQ(ForgetLateChanges); };
struct WriteNotMatched { VELMORA_ROUTE_EQ(WriteNotMatched); };                       // 82 PUT/POST/PATCH/DELETE, no route
struct Preflight { VELMORA_ROUTE_EQ(Preflight); };                                   // 83 OPTIONS, any path
struct ReadNotMatched { VELMORA_ROUTE_EQ(ReadNotMatched); };                         // 84 GET or another method, no route

#undef VELMORA_ROUTE_EQ

using Route = std::variant<
    Dashboard, TracksMine, TracksKnown, TrackSearch, TrackInfo, TrackTrace, TrackCorners, TrackSectors,
    TrackDefaultSectors, TrackViewPrefs, PutTrackViewPrefs, PatchSession, SessionList, SessionFilters,
    PatchLapGpsShift, PatchLapType, PatchSessionClass, BulkAssignClass, PatchSessionType, BulkAssignSessionType,
    PatchSessionTrack, BulkAssignTrack, BulkAssignPilot, BulkAssignWeather, PatchSessionLabel, BulkAssignLabel,
    LabelSuggestions, Drivers, Driver, DriverDetailsState, KartProfiles, KartProfile, PutSessionDriver,
    BulkAssignDriver, BulkAssignKartProfile, CreateDriver, PatchDriver, BackfillDriversFromPilots, DriverAgeAnswers,
    DriverWeights, AddDriverWeight, DeleteDriverWeight, CreateKartProfile, PatchKartProfile, DeleteDriver,
    DeleteKartProfile, SetSessionArchived, DeleteSession, SessionTrash, RestoreSession, SessionDetail,
    SessionChannels, SessionTelemetry, SessionGpsTrack, SessionVideo, SessionSectors, SessionTheoreticalBest,
    SessionPeaks, LapTelemetry, LapStats, CompareSessions, ComparePair, CompareTelemetry, CompareDelta,
    CompareContext, CloudForward, RadarFrame, SessionSetup, PutSessionSetup, SetupFields, TireMakes, AddTireMake,
    SessionWeather, SessionWeatherWrite, AnalysisRequest, DriverInputs, TrackLogEntries, AddTrackLogEntry,
    PatchTrackLogEntry, TrackLogPerson, PutTrackLogPerson, ForgetLateChanges, WriteNotMatched, Preflight,
    ReadNotMatched>;

static_assert(std::variant_size_v<Route> == 85);

// Total: every method and rest give exactly one route. "OPTIONS" is the preflight whatever
// the rest; methods other than GET, PUT, POST, PATCH and DELETE match nothing.
Route match_route(std::string_view method, std::string_view rest);

// 32 lower-case hex digits followed by ".png".
bool is_radar_frame_name(std::string_view segment);

// The route's number in the table.
inline std::size_t number(const Route& route) { return route.index(); }

// The routes answered by a task of their own (cloud first or relayed to the cloud); every
// other route runs on the blocking pool under the library lock.
bool runs_as_task(const Route& route);

}  // namespace velmora::seam::routes
