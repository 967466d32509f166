#include "formats/xrk/xrk_points.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <cmath>
#include <limits>
#include <map>
#include <utility>

#include "base/numeric.hpp"
#include "formats/parse_limits.hpp"
#include "formats/xrk/xrk_laps.hpp"

namespace velmora::xrk_parser {

namespace {

using aim_navsol::GpsSample;

constexpr double kSameInstant = 1e-6;  // seconds
constexpr std::size_t kNotPlaced = std::numeric_limits<std::size_t>::max();
constexpr std::size_t kValuesAhead = 64;  // 512 bytes of each list: eight cache lines

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
    std::uint64_t out = 0;
    if (__builtin_mul_overflow(a, b, &out)) return parse_limits::kOverflowCount;
    return out;
}
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    std::uint64_t out = 0;
    if (__builtin_add_overflow(a, b, &out)) return parse_limits::kOverflowCount;
    return out;
}

double non_negative(double x) { return x > 0.0 ? x : 0.0; }



// A list of axis times while the axis is merged; its entries start uninitialised, as each
// merge writes every one it keeps.
using TimeList = std::vector<double, DefaultInitAllocator<double>>;

// The union of two ascending time sequences, non-finite times and exact duplicates dropped,
// replaces the contents of `out`. The list is sized for both inputs and written through a
// pointer, the last time kept held aside: no capacity check, and no load of the time just
// stored, per time. (Moving the pointer on by a comparison, without a branch, is slower: it
// chains every time on the one before.)
template <typename A, typename B>
void union_times(const A& a, const B& b, TimeList& out) {
    out.resize(a.size() + b.size());
    double* const first = out.data();
    double* o = first;
    double last = std::numeric_limits<double>::quiet_NaN();  // unequal to every time
    auto push = [&o, &last](double t) {
        if (std::isfinite(t) && t != last) {
            *o++ = t;
            last = t;
        }
    };
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        const double x = a.time(i), y = b.time(j);
        if (x < y) {
            push(x);
            ++i;
        } else {
            push(y);
            ++j;
            if (x == y) ++i;
        }
    }
    for (; i < a.size(); ++i) push(a.time(i));
    for (; j < b.size(); ++j) push(b.time(j));
    out.resize(static_cast<std::size_t>(o - first));
}

// How series times are read: as stored, or shifted by an origin as shift_times would.
struct TimeShift {
    bool shifted = false;
    double origin = 0.0;
    double operator()(double t) const {
        if (!shifted) return t;
        const double d = t - origin;
        return d > 0.0 ? d : 0.0;
    }
};

struct SeriesTimes {
    const double* t;
    std::size_t n;
    TimeShift shift;
    SeriesTimes(const Series& s, TimeShift sh) : t(s.times().data()), n(s.size()), shift(sh) {}
    std::size_t size() const { return n; }
    double time(std::size_t i) const { return shift(t[i]); }
};
struct Times {
    const TimeList* v;
    std::size_t size() const { return v->size(); }
    double time(std::size_t i) const { return (*v)[i]; }
};

// How many of the series already kept (the latest ones) a series is compared with: enough
// for the few rates a logger runs its channels at, and a bound on the comparisons.
constexpr std::size_t kSameTimesLookBack = 4;

// Whether two series have the same time bits: series that hold one list of times do, and
// others (which the XRK reader never gives: it shares the list of series of one time) are
// compared in full.
bool same_time_bits(const Series& a, const Series& b) {
    if (a.size() != b.size()) return false;
    if (a.shares_times_with(b)) return true;
    const double* x = a.times().data();
    const double* y = b.times().data();
    // A branch per run of samples rather than per sample: the loop's exit is rarely taken.
    constexpr std::size_t kRun = 16;
    const std::size_t to = a.size();
    std::size_t i = 0;
    for (; i + kRun <= to; i += kRun) {
        std::uint64_t differ = 0;
        for (std::size_t k = i; k < i + kRun; ++k)
            differ |= std::bit_cast<std::uint64_t>(x[k]) ^ std::bit_cast<std::uint64_t>(y[k]);
        if (differ != 0) return false;
    }
    for (; i < to; ++i) {
        if (std::bit_cast<std::uint64_t>(x[i]) != std::bit_cast<std::uint64_t>(y[i])) return false;
    }
    return true;
}

