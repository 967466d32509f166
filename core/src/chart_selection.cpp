#include "chart_selection.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
};

// The lowest (or, with High, the highest) value met so far among some rows, and the first
// row that holds it; none while no row held a value.
template <bool High>
struct Extreme {
    double value = High ? -kInf : kInf;
    std::size_t row = kNone;

    bool none() const { return row == kNone; }
    static bool beats(double a, double b) { return High ? a > b : a < b; }
    // A row met later takes the place only with a strictly better value.
    void take_later(double v, std::size_t r) {
        if (r != kNone && (none() || beats(v, value))) value = v, row = r;
    }
    void take_later(const Extreme& e) { take_later(e.value, e.row); }
};

// The lowest and the highest value of every block of kBlock rows (NaN skipped) and the
// first row of the block holding each. A block of gaps only ends with its low above its
// high.
void summarise_block(const double* v, std::size_t n, double& low, double& high, std::uint8_t& low_at,
                     std::uint8_t& high_at) {
    double lo = kInf, hi = -kInf;
#if defined(__SSE2__)
    if (n == kBlock) {
        // min/max of packed doubles answer their second operand when the first is NaN, so
        // gaps never win; eight lanes that do not wait on each other.
        __m128d lo0 = _mm_set1_pd(kInf), lo1 = lo0, lo2 = lo0, lo3 = lo0;
        __m128d hi0 = _mm_set1_pd(-kInf), hi1 = hi0, hi2 = hi0, hi3 = hi0;
        for (std::size_t r = 0; r < kBlock; r += 8) {
            const __m128d a = _mm_loadu_pd(v + r), b = _mm_loadu_pd(v + r + 2);
            const __m128d c = _mm_loadu_pd(v + r + 4), d = _mm_loadu_pd(v + r + 6);
            lo0 = _mm_min_pd(a, lo0), lo1 = _mm_min_pd(b, lo1), lo2 = _mm_min_pd(c, lo2), lo3 = _mm_min_pd(d, lo3);
            hi0 = _mm_max_pd(a, hi0), hi1 = _mm_max_pd(b, hi1), hi2 = _mm_max_pd(c, hi2), hi3 = _mm_max_pd(d, hi3);
        }
        const __m128d l = _mm_min_pd(_mm_min_pd(lo0, lo1), _mm_min_pd(lo2, lo3));
        const __m128d h = _mm_max_pd(_mm_max_pd(hi0, hi1), _mm_max_pd(hi2, hi3));
        lo = std::min(_mm_cvtsd_f64(l), _mm_cvtsd_f64(_mm_unpackhi_pd(l, l)));
        hi = std::max(_mm_cvtsd_f64(h), _mm_cvtsd_f64(_mm_unpackhi_pd(h, h)));
        low = lo;
        high = hi;
        if (lo > hi) return;
        // The block is in the nearest cache now: its first rows holding the extremes cost
        // little here and a trip to memory later. Equal compares find ±0 alike.
        const __m128d ls = _mm_set1_pd(lo), hs = _mm_set1_pd(hi);
        std::uint32_t low_mask = 0, high_mask = 0;
        for (std::size_t r = 0; r < kBlock; r += 2) {
            const __m128d x = _mm_loadu_pd(v + r);
            low_mask |= static_cast<std::uint32_t>(_mm_movemask_pd(_mm_cmpeq_pd(x, ls))) << r;
            high_mask |= static_cast<std::uint32_t>(_mm_movemask_pd(_mm_cmpeq_pd(x, hs))) << r;
        }
        low_at = static_cast<std::uint8_t>(std::countr_zero(low_mask));
        high_at = static_cast<std::uint8_t>(std::countr_zero(high_mask));
        return;
    }
#endif
    for (std::size_t r = 0; r < n; ++r) {
        lo = v[r] < lo ? v[r] : lo;
        hi = v[r] > hi ? v[r] : hi;
    }
    low = lo;
    high = hi;
    if (lo > hi) return;
    std::size_t at = 0;
    while (v[at] != lo) ++at;
    low_at = static_cast<std::uint8_t>(at);
    at = 0;
    while (v[at] != hi) ++at;
    high_at = static_cast<std::uint8_t>(at);
}

// One key of one lap whose times ascend: the column cut to its readable rows and the
// summary of every block of kBlock rows, so that the extremes of a stretch of rows cost
// one summary per whole block, and the rows of the partial blocks at its ends only when
// the summary of that block cannot settle them.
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
            summarise_block(values_.data() + begin, std::min(kBlock, values_.size() - begin), low_[b], high_[b],
                            low_at_[b], high_at_[b]);
        }
    }

    // The rows [begin, end) of one bucket, met after every row the bucket holds so far.
    void take_rows(MinMax& bucket, std::size_t begin, std::size_t end) const {
        end = std::min(end, values_.size());
        if (begin >= end) return;
        Extreme<false> low = held<false>(bucket.low);
        Extreme<true> high = held<true>(bucket.high);
        take_rows(low, begin, end);
        take_rows(high, begin, end);
        if (!low.none() && low.row != kHeld) bucket.low = Pick{lap_, low.row, low.value};
        if (!high.none() && high.row != kHeld) bucket.high = Pick{lap_, high.row, high.value};
    }

