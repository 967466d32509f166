#pragma once
// The two sides of an automatic synchronisation: the camera's telemetry on the recording's
// time line and the session's signals on session time. An offset is the session time at
// video time 0 (session seconds = video seconds + offset).
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "video/gpmf.hpp"

namespace velmora::video_sync {

enum class SyncMethod { Gps = 0, Motion = 1, Landmark = 2, Manual = 3 };

// "gps", "motion", "landmark" or "manual": the stored and sent text.
std::string_view method_text(SyncMethod m);
std::optional<SyncMethod> parse_method(std::string_view text);

struct CameraInput {
    std::vector<gpmf::Sample3> accel;  // all chapters, on the recording's time line
    std::vector<gpmf::Sample3> gyro;   // rad/s
    std::vector<gpmf::GoProFix> gps;
    std::uint64_t frame_skips = 0;
    double duration_s = 0;
    double frame_rate = 0;
};

struct SessionPoint {
    double time_s = 0;  // session seconds
    double lat = 0;
    double lon = 0;
    std::optional<double> speed;  // in the unit of the session's "gps_speed" channel
};

struct AccelSample {
    double time_s = 0;
    double x = 0;
    double y = 0;
    double z = 0;
};

struct SessionSignals {
    std::optional<double> gps_zero_utc_s;  // UTC of session time 0, seconds since 1970
    std::vector<SessionPoint> points;      // in time order
    std::vector<AccelSample> accel;        // sorted by time
    std::vector<double> lap_starts_s;      // in lap order
};

}  // namespace velmora::video_sync
