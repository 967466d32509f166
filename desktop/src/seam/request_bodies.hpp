#pragma once
// The bodies that the front end sends to the local API. Every route reads its body here, as
// JSON nested at most as deep as a command's arguments. Three write routes read theirs into a
// record before they look at it: the two GPS-shift bodies keep "absent", null and a value
// apart and refuse a key they do not name; the view preference body skips other keys.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "base/record_codec.hpp"

namespace velmora::seam {

// The body as JSON, or none when it is not JSON or nests deeper than app::kMaxArgumentDepth
// (the body itself the first level): the routes answer both alike, as the command bridge does
// for a call's arguments. Nothing deeper than the bound is built.
std::optional<nlohmann::json> read_body(std::string_view body);

// A member that may be left out, sent as null, or sent with a value.
template <class T>
struct Tristate {
    enum class State { Absent, Null, Value };
    State state = State::Absent;
    T value{};
    bool absent() const { return state == State::Absent; }
    bool is_null() const { return state == State::Null; }
    bool operator==(const Tristate&) const = default;
};

// PATCH "/sessions/{id}". "racer": null reads as absent.
struct SessionGpsShiftBody {
    Tristate<double> gps_offset_lat;
    Tristate<double> gps_offset_lon;
    std::optional<std::string> racer;
    Tristate<std::string> kart_profile_id;
    Tristate<std::string> weather;
};

// PATCH "/sessions/{id}/laps/{lap}/gps-shift".
struct LapGpsShiftBody {
    Tristate<double> gps_offset_lat;
    Tristate<double> gps_offset_lon;
};

// PUT "/tracks/{id}/view-prefs".
struct TrackViewPrefBody {
    std::optional<double> rotation_deg;
};

// The reader's error text on failure ("unknown field `x`, expected one of `a`, `b`").
std::expected<SessionGpsShiftBody, std::string> read_session_gps_shift_body(std::string_view body);
std::expected<LapGpsShiftBody, std::string> read_lap_gps_shift_body(std::string_view body);
std::expected<TrackViewPrefBody, std::string> read_track_view_pref_body(std::string_view body);

}  // namespace velmora::seam
