#pragma once
// The caps on what a logger file may make a reader allocate. A cap is broken when the
// count exceeds its value; the value itself is allowed.
#include <array>
#include <cstdint>
#include <expected>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "formats/key_intern.hpp"
#include "formats/parse_error.hpp"
#include "formats/telemetry_data.hpp"

namespace velmora::parse_limits {

struct Cap {
    std::string_view name;
    std::uint64_t value;
};

inline constexpr Cap MAX_PARSE_CHANNELS{"MAX_PARSE_CHANNELS", 1024};
inline constexpr Cap MAX_PARSE_POINTS{"MAX_PARSE_POINTS", 1'500'000};
inline constexpr Cap MAX_PARSE_CELLS{"MAX_PARSE_CELLS", 150'000'000};
inline constexpr Cap MAX_PARSE_NAME_BYTES{"MAX_PARSE_NAME_BYTES", 536'870'912};
inline constexpr Cap MAX_PARSE_LAPS{"MAX_PARSE_LAPS", 5000};
inline constexpr Cap MAX_PARSE_SAMPLES{"MAX_PARSE_SAMPLES", 8'000'000};
inline constexpr Cap MAX_PARSE_GPS_FIXES{"MAX_PARSE_GPS_FIXES", 500'000};
inline constexpr Cap MAX_PARSE_VALUES{"MAX_PARSE_VALUES", 10'000'000};
inline constexpr Cap MAX_CHUNKS{"MAX_CHUNKS", 2'000'000};
inline constexpr Cap MAX_LINE_BYTES{"MAX_LINE_BYTES", 65536};
inline constexpr Cap MAX_ZIP_ENTRIES{"MAX_ZIP_ENTRIES", 10000};
inline constexpr Cap MAX_ZIP_TOTAL_INFLATED{"MAX_ZIP_TOTAL_INFLATED", 209'715'200};
inline constexpr Cap MAX_ZIP_ENTRY_INFLATED{"MAX_ZIP_ENTRY_INFLATED", 67'108'864};
inline constexpr Cap DRK_RRK_MAX_INFLATED{"DRK_RRK_MAX_INFLATED", 209'715'200};
inline constexpr Cap MAX_PARSE_LAP_CHANNEL_ROWS{"MAX_PARSE_LAP_CHANNEL_ROWS", 100'000};
inline constexpr Cap MAX_LAP_CELLS{"MAX_LAP_CELLS", 100'000'000};
inline constexpr Cap MAX_SESSION_LAP_CELLS{"MAX_SESSION_LAP_CELLS", 200'000'000};

// The count reported when a product of two sizes overflows 64 bits.
inline constexpr std::uint64_t kOverflowCount = UINT64_MAX;

// Limit error "{name} is {value}, the file has at least {seen}".
ParseError limit_exceeded(std::string_view cap_name, std::uint64_t cap_value, std::uint64_t seen);
inline ParseError limit_exceeded(const Cap& cap, std::uint64_t seen) {
    return limit_exceeded(cap.name, cap.value, seen);
}
// Success when `count` is within the cap, else the cap's Limit error with `count`.
std::expected<void, ParseError> check(const Cap& cap, std::uint64_t count);

struct LapCellCounts {
    std::uint64_t laps = 0;
    std::uint64_t longest_lap_rows = 0;
    std::uint64_t total_rows = 0;
    std::uint64_t channels = 0;
};

std::expected<void, ParseError> check_cells(const LapCellCounts& counts);
std::expected<void, ParseError> check_parsed_laps(std::span<const ParsedLap> laps);

// check_cells(counts) with counts.channels = exact(), where `bound` is at least exact(): the
// exact count, which reads every value, is only needed when the bound breaks a cap, since a
// smaller count never breaks a cap that a larger one keeps.
template <class Exact>
std::expected<void, ParseError> check_cells_within(LapCellCounts counts, std::uint64_t bound, Exact&& exact) {
    counts.channels = bound;
    if (check_cells(counts)) return {};
    counts.channels = exact();
    return check_cells(counts);
}

// Distinct channel names holding a finite value anywhere (slot names and extras keys,
// each name once).
std::uint64_t channel_count(std::span<const ParsedLap> laps);
std::uint64_t point_channel_count(std::span<const TelemetryPoint> points);

// An upper bound on channel_count() fed one sample at a time, read from the samples without
// their extras' entries: every slot, every key of the shared key table and every key a
// sample keeps itself.
class ChannelBound {
public:
    void add(const TelemetryPoint& p) { own_keys_ += p.extras.own_key_bound(); }
    std::uint64_t bound() const { return kSlotCount + key_intern::count() + own_keys_; }

private:
    std::uint64_t own_keys_ = 0;
};

// The same count fed one sample at a time, for a caller that walks the samples anyway.
class ChannelCounter {
public:
    void add(const TelemetryPoint& p);
    std::uint64_t count() const;

private:
    std::array<bool, kSlotCount> slots_{};
    std::set<std::string, std::less<>> extras_;
    // The extras of the previous sample (a copy: a caller may reuse one point for every
    // sample), whether each of its keys is counted already and how many are not. The samples
    // of one recording nearly always carry the same keys, so a sample costs a comparison of
    // key ids, and once every key is counted, nothing more.
    Extras last_;
    std::vector<char> last_counted_;
    std::size_t last_uncounted_ = 0;
};

}  // namespace velmora::parse_limits