// The merged time axis: every finite fix and sample time, ascending, each time within 1e-6 s
// of the last one kept merged into it. Exact duplicates are dropped while the sorted series
// are merged pairwise, which leaves the chain of merges unchanged.
std::vector<double> build_axis(const SeriesMap& series, TimeShift shift, std::span<const GpsSample> fixes) {
    TimeList gps;
    gps.reserve(fixes.size());
    for (const auto& f : fixes) {
        if (std::isfinite(f.device_time_s)) gps.push_back(f.device_time_s);
    }
    if (!std::is_sorted(gps.begin(), gps.end())) std::sort(gps.begin(), gps.end());
    static const Series kNoSamples;
    // Channels logged at one rate mostly share every sample time: such a series adds nothing
    // to the union, and leaving it out spares a merge of all its samples. Only where no time
    // is -0.0: of a 0.0 and a -0.0 the merges keep the one their pairing puts last, and
    // leaving a series out changes the pairing. Shifted times are never -0.0.
    const bool may_skip = shift.shifted && std::none_of(gps.begin(), gps.end(), [](double t) {
        return std::bit_cast<std::uint64_t>(t) == std::bit_cast<std::uint64_t>(-0.0);
    });
    std::vector<const Series*> sources;
    for (const auto& [name, s] : series) {
        const std::size_t look_back = may_skip ? std::min<std::size_t>(sources.size(), kSameTimesLookBack) : 0;
        const auto from = sources.end() - static_cast<std::ptrdiff_t>(look_back);
        if (std::none_of(from, sources.end(), [&s](const Series* kept) { return same_time_bits(*kept, s); }))
            sources.push_back(&s);
    }
    if (sources.size() % 2 == 1) sources.push_back(&kNoSamples);
    // First level straight from the series; their times are sorted with NaN last.
    std::vector<TimeList> lists;
    for (std::size_t i = 0; i < sources.size(); i += 2) {
        TimeList merged;
        union_times(SeriesTimes(*sources[i], shift), SeriesTimes(*sources[i + 1], shift), merged);
        lists.push_back(std::move(merged));
    }
    if (!gps.empty()) {
        static const TimeList kNone;
        TimeList unique;
        union_times(Times{&gps}, Times{&kNone}, unique);
        lists.push_back(std::move(unique));
    }
    std::vector<double> axis;
    if (lists.empty()) return axis;
    while (lists.size() > 1) {
        std::vector<TimeList> next;
        next.reserve((lists.size() + 1) / 2);
        for (std::size_t i = 0; i + 1 < lists.size(); i += 2) {
            TimeList merged;
            union_times(Times{&lists[i]}, Times{&lists[i + 1]}, merged);
            TimeList().swap(lists[i]);
            TimeList().swap(lists[i + 1]);
            next.push_back(std::move(merged));
        }
        if (lists.size() % 2 == 1) next.push_back(std::move(lists.back()));
        lists = std::move(next);
    }
    const TimeList& all = lists.front();
    axis.reserve(all.size());
    for (const double t : all) {
        if (!axis.empty() && t - axis.back() <= kSameInstant) continue;
        axis.push_back(t);
    }
    axis.shrink_to_fit();
    return axis;
}

// The axis index a time lands on, given the first index whose time is not below it.
std::size_t choose_index(const std::vector<double>& axis, double t, std::size_t lb) {
    const bool prev_ok = lb > 0 && std::abs(axis[lb - 1] - t) <= kSameInstant;
    const bool here_ok = lb < axis.size() && std::abs(axis[lb] - t) <= kSameInstant;
    if (prev_ok) {
        if (here_ok && std::abs(axis[lb] - t) < std::abs(axis[lb - 1] - t)) return lb;
        return lb - 1;
    }
    return here_ok ? lb : kNotPlaced;
}

// Which standard slot a key feeds and with which precedence (0 first).
struct SlotFeed {
    std::int8_t slot = -1;
    std::int8_t rank = 0;
};

SlotFeed slot_feed(std::string_view key) {
    struct Feed {
        std::string_view key;
        Slot slot;
        std::int8_t rank;
    };
    static constexpr Feed kFeeds[] = {
        {"rpm", Slot::Rpm, 0},
        {"throttle", Slot::Throttle, 0},
        {"tps", Slot::Throttle, 1},
        {"brake", Slot::Brake, 0},
        {"brake_pressure", Slot::Brake, 1},
        {"steering", Slot::Steering, 0},
        {"steering_angle", Slot::Steering, 1},
        {"water_temp", Slot::WaterTemp, 0},
        {"h2o_temp", Slot::WaterTemp, 1},
        {"egt", Slot::Egt, 0},
        {"exhaust_temp", Slot::Egt, 1},
        {"cht", Slot::Cht, 0},
        {"cylinder_head_temp", Slot::Cht, 1},
        {"oil_temp", Slot::OilTemp, 0},
        {"latacc", Slot::LatG, 0},
        {"lat_g", Slot::LatG, 1},
        {"lonacc", Slot::LonG, 0},
        {"lon_g", Slot::LonG, 1},
    };
    for (const auto& f : kFeeds) {
        if (f.key == key) return SlotFeed{static_cast<std::int8_t>(f.slot), f.rank};
    }
    return {};
}

// A series walked along the axis: its samples land on non-decreasing axis indices.
struct SeriesCursor {
    const Series* series = nullptr;
    TimeShift shift;
    std::string key;
    std::uint32_t key_id = 0;
    std::size_t next = 0;          // next sample
    std::size_t lower = 0;         // lower bound of that sample's time on the axis
    std::size_t head = kNotPlaced; // axis index of the next sample, once computed
    bool head_known = false;

    // Where the samples of one walk landed, for the series that follow it (see follow()): the
    // axis index of each sample from `first` on, kUnplaced for one that lands nowhere.
    struct Landings {
        static constexpr std::uint32_t kUnplaced = std::numeric_limits<std::uint32_t>::max();
        std::size_t first = 0;
        std::vector<std::uint32_t> at;
        // Whether the samples landed on consecutive axis indices, one each from at[0] on, as
        // they nearly always do where the points are the series' own instants: a follower's
        // values then go to consecutive cells and are copied as one run.
        bool consecutive = false;

