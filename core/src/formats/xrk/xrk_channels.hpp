#pragma once
// XRK channel definitions ("CHS" chunks) and the sample records between the chunks, decoded
// into one time series per channel name; the recording span and the shared time origin.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <expected>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "formats/xrk/aim_navsol.hpp"
#include "formats/parse_error.hpp"
#include "formats/telemetry_data.hpp"
#include "formats/xrk/xrk_chunks.hpp"
#include "formats/xrk/xrk_laps.hpp"

namespace velmora::xrk_parser {

inline constexpr std::size_t kChannelDefinitionMinBytes = 64;

struct ChunkedXrkChannel {
    std::optional<double> period_s;     // interval of 1..10000000 us
    std::optional<std::uint32_t> rate_hz;  // present with the period, at least 1
    std::string short_name;             // empty when absent
    std::string name;                   // long name, else the short name
    std::string unit;                   // possibly empty
    std::uint32_t size = 2;             // bytes per value: 1, 2, 4 or 8
    bool half_float = false;            // 2-byte IEEE half-precision values
    double scale = 1.0;                 // 0.001 for battery and voltage channels
    std::uint32_t index = 0;
};

// One definition from a "CHS" payload of at least 64 bytes; none when it has no name.
std::optional<ChunkedXrkChannel> read_channel_definition(Bytes payload);

// Every kept definition of the chunk list, in order: the first of each index and name wins.
std::expected<std::vector<ChunkedXrkChannel>, ParseError> read_channel_definitions(std::span<const XrkChunk> chunks);

std::optional<std::string> derive_unit(std::string_view short_name, std::string_view name);
std::string channel_key_for(std::string_view name);
std::vector<ChannelInfo> channel_infos(std::span<const ChunkedXrkChannel> channels);
// Largest rate among definitions with a sample interval.
std::optional<std::uint32_t> max_channel_rate(std::span<const ChunkedXrkChannel> channels);

// Definitions by their 16-bit index; a later definition replaces an earlier one.
std::map<std::uint16_t, const ChunkedXrkChannel*> channels_by_index(std::span<const ChunkedXrkChannel> channels);

struct Sample {
    double time_s;
    double value;
    bool operator==(const Sample&) const = default;
};
// Time order with NaN last, a strict weak order for sorting series.
struct SampleTimeLess {
    bool operator()(const Sample& a, const Sample& b) const {
        if (a.time_s != a.time_s) return false;
        if (b.time_s != b.time_s) return true;
        return a.time_s < b.time_s;
    }
};
// Leaves a default-constructed element uninitialised, so that a reader that knows a series'
// length sizes it once and writes every sample in place, without first zeroing megabytes.
template <typename T>
struct DefaultInitAllocator : std::allocator<T> {
    using std::allocator<T>::allocator;
    template <typename U>
    struct rebind {
        using other = DefaultInitAllocator<U>;
    };
    template <typename U>
    void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
        ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

// The samples of one channel, its times and its values in two lists. The channels a logger
// samples at one rate nearly always share every time, and series whose times are the same
// bit for bit can hold one list of them: for all but one of them the reader then writes, and
// the assembly reads, the values alone. A copy shares the times of the series it copies; a
// series whose times change takes a list of its own first.
class Series {
public:
    using TimeList = std::vector<double, DefaultInitAllocator<double>>;
    using ValueList = std::vector<double, DefaultInitAllocator<double>>;

    Series() = default;
    Series(std::initializer_list<Sample> samples);
    Series(std::size_t count, Sample sample);
    // `values` at `times`, a list as long that other series may share.
    Series(std::shared_ptr<TimeList> times, ValueList values);

    std::size_t size() const { return values_.size(); }
    bool empty() const { return values_.empty(); }
    double time(std::size_t i) const { return (*times_)[i]; }
    double value(std::size_t i) const { return values_[i]; }
    Sample operator[](std::size_t i) const { return Sample{time(i), value(i)}; }
    Sample front() const { return (*this)[0]; }
    Sample back() const { return (*this)[size() - 1]; }
    std::span<const double> times() const { return times_ ? std::span<const double>(*times_) : std::span<const double>(); }
    std::span<const double> values() const { return values_; }
    // Values are never shared, so they can be changed in place.
    std::span<double> values() { return values_; }
    // Whether the two hold one list of times (and so have the same times).
    bool shares_times_with(const Series& other) const { return times_ != nullptr && times_ == other.times_; }

