#pragma once
// The reads of the comparison screen: the sessions of a track that can be compared, the
// telemetry of chosen laps on their common channels, the time deltas against a reference lap
// and the summary of one lap pair. They only read, on the caller's connection while the
// caller holds the library lock. Answers are the finished JSON texts.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/models.hpp"
#include "base/uuid.hpp"
#include "library/store/db.hpp"
#include "library/store/error.hpp"

namespace velmora::library::comparison {

struct CompareError {
    enum class Kind { LibraryFailure, BadRequest, NotFound, TrackMismatch };
    Kind kind = Kind::BadRequest;
    std::string message;                 // BadRequest, NotFound
    std::optional<LibraryError> library;  // LibraryFailure
    bool same_track = false;              // TrackMismatch

    static CompareError failure(LibraryError e) { return {Kind::LibraryFailure, {}, std::move(e), false}; }
    static CompareError bad_request(std::string m) { return {Kind::BadRequest, std::move(m), std::nullopt, false}; }
    static CompareError not_found(std::string m) { return {Kind::NotFound, std::move(m), std::nullopt, false}; }
    static CompareError mismatch(bool same) { return {Kind::TrackMismatch, {}, std::nullopt, same}; }

    // 400 for BadRequest and TrackMismatch, 404 for NotFound; a library failure answers as such.
    int status() const;
    // The sentence the answer carries (the library's own text for a failure).
    std::string text() const;
};

template <class T>
using CompareResult = std::expected<T, CompareError>;

// The facts of one compared lap.
struct LocalLapMeta {
    std::string session_date;
    std::string session_name;
    std::optional<std::string> pilot;
    std::optional<std::string> driver_name;
    std::optional<std::string> driver_short_name;
    Uuid lap_id;
    Uuid session_id;
    std::int32_t lap_number = 0;
    std::int32_t lap_time_ms = 0;
    std::optional<Uuid> track_id;  // a text that is no UUID counts as none
};

// {"sessions": [...]} of the live sessions on the track, newest first, each with its label.
db::Result<std::string> compare_session_rows(db::Connection& conn, std::string_view track_id);

// One to ten distinct ids, each a live lap, all of one track.
CompareResult<std::vector<LocalLapMeta>> lap_metas(db::Connection& conn, std::span<const Uuid> lap_ids);

// {"align_by", "common_channels", "laps"}.
CompareResult<std::string> compare_telemetry(db::Connection& conn, std::span<const Uuid> lap_ids,
                                             const std::optional<Uuid>& reference,
                                             const std::optional<std::vector<std::string>>& channels,
                                             std::string_view align_by);

// {"reference_lap_id", "deltas"}.
CompareResult<std::string> compare_delta(db::Connection& conn, std::span<const Uuid> lap_ids, const Uuid& reference,
                                         std::string_view align_by);

// {"reference_lap_id", "comparison_lap_id", ..., "points", "gate"}. The gate is in the
// track's coordinates; each lap's GPS offset is taken off it.
CompareResult<std::string> lap_pair(db::Connection& conn, std::string_view reference_id,
                                    std::string_view comparison_id,
                                    const std::optional<models::StartFinishLine>& gate);

// {"kind": "selection", "members", "exclusions"} of one to ten distinct live sessions of one
// track: each session's facts, and those whose clock cannot be trusted to line them up in
// time, with the sentence that says why.
CompareResult<std::string> compare_selection_context(db::Connection& conn, std::span<const Uuid> session_ids);

}  // namespace velmora::library::comparison