        void note_run() {
            const std::size_t n = at.size();
            bool run = n > 0 && at[0] != kUnplaced && std::size_t{at[0]} + n < kUnplaced;
            for (std::size_t j = 0; j < n && run; j += 8) {
                const std::size_t j1 = std::min(n, j + 8);
                for (std::size_t k = j; k < j1; ++k) run &= std::size_t{at[k]} == std::size_t{at[0]} + k;
            }
            consecutive = run;
        }
    };

    // Hands every sample that lands before axis index `end` to `fn(index, value)`, in order,
    // and notes where they landed in `noted` when given.
    template <typename Fn>
    void take_until(const std::vector<double>& axis, std::size_t end, Fn&& fn, Landings* noted = nullptr) {
        if (noted != nullptr) {
            noted->first = next;
            noted->at.clear();
        }
        walk(axis, end, fn, noted);
        if (noted != nullptr) noted->note_run();
    }

    // The same for a series that holds one list of times with `lead`, whose walk up to the
    // same end has just noted `landed`: each sample lands where the leader's did, and its own
    // search of the axis is spared. Its values are all it reads.
    template <typename Fn>
    void follow([[maybe_unused]] const SeriesCursor& lead, const Landings& landed, Fn&& fn) {
        const std::size_t n = landed.at.size();
        // Both walks start together and take as many samples as each other.
        assert(series->shares_times_with(*lead.series) && next == landed.first && next + n <= series->size());
        const double* v = series->values().data() + next;
        const std::uint32_t* at = landed.at.data();
        const std::size_t ahead = series->size() - next;
        // A fetch ahead per cache line of values rather than per value.
        for (std::size_t j0 = 0; j0 < n; j0 += 8) {
            if (j0 + kValuesAhead < ahead) __builtin_prefetch(&v[j0 + kValuesAhead]);
            const std::size_t j1 = std::min(n, j0 + 8);
            for (std::size_t j = j0; j < j1; ++j) {
                if (at[j] != Landings::kUnplaced) fn(at[j], v[j]);
            }
        }
        next += n;
    }

    // The same where the leader's samples landed on consecutive indices (Landings::consecutive):
    // the values go, in order, to the cells from `to` on, the cell of the first landing.
    void follow_run([[maybe_unused]] const SeriesCursor& lead, const Landings& landed, double* to) {
        const std::size_t n = landed.at.size();
        assert(landed.consecutive && series->shares_times_with(*lead.series) && next == landed.first &&
               next + n <= series->size());
        std::copy_n(series->values().data() + next, n, to);
        next += n;
    }

private:
    // The walk runs on locals and stores its place only when it stops: the cells that `fn`
    // writes could otherwise make the compiler keep the place in memory, stored per sample.
    template <typename Fn>
    void walk(const std::vector<double>& axis, std::size_t end, Fn& fn, Landings* noted) {
        const double* times = series->times().data();
        const double* values = series->values().data();
        const std::size_t count = series->size();
        const double* ax = axis.data();
        const std::size_t axis_size = axis.size();
        const TimeShift sh = shift;  // a member would be read again after every write of `fn`
        std::size_t k = next;
        // Noting is rare (the few series that others follow): a branch per sample, not a copy
        // of the loop.
        const auto note = [noted](std::size_t h) {
            if (noted != nullptr)
                noted->at.push_back(h == kNotPlaced ? Landings::kUnplaced : static_cast<std::uint32_t>(h));
        };
        if (head_known) {  // the sample that stopped the last walk lands at or after its end
            if (head >= end) return;
            fn(head, values[k]);
            note(head);
            ++k;
            head_known = false;
        }
        std::size_t at = lower;
        for (; k < count; ++k) {
            // The cursors take turns, a block of points at a time, so each one's samples come
            // in short runs that the hardware does not fetch ahead of: without this the loop
            // waits on memory for nearly every cache line of samples.
            if (k + kValuesAhead < count) {
                __builtin_prefetch(&times[k + kValuesAhead]);
                __builtin_prefetch(&values[k + kValuesAhead]);
            }
            const double t = sh(times[k]);
            if (!std::isfinite(t)) {
                note(kNotPlaced);
                continue;
            }
            while (at < axis_size && ax[at] < t) ++at;
            // Most samples sit exactly on an axis time, which choose_index keeps.
            const std::size_t h = at < axis_size && ax[at] == t ? at : choose_index(axis, t, at);
            if (h == kNotPlaced) {
                note(kNotPlaced);
                continue;
            }
            if (h >= end) {
                head = h;
                head_known = true;
                break;
            }
            fn(h, values[k]);
            note(h);
        }
        next = k;
        lower = at;
    }
};

bool same_keys(const Extras& a, const Extras& b) { return a.same_keys(b); }

// The distinct keys of an assembly, sorted; a key's id is its rank.
class KeyTable {
public:
    struct Key {
        std::string text;
        ExtrasKey handle;
        SlotFeed feed;
    };
    void add(std::string_view key) { pending_.emplace_back(key); }
    void seal() {
        std::sort(pending_.begin(), pending_.end());
        pending_.erase(std::unique(pending_.begin(), pending_.end()), pending_.end());
        keys_.reserve(pending_.size());
        for (auto& k : pending_) keys_.push_back(Key{k, ExtrasKey(k), slot_feed(k)});
        std::vector<std::string>().swap(pending_);
    }
    std::uint32_t id(std::string_view key) const {
        auto it = std::lower_bound(keys_.begin(), keys_.end(), key,
                                   [](const Key& k, std::string_view v) { return k.text < v; });
        return static_cast<std::uint32_t>(it - keys_.begin());
    }
    const Key& operator[](std::uint32_t id) const { return keys_[id]; }
    bool all_interned() const {
        return std::all_of(keys_.begin(), keys_.end(), [](const Key& k) { return k.handle.interned(); });
    }
    std::size_t size() const { return keys_.size(); }

private:
    std::vector<std::string> pending_;
    std::vector<Key> keys_;
};

