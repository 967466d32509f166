/*
 * Turns a lap's samples into one column of doubles per channel key, with NaN marking a row that
 * has no value, and converts columns to and from little-endian blobs of 8-byte or 4-byte floats.
 * pack_lap builds the columns in memory; encode_stored and decode_stored_into then pick the float
 * width from a class text, the "f8" or "f4" that precision_class_text yields for a key's class.
 * Both directions must be given the same text, since the blobs carry no mark of their width. Two
 * further functions convert between an instant and seconds held as a double.
 */
#include "formats/telemetry_pack.hpp"

#include <array>
#include <bit>
#include <cmath>
#include <compare>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <limits>

#include "base/le_bytes.hpp"

namespace velmora::telemetry_pack {

namespace {

// __extension__ keeps pedantic builds from warning about the non-standard 128-bit types.
__extension__ typedef __int128 Int128;
__extension__ typedef unsigned __int128 UInt128;

// NaN never compares equal, not even to itself, so a gap has to be tested with std::isnan.
constexpr double kGap = std::numeric_limits<double>::quiet_NaN();

constexpr std::int64_t kFirstSecond = UtcTime::min().seconds;
constexpr std::int64_t kLastSecond = UtcTime::max().seconds;


// Rounds to binary32 without the undefined cast of an out-of-range value. Magnitudes from
// FLT_MAX plus half an ulp on round to infinity (FLT_MAX's mantissa is odd, so the tie does
// too); those just above FLT_MAX round down to it.
float to_binary32(double v) {
    constexpr double kMax = std::numeric_limits<float>::max();
    constexpr double kOverflow = 340282356779733661637539395458142568448.0;  // 2^128 − 2^103
    // Every NaN becomes the same quiet NaN, so the sign and payload of the input do not reach the
    // encoded bytes.
    if (std::isnan(v)) return std::numeric_limits<float>::quiet_NaN();
    const double mag = std::fabs(v);
    if (mag >= kOverflow) return std::signbit(v) ? -std::numeric_limits<float>::infinity()
                                                 : std::numeric_limits<float>::infinity();
    if (mag > kMax) return static_cast<float>(std::copysign(kMax, v));
    return static_cast<float>(v);
}

// Reads packed little-endian floats as doubles. Building a column from a range of these
// writes each value once, where sizing the vector first would also zero it all.
template <class Float>
class LeValues {
public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = double;
    using difference_type = std::ptrdiff_t;
    using pointer = const double*;
    using reference = double;

    LeValues() = default;
    explicit LeValues(const std::uint8_t* p) : p_(p) {}

