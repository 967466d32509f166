#pragma once
// The offset of a recording to a session from motion alone, for cameras without GPS time:
// the horizontal acceleration felt by the camera against the session's, cross-correlated on
// a 50 Hz grid; the camera's yaw rate against the session's course rate must agree; and
// windows of 60 s along the video must hold the offset over the whole recording.
#include <cstddef>
#include <span>
#include <variant>
#include <vector>

#include "video/video_sync/evidence.hpp"
#include "video/video_sync/inputs.hpp"
#include "video/video_sync/reliability.hpp"

namespace velmora::video_sync::motion {

struct MotionResult {
    MotionEvidence evidence;
    double offset_s = 0;        // from the acceleration pair
    double start_offset_s = 0;  // the windows near the video's start
    double end_offset_s = 0;    // the windows near its end
};

std::variant<MotionResult, reliability::MotionRejection> motion_sync(const CameraInput& camera,
                                                                     const SessionSignals& session);

// A three-axis reading on some time line.
struct Reading {
    double time_s = 0;
    double x = 0, y = 0, z = 0;
};

// The acceleration perpendicular to gravity (a ±1 s moving average) on start + k / rate.
std::vector<double> horizontal_magnitude(std::span<const Reading> readings, double start_s, double rate_hz,
                                         std::size_t count);
// The clockwise turn rate about gravity, degrees per second.
std::vector<double> yaw_rate_cw(std::span<const Reading> accel, std::span<const Reading> gyro, double start_s,
                                double rate_hz, std::size_t count);
// The rate of change of the GPS course, degrees per second; 0 below speed 15.
std::vector<double> course_rate(std::span<const SessionPoint> points, double start_s, double rate_hz,
                                std::size_t count);

}  // namespace velmora::video_sync::motion
