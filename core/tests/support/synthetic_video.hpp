#pragma once
// A kart session and an action-camera recording of it, made from one simulated drive, so
// that the synchronisations can be tested against an offset known in advance. The camera
// side can be written as MP4 chapter files with a GPMF track and read back.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/mp4_builder.hpp"
#include "video/video_sync/inputs.hpp"

namespace velmora::test_support {

struct SyntheticSpec {
    double session_s = 600;         // length of the logged session
    double session_rate_hz = 20;    // the logger's GPS and accelerometer rate
    double offset_s = 37.42;        // session time at video time 0: the answer
    double video_s = 400;           // length of the recording
    double frame_rate = 30;
    double clock_rate = 1.0;        // session seconds per video second: the camera clock's drift
    double camera_clock_error_s = 0.6;  // the camera's UTC minus the true UTC
    double gps_noise_m = 0.3;       // size of the slowly drifting GPS error
    double accel_noise = 0.3;       // m/s², camera and logger each
    double gyro_noise = 0.01;       // rad/s
    double camera_gps_rate_hz = 18;
    double camera_imu_rate_hz = 200;
    double zero_utc_s = 1700000000;  // UTC of session time 0
    std::uint32_t seed = 7;
};

struct SyntheticRecording {
    video_sync::SessionSignals session;
    video_sync::CameraInput camera;
};

SyntheticRecording make_synthetic(const SyntheticSpec& spec);

// The camera side as chapter files of the given lengths (they should add up to the video's),
// each with 1 s metadata samples of ACCL, GYRO and GPS5.
std::vector<Bytes> synthetic_chapters(const SyntheticRecording& r, const SyntheticSpec& spec,
                                      const std::vector<double>& chapter_lengths_s);

}  // namespace velmora::test_support
