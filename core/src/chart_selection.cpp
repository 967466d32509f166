#include "chart_selection.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string_view>

#include "numeric.hpp"
#include "parallel.hpp"

namespace velmora::chart_selection {

namespace {

__extension__ typedef unsigned __int128 UInt128;

using telemetry_pack::LapChannels;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kSpanFloor = 2.220446049250313e-16;  // the float epsilon
constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

// Rows per block of the block summaries.
constexpr std::size_t kBlock = 32;

// Values (rows × keys) that make a worker thread worth starting, and the most workers.
constexpr std::size_t kValuesPerWorker = 1'000'000;
constexpr std::size_t kMaxWorkers = 8;

bool in_window(double t, const std::optional<TimeWindow>& window) {
    return !window || (t >= window->start_s && t <= window->end_s);
}

// The channel keys the selection looks at, the same for every bucket count.
std::vector<std::string_view> keys_to_consider(std::span<const LapChannels> laps, const std::optional<KeySet>& wanted) {
    std::set<std::string_view> keys;
    for (const auto& lap : laps) {
        for (const auto& [key, values] : lap.columns) {
            if (key == "time") continue;
            if (wanted && !wanted->contains(key)) continue;
            keys.insert(key);
        }
    }
    // The longitude moves with the latitude; it picks rows of its own only when it is
    // asked for on its own.
    if (!wanted || wanted->contains("gps_lat")) keys.erase("gps_lon");
    return {keys.begin(), keys.end()};
}

// A row chosen for a bucket (or as a channel's first or last row).
struct Pick {
    std::size_t lap = kNone;
    std::size_t row = 0;
    double value = 0.0;  // the channel's value, or for the first and last rows the time
    bool empty() const { return lap == kNone; }
};

// The lowest and the highest value of a stretch of rows, NaN skipped; of equal values the
// row met first stays.
struct MinMax {
    Pick low, high;

    void take(std::size_t lap, std::size_t row, double v) {
        if (std::isnan(v)) return;
        if (low.empty() || v < low.value) low = Pick{lap, row, v};
        if (high.empty() || v > high.value) high = Pick{lap, row, v};
    }
    // A later stretch.
    void take(const MinMax& later) {
        if (!later.low.empty() && (low.empty() || later.low.value < low.value)) low = later.low;
        if (!later.high.empty() && (high.empty() || later.high.value > high.value)) high = later.high;
    }
};

// One key of one lap whose times ascend: the column cut to its readable rows and the lowest
// and highest value of every block of kBlock rows with the first row that holds each, so
// that the extremes of a stretch of rows cost two partial blocks and one summary per whole
// block.
class KeyColumn {
public:
    KeyColumn(std::size_t lap, std::span<const double> column) : lap_(lap), values_(column) {
        const std::size_t blocks = (values_.size() + kBlock - 1) / kBlock;
        low_.resize(blocks);
        high_.resize(blocks);
        low_at_.resize(blocks);
        high_at_.resize(blocks);
        for (std::size_t b = 0; b < blocks; ++b) {
            const std::size_t begin = b * kBlock;
            const std::size_t end = std::min(values_.size(), begin + kBlock);
            // Without branches, in four lanes that do not wait on each other: a NaN never
            // wins a comparison, and a block of gaps only ends with its low above its high.
            double lo0 = kInf, lo1 = kInf, lo2 = kInf, lo3 = kInf;
            double hi0 = -kInf, hi1 = -kInf, hi2 = -kInf, hi3 = -kInf;
            const double* v = values_.data();
            std::size_t r = begin;
            for (; r + 4 <= end; r += 4) {
                lo0 = v[r] < lo0 ? v[r] : lo0;
                lo1 = v[r + 1] < lo1 ? v[r + 1] : lo1;
                lo2 = v[r + 2] < lo2 ? v[r + 2] : lo2;
                lo3 = v[r + 3] < lo3 ? v[r + 3] : lo3;
                hi0 = v[r] > hi0 ? v[r] : hi0;
                hi1 = v[r + 1] > hi1 ? v[r + 1] : hi1;
                hi2 = v[r + 2] > hi2 ? v[r + 2] : hi2;
                hi3 = v[r + 3] > hi3 ? v[r + 3] : hi3;
            }
            for (; r < end; ++r) {
                lo0 = v[r] < lo0 ? v[r] : lo0;
                hi0 = v[r] > hi0 ? v[r] : hi0;
            }
            const double lo = std::min(std::min(lo0, lo1), std::min(lo2, lo3));
            const double hi = std::max(std::max(hi0, hi1), std::max(hi2, hi3));
            low_[b] = lo;
            high_[b] = hi;
            // The block is in the nearest cache now: its first rows holding the extremes
            // cost little here and a trip to memory later. A block of gaps has none.
            if (lo > hi) continue;
            std::size_t at = begin;
            while (v[at] != lo) ++at;
            low_at_[b] = static_cast<std::uint8_t>(at - begin);
            at = begin;
            while (v[at] != hi) ++at;
            high_at_[b] = static_cast<std::uint8_t>(at - begin);
        }
    }

