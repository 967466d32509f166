#pragma once
// The query string of a local API request, read once into a map, and the typed readers of
// the read routes' parameters. A reader gives a value, tells that the key is absent, or
// refuses the request with a finished 400 answer that the dispatch returns as it stands.
// Pure: no library, no state, no log.
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "library/sessions/session_list.hpp"
#include "seam/reply.hpp"
#include "session/session_detail.hpp"
#include "base/utc_time.hpp"
#include "base/uuid.hpp"

namespace velmora::seam {

// Decoded key to decoded value; a key named twice keeps its last value.
using QueryMap = std::unordered_map<std::string, std::string>;

// A value, none when the key is absent, or the 400 answer.
template <class T>
using QueryRead = std::expected<std::optional<T>, Reply>;

// Splits at "&" (empty pieces skipped), then at the first "="; in key and value "+" becomes
// a space before the percent-decoding.
QueryMap query_pairs(std::string_view query);

// The value under `key`, or none.
std::optional<std::string_view> query_text(const QueryMap& map, std::string_view key);

// An optional sign and ASCII digits within the type; nothing else (400 "Invalid query value
// for {key}.").
QueryRead<std::int64_t> query_i64(const QueryMap& map, std::string_view key);
QueryRead<std::int32_t> query_i32(const QueryMap& map, std::string_view key);
// A decimal number with an optional exponent, or inf, infinity or nan in any case.
QueryRead<double> query_f64(const QueryMap& map, std::string_view key);
// Exactly "true" or "false".
QueryRead<bool> query_bool(const QueryMap& map, std::string_view key);
// "YYYY-MM-DD" of a day that exists.
QueryRead<CalendarDate> query_date(const QueryMap& map, std::string_view key);

// True when one of `keys` is named twice or more in the raw query (keys decoded as above).
bool repeats_any(std::string_view raw_query, std::initializer_list<std::string_view> keys);

// The session-list query; the first refusal answers. Texts are passed as decoded.
std::expected<library::session_list::SessionListQuery, Reply> session_list_query(const QueryMap& map,
                                                                               std::string_view raw_query);

struct CompareGate {
    double lat = 0.0;
    double lon = 0.0;
    double heading = 0.0;
    double width = 0.0;
    bool operator==(const CompareGate&) const = default;
};
// All four of gate_lat, gate_lon, gate_heading, gate_width, or none of them.
QueryRead<CompareGate> compare_gate(const QueryMap& map);

// One to ten distinct UUIDs in the order given; `plural` names them in the refusals ("lap
// IDs", "session IDs").
std::expected<std::vector<Uuid>, Reply> id_list(std::optional<std::string_view> value, std::string_view plural);

// None without a value; else up to 64 distinct trimmed keys of at most 128 bytes each.
QueryRead<std::vector<std::string>> channel_list(std::optional<std::string_view> value);

// "distance" (also without a value) or "time", after lower-casing.
std::expected<std::string, Reply> align_by(std::optional<std::string_view> value);

struct TimeWindow {
    double from_s = 0.0;
    double to_s = 0.0;
    bool operator==(const TimeWindow&) const = default;
};
// from_s and to_s both absent (none), or both finite with 0 <= from_s < to_s.
QueryRead<TimeWindow> time_window(const QueryMap& map);

// One GPS offset of a request body: the key missing, null, or a number.
struct OffsetField {
    enum class State { Absent, Null, Number };
    State state = State::Absent;
    double value = 0.0;
    static OffsetField absent() { return {}; }
    static OffsetField null() { return {State::Null, 0.0}; }
    static OffsetField number(double v) { return {State::Number, v}; }
};

inline constexpr double kMaxGpsShiftDeg = 0.01;

// Both null: clear the shift (none). Both numbers, finite and at most 0.01 in magnitude: the
// shift. Anything else is refused; a caller that takes both absent as no change tests that first.
std::expected<std::optional<session_detail::GpsShift>, Reply> gps_shift(const OffsetField& lat, const OffsetField& lon);

}  // namespace velmora::seam