private:
    template <bool High>
    static Extreme<High> held(const Pick& pick) {
        Extreme<High> e;
        // The bucket's row is of another lap or stretch: only its value counts here.
        if (!pick.empty()) e.value = pick.value, e.row = kHeld;
        return e;
    }

    template <bool High>
    double summary(std::size_t b) const {
        return High ? high_[b] : low_[b];
    }
    template <bool High>
    std::size_t summary_row(std::size_t b) const {
        return b * kBlock + (High ? high_at_[b] : low_at_[b]);
    }
    bool gaps_only(std::size_t b) const { return low_[b] > high_[b]; }

    // `best`: the extreme of the rows met before [begin, end) (their rows do not matter).
    template <bool High>
    void take_rows(Extreme<High>& best, std::size_t begin, std::size_t end) const {
        const std::size_t first_block = begin / kBlock;
        const std::size_t whole_begin = (begin + kBlock - 1) / kBlock;
        const std::size_t whole_end = end / kBlock;
        if (whole_begin >= whole_end) {
            // No whole block: one partial block, or the ends of two.
            const std::size_t split = std::max(begin, std::min(end, whole_end * kBlock));
            if (split > begin) best.take_later(piece_of(first_block, begin, split, best, Extreme<High>{}));
            if (end > split) best.take_later(piece_of(split / kBlock, split, end, best, Extreme<High>{}));
            return;
        }
        // The whole blocks first: they decide whether the earlier rows of the partial block
        // at the start can matter. A block of gaps only never beats the starting extreme;
        // on equal values the earlier block stays.
        Extreme<High> whole;
        for (std::size_t b = whole_begin; b < whole_end; ++b) {
            if (Extreme<High>::beats(summary<High>(b), whole.value)) whole.value = summary<High>(b), whole.row = b;
        }
        if (whole.none()) {
            // Every value ±inf at the far end of the range (or none): the first block with a
            // value holds it.
            for (std::size_t b = whole_begin; b < whole_end && whole.none(); ++b) {
                if (!gaps_only(b)) whole.value = summary<High>(b), whole.row = b;
            }
        }
        if (!whole.none()) whole.row = summary_row<High>(whole.row);
        if (whole_begin * kBlock > begin) {
            const auto head = piece_of(first_block, begin, whole_begin * kBlock, best, whole);
            // The head's rows come before the whole blocks': they win equal values.
            if (!head.none() && (whole.none() || !Extreme<High>::beats(whole.value, head.value))) whole = head;
        }
        best.take_later(whole);
        if (end > whole_end * kBlock) best.take_later(piece_of(whole_end, whole_end * kBlock, end, best, Extreme<High>{}));
    }

    // The extreme of the rows [from, to) of block b, or none where it cannot matter: when it
    // can neither beat `earlier` (rows met before) nor equal `later` (rows met after, which
    // the piece's rows win equal values against). The rows themselves are read only when
    // the block's summary cannot tell.
    template <bool High>
    Extreme<High> piece_of(std::size_t b, std::size_t from, std::size_t to, const Extreme<High>& earlier,
                           const Extreme<High>& later) const {
        Extreme<High> piece;
        if (gaps_only(b)) return piece;
        const double v = summary<High>(b);
        const std::size_t at = summary_row<High>(b);
        if (at >= from && at < to) {
            // The block's first row with its extreme lies within: no row before it in the
            // piece holds that value.
            piece.value = v, piece.row = at;
            return piece;
        }
        // No row of the piece does better than the block's extreme.
        if (!earlier.none() && !Extreme<High>::beats(v, earlier.value)) return piece;
        if (!later.none() && Extreme<High>::beats(later.value, v)) return piece;
        for (std::size_t r = from; r < to; ++r) {
            const double x = values_[r];
            if (!std::isnan(x)) piece.take_later(x, r);
        }
        return piece;
    }

    static constexpr std::size_t kHeld = kNone - 1;  // a row held by an earlier stretch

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
        for (const auto& run : runs_) {
            if (run.bucket == kWholeLap) {
                scan_lap(run.lap, keys_[k], buckets, bucket);
            } else if (auto* column = columns[run.lap]) {
                column->take_rows(bucket[run.bucket], run.begin, run.end);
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
