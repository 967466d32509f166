#include "telemetry/chart_selection.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/numeric.hpp"
#include "base/parallel.hpp"

namespace velmora::chart_selection {

namespace {

__extension__ typedef unsigned __int128 UInt128;

using telemetry_pack::LapChannels;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kSpanFloor = 2.220446049250313e-16;  // the float epsilon
constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

// Rows per block of the block summaries.
constexpr std::size_t kBlock = 32;
// Blocks per summary of the second level.
constexpr std::size_t kSuper = 8;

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
        // Four groups of eight rows, each in two lanes. min/max of packed doubles answer
        // their second operand when the first is NaN, so gaps never win over the
        // accumulators, which are never NaN.
        static_assert(kBlock == 32);
        __m128d low_of[4], high_of[4];
        for (std::size_t g = 0; g < 4; ++g) {
            __m128d l = _mm_set1_pd(kInf), h = _mm_set1_pd(-kInf);
            for (std::size_t r = 8 * g; r < 8 * g + 8; r += 2) {
                const __m128d x = _mm_loadu_pd(v + r);
                l = _mm_min_pd(x, l);
                h = _mm_max_pd(x, h);
            }
            low_of[g] = l;
            high_of[g] = h;
        }
        const __m128d l = _mm_min_pd(_mm_min_pd(low_of[0], low_of[1]), _mm_min_pd(low_of[2], low_of[3]));
        const __m128d h = _mm_max_pd(_mm_max_pd(high_of[0], high_of[1]), _mm_max_pd(high_of[2], high_of[3]));
        lo = std::min(_mm_cvtsd_f64(l), _mm_cvtsd_f64(_mm_unpackhi_pd(l, l)));
        hi = std::max(_mm_cvtsd_f64(h), _mm_cvtsd_f64(_mm_unpackhi_pd(h, h)));
        low = lo;
        high = hi;
        if (lo > hi) return;
        // The block is in the nearest cache now: its first rows holding the extremes cost
        // little here and a trip to memory later. The first group holding an extreme, then
        // the first row of it; equal compares find ±0 alike.
        auto first_row = [v](const __m128d* groups, double extreme) {
            const __m128d e = _mm_set1_pd(extreme);
            for (std::size_t g = 0;; ++g) {
                if (_mm_movemask_pd(_mm_cmpeq_pd(groups[g], e)) == 0) continue;
                unsigned mask = 0;
                for (std::size_t r = 0; r < 8; r += 2) {
                    const __m128d x = _mm_loadu_pd(v + 8 * g + r);
                    mask |= static_cast<unsigned>(_mm_movemask_pd(_mm_cmpeq_pd(x, e))) << r;
                }
                // A group of gaps only keeps its starting ±inf, which an extreme of ±inf equals.
                if (mask != 0) {
                    return static_cast<std::uint8_t>(8 * g + static_cast<std::size_t>(std::countr_zero(mask)));
                }
            }
        };
        low_at = first_row(low_of, lo);
        high_at = first_row(high_of, hi);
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
        blocks_.resize((values_.size() + kBlock - 1) / kBlock);
        for (std::size_t b = 0; b < blocks_.size(); ++b) {
            const std::size_t begin = b * kBlock;
            auto& s = blocks_[b];
            summarise_block(values_.data() + begin, std::min(kBlock, values_.size() - begin), s.low, s.high, s.low_at,
                            s.high_at);
        }
        // The same for runs of kSuper whole blocks, as the loop over their blocks would find
        // it: a block whose extreme is ±inf (or a gap) never wins there.
        supers_.resize(blocks_.size() / kSuper);
        for (std::size_t g = 0; g < supers_.size(); ++g) {
            auto& super = supers_[g];
            for (std::size_t b = g * kSuper; b < (g + 1) * kSuper; ++b) {
                if (blocks_[b].low < super.low) super.low = blocks_[b].low, super.low_block = b;
                if (blocks_[b].high > super.high) super.high = blocks_[b].high, super.high_block = b;
            }
        }
    }

