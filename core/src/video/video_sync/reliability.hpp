#pragma once
// Why a method was not used: the reasons of the GPS and motion synchronisations and the
// sentences the user reads for them, and the JSON form of the reliability record.
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "video/video_sync/evidence.hpp"

namespace velmora::video_sync::reliability {

enum class GpsReason {
    NoGps, NoGoodFix, InvalidNumbers, SessionGpsInvalid, RecordingInvalid, TooLarge, TimesOutOfOrder,
    TimingInvalid, Gap, JumpsOrRepeats, OffTrack, MedianDistance, LapScatter, TooFewLaps, NoSessionGpsTime,
    OutsideSession, EdgeOfWindow,
};

struct GpsRejection {
    GpsReason reason = GpsReason::NoGps;
    double value = 0;  // the count, seconds, percent, metres or frames the reason carries
    bool operator==(const GpsRejection&) const = default;
};

enum class MotionReason { NoMotion, Invalid, TooLong, ShortOverlap, Disagree, Scatter, Unclear, FewWindows };

struct MotionRejection {
    MotionReason reason = MotionReason::NoMotion;
    double value = 0;
    bool operator==(const MotionRejection&) const = default;
};

Rejection gps_rejection(const GpsRejection& r);
Rejection motion_rejection(const MotionRejection& r);

// A number as a plain {} prints it: the shortest decimal that reads back the same, never in
// exponent form ("2", "12.5", "2.0000000000000018"); "inf", "-inf" and "NaN" otherwise.
std::string plain_number(double v);

// The reliability record with its keys in their declared order; none when a value has no
// JSON form (a peak ratio that is NaN or negative infinity).
std::optional<nlohmann::ordered_json> to_json(const Reliability& r);

}  // namespace velmora::video_sync::reliability