std::vector<double> integrate_distance(std::span<const double> times, std::span<const std::optional<double>> speeds) {
    std::vector<double> out(times.size(), 0.0);
    if (times.empty()) return out;
    double run_speed = 0.0;
    for (const auto& s : speeds) {
        if (s) {
            run_speed = *s / 3.6;
            break;
        }
    }
    double run_time = times[0];
    double distance = 0.0;
    for (std::size_t i = 0; i < times.size(); ++i) {
        if (speeds[i]) {
            const double v = *speeds[i] / 3.6;
            distance += (run_speed + v) / 2.0 * non_negative(times[i] - run_time);
            run_speed = v;
            run_time = times[i];
            out[i] = distance;
        } else {
            out[i] = distance + run_speed * non_negative(times[i] - run_time);
        }
    }
    return out;
}

constexpr std::string_view kDistance = "distance";

bool is_gps_channel_name(std::string_view lower) {
    static constexpr std::string_view kGps[] = {"gps speed",   "gps course",   "gps norsud",   "gps heading",
                                                "gps latitude", "gps altitude", "gps estovest", "gps longitude"};
    return std::find(std::begin(kGps), std::end(kGps), lower) != std::end(kGps);
}

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

}  // namespace

std::vector<ChannelDescriptor> channel_descriptors(std::span<const ChunkedXrkChannel> channels) {
    std::vector<ChannelDescriptor> out;
    out.reserve(channels.size());
    for (const auto& c : channels) {
        out.push_back(ChannelDescriptor{c.name, c.unit, c.index, c.rate_hz ? static_cast<double>(*c.rate_hz) : 0.0});
    }
    return out;
}

UtcTime add_seconds(UtcTime base, double seconds) {
    if (!std::isfinite(seconds) || std::abs(seconds) > 1e15) return base;
    const double whole = std::floor(seconds);
    // Every point's timestamp comes through here: a rounding without a library call.
    const std::int64_t ns = *numeric::round_half_away_to_i64((seconds - whole) * 1e9);
    auto s = static_cast<std::int64_t>(whole);
    std::int64_t total_ns = static_cast<std::int64_t>(base.nanoseconds) + ns;
    s += base.seconds + total_ns / 1'000'000'000;
    total_ns %= 1'000'000'000;
    return UtcTime{s, static_cast<std::uint32_t>(total_ns)};
}

void add_distance_channel(std::vector<TelemetryPoint>& points) {
    for (const auto& p : points) {
        if (p.extras.contains(kDistance)) return;
    }
    std::vector<double> times;
    std::vector<std::optional<double>> speeds;
    times.reserve(points.size());
    speeds.reserve(points.size());
    for (const auto& p : points) {
        times.push_back(p.time_s);
        speeds.push_back(p[Slot::GpsSpeed] ? p[Slot::GpsSpeed] : p[Slot::Speed]);
    }
    const auto distance = integrate_distance(times, speeds);
    for (std::size_t i = 0; i < points.size(); ++i) points[i].extras.set(kDistance, distance[i]);
}

namespace {

// What a point whose keys are given by one presence mask writes: the cell of each of its
// extras in ascending key order with its key, and for each standard slot the cell of the key
// that feeds it, the first of the lowest rank (as a walk of the keys in order setting a slot
// only on a lower rank leaves it). Which keys a point has decides all of this; the values do
// not enter.
struct PresenceRun {
    std::vector<std::uint64_t> mask;
    // A point's extras, each its cell with its key's id: where every key is interned (nearly
    // always), the loop over a point's tens of entries reads this list alone and no key
    // through a pointer. Otherwise the keys are taken from `handles`.
    struct Entry {
        std::uint32_t cell;
        ExtrasKey::Interned key;  // only for an interned key
    };
    std::vector<Entry> entries;
    std::vector<const ExtrasKey*> handles;
    std::vector<std::pair<std::size_t, std::uint32_t>> slots;  // slot, cell
    std::uint16_t slot_mask = 0;  // a bit for each slot in `slots`