    // The extremes of the rows [begin, end) and the first rows that hold them, in one pass:
    // rows of the partial blocks at the ends, summaries of the whole blocks between.
    MinMax over(std::size_t begin, std::size_t end) const {
        end = std::min(end, values_.size());
        const double* v = values_.data();
        double lo = kInf, hi = -kInf;
        std::size_t lo_row = kNone, hi_row = kNone;
        auto rows = [&](std::size_t from, std::size_t to) {
            for (std::size_t r = from; r < to; ++r) {
                if (v[r] < lo) lo = v[r], lo_row = r;
                if (v[r] > hi) hi = v[r], hi_row = r;
            }
        };
        const std::size_t head_end = std::min(end, (begin + kBlock - 1) / kBlock * kBlock);
        rows(begin, head_end);
        const std::size_t whole_end = end / kBlock;
        for (std::size_t b = head_end / kBlock; b < whole_end; ++b) {
            // A block of gaps only (low +inf, high -inf) changes nothing; on equal values
            // the earlier block stays.
            if (low_[b] < lo) lo = low_[b], lo_row = b * kBlock + low_at_[b];
            if (high_[b] > hi) hi = high_[b], hi_row = b * kBlock + high_at_[b];
        }
        rows(std::max(head_end, whole_end * kBlock), end);

        MinMax out;
        if (lo_row == kNone && hi_row == kNone) return out;  // no row holds a value
        // Every value +inf (or every one -inf) never beats the starting extreme: the first
        // row with a value holds it.
        if (lo_row == kNone) lo_row = first_value_row(begin, end);
        if (hi_row == kNone) hi_row = first_value_row(begin, end);
        out.low = Pick{lap_, lo_row, lo};
        out.high = Pick{lap_, hi_row, hi};
        return out;
    }

    // Asks the memory for the rows where a later stretch ends and the next one begins.
    // The whole block around it: the end of one stretch and the start of the next share it.
    void prefetch_end(std::size_t end) const {
        const std::size_t from = end / kBlock * kBlock;
        const std::size_t to = std::min(values_.size(), from + kBlock);
        for (std::size_t r = from; r < to; r += 8) __builtin_prefetch(values_.data() + r);
    }

private:
    std::size_t first_value_row(std::size_t begin, std::size_t end) const {
        while (begin < end && std::isnan(values_[begin])) ++begin;
        return begin;
    }

