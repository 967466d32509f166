#pragma once
// Anchors the GPS start of a logger's recordings to the logger's own clock. All recordings of
// one device are compared day by day: a robust fit finds the device's consistent offset between
// its clock and the GPS seed, and each recording is judged against it (trusted, corrected, or
// suspect with a reason). Pure functions: no storage, no clock reads.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/utc_time.hpp"
#include "base/uuid.hpp"

namespace velmora::session_time_anchor {

// A date and time of day as a device clock shows it, in no particular time zone.
struct LocalDateTime {
    CalendarDate date;
    std::uint32_t hour = 0;    // 0..23
    std::uint32_t minute = 0;  // 0..59
    std::uint32_t second = 0;  // 0..59
    auto operator<=>(const LocalDateTime&) const = default;
};

struct ClockRecording {
    std::optional<std::string> provenance;  // time_base_provenance; "live" is live GPS time
    std::optional<std::string> file_hash;
    std::optional<UtcTime> gps_start;
    Uuid session_uuid{};
    std::optional<LocalDateTime> device_clock_start;
    std::optional<Uuid> track_id;
};

enum class DayVerdictKind : std::uint8_t { Consistent, Weak, NoFit, ClockChanged, TooFew };

// The verdict on one device-clock date. The four values are set for Consistent and Weak only.
struct DayVerdict {
    DayVerdictKind kind = DayVerdictKind::TooFew;
    std::int64_t median_ms = 0;
    double spread_ms = 0.0;
    std::int64_t window_ms = 0;
    std::uint64_t count = 0;  // all differences of the date
    bool operator==(const DayVerdict&) const = default;
};

// Judges one date from its differences (device clock read as UTC minus GPS start, in ms),
// given in device-clock order.
DayVerdict judge_day(std::span<const std::int64_t> differences_ms);

enum class Fidelity : std::uint8_t { Gps, Suspect, None };
std::string_view fidelity_text(Fidelity f);  // "gps", "suspect", "none"

struct ClockReason {
    enum class Code : std::uint8_t {
        LiveGps,
        NoGpsTime,
        NoDeviceClock,
        Checked,
        SeedCorrected,
        SeedTooFar,
        TimezoneStep,
        Erratic,
        ClockChanged,
        CannotCheck,
        OnlyRecording,
    };
    Code code = Code::LiveGps;

    static std::optional<ClockReason> from_code(std::string_view text);
    std::string_view code_text() const;
    // What a "suspect" clock shows for this reason.
    std::string_view sentence() const;
    bool operator==(const ClockReason&) const = default;
};

enum class ClockBasis : std::uint8_t { Day, Lateness };

struct ClockStats {
    ClockBasis basis = ClockBasis::Day;
    std::int64_t median_ms = 0;
    double spread_ms = 0.0;
    std::uint64_t n = 0;
    std::int64_t residual_ms = 0;
    std::optional<std::int64_t> track_offset_min;
    std::optional<CalendarDate> lateness_date;
    bool operator==(const ClockStats&) const = default;
};

struct ClockResolution {
    Fidelity fidelity = Fidelity::None;
    std::optional<std::int64_t> offset_ms;  // the correction to add to the GPS start
    std::optional<std::string> source;      // "auto" whenever offset_ms is set
    std::optional<double> precision_s;      // set exactly when offset_ms is
    ClockReason reason;
    std::optional<ClockStats> stats;

    // The compact JSON text stored as the clock evidence; `set_at` is the evaluation time.
    std::string evidence_json(const UtcTime& set_at) const;
    bool operator==(const ClockResolution&) const = default;
};

// `recordings` are all recordings of one device; `others` are the context for the track
// offset (the library's live sessions; the device's own may be among them). One result per
// recording, in the same order.
std::vector<std::pair<Uuid, ClockResolution>> resolve_device_clocks(
    std::span<const ClockRecording> recordings, std::span<const ClockRecording> others);

// A session's stored clock columns, each optional.
struct StoredClock {
    std::optional<std::int64_t> sync_offset_ms;
    std::optional<double> sync_offset_confidence;
    std::optional<std::string> time_base_provenance;
    std::optional<std::string> time_sync_fidelity;
    std::optional<std::string> sync_offset_source;
    const nlohmann::json* sync_offset_evidence = nullptr;  // the parsed evidence, or none
};

// The sentence that explains a stored clock.
std::string clock_reason(const StoredClock& stored);

// The signed text of an offset: "+1 h 2 min 5 s", "-45 s", "+0 s".
std::string format_clock_offset(std::int64_t ms);

// The device clock start from the metadata's "date" and "time" texts; none unless both
// read.
std::optional<LocalDateTime> device_clock_from_metadata(std::optional<std::string_view> date_text,
                                                        std::optional<std::string_view> clock_text);

}  // namespace velmora::session_time_anchor
