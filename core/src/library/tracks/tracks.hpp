#pragma once
// The library's cache of the tracks the cloud knows: one row of `tracks` per track, read
// and upserted singly; the identity facts of a track (its footprint and alias) as the cloud
// gives them; the chain of aliases to the live track; the tracks offered as candidates to
// the import's track decision; the current listing pass; and the name facts.
//
// Every operation runs on the caller's connection inside the caller's transaction (the
// caller holds the library lock) and opens none of its own.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "track/gps_shift.hpp"
#include "library/store/db.hpp"
#include "library/journal/scope.hpp"
#include "base/models.hpp"
#include "track/track_identity.hpp"
#include "base/uuid.hpp"

namespace velmora::library::tracks {

// One cached track.
struct LocalTrack {
    Uuid id;
    std::string name;
    double lat = 0.0;  // reference position
    double lon = 0.0;
    std::optional<models::StartFinishLine> start_finish;  // all four columns set
    std::optional<std::string> start_finish_source;
    std::optional<gps_shift::GpsShift> gps_shift;  // both columns set
    std::optional<std::string> country;
    std::optional<std::string> country_code;
    std::optional<std::string> city;
    std::optional<std::int32_t> track_length_m;
    bool operator==(const LocalTrack&) const = default;
};

// The identity facts of a track as the cloud's track information carries them, checked.
struct TrackIdentityFacts {
    std::optional<std::string> state;   // "seeded", "not_enough" or "several_layouts"
    std::optional<std::string> points;  // compact JSON text of a seeded footprint's points
    std::optional<double> lap_m;
    std::optional<double> radius_m;
    std::optional<std::int64_t> sessions;
    std::optional<bool> single_device;
    std::optional<Uuid> alias_of;
    std::vector<std::string> issues;    // what did not read; never stored

    // Reads the "footprint" and "alias_of" values (null pointer: absent). Never fails: a
    // value that does not read becomes an issue and stays absent.
    static TrackIdentityFacts from_info(const nlohmann::json* footprint, const nlohmann::json* alias_of);
    // The same from the footprint's JSON text: exactly the facts from_info gives for the
    // parsed text, read without building the parsed value when it is a plain seeded one.
    // `stored_points` is the points text the library holds for the track (null: none): a
    // footprint whose points list is that very text takes it without reading its numbers.
    static TrackIdentityFacts from_info_text(const std::string* footprint_text, const nlohmann::json* alias_of,
                                             const std::string* stored_points = nullptr);
    bool operator==(const TrackIdentityFacts&) const = default;
};

// The value of the settings key "tracks_listing": the last listing pass of the tracks pull
// and the account it ran for (none: any account).
struct ListingSetting {
    std::string pass_id;
    std::optional<journal::Scope> scope;
    bool operator==(const ListingSetting&) const = default;
};
inline constexpr std::string_view kListingKey = "tracks_listing";

// Reads the record ({"pass_id", "scope"} or its array form); none when it does not read.
std::optional<ListingSetting> read_listing_setting(std::string_view json);

db::Result<std::optional<LocalTrack>> local_track(db::Connection& conn, std::string_view track_id);
db::Result<void> upsert_track(db::Connection& conn, const LocalTrack& track);
// Writes every fact; absent ones clear what was stored.
db::Result<void> set_track_identity(db::Connection& conn, const Uuid& track_id, const TrackIdentityFacts& facts);

// The longest chain of aliases that resolves.
inline constexpr int kMaxAliasSteps = 31;

// The live track of an id, following `alias_of`. A chain that ends at a track this
// computer does not hold, loops, or runs past 31 steps keeps the given id (with a
// warning); an id without a row comes back unchanged.
db::Result<std::string> resolve_track_alias(db::Connection& conn, std::string_view track_id);

struct ImportCandidate {
    track_identity::Candidate candidate;
    LocalTrack track;
};

// The cached tracks the import's decision weighs for a session whose first fix is given:
// no aliases, only tracks of the current listing pass while one is in force, reference
// position within 10 km and distance (reference or footprint) within 3 km; nearest first,
// equal distances by id. A cached footprint that does not read costs only the footprint.
db::Result<std::vector<ImportCandidate>> import_candidates(db::Connection& conn, double lat, double lon);

// The pass id of "tracks_listing" when it is no other account's; none otherwise.
db::Result<std::optional<std::string>> current_listing_pass(db::Connection& conn);

// Texts are trimmed of white space; an absent or blank text is stored as NULL. A missing
// row changes nothing.
db::Result<void> set_track_name_state(db::Connection& conn, const Uuid& track_id,
                                      std::optional<std::string_view> name_state,
                                      std::optional<std::string_view> next_try_at);
db::Result<void> set_track_short_name(db::Connection& conn, const Uuid& track_id,
                                      std::optional<std::string_view> short_name);
db::Result<void> set_track_name_admin_set(db::Connection& conn, const Uuid& track_id, bool admin_set);

}  // namespace velmora::library::tracks