    std::size_t lap_;
    std::span<const double> values_;
    std::vector<double> low_, high_;
    std::vector<std::uint8_t> low_at_, high_at_;  // within the block
};

class Selector {
public:
    Selector(std::span<const LapChannels> laps, const std::optional<TimeWindow>& window,
             std::vector<std::string_view> keys)
        : laps_(laps), window_(window), keys_(std::move(keys)) {
        double lo = kInf;
        double hi = -kInf;
        for (const auto& lap : laps_) {
            for (const double t : lap.time()) {
                if (std::isnan(t) || !in_window(t, window_)) continue;
                lo = std::min(lo, t);
                hi = std::max(hi, t);
            }
        }
        has_range_ = std::isfinite(lo) && !(hi < lo);
        smallest_ = lo;
        span_ = std::max(hi - lo, kSpanFloor);

        lap_start_.assign(laps_.size() + 1, 0);
        for (std::size_t l = 0; l < laps_.size(); ++l) lap_start_[l + 1] = lap_start_[l] + laps_[l].time().size();
        chosen_.assign((lap_start_.back() + 63) / 64, 0);
        key_positions_.resize(keys_.size());
        // The keys are independent of each other; threads pay off only for long sessions.
        const std::size_t values = lap_start_.back() * keys_.size();
        scratch_.resize(parallel::workers_for(values, kValuesPerWorker, kMaxWorkers));
        if (has_range_) plan();
    }

    // Makes the selection with `buckets` buckets and answers how many positions it holds.
    std::size_t count(std::size_t buckets) {
        std::fill(chosen_.begin(), chosen_.end(), 0);
        if (!has_range_) return 0;
        find_runs(buckets);
        parallel::run_tasks(keys_.size(), scratch_.size(),
                            [&](std::size_t k, std::size_t worker) { select_key(k, buckets, scratch_[worker]); });
        // The union over the keys does not depend on the order the keys were done in.
        std::size_t total = 0;
        for (const auto& positions : key_positions_) {
            for (const auto at : positions) {
                auto& word = chosen_[at / 64];
                const std::uint64_t bit = std::uint64_t{1} << (at % 64);
                total += (word & bit) == 0;
                word |= bit;
            }
        }
        return total;
    }

    // The positions of the last selection, ascending without repeats in every lap.
    DisplayPositions positions() const {
        DisplayPositions out(laps_.size());
        std::size_t lap = 0;
        for (std::size_t w = 0; w < chosen_.size(); ++w) {
            for (std::uint64_t bits = chosen_[w]; bits != 0; bits &= bits - 1) {
                const std::size_t at = w * 64 + static_cast<std::size_t>(std::countr_zero(bits));
                while (at >= lap_start_[lap + 1]) ++lap;
                out[lap].push_back(at - lap_start_[lap]);
            }
        }
        return out;
    }

private:
    // A stretch of rows of one bucket in a lap with ascending times, or a whole lap whose
    // rows are taken one by one.
    static constexpr std::size_t kWholeLap = kNone;
    static constexpr std::size_t kPrefetchAhead = 8;
    struct Run {
        std::size_t lap;
        std::size_t bucket;
        std::size_t begin, end;
    };
    struct Ends {
        Pick first, last;  // value: the row's time
    };
    // Per worker, kept from one selection to the next.
    struct Scratch {
        std::vector<MinMax> bucket;
    };

    // The positions one key adds, as rows counted over all laps together.
    void select_key(std::size_t k, std::size_t buckets, Scratch& scratch) {
        auto& bucket = scratch.bucket;
        auto& out = key_positions_[k];
        out.clear();
        bucket.assign(buckets, MinMax{});
        // Laps in order, rows in order within each: the first row met wins every tie.
        const auto& columns = columns_[k];
        for (std::size_t i = 0; i < runs_.size(); ++i) {
            const auto& run = runs_[i];
            // The ends of the stretches lie far apart in memory: ask for them ahead.
            if (i + kPrefetchAhead < runs_.size()) {
                const auto& ahead = runs_[i + kPrefetchAhead];
                if (const auto* column = columns[ahead.lap]) column->prefetch_end(ahead.end);
            }
            if (run.bucket == kWholeLap) {
                scan_lap(run.lap, keys_[k], buckets, bucket);
            } else if (auto* column = columns[run.lap]) {
                bucket[run.bucket].take(column->over(run.begin, run.end));
            }
        }
        auto place = [&](const Pick& pick) {
            if (pick.empty()) return;
            out.push_back(lap_start_[pick.lap] + pick.row);
        };
        for (const auto& b : bucket) {
            place(b.low);
            place(b.high);
        }
        if (!ends_[k].first.empty()) out.push_back(lap_start_[ends_[k].first.lap] + ends_[k].first.row);
        if (!ends_[k].last.empty()) out.push_back(lap_start_[ends_[k].last.lap] + ends_[k].last.row);
    }