    // The rows [begin, end) of one bucket, met after every row the bucket holds so far.
    void take_rows(MinMax& bucket, std::size_t begin, std::size_t end) const {
        end = std::min(end, values_.size());
        if (begin >= end) return;
        Extreme<false> low = held<false>(bucket.low);
        Extreme<true> high = held<true>(bucket.high);
        const std::size_t first_block = begin / kBlock;
        const std::size_t whole_begin = (begin + kBlock - 1) / kBlock;
        const std::size_t whole_end = end / kBlock;
        if (whole_begin >= whole_end) {
            // No whole block: one partial block, or the ends of two.
            const std::size_t split = std::max(begin, std::min(end, whole_end * kBlock));
            if (split > begin) take_piece(low, high, first_block, begin, split);
            if (end > split) take_piece(low, high, split / kBlock, split, end);
        } else {
            // The whole blocks first: they decide whether the earlier rows of the partial
            // block at the start can matter. A block of gaps only never beats the starting
            // extremes; on equal values the earlier block stays.
            Extreme<false> whole_low;
            Extreme<true> whole_high;
            auto visit = [&](double low, std::size_t low_block, double high, std::size_t high_block) {
                if (low < whole_low.value) whole_low.value = low, whole_low.row = low_block;
                if (high > whole_high.value) whole_high.value = high, whole_high.row = high_block;
            };
            std::size_t b = whole_begin;
            for (; b < whole_end && b % kSuper != 0; ++b) visit(blocks_[b].low, b, blocks_[b].high, b);
            for (; b + kSuper <= whole_end; b += kSuper) {
                const auto& super = supers_[b / kSuper];
                visit(super.low, super.low_block, super.high, super.high_block);
            }
            for (; b < whole_end; ++b) visit(blocks_[b].low, b, blocks_[b].high, b);
            settle_whole(whole_low, whole_begin, whole_end);
            settle_whole(whole_high, whole_begin, whole_end);
            if (whole_begin * kBlock > begin) {
                take_head(low, whole_low, first_block, begin, whole_begin * kBlock);
                take_head(high, whole_high, first_block, begin, whole_begin * kBlock);
            } else {
                low.take_later(whole_low);
                high.take_later(whole_high);
            }
            if (end > whole_end * kBlock) take_piece(low, high, whole_end, whole_end * kBlock, end);
        }
        if (!low.none() && low.row != kHeld) bucket.low = Pick{lap_, low.row, low.value};
        if (!high.none() && high.row != kHeld) bucket.high = Pick{lap_, high.row, high.value};
    }

    // Asks the memory for what take_rows(begin, end) reads: the summaries of the blocks at
    // both ends, or with `rows` the rows of the partial blocks there whose summary does not
    // settle them (their summaries asked for beforehand).
    void prefetch(std::size_t begin, std::size_t end, bool rows) const {
        end = std::min(end, values_.size());
        if (begin >= end) return;
        const std::size_t first = begin / kBlock, last = (end - 1) / kBlock;
        if (!rows) {
            // The blocks outside whole second-level summaries, at both ends.
            const std::size_t first_stop = std::min(last + 1, (first + kSuper) / kSuper * kSuper);
            const std::size_t last_start = std::max(first_stop, last / kSuper * kSuper);
            for (std::size_t b = first; b < first_stop; b += kLineBlocks) __builtin_prefetch(&blocks_[b]);
            __builtin_prefetch(&blocks_[first_stop - 1]);
            for (std::size_t b = last_start; b <= last; b += kLineBlocks) __builtin_prefetch(&blocks_[b]);
            __builtin_prefetch(&blocks_[last]);
            if (first / kSuper + 1 < supers_.size()) __builtin_prefetch(&supers_[first / kSuper + 1]);
            return;
        }
        auto unsettled = [&](std::size_t b, std::size_t from, std::size_t to) {
            const auto& s = blocks_[b];
            const std::size_t low_at = b * kBlock + s.low_at, high_at = b * kBlock + s.high_at;
            if ((low_at >= from && low_at < to) && (high_at >= from && high_at < to)) return;
            for (std::size_t r = from; r < to; r += kLineRows) __builtin_prefetch(values_.data() + r);
            __builtin_prefetch(values_.data() + to - 1);
        };
        if (begin % kBlock != 0) unsettled(first, begin, std::min(end, (first + 1) * kBlock));
        if (end % kBlock != 0 && (last != first || begin % kBlock == 0)) unsettled(last, last * kBlock, end);
    }

private:
    static constexpr std::size_t kLineRows = 64 / sizeof(double);
    static constexpr std::size_t kLineBlocks = 2;  // summaries per cache line, about

    struct Summary {
        double low, high;  // a block of gaps only: low above high
        std::uint8_t low_at, high_at;  // within the block
    };
    struct SuperSummary {
        double low = kInf, high = -kInf;
        std::size_t low_block = kNone, high_block = kNone;
    };

    template <bool High>
    static Extreme<High> held(const Pick& pick) {
        Extreme<High> e;
        // The bucket's row is of another lap or stretch: only its value counts here.
        if (!pick.empty()) e.value = pick.value, e.row = kHeld;
        return e;
    }