    void plan(const std::uint64_t* present, const KeyTable& keys, std::size_t block) {
        entries.clear();
        handles.clear();
        slots.clear();
        std::array<std::int8_t, kSlotCount> rank;
        rank.fill(std::numeric_limits<std::int8_t>::max());
        std::array<std::uint32_t, kSlotCount> winner{};
        for (std::size_t w = 0; w < mask.size(); ++w) {
            mask[w] = present[w];
            for (std::uint64_t bits = present[w]; bits != 0; bits &= bits - 1) {
                const auto id = static_cast<std::uint32_t>(w * 64 + std::countr_zero(bits));
                const auto cell = static_cast<std::uint32_t>(id * block);
                const ExtrasKey& handle = keys[id].handle;
                entries.push_back(Entry{cell, handle.interned() ? handle.as_interned() : ExtrasKey::Interned{}});
                handles.push_back(&handle);
                const SlotFeed feed = keys[id].feed;
                if (feed.slot < 0) continue;
                const auto slot = static_cast<std::size_t>(feed.slot);
                if (feed.rank < rank[slot]) {
                    rank[slot] = feed.rank;
                    winner[slot] = cell;
                }
            }
        }
        slot_mask = 0;
        for (std::size_t slot = 0; slot < kSlotCount; ++slot) {
            if (rank[slot] == std::numeric_limits<std::int8_t>::max()) continue;
            slots.emplace_back(slot, winner[slot]);
            slot_mask = static_cast<std::uint16_t>(slot_mask | (1u << slot));
        }
    }
};

// The plans of the last few masks met: a recording's points mostly take turns between a
// couple of them (with a GPS fix and without).
class PresenceRuns {
public:
    explicit PresenceRuns(std::size_t mask_words) {
        for (PresenceRun& r : runs_) r.mask.assign(mask_words, 0);
    }
    const PresenceRun& find(const std::uint64_t* present, const KeyTable& keys, std::size_t block) {
        for (std::size_t k = 0; k < used_; ++k) {
            PresenceRun& r = runs_[(last_ + kRuns - k) % kRuns];
            // Word by word in place: a mask is a word or two, and std::equal would call memcmp
            // for every point.
            bool same = true;
            for (std::size_t w = 0; w < r.mask.size(); ++w) same &= r.mask[w] == present[w];
            if (same) return r;
        }
        last_ = (last_ + 1) % kRuns;
        used_ = std::min(used_ + 1, kRuns);
        runs_[last_].plan(present, keys, block);
        return runs_[last_];
    }

private:
    static constexpr std::size_t kRuns = 4;
    std::array<PresenceRun, kRuns> runs_;
    std::size_t last_ = 0;
    std::size_t used_ = 0;
};

// Where the assembly builds its points: one vector of them in time order.
struct PointList {
    std::vector<TelemetryPoint> points;
    std::expected<void, ParseError> start(std::span<const double> axis) {
        points.reserve(axis.size());
        return {};
    }
    void begin_block(std::size_t b0, std::size_t b1) {
        for (std::size_t i = b0; i < b1; ++i) points.emplace_back();
    }
    TelemetryPoint& point(std::size_t i) { return points[i]; }
    void built(std::size_t) {}
};

// Or straight into the laps they are cut into.
struct LapPoints {
    std::span<const XrkLap> laps;
    std::optional<LapCutter> cutter;
    std::vector<TelemetryPoint> outside;  // the block's points that no lap keeps
    std::size_t b0 = 0;
    std::expected<void, ParseError> start(std::span<const double> axis) {
        auto planned = LapCutter::plan(axis, laps);
        if (!planned) return std::unexpected(planned.error());
        cutter.emplace(std::move(*planned));
        return {};
    }
    void begin_block(std::size_t first, std::size_t end) {
        b0 = first;
        cutter->begin_block(first, end);
        for (std::size_t i = first; i < end; ++i) {
            if (cutter->point(i) != nullptr) continue;
            outside.resize(end - first);
            std::fill(outside.begin(), outside.end(), TelemetryPoint{});
            break;
        }
    }
    TelemetryPoint& point(std::size_t i) {
        TelemetryPoint* p = cutter->point(i);
        return p != nullptr ? *p : outside[i - b0];
    }
    void built(std::size_t i) { cutter->built(i, point(i)); }
};

template <class Sink>
std::expected<AssembledTelemetry, ParseError> assemble_into(std::span<const ChannelDescriptor> descriptors,
                                                            std::span<const GpsSample> fixes, const SeriesMap& given,
                                                            UtcTime now, std::optional<SortedFiniteSeries> known,
                                                            Sink& sink) {
    using namespace parse_limits;
    std::uint64_t values = 0;
    for (const auto& [name, s] : given) values = saturating_add(values, s.size());
    for (const auto& f : fixes) values = saturating_add(values, f.extras.size());
    if (auto r = check(MAX_PARSE_VALUES, values); !r) return std::unexpected(r.error());
    // The walk below needs every series in time order (NaN last), as the readers give them.
    std::optional<SeriesMap> sorted;
    for (const auto& [name, s] : given) {
        if (known || is_time_sorted(s)) continue;
        if (!sorted) sorted = given;
        sorted->at(name).sort_by_time();
    }
    const SeriesMap& series = sorted ? *sorted : given;

    AssembledTelemetry out;
    const TimeShift shift{known.has_value(), known ? known->origin : 0.0};
    const std::vector<double> axis = build_axis(series, shift, fixes);
    if (axis.empty()) {
        if (auto r = sink.start(axis); !r) return std::unexpected(r.error());
        return out;
    }
    if (auto r = check(MAX_PARSE_POINTS, axis.size()); !r) return std::unexpected(r.error());
    if (auto r = check(MAX_PARSE_VALUES, saturating_add(axis.size(), values)); !r) return std::unexpected(r.error());
    if (auto r = check(MAX_PARSE_CELLS, saturating_mul(axis.size(), series.size())); !r)
        return std::unexpected(r.error());
    std::uint64_t name_bytes = 0;
    for (const auto& [name, s] : series) name_bytes = saturating_add(name_bytes, saturating_mul(name.size(), s.size()));
    if (auto r = check(MAX_PARSE_NAME_BYTES, name_bytes); !r) return std::unexpected(r.error());
    if (auto r = sink.start(axis); !r) return std::unexpected(r.error());

    const std::size_t n = axis.size();
    std::vector<std::int32_t> fix_at(n, -1);
    {
        // Fixes come in time order nearly always: each one's lower bound on the axis is then
        // found by stepping on from the last one's, not by a binary search of the whole axis
        // (a cache miss per step). A fix earlier than the one before is searched for afresh.
        std::size_t lb = 0;
        double last = -std::numeric_limits<double>::infinity();
        for (std::size_t k = 0; k < fixes.size(); ++k) {
            const double t = fixes[k].device_time_s;
            if (!std::isfinite(t)) continue;
            if (t < last) {
                lb = static_cast<std::size_t>(std::lower_bound(axis.begin(), axis.end(), t) - axis.begin());
            } else {
                while (lb < n && axis[lb] < t) ++lb;
            }
            last = t;
            if (auto i = choose_index(axis, t, lb); i != kNotPlaced) fix_at[i] = static_cast<std::int32_t>(k);
        }
    }

    std::vector<SeriesCursor> cursors;
    cursors.reserve(series.size());
    bool has_distance = false;
    for (const auto& [name, s] : series) {
        SeriesCursor c;
        c.series = &s;
        c.shift = shift;
        c.key = channel_key_for(name);
        const std::span<const double> times = s.times();
        if (c.key == kDistance &&
            std::any_of(times.begin(), times.end(), [&shift](double t) { return std::isfinite(shift(t)); }))
            has_distance = true;
        cursors.push_back(std::move(c));
    }
    // Every key a point can carry, in ascending order: a point's extras are then written by
    // ascending id, which appends each one. The fixes' keys, and whether one is "distance",
    // are read once per run of fixes with the same keys (fixes nearly always repeat the keys
    // of the one before).
    KeyTable keys;
    for (const auto& c : cursors) keys.add(c.key);
    {
        const Extras* last = nullptr;
        for (std::size_t i = 0; i < n; ++i) {
            if (fix_at[i] < 0) continue;
            const Extras& e = fixes[static_cast<std::size_t>(fix_at[i])].extras;
            if (last && same_keys(*last, e)) continue;
            for (const auto& [key, value] : e) keys.add(key);
            if (!has_distance) has_distance = e.contains(kDistance);
            last = &e;
        }
    }
    if (!has_distance) keys.add(kDistance);
    keys.seal();
    for (auto& c : cursors) c.key_id = keys.id(c.key);
    std::stable_sort(cursors.begin(), cursors.end(),
                     [](const SeriesCursor& a, const SeriesCursor& b) { return a.key_id < b.key_id; });
    const std::uint32_t distance_id = has_distance ? 0 : keys.id(kDistance);

    // A series that holds one list of times with an earlier one follows that one's walk
    // (SeriesCursor::follow), which then runs first in each block. Walking some series before
    // others changes nothing as long as no two series share a key: the order of the walks only
    // decides which of those wins.
    constexpr std::size_t kNoLead = std::numeric_limits<std::size_t>::max();
    std::vector<std::size_t> lead_of(cursors.size(), kNoLead);
    std::vector<char> leads(cursors.size(), 0);
    const bool keys_distinct = std::adjacent_find(cursors.begin(), cursors.end(), [](const SeriesCursor& a, const SeriesCursor& b) {
                                   return a.key_id == b.key_id;
                               }) == cursors.end();
    if (keys_distinct) {
        // The first cursor of each list of times leads the others of that list.
        std::map<const double*, std::size_t> first_of;
        for (std::size_t ci = 0; ci < cursors.size(); ++ci) {
            const Series& s = *cursors[ci].series;
            if (s.empty()) continue;  // holds no list
            const auto [it, added] = first_of.try_emplace(s.times().data(), ci);
            if (added) continue;
            lead_of[ci] = it->second;
            leads[it->second] = 1;
        }
    }
    std::vector<SeriesCursor::Landings> landed(cursors.size());
    // The presence bits a lead's followers give each point it lands on, by mask word: set once
    // a landing for all of them, where each follower would set its own bit (a load and a store
    // of the point's mask word per value).
    std::vector<std::vector<std::pair<std::size_t, std::uint64_t>>> follower_bits(cursors.size());
    for (std::size_t ci = 0; ci < cursors.size(); ++ci) {
        if (lead_of[ci] == kNoLead) continue;
        auto& bits = follower_bits[lead_of[ci]];
        const std::size_t word = cursors[ci].key_id / 64;
        auto it = std::find_if(bits.begin(), bits.end(), [word](const auto& b) { return b.first == word; });
        if (it == bits.end()) it = bits.insert(bits.end(), {word, 0});
        it->second |= std::uint64_t{1} << (cursors[ci].key_id % 64);
    }

    for (const auto& d : descriptors) {
        if (is_gps_channel_name(ascii_lower(d.name))) continue;
        auto it = series.find(d.name);
        if (it == series.end() || it->second.empty()) continue;
        out.channels.push_back(ChannelInfo{channel_key_for(d.name), d.name, d.unit});
    }

    std::vector<double> distance;
    if (!has_distance) {
        std::vector<std::optional<double>> speeds(n);
        for (std::size_t i = 0; i < n; ++i) {
            if (fix_at[i] >= 0) speeds[i] = fixes[static_cast<std::size_t>(fix_at[i])].speed;
        }
        distance = integrate_distance(axis, speeds);
    }

    // Values are gathered block by block into a small key-by-point table, one source at a
    // time (fixes, then each series, then the distance, so that later writes win), and each
    // point's extras are then written from its column in key order. The table is laid out by
    // key, so that a series writes consecutive cells and the points read each key's cells in
    // order: both sides walk memory sequentially.
    const std::size_t key_count = keys.size();
    // About 400 KB of table, so that it stays in the core's cache.
    const std::size_t block = std::clamp<std::size_t>(32'768 / std::max<std::size_t>(key_count, 1), 16, 4096);
    std::vector<double> cell_value(block * key_count);
    // Which keys each point of the block was given, a bit per key: a point then finds its keys
    // from a few words in the core's first-level cache, in ascending order, rather than by
    // reading a cell of every key (one cache line apiece) to see whether it was written.
    const std::size_t mask_words = (key_count + 63) / 64;
    std::vector<std::uint64_t> cell_present(block * mask_words, 0);
    // A bit per key, by the words of the presence masks: the keys no point has given a finite
    // value yet. A point's keys are written out in one plain loop, and only these few are
    // looked at further.
    std::vector<std::uint64_t> not_yet_finite(mask_words, ~std::uint64_t{0});
    std::uint32_t slots_pending = (std::uint32_t{1} << kSlotCount) - 1;  // a bit per slot not yet finite
    // Every key in the shared table, as nearly always: the entries' ids are then at hand, and
    // the loop that writes them does not ask for each value.
    const bool interned = keys.all_interned();
    const Extras* resolved_extras = nullptr;  // the fix extras whose key ids are in fix_ids
    std::vector<std::uint32_t> fix_ids;

    // What the points of each presence mask write, planned once for all of them.
    PresenceRuns runs(mask_words);

    // Points are made block by block, so that each is built while its cache lines are fresh.
    for (std::size_t b0 = 0; b0 < n; b0 += block) {
        const std::size_t b1 = std::min(n, b0 + block);
        // Writes key `id`'s cells of the block through values of its own: shared sizes and
        // pointers would be read again after every store (a mask word is a std::uint64_t,
        // which may be any of them as far as the compiler knows).
        const auto column = [&cell_value, &cell_present, block, mask_words, b0](std::uint32_t id) {
            return [values = cell_value.data() + std::size_t{id} * block, mask = cell_present.data() + id / 64,
                    bit = std::uint64_t{1} << (id % 64), words = mask_words, first = b0](std::size_t i, double v) {
                mask[(i - first) * words] |= bit;
                values[i - first] = v;
            };
        };
        // The same without the presence bit, for a follower: its lead's landings give the bits.
        const auto column_values = [&cell_value, block, b0](std::uint32_t id) {
            return [values = cell_value.data() + std::size_t{id} * block, first = b0](std::size_t i, double v) {
                values[i - first] = v;
            };
        };
        sink.begin_block(b0, b1);
        for (std::size_t i = b0; i < b1; ++i) {
            TelemetryPoint& p = sink.point(i);
            p.time_s = axis[i];
            p.timestamp = add_seconds(now, axis[i]);
            if (fix_at[i] < 0) continue;
            const GpsSample& fix = fixes[static_cast<std::size_t>(fix_at[i])];
            p[Slot::GpsLat] = fix.latitude;
            p[Slot::GpsLon] = fix.longitude;
            p[Slot::GpsSpeed] = fix.speed;
            p[Slot::GpsAltitude] = fix.altitude;
            p[Slot::GpsHeading] = fix.heading;
            p[Slot::Speed] = fix.speed;
            if (!resolved_extras || !same_keys(*resolved_extras, fix.extras)) {
                fix_ids.clear();
                for (const auto& [key, value] : fix.extras) fix_ids.push_back(keys.id(key));
            }
            resolved_extras = &fix.extras;
            std::size_t k = 0;
            for (const auto& [key, value] : fix.extras) column(fix_ids[k++])(i, value);
        }
        // A series value overwrites a fix extra of its key; of two series with one key the
        // later one here wins.
        for (std::size_t ci = 0; ci < cursors.size(); ++ci) {
            SeriesCursor& c = cursors[ci];
            if (lead_of[ci] == kNoLead) c.take_until(axis, b1, column(c.key_id), leads[ci] ? &landed[ci] : nullptr);
        }
        for (std::size_t ci = 0; ci < cursors.size(); ++ci) {
            SeriesCursor& c = cursors[ci];
            if (lead_of[ci] == kNoLead) continue;
            const SeriesCursor::Landings& run = landed[lead_of[ci]];
            if (run.consecutive) {
                c.follow_run(cursors[lead_of[ci]], run, cell_value.data() + std::size_t{c.key_id} * block + (run.at[0] - b0));
            } else {
                c.follow(cursors[lead_of[ci]], run, column_values(c.key_id));
            }
        }
        for (std::size_t ci = 0; ci < cursors.size(); ++ci) {
            if (!leads[ci]) continue;
            for (const std::uint32_t h : landed[ci].at) {
                if (h == SeriesCursor::Landings::kUnplaced) continue;
                std::uint64_t* present = cell_present.data() + (h - b0) * mask_words;
                for (const auto& [word, bits] : follower_bits[ci]) present[word] |= bits;
            }
        }
        if (!has_distance) {
            const auto write = column(distance_id);
            for (std::size_t i = b0; i < b1; ++i) write(i, distance[i]);
        }
        for (std::size_t i = b0; i < b1; ++i) {
            TelemetryPoint& p = sink.point(i);
            const double* values = cell_value.data() + (i - b0);
            std::uint64_t* present = cell_present.data() + (i - b0) * mask_words;
            // Points nearly always carry one of a few sets of keys: what a set writes (the cells
            // of its entries in key order, the key that wins each standard slot) is worked out
            // once for its mask, not bit by bit for every point.
            const PresenceRun& run = runs.find(present, keys, block);
            for (std::size_t w = 0; w < mask_words; ++w) {
                for (std::uint64_t bits = present[w] & not_yet_finite[w]; bits != 0; bits &= bits - 1) {
                    const auto bit = static_cast<std::size_t>(std::countr_zero(bits));
                    if (std::isfinite(values[(w * 64 + bit) * block])) not_yet_finite[w] &= ~(std::uint64_t{1} << bit);
                }
                present[w] = 0;
            }
            {
                const std::size_t count = run.entries.size();
                Extras::InOrderWriter extras = p.extras.append_in_order(count);  // counts once out of scope
                const PresenceRun::Entry* e = run.entries.data();
                if (interned) {
                    // Two entries a turn: the loop's own count and test are a fair share of
                    // an entry's few instructions.
                    std::size_t k = 0;
                    for (; k + 2 <= count; k += 2) {
                        extras.push(e[k].key, values[e[k].cell]);
                        extras.push(e[k + 1].key, values[e[k + 1].cell]);
                    }
                    if (k < count) extras.push(e[k].key, values[e[k].cell]);
                } else {
                    for (std::size_t k = 0; k < count; ++k) extras.push(*run.handles[k], values[e[k].cell]);
                }
            }
            p.fill_slots(run.slot_mask, [&run, values](double* slot) {
                for (const auto& [sl, cell] : run.slots) slot[sl] = values[cell];
            });
            // Only the slots not yet seen finite are looked at: after the first points that is
            // at most the few a file never fills.
            for (std::uint32_t bits = slots_pending; bits != 0; bits &= bits - 1) {
                const auto sl = static_cast<std::size_t>(std::countr_zero(bits));
                if (p.has_slot(sl) && std::isfinite(*p.slot(sl))) slots_pending &= ~(std::uint32_t{1} << sl);
            }
            sink.built(i);
        }
    }

    const auto slot_finite = [slots_pending](std::size_t sl) { return ((slots_pending >> sl) & 1u) == 0; };
    for (std::size_t sl = 0; sl < kSlotCount; ++sl) out.channel_count += slot_finite(sl) ? 1 : 0;
    for (std::uint32_t id = 0; id < key_count; ++id) {
        if ((not_yet_finite[id / 64] >> (id % 64)) & 1u) continue;
        auto slot = slot_from_key(keys[id].text);
        if (!slot || !slot_finite(static_cast<std::size_t>(*slot))) ++out.channel_count;
    }
    return out;
}

// The assembly into a fresh sink from `make_sink`; `finish(result, sink)` answers.
template <class MakeSink, class Finish>
auto assemble_with(std::span<const ChannelDescriptor> descriptors, std::span<const GpsSample> fixes,
                      const SeriesMap& given, UtcTime now, std::optional<SortedFiniteSeries> known,
                      MakeSink make_sink, Finish finish) {
    auto sink = make_sink();
    auto out = assemble_into(descriptors, fixes, given, now, known, sink);
    return finish(out, sink);
}

}  // namespace

std::expected<AssembledTelemetry, ParseError> assemble_telemetry(std::span<const ChannelDescriptor> descriptors,
                                                                 std::span<const GpsSample> fixes,
                                                                 const SeriesMap& given, UtcTime now,
                                                                 std::optional<SortedFiniteSeries> known) {
    return assemble_with(
        descriptors, fixes, given, now, known, [] { return PointList{}; },
        [](std::expected<AssembledTelemetry, ParseError>& out, PointList& sink) {
            if (out) out->points = std::move(sink.points);
            return std::move(out);
        });
}

std::expected<std::vector<ParsedLap>, ParseError> assemble_laps(std::span<const ChannelDescriptor> descriptors,
                                                                std::span<const GpsSample> fixes,
                                                                const SeriesMap& given, UtcTime now,
                                                                std::optional<SortedFiniteSeries> known,
                                                                std::span<const XrkLap> laps) {
    return assemble_with(
        descriptors, fixes, given, now, known, [laps] { return LapPoints{laps, std::nullopt, {}, 0}; },
        [](const std::expected<AssembledTelemetry, ParseError>& out,
           LapPoints& sink) -> std::expected<std::vector<ParsedLap>, ParseError> {
            if (!out) return std::unexpected(out.error());
            return std::move(*sink.cutter).finish(out->channel_count);
        });
}

}  // namespace velmora::xrk_parser