    std::size_t bucket_of(double t, std::size_t buckets) const {
        // A NaN time lands in bucket 0, as the whole part of NaN counts 0.
        const auto whole =
            numeric::saturating_cast<std::size_t>((t - smallest_) / span_ * static_cast<double>(buckets));
        return std::min(whole, buckets - 1);
    }

    const std::vector<double>* column_of(std::size_t lap, std::string_view key) const {
        const auto it = laps_[lap].columns.find(key);
        return it == laps_[lap].columns.end() ? nullptr : &it->second;
    }

    // What does not depend on the number of buckets, worked out once: which laps have
    // ascending times (their rows inside the window are one stretch, and the bucket of a
    // row never falls as the rows go on), the block summaries of their columns, and every
    // key's first and last row.
    void plan() {
        window_rows_.resize(laps_.size());
        ascending_.resize(laps_.size());
        for (std::size_t l = 0; l < laps_.size(); ++l) {
            const auto time = laps_[l].time();
            ascending_[l] = std::none_of(time.begin(), time.end(), [](double t) { return std::isnan(t); }) &&
                            std::is_sorted(time.begin(), time.end());
            if (!ascending_[l]) continue;
            std::size_t begin = 0, end = time.size();
            if (window_) {
                begin = static_cast<std::size_t>(std::lower_bound(time.begin(), time.end(), window_->start_s) -
                                                 time.begin());
                end = static_cast<std::size_t>(std::upper_bound(time.begin(), time.end(), window_->end_s) -
                                               time.begin());
                end = std::max(begin, end);
            }
            window_rows_[l] = {begin, end};
        }

        columns_.resize(keys_.size());
        ends_.resize(keys_.size());
        summaries_.resize(keys_.size());
        parallel::run_tasks(keys_.size(), scratch_.size(), [&](std::size_t k, std::size_t) { plan_key(k); });
    }

    // The block summaries of one key's columns and its first and last row.
    void plan_key(std::size_t k) {
        columns_[k].assign(laps_.size(), nullptr);
        summaries_[k].reserve(laps_.size());  // the pointers in columns_ stay valid
        auto& ends = ends_[k];
        for (std::size_t l = 0; l < laps_.size(); ++l) {
            const auto* column = column_of(l, keys_[k]);
            if (!column) continue;
            const auto time = laps_[l].time();
            const std::size_t rows = std::min(time.size(), column->size());
            if (!ascending_[l]) {
                for (std::size_t r = 0; r < rows; ++r) {
                    if (!std::isnan((*column)[r]) && in_window(time[r], window_)) take_ends(ends, l, r, time[r]);
                }
                continue;
            }
            summaries_[k].emplace_back(l, std::span<const double>(column->data(), rows));
            columns_[k][l] = &summaries_[k].back();
            // Ascending times: the first row with a value is the earliest; of the rows at the
            // latest time with a value, the first one met is kept.
            const auto [begin, window_end] = window_rows_[l];
            const std::size_t end = std::min(window_end, rows);
            std::size_t first = begin;
            while (first < end && std::isnan((*column)[first])) ++first;
            if (first >= end) continue;
            std::size_t last = end - 1;
            while (std::isnan((*column)[last])) --last;
            for (std::size_t r = last; r > first && time[r - 1] == time[last];) {
                --r;
                if (!std::isnan((*column)[r])) last = r;
            }
            take_ends(ends, l, first, time[first]);
            take_ends(ends, l, last, time[last]);
        }
    }

