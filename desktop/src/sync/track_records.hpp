#pragma once
// The records in which the cloud's track routes answer: the account's list and a search
// ("/tracks/mine", "/tracks?q="), the neighbours of a track and its facts. Each is read
// strictly from the answer's text: a key given twice, a required key missing or a value of
// another kind makes the whole answer unreadable, and no partial record is ever handed on.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/record_codec.hpp"
#include "base/record_codec_raw.hpp"

namespace velmora::sync_tracks {

struct TrackSummary {
    std::string id;
    std::string name;  // may be empty
};

struct NeighboursEnvelope {
    std::vector<TrackSummary> tracks;
};

struct TrackSearchHit {
    std::string id;
    double lat = 0.0;
    double lon = 0.0;
};

// Every member optional; absent and null both read as none.
struct TrackInfoTrack {
    std::optional<std::string> name;
    std::optional<std::string> short_name;
    std::optional<double> lat;
    std::optional<double> lon;
    std::optional<std::string> country;
    std::optional<std::string> country_code;
    std::optional<std::string> city;
    std::optional<std::int32_t> track_length_m;
    std::optional<double> start_finish_lat;
    std::optional<double> start_finish_lon;
    std::optional<double> start_finish_heading_deg;
    std::optional<double> start_finish_width_m;
    std::optional<std::string> start_finish_source;
    std::optional<double> gps_shift_lat;
    std::optional<double> gps_shift_lon;
    // Kept as its text: the identity facts read it directly (thousands of points), without a
    // parsed value in between.
    std::optional<record_codec::RawJson> footprint;
    std::optional<nlohmann::json> alias_of;
    std::optional<std::string> name_state;
    std::optional<std::string> osm_next_try_at;
    std::optional<bool> name_admin_set;
};

struct TrackInfoEnvelope {
    TrackInfoTrack track;
    nlohmann::json overrides;  // null when absent

    // The short name to store: none while the overrides name the track, else the trimmed
    // short name when it is not blank.
    std::optional<std::string> shown_short_name() const;
};

constexpr auto describe_record(record_codec::Tag<TrackSummary>) {
    using namespace record_codec;
    return record("TrackSummary", required<&TrackSummary::id>("id"), required<&TrackSummary::name>("name"));
}
constexpr auto describe_record(record_codec::Tag<NeighboursEnvelope>) {
    using namespace record_codec;
    return record("NeighboursEnvelope", required<&NeighboursEnvelope::tracks>("tracks"));
}
constexpr auto describe_record(record_codec::Tag<TrackSearchHit>) {
    using namespace record_codec;
    return record("TrackSearchHit", required<&TrackSearchHit::id>("id"), required<&TrackSearchHit::lat>("lat"),
                  required<&TrackSearchHit::lon>("lon"));
}
constexpr auto describe_record(record_codec::Tag<TrackInfoTrack>) {
    using namespace record_codec;
    using T = TrackInfoTrack;
    return record("TrackInfoTrack", optional<&T::name>("name"), optional<&T::short_name>("short_name"),
                  optional<&T::lat>("lat"), optional<&T::lon>("lon"), optional<&T::country>("country"),
                  optional<&T::country_code>("country_code"), optional<&T::city>("city"),
                  optional<&T::track_length_m>("track_length_m"), optional<&T::start_finish_lat>("start_finish_lat"),
                  optional<&T::start_finish_lon>("start_finish_lon"),
                  optional<&T::start_finish_heading_deg>("start_finish_heading_deg"),
                  optional<&T::start_finish_width_m>("start_finish_width_m"),
                  optional<&T::start_finish_source>("start_finish_source"),
                  optional<&T::gps_shift_lat>("gps_shift_lat"), optional<&T::gps_shift_lon>("gps_shift_lon"),
                  optional<&T::footprint>("footprint"), optional<&T::alias_of>("alias_of"),
                  optional<&T::name_state>("name_state"), optional<&T::osm_next_try_at>("osm_next_try_at"),
                  optional<&T::name_admin_set>("name_admin_set"));
}
constexpr auto describe_record(record_codec::Tag<TrackInfoEnvelope>) {
    using namespace record_codec;
    return record("TrackInfoEnvelope", required<&TrackInfoEnvelope::track>("track"),
                  defaulted<&TrackInfoEnvelope::overrides>("overrides"));
}

// The readers of the four answers; the error is the reader's text.
std::expected<std::vector<TrackSummary>, std::string> read_track_list(std::string_view body);
std::expected<NeighboursEnvelope, std::string> read_neighbours(std::string_view body);
std::expected<TrackInfoEnvelope, std::string> read_track_info(std::string_view body);
std::expected<std::vector<TrackSearchHit>, std::string> read_search_hits(std::string_view body);

}  // namespace velmora::sync_tracks