    // The bytes are copied out rather than read through a cast pointer, so a blob may start at any
    // alignment.
    double operator*() const {
        Float f;
        if constexpr (std::endian::native == std::endian::little) {
            std::memcpy(&f, p_, sizeof f);
        } else if constexpr (sizeof(Float) == 8) {
            f = std::bit_cast<Float>(le_bytes::load_u64(p_));
        } else {
            f = std::bit_cast<Float>(le_bytes::load_u32(p_));
        }
        return static_cast<double>(f);
    }
    double operator[](difference_type n) const { return *(*this + n); }
    LeValues& operator++() { p_ += sizeof(Float); return *this; }
    LeValues operator++(int) { auto old = *this; ++*this; return old; }
    LeValues& operator--() { p_ -= sizeof(Float); return *this; }
    LeValues operator--(int) { auto old = *this; --*this; return old; }
    LeValues& operator+=(difference_type n) { p_ += n * static_cast<difference_type>(sizeof(Float)); return *this; }
    LeValues& operator-=(difference_type n) { return *this += -n; }
    friend LeValues operator+(LeValues it, difference_type n) { return it += n; }
    friend LeValues operator+(difference_type n, LeValues it) { return it += n; }
    friend LeValues operator-(LeValues it, difference_type n) { return it -= n; }
    // Counts values, not bytes. The vector's range constructor sizes itself from this, so both
    // ends must lie a whole number of values apart.
    friend difference_type operator-(LeValues a, LeValues b) {
        return (a.p_ - b.p_) / static_cast<difference_type>(sizeof(Float));
    }
    friend auto operator<=>(LeValues a, LeValues b) = default;

private:
    const std::uint8_t* p_ = nullptr;
};

}  // namespace

// The span views the column's own storage, so it lasts only as long as that column is left
// unchanged. It is empty when there is no time column.
std::span<const double> LapChannels::time() const {
    auto it = columns.find(std::string_view("time"));
    if (it == columns.end()) return {};
    return it->second;
}

// An unknown key, a row past the end and a gap all give nullopt.
std::optional<double> LapChannels::value(std::string_view key, std::size_t row) const {
    auto it = columns.find(key);
    if (it == columns.end() || row >= it->second.size()) return std::nullopt;
    const double v = it->second[row];
    if (std::isnan(v)) return std::nullopt;
    return v;
}

// Row i of every column belongs to samples[i], and every column is row_count long. A channel's
// column appears at its first finite value, already filled with gaps: with three samples and rpm
// present only in the second, the rpm column is NaN, value, NaN. A channel with no finite value
// gets no column.
LapChannels pack_lap(const UuidBytes& lap_id, std::span<const TelemetryPoint> samples) {
    LapChannels out;
    out.lap_id = lap_id;
    out.row_count = samples.size();
    const std::size_t rows = samples.size();

    auto& time = out.columns["time"];
    time.reserve(rows);
    for (const auto& s : samples) time.push_back(packed_time_s(s.timestamp));

    // Map nodes keep their address, so a slot's column is looked up once per lap.
    std::array<std::vector<double>*, kSlotCount> slot_columns{};
    auto column_for = [&](std::string_view key) -> std::vector<double>& {
        auto it = out.columns.find(key);
        if (it == out.columns.end()) {
            it = out.columns.emplace(std::string(key), std::vector<double>(rows, kGap)).first;
        }
        return it->second;
    };

    for (std::size_t row = 0; row < rows; ++row) {
        const auto& s = samples[row];
        for (std::size_t slot = 0; slot < kSlotCount; ++slot) {
            const std::optional<double> v = s.slot(slot);
            // An infinity or NaN from a reader is treated like an absent slot and leaves the gap
            // in place.
            if (!v || !std::isfinite(*v)) continue;
            if (!slot_columns[slot]) slot_columns[slot] = &column_for(kSlotKeys[slot]);
            (*slot_columns[slot])[row] = *v;
        }
        for (const auto& [key, v] : s.extras) {
            if (std::isfinite(v)) column_for(key)[row] = v;
        }
    }
    return out;
}

double packed_time_s(const UtcTime& instant) {
    // The sum is formed in 128 bits because seconds times 1e9 leaves the 64-bit range about 292
    // years from zero. 1 s and 500,000,000 ns become 1,500,000,000, then 1.5.
    const Int128 ns = static_cast<Int128>(instant.seconds) * 1'000'000'000 + instant.nanoseconds;
    return static_cast<double>(ns) / 1e9;
}

// Rounds to whole microseconds, so the result's nanoseconds are a multiple of 1000. NaN counts as
// zero seconds; a result outside UtcTime's range gives a default UtcTime.
UtcTime epoch_to_odt(double seconds) {
    constexpr double kTwo127 = 170141183460469231731687303715884105728.0;  // 2^127
    constexpr Int128 kMax = static_cast<Int128>(~static_cast<UInt128>(0) >> 1);
    constexpr Int128 kMin = -kMax - 1;

    const double micros_f = std::round(seconds * 1e6);
    Int128 micros = 0;
    if (std::isnan(micros_f)) {
        // Converting a double that does not fit the integer type is undefined, so NaN and values
        // beyond the range are settled before the cast. -2^127 itself fits, hence the strict
        // comparison below.
        micros = 0;
    } else if (micros_f >= kTwo127) {
        micros = kMax;
    } else if (micros_f < -kTwo127) {
        micros = kMin;
    } else {
        micros = static_cast<Int128>(micros_f);
    }
    Int128 nanos = 0;
    // The clamped extremes always overflow here, which is how infinite input ends as the default
    // UtcTime.
    if (__builtin_mul_overflow(micros, static_cast<Int128>(1000), &nanos)) return UtcTime{};

    Int128 whole = nanos / 1'000'000'000;
    Int128 rest = nanos % 1'000'000'000;
    // Division truncates toward zero, but the nanoseconds must not be negative. For -0.25 s, whole
    // is 0 and rest is -250,000,000; the step turns them into -1 and 750,000,000.
    if (rest < 0) {
        rest += 1'000'000'000;
        whole -= 1;
    }
    // Checked while still 128 bits wide, since narrowing first could wrap a far-off second into
    // the valid range.
    if (whole < kFirstSecond || whole > kLastSecond) return UtcTime{};
    return UtcTime{static_cast<std::int64_t>(whole), static_cast<std::uint32_t>(rest)};
}

std::string_view precision_class_text(PrecisionClass c) { return c == PrecisionClass::F8 ? "f8" : "f4"; }

// Binary32 is too coarse for these three: near 1.7e9 seconds its neighbouring values are 128 s
// apart, and near 100 degrees about 0.0000076 degrees.
PrecisionClass precision_class_for_key(std::string_view key) {
    return key == "time" || key == "gps_lat" || key == "gps_lon" ? PrecisionClass::F8 : PrecisionClass::F4;
}

// Keys match exactly, so "latacc" is marked while the slot key "lat_g" gives nullopt.
std::optional<std::string_view> provenance_for_key(std::string_view key) {
    static constexpr std::string_view kGpsDerived[] = {"slope", "latacc", "lonacc",
                                                       "distance_on_speed", "distance_lap", "distance"};
    for (auto k : kGpsDerived) {
        if (k == key) return "gps_derived";
    }
    return std::nullopt;
}

// Keeps each double's exact bits, so decode_f8 returns the same values, gaps included.
std::vector<std::uint8_t> encode_f8(std::span<const double> values) {
    std::vector<std::uint8_t> out(values.size() * 8);
    for (std::size_t i = 0; i < values.size(); ++i) {
        le_bytes::store_u64(out.data() + i * 8, std::bit_cast<std::uint64_t>(values[i]));
    }
    return out;
}

// Narrowing loses digits: 0.1 comes back from decode_f4 as about 0.1000000015, and 1e39 as
// infinity. Gaps stay NaN.
std::vector<std::uint8_t> encode_f4(std::span<const double> values) {
    std::vector<std::uint8_t> out(values.size() * 4);
    for (std::size_t i = 0; i < values.size(); ++i) {
        le_bytes::store_u32(out.data() + i * 4, std::bit_cast<std::uint32_t>(to_binary32(values[i])));
    }
    return out;
}

// Only whole values are read: 20 bytes give two doubles, and the last four bytes are ignored.
std::vector<double> decode_f8(std::span<const std::uint8_t> bytes) {
    return std::vector<double>(LeValues<double>(bytes.data()), LeValues<double>(bytes.data() + bytes.size() / 8 * 8));
}

std::vector<double> decode_f4(std::span<const std::uint8_t> bytes) {
    return std::vector<double>(LeValues<float>(bytes.data()), LeValues<float>(bytes.data() + bytes.size() / 4 * 4));
}

// Fills just the blob of the chosen class. Any text other than "f8" selects the 4-byte form, here
// and in decoding.
StoredColumn encode_stored(std::string_view class_text, std::span<const double> values) {
    StoredColumn out;
    if (class_text == "f8") {
        out.values_f8 = encode_f8(values);
    } else {
        out.values_f4 = encode_f4(values);
    }
    return out;
}

std::vector<double> decode_stored(std::string_view class_text,
                                  std::optional<std::span<const std::uint8_t>> values_f4,
                                  std::optional<std::span<const std::uint8_t>> values_f8) {
    std::vector<double> column;
    decode_stored_into(class_text, values_f4, values_f8, column);
    return column;
}

// Replaces the contents of column but reuses its capacity, so a caller decoding many blobs can
// pass the same vector again. Only the blob of the named class is looked at; if that one is absent
// the column ends up empty, even when the other is present.
void decode_stored_into(std::string_view class_text, std::optional<std::span<const std::uint8_t>> values_f4,
                        std::optional<std::span<const std::uint8_t>> values_f8, std::vector<double>& column) {
    const bool f8 = class_text == "f8";
    const auto& blob = f8 ? values_f8 : values_f4;
    if (!blob) {
        column.clear();
    } else if (f8) {
        column.assign(LeValues<double>(blob->data()), LeValues<double>(blob->data() + blob->size() / 8 * 8));
    } else {
        column.assign(LeValues<float>(blob->data()), LeValues<float>(blob->data() + blob->size() / 4 * 4));
    }
}

}  // namespace velmora::telemetry_pack
