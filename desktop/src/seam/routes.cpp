/*
 * Maps a method and a path to one `Route` value by comparing pieces of the path with fixed words.
 * `match_route` answers OPTIONS at once; otherwise it splits the path into `Pieces` and hands them
 * to the matcher for the method, which switches on the number of pieces and then on the words. A
 * matcher returns nullopt for a miss, which `match_route` turns into the read or the write form of
 * "not matched". `Pieces` holds views into the caller's path, while routes own copies, so a route
 * can outlive the request text.
 */
#include "seam/routes.hpp"

#include <array>
#include <optional>

#include "base/uuid.hpp"

namespace velmora::seam::routes {
namespace {

using analysis::AnalysisKind;

// The non-empty pieces of a rest, at most five of them; a longer path matches no route, so
// the pieces past the fifth are only counted.
class Pieces {
public:
    // Empty pieces are dropped, so "/tracks//a/info/" gives "tracks", "a" and "info" and matches
    // just as "/tracks/a/info" does. After a trailing slash `at` equals the length; that last turn
    // finds nothing to add and breaks.
    explicit Pieces(std::string_view rest) {
        std::size_t at = 0;
        while (at <= rest.size()) {
            const std::size_t slash = rest.find('/', at);
            const std::size_t end = slash == std::string_view::npos ? rest.size() : slash;
            if (end > at) {
                // The count goes on when the array is full: "a/b/c/d/e/f" stores five pieces and
                // reports six, so it lands in the default branch of a matcher instead of passing
                // for a five-piece route.
                if (count_ < items_.size()) items_[count_] = rest.substr(at, end - at);
                ++count_;
            }
            if (slash == std::string_view::npos) break;
            at = slash + 1;
        }
    }
    std::size_t size() const { return count_; }
    // `i` has to be below 5. Copies the piece, which is what lets a route own its text.
    std::string operator[](std::size_t i) const { return std::string(items_[i]); }
    bool is(std::size_t i, std::string_view literal) const { return items_[i] == literal; }

private:
    std::array<std::string_view, 5> items_{};
    std::size_t count_ = 0;
};

bool is_uuid(std::string_view segment) { return uuid::parse(segment).has_value(); }

// Fixed words are tested before a piece is taken as an id, so the order matters: with
// `SessionDetail` first, "/sessions/trash" would be read as a session called "trash". The words
// are reserved at that length only; "/sessions/trash/peaks" still gives `SessionPeaks{"trash"}`.
std::optional<Route> get_route(const Pieces& p) {
    switch (p.size()) {
    case 1:
        if (p.is(0, "dashboard")) return Dashboard{};
        if (p.is(0, "tracks")) return TrackSearch{};
        if (p.is(0, "drivers")) return Drivers{};
        if (p.is(0, "sessions")) return SessionList{};
        if (p.is(0, "tire-makes")) return TireMakes{};
        if (p.is(0, "setup-fields")) return SetupFields{};
        if (p.is(0, "kart-profiles")) return KartProfiles{};
        return std::nullopt;
    case 2:
        if (p.is(0, "tracks")) {
            if (p.is(1, "mine")) return TracksMine{};
            if (p.is(1, "known")) return TracksKnown{};
            return std::nullopt;
        }
        if (p.is(0, "drivers")) {
            if (p.is(1, "details-state")) return DriverDetailsState{};
            return Driver{p[1]};
        }
        if (p.is(0, "compare")) {
            if (p.is(1, "sessions")) return CompareSessions{};
            if (p.is(1, "pair")) return ComparePair{};
            if (p.is(1, "telemetry")) return CompareTelemetry{};
            if (p.is(1, "delta")) return CompareDelta{};
            if (p.is(1, "context")) return CompareContext{};
            return std::nullopt;
        }
        if (p.is(0, "weather")) {
            // The words are compared before they are joined, so the path sent on is one of three
            // fixed strings, such as "/weather/geocode".
            if (p.is(1, "radar") || p.is(1, "geocode") || p.is(1, "forecast")) return CloudForward{"/weather/" + p[1]};
            return std::nullopt;
        }
        if (p.is(0, "sessions")) {
            if (p.is(1, "trash")) return SessionTrash{};
            if (p.is(1, "filters")) return SessionFilters{};
            if (p.is(1, "label-suggestions")) return LabelSuggestions{};
            return SessionDetail{p[1]};
        }
        if (p.is(0, "track-log")) {
            if (p.is(1, "person")) return TrackLogPerson{};
            if (p.is(1, "entries")) return TrackLogEntries{};
            return std::nullopt;
        }
        if (p.is(0, "kart-profiles")) return KartProfile{p[1]};
        return std::nullopt;
    case 3:
        if (p.is(0, "laps")) {
            if (p.is(2, "stats")) return LapStats{p[1]};
            if (p.is(2, "telemetry")) return LapTelemetry{p[1]};
            return std::nullopt;
        }
        if (p.is(0, "tracks")) {
            if (p.is(2, "info")) return TrackInfo{p[1]};
            if (p.is(2, "trace")) return TrackTrace{p[1]};
            if (p.is(2, "corners")) return TrackCorners{p[1]};
            if (p.is(2, "sectors")) return TrackSectors{p[1]};
            if (p.is(2, "view-prefs")) return TrackViewPrefs{p[1]};
            return std::nullopt;
        }
        if (p.is(0, "drivers")) {
            if (p.is(2, "weights")) return DriverWeights{p[1]};
            return std::nullopt;
        }
        if (p.is(0, "sessions")) {
            if (p.is(2, "peaks")) return SessionPeaks{p[1]};
            if (p.is(2, "video")) return SessionVideo{p[1]};
            if (p.is(2, "setup")) return SessionSetup{p[1]};
            if (p.is(2, "sectors")) return SessionSectors{p[1]};
            if (p.is(2, "weather")) return SessionWeather{p[1]};
            if (p.is(2, "channels")) return SessionChannels{p[1]};
            if (p.is(2, "telemetry")) return SessionTelemetry{p[1]};
            if (p.is(2, "gps-track")) return SessionGpsTrack{p[1]};
            // Unlike its neighbours this is an `AnalysisRequest`, so `runs_as_task` is true for
            // it.
            if (p.is(2, "anomalies")) return AnalysisRequest{AnalysisKind::SessionAlerts, p[1]};
            if (p.is(2, "theoretical-best")) return SessionTheoreticalBest{p[1]};
            return std::nullopt;
        }
        return std::nullopt;
    case 4:
        if (p.is(0, "weather") && p.is(1, "radar") && p.is(2, "frames")) {
            // The name becomes part of a cloud path, so its form is checked first; any other
            // fourth piece ends as `ReadNotMatched`.
            if (is_radar_frame_name(p[3])) return RadarFrame{"/weather/radar/frames/" + p[3]};
            return std::nullopt;
        }
        if (p.is(0, "tracks") && p.is(2, "sectors") && p.is(3, "default")) return TrackDefaultSectors{p[1]};
        return std::nullopt;
    default: return std::nullopt;
    }
}

std::optional<Route> put_route(const Pieces& p) {
    switch (p.size()) {
    case 2:
        if (p.is(0, "track-log") && p.is(1, "person")) return PutTrackLogPerson{};
        return std::nullopt;
    case 3:
        if (p.is(0, "users") && p.is(1, "me") && p.is(2, "weather-location"))
            return CloudForward{"/users/me/weather-location"};
        if (p.is(0, "tracks") && p.is(2, "view-prefs")) return PutTrackViewPrefs{p[1]};
        if (p.is(0, "sessions")) {
            if (p.is(2, "setup")) return PutSessionSetup{p[1]};
            if (p.is(2, "driver")) return PutSessionDriver{p[1]};
            // Both words give the same route type, so the flag alone tells archive from unarchive.
            if (p.is(2, "archive")) return SetSessionArchived{p[1], true};
            if (p.is(2, "unarchive")) return SetSessionArchived{p[1], false};
        }
        return std::nullopt;
    default: return std::nullopt;
    }
}

std::optional<Route> post_route(const Pieces& p) {
    switch (p.size()) {
    case 1:
        if (p.is(0, "kart-profiles")) return CreateKartProfile{};
        if (p.is(0, "tire-makes")) return AddTireMake{};
        if (p.is(0, "drivers")) return CreateDriver{};
        return std::nullopt;
    case 2:
        if (p.is(0, "drivers")) {
            if (p.is(1, "age-answers")) return DriverAgeAnswers{};
            if (p.is(1, "backfill-from-pilots")) return BackfillDriversFromPilots{};
            return std::nullopt;
        }
        if (p.is(0, "sessions")) {
            if (p.is(1, "bulk-assign-class")) return BulkAssignClass{};
            if (p.is(1, "bulk-assign-track")) return BulkAssignTrack{};
            if (p.is(1, "bulk-assign-pilot")) return BulkAssignPilot{};
            if (p.is(1, "bulk-assign-label")) return BulkAssignLabel{};
            if (p.is(1, "bulk-assign-driver")) return BulkAssignDriver{};
            if (p.is(1, "bulk-assign-weather")) return BulkAssignWeather{};
            if (p.is(1, "bulk-assign-session-type")) return BulkAssignSessionType{};
            if (p.is(1, "bulk-assign-kart-profile")) return BulkAssignKartProfile{};
            return std::nullopt;
        }
        // The second piece is taken unchecked as the id, so the code that handles the route has to
        // judge it.
        if (p.is(0, "coaching")) return AnalysisRequest{AnalysisKind::CornerCoaching, p[1]};
        if (p.is(0, "track-log") && p.is(1, "entries")) return AddTrackLogEntry{};
        // The second piece is needed for the match but not kept: "/driver-inputs/x" and
        // "/driver-inputs/y" give equal routes, while "/driver-inputs" alone has one piece and
        // misses.
        if (p.is(0, "driver-inputs")) return DriverInputs{};
        return std::nullopt;
    case 3:
        if (p.is(0, "laps") && p.is(2, "summary")) return AnalysisRequest{AnalysisKind::LapSummary, p[1]};
        if (p.is(0, "users") && p.is(1, "me") && p.is(2, "weather-locations"))
            return CloudForward{"/users/me/weather-locations"};
        if (p.is(0, "drivers") && p.is(2, "weights")) return AddDriverWeight{p[1]};
        if (p.is(0, "sessions")) {
            if (p.is(2, "restore")) return RestoreSession{p[1]};
            if (p.is(2, "summary")) return AnalysisRequest{AnalysisKind::SessionSummary, p[1]};
            if (p.is(2, "fetch-weather")) return SessionWeatherWrite{p[1], WeatherWrite::Fetch};
            if (p.is(2, "retry-weather")) return SessionWeatherWrite{p[1], WeatherWrite::Retry};
            if (p.is(2, "health-analysis")) return AnalysisRequest{AnalysisKind::HealthAnalysis, p[1]};
            return std::nullopt;
        }
        if (p.is(0, "anomalies") && p.is(2, "dismiss")) {
            // The id is written anew from the parsed UUID, so different spellings of one alert
            // give equal routes. A piece that does not parse ends as `WriteNotMatched`.
            if (auto alert = uuid::parse(p[1])) return AnalysisRequest{AnalysisKind::AlertDismiss, alert->to_string()};
            return std::nullopt;
        }
        return std::nullopt;
    default: return std::nullopt;
    }
}

std::optional<Route> patch_route(const Pieces& p) {
    switch (p.size()) {
    case 2:
        if (p.is(0, "drivers")) return PatchDriver{p[1]};
        if (p.is(0, "kart-profiles")) return PatchKartProfile{p[1]};
        if (p.is(0, "sessions")) return PatchSession{p[1]};
        return std::nullopt;
    case 3:
        if (p.is(0, "track-log") && p.is(1, "entries")) return PatchTrackLogEntry{p[2]};
        if (p.is(0, "sessions")) {
            if (p.is(2, "type")) return PatchSessionType{p[1]};
            if (p.is(2, "class")) return PatchSessionClass{p[1]};
            if (p.is(2, "track")) return PatchSessionTrack{p[1]};
            if (p.is(2, "label")) return PatchSessionLabel{p[1]};
            // Shares its type with the fetch and retry routes of `post_route`; `kind` tells the
            // three apart.
            if (p.is(2, "weather")) return SessionWeatherWrite{p[1], WeatherWrite::Patch};
        }
        return std::nullopt;
    // Pieces 1 and 3 are values and the rest fixed words: "/sessions/s1/laps/3/type" gives
    // `PatchLapType{"s1", "3"}`. The lap stays text and is not checked to be a number here.
    case 5:
        if (p.is(0, "sessions") && p.is(2, "laps")) {
            if (p.is(4, "type")) return PatchLapType{p[1], p[3]};
            if (p.is(4, "gps-shift")) return PatchLapGpsShift{p[1], p[3]};
        }
        return std::nullopt;
    default: return std::nullopt;
    }
}

std::optional<Route> delete_route(const Pieces& p) {
    switch (p.size()) {
    case 2:
        if (p.is(0, "kart-profiles")) return DeleteKartProfile{p[1]};
        if (p.is(0, "drivers")) return DeleteDriver{p[1]};
        // The UUID test makes DELETE "/sessions/trash" a miss instead of the deletion of a session
        // called "trash". The piece is only tested, then carried as sent, not in canonical form as
        // for a dismissed alert.
        if (p.is(0, "sessions") && is_uuid(p[1])) return DeleteSession{p[1]};
        return std::nullopt;
    case 3:
        if (p.is(0, "track-log") && p.is(1, "late-changes")) return ForgetLateChanges{p[2]};
        return std::nullopt;
    case 4:
        if (p.is(0, "users") && p.is(1, "me") && p.is(2, "weather-locations")) {
            // Sent in the form the cloud stores, whatever form the page wrote.
            if (auto place = uuid::parse(p[3])) return CloudForward{"/users/me/weather-locations/" + place->to_string()};
            return std::nullopt;
        }
        if (p.is(0, "drivers") && p.is(2, "weights")) return DeleteDriverWeight{p[1], p[3]};
        return std::nullopt;
    default: return std::nullopt;
    }
}

}  // namespace

// Method names are compared exactly, so "get" ends as `ReadNotMatched`, as does "HEAD".
Route match_route(std::string_view method, std::string_view rest) {
    if (method == "OPTIONS") return Preflight{};
    const Pieces pieces(rest);
    if (method == "GET") return get_route(pieces).value_or(ReadNotMatched{});
    std::optional<Route> write;
    if (method == "PUT") write = put_route(pieces);
    else if (method == "POST") write = post_route(pieces);
    else if (method == "PATCH") write = patch_route(pieces);
    else if (method == "DELETE") write = delete_route(pieces);
    else return ReadNotMatched{};
    // A miss on a write method is kept apart from a read miss: DELETE "/dashboard" gives
    // `WriteNotMatched`, GET "/nowhere" gives `ReadNotMatched`.
    return write ? std::move(*write) : Route{WriteNotMatched{}};
}

bool is_radar_frame_name(std::string_view segment) {
    // 36 is 32 digits plus the four characters of ".png". With the length settled first, the loop
    // stays within the segment and the suffix starts right after the last digit. Upper-case A to F
    // is refused.
    if (segment.size() != 36 || !segment.ends_with(".png")) return false;
    for (std::size_t i = 0; i < 32; ++i) {
        const char c = segment[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

// Decided by the route's type alone, never by its kind or id: all three kinds of
// `SessionWeatherWrite` give true, while the read `SessionWeather` gives false. A type added to
// `Route` counts as false, and so as work under the library lock, until it is listed here.
bool runs_as_task(const Route& route) {
    return std::holds_alternative<Dashboard>(route) || std::holds_alternative<TrackSearch>(route) ||
           std::holds_alternative<TrackInfo>(route) || std::holds_alternative<CloudForward>(route) ||
           std::holds_alternative<RadarFrame>(route) || std::holds_alternative<SessionWeatherWrite>(route) ||
           std::holds_alternative<AnalysisRequest>(route);
}

}  // namespace velmora::seam::routes