    static void take_ends(Ends& ends, std::size_t lap, std::size_t row, double t) {
        if (ends.first.empty() || t < ends.first.value) ends.first = Pick{lap, row, t};
        if (ends.last.empty() || t > ends.last.value) ends.last = Pick{lap, row, t};
    }

    // The stretches of rows of one bucket, lap after lap.
    void find_runs(std::size_t buckets) {
        runs_.clear();
        for (std::size_t l = 0; l < laps_.size(); ++l) {
            if (!ascending_[l]) {
                runs_.push_back(Run{l, kWholeLap, 0, 0});
                continue;
            }
            const auto time = laps_[l].time();
            auto [r, end] = window_rows_[l];
            while (r < end) {
                const std::size_t b = bucket_of(time[r], buckets);
                const auto next = std::partition_point(time.begin() + static_cast<std::ptrdiff_t>(r),
                                                       time.begin() + static_cast<std::ptrdiff_t>(end),
                                                       [&](double t) { return bucket_of(t, buckets) <= b; });
                const auto stop = static_cast<std::size_t>(next - time.begin());
                runs_.push_back(Run{l, b, r, stop});
                r = stop;
            }
        }
    }

    // A lap whose times do not ascend: row by row, each to its own bucket.
    void scan_lap(std::size_t l, std::string_view key, std::size_t buckets, std::vector<MinMax>& bucket) const {
        const auto* column = column_of(l, key);
        if (!column) return;
        const auto time = laps_[l].time();
        const std::size_t rows = std::min(time.size(), column->size());
        for (std::size_t r = 0; r < rows; ++r) {
            if (std::isnan((*column)[r]) || !in_window(time[r], window_)) continue;
            bucket[bucket_of(time[r], buckets)].take(l, r, (*column)[r]);
        }
    }

    std::span<const LapChannels> laps_;
    std::optional<TimeWindow> window_;
    std::vector<std::string_view> keys_;
    bool has_range_ = false;
    double smallest_ = 0.0;
    double span_ = kSpanFloor;
    std::vector<bool> ascending_;                                   // by lap
    std::vector<std::pair<std::size_t, std::size_t>> window_rows_;  // by lap, for ascending ones
    std::vector<std::vector<KeyColumn>> summaries_;  // by key, then lap with ascending times
    std::vector<std::vector<KeyColumn*>> columns_;  // by key, then lap; null: no column, or scanned
    std::vector<Ends> ends_;                        // by key
    std::vector<Run> runs_;
    std::vector<std::size_t> lap_start_;  // by lap, and the total: where its rows begin among all
    std::vector<std::vector<std::size_t>> key_positions_;  // by key, rows among all
    std::vector<std::uint64_t> chosen_;                   // one bit per row among all
    std::vector<Scratch> scratch_;                        // one per worker
};

}  // namespace

DisplayPositions select_display_positions_over(std::span<const LapChannels> laps, std::optional<TimeWindow> window,
                                               std::size_t buckets, std::size_t limit,
                                               const std::optional<KeySet>& wanted) {
    Selector selector(laps, window, keys_to_consider(laps, wanted));
    std::size_t b = std::max<std::size_t>(buckets, 1);
    std::size_t t = selector.count(b);
    while (b >= 2 && t > limit) {
        const auto c = t == 0 ? std::size_t{0} : static_cast<std::size_t>(static_cast<UInt128>(limit) * b / t);
        const std::size_t d = c >= 2 ? c : 1;
        b = std::min(b - 1, d);
        t = selector.count(b);
    }
    return selector.positions();
}

}  // namespace velmora::chart_selection