    template <bool High>
    double summary(std::size_t b) const {
        return High ? blocks_[b].high : blocks_[b].low;
    }
    template <bool High>
    std::size_t summary_row(std::size_t b) const {
        return b * kBlock + (High ? blocks_[b].high_at : blocks_[b].low_at);
    }
    bool gaps_only(std::size_t b) const { return blocks_[b].low > blocks_[b].high; }

    // `whole.row` holds the block that won among [begin, end), or none; made the row.
    template <bool High>
    void settle_whole(Extreme<High>& whole, std::size_t begin, std::size_t end) const {
        // Every value ±inf at the far end of the range (or none): the first block with a
        // value holds it.
        for (std::size_t b = begin; b < end && whole.none(); ++b) {
            if (!gaps_only(b)) whole.value = summary<High>(b), whole.row = b;
        }
        if (!whole.none()) whole.row = summary_row<High>(whole.row);
    }

    // The partial block [from, to) before the whole blocks, then the whole blocks.
    template <bool High>
    void take_head(Extreme<High>& best, Extreme<High> whole, std::size_t b, std::size_t from, std::size_t to) const {
        const auto head = piece_of(b, from, to, best, whole);
        // The head's rows come before the whole blocks': they win equal values.
        if (!head.none() && (whole.none() || !Extreme<High>::beats(whole.value, head.value))) whole = head;
        best.take_later(whole);
    }

    void take_piece(Extreme<false>& low, Extreme<true>& high, std::size_t b, std::size_t from, std::size_t to) const {
        low.take_later(piece_of(b, from, to, low, Extreme<false>{}));
        high.take_later(piece_of(b, from, to, high, Extreme<true>{}));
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
    std::vector<Summary> blocks_;
    std::vector<SuperSummary> supers_;  // of kSuper blocks each, the whole ones
};

class Selector {
public:
    Selector(std::span<const LapChannels> laps, const std::optional<TimeWindow>& window,
             std::vector<std::string_view> keys)
        : laps_(laps), window_(window), keys_(std::move(keys)) {
        // Laps whose times ascend (the usual case) hold their rows inside the window as one
        // stretch, found by halving, whose ends are its smallest and largest time.
        double lo = kInf;
        double hi = -kInf;
        window_rows_.resize(laps_.size());
        ascending_.resize(laps_.size());
        for (std::size_t l = 0; l < laps_.size(); ++l) {
            const auto time = laps_[l].time();
            bool ascending = time.empty() || !std::isnan(time[0]);
            // A NaN fails the comparison on either side.
            for (std::size_t r = 1; r < time.size() && ascending; ++r) ascending = time[r - 1] <= time[r];
            ascending_[l] = ascending;
            if (!ascending) {
                for (const double t : time) {
                    if (std::isnan(t) || !in_window(t, window_)) continue;
                    lo = std::min(lo, t);
                    hi = std::max(hi, t);
                }
                continue;
            }
            std::size_t begin = 0, end = time.size();
            if (window_) {
                begin = static_cast<std::size_t>(std::lower_bound(time.begin(), time.end(), window_->start_s) -
                                                 time.begin());
                end = static_cast<std::size_t>(std::upper_bound(time.begin(), time.end(), window_->end_s) -
                                               time.begin());
                end = std::max(begin, end);
            }
            window_rows_[l] = {begin, end};
            if (begin < end) {
                lo = std::min(lo, time[begin]);
                hi = std::max(hi, time[end - 1]);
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
    static constexpr std::size_t kPrefetchAhead = 4;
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
        // The summaries of a stretch's ends lie far apart in memory, and so do the rows of
        // the partial blocks there: the summaries are asked for well ahead, the rows that
        // they cannot settle a little later, once the summaries are in.
        auto ahead = [&](std::size_t i, bool rows) {
            if (i >= runs_.size()) return;
            const auto& run = runs_[i];
            if (run.bucket == kWholeLap) return;
            if (const auto* column = columns[run.lap]) column->prefetch(run.begin, run.end, rows);
        };
        for (std::size_t i = 0; i < runs_.size(); ++i) {
            ahead(i + 2 * kPrefetchAhead, false);
            ahead(i + kPrefetchAhead, true);
            const auto& run = runs_[i];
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

    // What does not depend on the number of buckets, worked out once: the block summaries
    // of the columns of laps with ascending times (the bucket of a row never falls as their
    // rows go on) and every key's first and last row.
    void plan() {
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