    void push_back(Sample s);
    void set_time(std::size_t i, double t);
    // In time order by SampleTimeLess, samples of one time kept in their order.
    void sort_by_time();
    // Removes every sample for which `drop(sample)` holds.
    template <typename Drop>
    void erase_if(Drop drop) {
        std::size_t o = 0;
        while (o < size() && !drop((*this)[o])) ++o;
        if (o == size()) return;  // nothing to drop: the times stay shared
        TimeList& t = own_times();
        for (std::size_t i = o + 1; i < size(); ++i) {
            if (drop(Sample{t[i], values_[i]})) continue;
            t[o] = t[i];
            values_[o++] = values_[i];
        }
        t.resize(o);
        values_.resize(o);
    }

    bool operator==(const Series& other) const;

    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = Sample;
        using difference_type = std::ptrdiff_t;
        using reference = Sample;
        using pointer = void;
        const_iterator() = default;
        const_iterator(const Series* s, std::size_t i) : s_(s), i_(i) {}
        Sample operator*() const { return (*s_)[i_]; }
        const_iterator& operator++() {
            ++i_;
            return *this;
        }
        const_iterator operator++(int) {
            const_iterator before = *this;
            ++i_;
            return before;
        }
        bool operator==(const const_iterator& o) const { return i_ == o.i_; }

    private:
        const Series* s_ = nullptr;
        std::size_t i_ = 0;
    };
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size()}; }

private:
    friend void shift_series_times(std::map<std::string, Series, std::less<>>& series, double origin);
    // The times as a list of this series' own, copied first when shared.
    TimeList& own_times();

    std::shared_ptr<TimeList> times_;  // as long as values_; none while empty
    ValueList values_;
};
// std::is_sorted with SampleTimeLess, without a branch per sample.
bool is_time_sorted(const Series& series);
// Channel name -> its samples in time order.
using SeriesMap = std::map<std::string, Series, std::less<>>;
// Every series time becomes max(t - origin, 0); a list that series share is shifted once.
void shift_series_times(SeriesMap& series, double origin);

// Whether every thread of this one may run on one processor only (its affinity mask holds a
// single one): the reader's helper threads would then only take turns with it, so it does
// their work itself, interleaved where that helps.
bool threads_share_one_core();

// Scans the whole file for "(S" and "(M" records, jumping over chunks; records that do not
// frame are stepped over byte by byte. More than 8000000 samples break MAX_PARSE_SAMPLES.
// Every series comes sorted by time, and every time is finite.
std::expected<SeriesMap, ParseError> read_chunked_channel_data(Bytes file,
                                                               std::span<const ChunkedXrkChannel> channels);
// The same with further scans begun at `later_starts` (ascending offsets), run together with
// the one from the start; the answer does not depend on them. The overload above picks them.
std::expected<SeriesMap, ParseError> read_chunked_channel_data(Bytes file, std::span<const ChunkedXrkChannel> channels,
                                                               std::span<const std::size_t> later_starts);
// Where the records the reader decodes begin, in file order, found the same way.
std::expected<std::vector<std::size_t>, ParseError> record_positions(Bytes file,
                                                                      std::span<const ChunkedXrkChannel> channels,
                                                                      std::span<const std::size_t> later_starts);

struct TimeSpan {
    double start_s;
    double end_s;
    bool operator==(const TimeSpan&) const = default;
};

// From the first to the last sample of the channels faster than 1 Hz, widened to every GPS fix.
std::optional<TimeSpan> recording_span(std::span<const ChunkedXrkChannel> channels, const SeriesMap& series,
                                       std::span<const aim_navsol::GpsSample> fixes);

void drop_samples_outside_span(const TimeSpan& span, std::span<const ChunkedXrkChannel> channels, SeriesMap& series);

std::optional<double> time_origin(const std::optional<TimeSpan>& span, const SeriesMap& series,
                                  std::span<const aim_navsol::GpsSample> fixes, std::span<const XrkLap> laps);

// Series and fix times become max(t - origin, 0); lap bounds t - origin.
void shift_times(double origin, SeriesMap& series, std::vector<aim_navsol::GpsSample>& fixes,
                 std::vector<XrkLap>& laps);
// The same for the fixes and laps only, for a caller that reads the series shifted.
void shift_fix_and_lap_times(double origin, std::vector<aim_navsol::GpsSample>& fixes, std::vector<XrkLap>& laps);

}  // namespace velmora::xrk_parser
