/*
 * Decides how far a recording's GPS start can be believed by comparing it with the device's own
 * clock. resolve_device_clocks reduces each recording to one difference, groups the differences by
 * device-clock date and lets judge_day fit each date before it looks at single recordings. A
 * recording is then measured against its own date or, when that date has too few differences,
 * against a neighbouring date combined with other sessions on the same track. The outcome can be
 * written as JSON evidence, and clock_reason turns stored columns and that evidence into a
 * sentence. The reason texts link the writing and reading sides.
 */
#include "session/session_time_anchor.hpp"

#include <algorithm>
#include <cmath>
#include <compare>
#include <limits>
#include <map>
#include <string>
#include <unordered_set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/json_text.hpp"
#include "base/numeric.hpp"
#include "base/rfc3339.hpp"
#include "formats/xrk_date.hpp"

namespace velmora::session_time_anchor {

namespace {

constexpr std::int64_t kSeedRadiusMs = 10'000;
// A fit with a larger spread is not accepted as consistent. This also holds the window of a
// Consistent verdict to 3 × 5000 = 15,000 ms, while a Weak one may reach 60,000 ms.
constexpr double kMaxSeedSpreadMs = 5000.0;
constexpr std::int64_t kNeighbourOutliersMs = 5000;
constexpr std::int64_t kTwelveHoursMs = 43'200'000;
constexpr std::int64_t kHalfHourMs = 1'800'000;
constexpr std::int64_t kQuarterHourMs = 900'000;
constexpr std::int64_t kHourMs = 3'600'000;
constexpr std::int64_t kMinuteMs = 60'000;
constexpr double kMaxLatenessUncertaintyMs = 5000.0;
constexpr double kLatenessSpreadFloorMs = 1000.0;
constexpr double kLatenessCostPerDayMs = 3000.0;

// Differences are held inside ±2^61 ms (73 million years), far past any real clock, so that
// the sums and differences the fit takes of them can never overflow.
constexpr std::int64_t kDifferenceBound = std::int64_t{1} << 61;

std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
    std::int64_t r = 0;
    // The builtin reports overflow instead of running into undefined behaviour. A subtraction can
    // pass the upper limit only when b is negative and the lower one only when b is positive, so
    // the sign of b picks the limit.
    if (__builtin_sub_overflow(a, b, &r))
        return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    return r;
}

std::int64_t saturating_mul(std::int64_t a, std::int64_t b) {
    std::int64_t r = 0;
    // An overflowing product has two nonzero factors, so their signs alone tell which limit it
    // passed.
    if (__builtin_mul_overflow(a, b, &r))
        return (a < 0) != (b < 0) ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
    return r;
}

// Device clock read as UTC minus the GPS start, in ms truncated toward zero.
std::int64_t difference_ms(const LocalDateTime& device, const UtcTime& gps) {
    const std::int64_t device_s =
        days_from_civil(device.date) * 86'400 + std::int64_t{device.hour} * 3600 + std::int64_t{device.minute} * 60 +
        std::int64_t{device.second};
    std::int64_t s = saturating_sub(device_s, gps.seconds);
    // The GPS time is subtracted, so its nanoseconds enter as zero or less. The modulo keeps them
    // under one second, which is why a single borrow below is enough.
    std::int64_t ns = -static_cast<std::int64_t>(gps.nanoseconds % 1'000'000'000u);
    // Give both parts the same sign so that truncating the nanoseconds truncates the total.
    if (s > 0 && ns < 0) {
        // 2 s and -300,000,000 ns become 1 s and 700,000,000 ns, which gives 1700 ms. With s at
        // zero or below, both parts already agree in sign: 0 s and -1,500,000 ns give -1 ms.
        s -= 1;
        ns += 1'000'000'000;
    }
    const std::int64_t ms = saturating_mul(s, 1000);
    // A value beyond the bound may sit at the 64-bit limit, where adding the nanoseconds could
    // overflow, so it goes to the clamp unchanged.
    const std::int64_t total = ms > kDifferenceBound || ms < -kDifferenceBound ? ms : ms + ns / 1'000'000;
    return std::clamp(total, -kDifferenceBound, kDifferenceBound);
}

// The upper median: the element at index count/2 of the sorted list.
std::int64_t median(std::vector<std::int64_t> values) {
    // The list must not be empty, because the result is read through mid. For 1, 2, 3, 4 the index
    // is 2 and the result 3: a real element, not an average, which consensus_from depends on.
    const auto mid = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), mid, values.end());
    return *mid;
}

// Scaled median of the absolute deviations from m. For 1000, 2000 and 9000 around 2000 the
// deviations are 1000, 0 and 7000, their median is 1000 and the spread is 1480, so one far value
// does not widen it.
double spread_around(std::span<const std::int64_t> values, std::int64_t m) {
    std::vector<std::int64_t> deviations;
    deviations.reserve(values.size());
    for (std::int64_t v : values) deviations.push_back(v > m ? v - m : m - v);
    return 1.48 * static_cast<double>(median(std::move(deviations)));
}

// 3 × spread rounded half away from zero, held to 10 s … 60 s.
std::int64_t window_of(double spread) {
    // A spread of 4000 gives a window of 12,000 ms. Identical differences have spread 0 and still
    // get the 10 s floor, which leaves room for ordinary scatter.
    const double w = std::round(3.0 * spread);
    if (!(w >= 10'000.0)) return 10'000;  // NaN too
    if (w >= 60'000.0) return 60'000;
    return static_cast<std::int64_t>(w);
}

std::int64_t abs_diff(std::int64_t a, std::int64_t b) { return a > b ? a - b : b - a; }

// a / b rounded half away from zero, for b > 0.
std::int64_t round_div(std::int64_t a, std::int64_t b) {
    const std::int64_t q = a / b;
    const std::int64_t r = a % b;
    // The direction comes from a and not from q, because q can be 0: -30,000 / 60,000 has q = 0
    // and r = -30,000 and must become -1.
    if (2 * (r < 0 ? -r : r) >= b) return a < 0 ? q - 1 : q + 1;
    return q;
}

std::vector<std::int64_t> selected(std::span<const std::int64_t> d, const std::vector<bool>& in) {
    std::vector<std::int64_t> out;
    for (std::size_t j = 0; j < d.size(); ++j)
        if (in[j]) out.push_back(d[j]);
    return out;
}

// One candidate group among a day's differences. `in` runs parallel to the input list and marks
// the members; the other values describe exactly those members.
struct Fit {
    std::int64_t median = 0;
    double spread = 0.0;
    std::size_t size = 0;
    std::vector<bool> in;
};

// Grows a set from one seed until it stops changing (at most n + 1 rounds).
Fit consensus_from(std::span<const std::int64_t> d, std::int64_t seed) {
    const std::size_t n = d.size();
    std::vector<bool> in(n);
    // judge_day passes one of the differences as the seed, so the first set holds at least that
    // one and its median exists.
    for (std::size_t j = 0; j < n; ++j) in[j] = abs_diff(d[j], seed) <= kSeedRadiusMs;
    for (std::size_t round = 0; round < n + 1; ++round) {
        const auto members = selected(d, in);
        // The median is itself an element of d, at distance 0, so the next set cannot become
        // empty. All differences are measured again in each round, so members can leave as well as
        // join.
        const std::int64_t m = median(members);
        const std::int64_t w = window_of(spread_around(members, m));
        std::vector<bool> next(n);
        for (std::size_t j = 0; j < n; ++j) next[j] = abs_diff(d[j], m) <= w;
        const bool same = next == in;
        in = std::move(next);
        if (same) break;
    }
    // The round limit can end the loop just after the set changed, so the median and spread are
    // taken again from the final members.
    const auto members = selected(d, in);
    Fit fit;
    fit.median = median(members);
    fit.spread = spread_around(members, fit.median);
    fit.size = members.size();
    fit.in = std::move(in);
    return fit;
}

// Looks for one moment at which the clock jumped, so the differences must be in device-clock
// order. Each split leaves at least two differences per side and fits each side by its own median.
// It counts as a jump when all residuals fit one common window and the medians lie further apart
// than that window. For 0, 100, 3,600,000 and 3,600,100, splitting in the middle gives medians 100
// and 3,600,100 and a window of 10,000 ms, so the result is true.
bool clock_changed_by_step(std::span<const std::int64_t> d) {
    const std::size_t n = d.size();
    if (n < 4) return false;
    for (std::size_t i = 2; i + 2 <= n; ++i) {
        const auto first = d.first(i);
        const auto second = d.subspan(i);
        const std::int64_t m1 = median({first.begin(), first.end()});
        const std::int64_t m2 = median({second.begin(), second.end()});
        std::vector<std::int64_t> residuals;
        residuals.reserve(n);
        for (std::int64_t v : first) residuals.push_back(abs_diff(v, m1));
        for (std::int64_t v : second) residuals.push_back(abs_diff(v, m2));
        const std::int64_t w = window_of(1.48 * static_cast<double>(median(residuals)));
        const bool all_within = std::all_of(residuals.begin(), residuals.end(), [&](std::int64_t r) { return r <= w; });
        if (all_within && abs_diff(m1, m2) > w) return true;
    }
    return false;
}

// Second attempt for a day without a usable consensus: a single trim around the median of all
// differences, with a window that may be as wide as 60 s.
DayVerdict fallback(std::span<const std::int64_t> d) {
    const std::int64_t m = median({d.begin(), d.end()});
    const std::int64_t w = window_of(spread_around(d, m));
    std::vector<std::int64_t> set;
    for (std::int64_t v : d)
        if (abs_diff(v, m) <= w) set.push_back(v);
    // More than half must survive the trim: two of four is NoFit, three of four is Weak. The count
    // returned is that of the whole day, not of the trimmed set.
    if (2 * set.size() <= d.size()) return DayVerdict{DayVerdictKind::NoFit};
    const std::int64_t m2 = median(set);
    const double s2 = spread_around(set, m2);
    return DayVerdict{DayVerdictKind::Weak, m2, s2, window_of(s2), d.size()};
}

struct Recorded {
    std::size_t index;  // into the recordings
    std::int64_t difference_ms;
};

// Total order of doubles, so that the choice among days never depends on a NaN.
bool total_less(double a, double b) { return std::strong_order(a, b) < 0; }

std::optional<std::int64_t> difference_of(const ClockRecording& r) {
    if (!r.gps_start || !r.device_clock_start) return std::nullopt;
    return difference_ms(*r.device_clock_start, *r.gps_start);
}

ClockResolution suspect(ClockReason::Code code) {
    ClockResolution res;
    res.fidelity = Fidelity::Suspect;
    res.reason = ClockReason{code};
    return res;
}

// Builds on suspect, so the fidelity stays Suspect even though an offset is supplied. Offset,
// source and precision are set together to keep the promise made by ClockResolution.
ClockResolution corrected(std::int64_t offset_ms, double precision_s, ClockStats stats) {
    ClockResolution res = suspect(ClockReason::Code::SeedCorrected);
    res.offset_ms = offset_ms;
    res.source = "auto";
    res.precision_s = precision_s;
    res.stats = std::move(stats);
    return res;
}

ClockResolution checked(ClockStats stats) {
    ClockResolution res;
    res.fidelity = Fidelity::Gps;
    res.reason = ClockReason{ClockReason::Code::Checked};
    res.stats = std::move(stats);
    return res;
}

// The residual r is how much further the device clock is ahead of GPS than the day's median says.
// Adding r to the GPS start therefore brings the recording back onto that median, which is why r
// itself serves as the correction.
ClockResolution judged_on_its_day(const DayVerdict& v, std::int64_t d) {
    const std::int64_t r = d - v.median_ms;
    const ClockStats stats{ClockBasis::Day, v.median_ms, v.spread_ms, v.count, r, std::nullopt, std::nullopt};
    const std::int64_t w = v.window_ms;
    const std::int64_t abs_r = r < 0 ? -r : r;
    if (abs_r <= w) return checked(stats);
    ClockResolution res;
    // Tested before the half-hour grid, so 13 h is too far although it is also a multiple of 30
    // minutes. Exactly 12 h still passes on and becomes a timezone step.
    if (abs_r > kTwelveHoursMs) {
        res = suspect(ClockReason::Code::SeedTooFar);
    } else {
        const std::int64_t k = round_div(r, kHalfHourMs);
        // With w = 10,000, a residual of 1,805,000 ms lies 5000 ms from k = 1 and gets no offset,
        // since either clock could be the wrong one. A residual of 1,200,000 ms also rounds to k =
        // 1 but lies 600,000 ms away, so it is corrected.
        if (k != 0 && abs_diff(r, k * kHalfHourMs) <= w) {
            res = suspect(ClockReason::Code::TimezoneStep);
        } else {
            return corrected(r, std::max(v.spread_ms / 1000.0, 1.0), stats);
        }
    }
    res.stats = stats;
    return res;
}

struct DayOfDevice {
    std::int64_t day_number;
    DayVerdict verdict;
};

// Used when the recording's own date has too few differences. It borrows the clock's lateness from
// another date and the whole hours from other sessions on the track; if either is unavailable the
// result is OnlyRecording. The caller must have checked that rec.device_clock_start is set.
ClockResolution judged_by_lateness(const ClockRecording& rec, std::int64_t d, const std::vector<DayOfDevice>& days,
                                   std::span<const ClockRecording> others) {
    const auto only = [] { return suspect(ClockReason::Code::OnlyRecording); };
    const std::int64_t own_day = days_from_civil(rec.device_clock_start->date);

    const DayOfDevice* chosen = nullptr;
    std::int64_t chosen_apart = 0;
    for (const auto& day : days) {
        if (day.verdict.kind != DayVerdictKind::Consistent) continue;
        const std::int64_t apart = abs_diff(day.day_number, own_day);
        // The nearest date wins, then the smaller spread, then the later date. For own day 100,
        // days 99 and 101 are equally near, and with equal spreads 101 is taken.
        bool better = chosen == nullptr || apart < chosen_apart;
        if (!better && apart == chosen_apart) {
            if (total_less(day.verdict.spread_ms, chosen->verdict.spread_ms))
                better = true;
            else if (!total_less(chosen->verdict.spread_ms, day.verdict.spread_ms))
                better = day.day_number > chosen->day_number;
        }
        if (better) {
            chosen = &day;
            chosen_apart = apart;
        }
    }
    if (chosen == nullptr) return only();

    // One day apart with a spread of 800 gives 1000 + 3000 = 4000 ms. Two days apart gives at
    // least 7000 ms and is refused below, so only an adjacent date can serve, and only with a
    // spread of at most 2000 ms.
    const double u = std::max(chosen->verdict.spread_ms, kLatenessSpreadFloorMs) +
                     kLatenessCostPerDayMs * static_cast<double>(chosen_apart);
    if (!(u <= kMaxLatenessUncertaintyMs)) return only();
    // The device clock's offset beyond whole half hours, in -15 min … +15 min.
    const std::int64_t lateness = numeric::rem_euclid(chosen->verdict.median_ms + kQuarterHourMs, kHalfHourMs) - kQuarterHourMs;
    const std::int64_t w = window_of(u);

    if (!rec.track_id) return only();
    std::vector<std::int64_t> minutes;
    for (const auto& o : others) {
        // The recording itself and copies of its file are left out, because they would only
        // confirm the GPS seed that is being tested.
        if (o.track_id != rec.track_id || o.session_uuid == rec.session_uuid) continue;
        if (rec.file_hash && o.file_hash && *rec.file_hash == *o.file_hash) continue;
        if (!o.gps_start || !o.device_clock_start || days_from_civil(o.device_clock_start->date) != own_day) continue;
        // Rounding to minutes, then taking the median to whole hours, removes small clock errors
        // of the other devices: 119, 120 and 121 minutes give 2 hours.
        minutes.push_back(round_div(difference_ms(*o.device_clock_start, *o.gps_start), kMinuteMs));
    }
    if (minutes.empty()) return only();
    const std::int64_t hours = round_div(median(std::move(minutes)), 60);

    // A chosen median of 7,204,000 ms gives a lateness of 4000. With d = 7,230,000 and 2 hours, r
    // is 26,000 ms, which is outside a 12,000 ms window and leads to a correction.
    const std::int64_t r = d - lateness - hours * kHourMs;
    // On this basis median_ms carries the lateness and not a day's median, and the last field
    // names the date it was borrowed from.
    const ClockStats stats{ClockBasis::Lateness, lateness, chosen->verdict.spread_ms, chosen->verdict.count, r,
                           60 * hours, civil_from_days(chosen->day_number)};
    const std::int64_t abs_r = r < 0 ? -r : r;
    if (abs_r <= w) return checked(stats);
    // Lateness is known only modulo half an hour, so a residual this large cannot be told from a
    // wrong hour offset and gets no correction. A residual of 1,800,000 ms, as at a track on a
    // half-hour timezone, ends here.
    if (abs_r >= kQuarterHourMs) {
        ClockResolution res = suspect(ClockReason::Code::CannotCheck);
        res.stats = stats;
        return res;
    }
    return corrected(r, std::max(u / 1000.0, 1.0), stats);
}

struct ReasonRow {
    ClockReason::Code code;
    std::string_view text;
    std::string_view sentence;
};

constexpr std::string_view kContradicts = "the GPS time seed of this recording contradicts the device clock";

// evidence_json writes the short texts and from_code looks them up again, so renaming one makes
// evidence already stored under it unrecognised. The first row doubles as the fallback of row_of.
constexpr ReasonRow kReasons[] = {
    {ClockReason::Code::LiveGps, "live_gps", kContradicts},
    {ClockReason::Code::NoGpsTime, "no_gps_time", "no GPS time in this recording"},
    {ClockReason::Code::NoDeviceClock, "no_device_clock", "this recording has no device clock"},
    {ClockReason::Code::Checked, "checked", kContradicts},
    {ClockReason::Code::SeedCorrected, "seed_corrected", kContradicts},
    {ClockReason::Code::SeedTooFar, "seed_too_far",
     "the GPS time seed of this recording is off by more than twelve hours"},
    {ClockReason::Code::TimezoneStep, "timezone_step",
     "the clock of this recording differs from the device's other recordings by a whole timezone step, and "
     "Velmora cannot tell which one is right"},
    {ClockReason::Code::Erratic, "erratic", "the clock of this device is erratic on this day"},
    {ClockReason::Code::ClockChanged, "clock_changed", "the clock of this device was changed during the day"},
    {ClockReason::Code::CannotCheck, "cannot_check",
     "the clock of this recording cannot be checked against this day's other recordings"},
    {ClockReason::Code::OnlyRecording, "only_recording",
     "this is the only recording of this device here; import another recording of the same device and the clock "
     "can be checked"},
};

const ReasonRow& row_of(ClockReason::Code code) {
    for (const auto& row : kReasons)
        if (row.code == code) return row;
    return kReasons[0];
}

}  // namespace

std::string_view fidelity_text(Fidelity f) {
    switch (f) {
        case Fidelity::Gps: return "gps";
        case Fidelity::Suspect: return "suspect";
        case Fidelity::None: break;
    }
    return "none";
}

// The match is exact, and an unknown text gives none, which clock_reason treats like evidence
// without a reason.
std::optional<ClockReason> ClockReason::from_code(std::string_view text) {
    for (const auto& row : kReasons)
        if (row.text == text) return ClockReason{row.code};
    return std::nullopt;
}

std::string_view ClockReason::code_text() const { return row_of(code).text; }
std::string_view ClockReason::sentence() const { return row_of(code).sentence; }

DayVerdict judge_day(std::span<const std::int64_t> d) {
    const std::size_t n = d.size();
    if (n < 3) return DayVerdict{DayVerdictKind::TooFew};
    // This must run before the fit: with five differences before a jump and two after it, the five
    // would form a majority and the day would pass as Consistent.
    if (clock_changed_by_step(d)) return DayVerdict{DayVerdictKind::ClockChanged};

    std::optional<Fit> best;
    for (std::int64_t seed : d) {
        Fit fit = consensus_from(d, seed);
        if (fit.spread > kMaxSeedSpreadMs) continue;
        // The largest set wins, then the smaller spread; on a full tie the earlier seed keeps its
        // place, so the result is repeatable.
        if (!best || fit.size > best->size || (fit.size == best->size && fit.spread < best->spread))
            best = std::move(fit);
    }
    if (!best) return fallback(d);

    const DayVerdict consistent{DayVerdictKind::Consistent, best->median, best->spread, window_of(best->spread), n};
    if (2 * best->size > n) return consistent;
    // Without a majority, a set of one or two is too thin to stand for the day.
    if (best->size < 3) return fallback(d);
    // Here the best set holds at most half of the day. Successive outliers, ignoring members
    // between them, that agree within 5 s point to a second steady clock setting: 3,600,000 then
    // 3,602,000 gives ClockChanged, while 3,600,000 then 7,200,000 does not.
    std::optional<std::int64_t> previous;
    for (std::size_t j = 0; j < n; ++j) {
        if (best->in[j]) continue;
        if (previous && abs_diff(*previous, d[j]) <= kNeighbourOutliersMs) return DayVerdict{DayVerdictKind::ClockChanged};
        previous = d[j];
    }
    return consistent;
}

std::vector<std::pair<Uuid, ClockResolution>> resolve_device_clocks(std::span<const ClockRecording> recordings,
                                                                    std::span<const ClockRecording> others) {
    // Copies of one file count once in the day statistics.
    std::vector<Recorded> recorded;
    // The views point into the hashes held by `recordings`, which stays unchanged for the whole
    // call.
    std::unordered_set<std::string_view> hashes;
    for (std::size_t i = 0; i < recordings.size(); ++i) {
        const auto& r = recordings[i];
        if (r.file_hash && !hashes.insert(*r.file_hash).second) continue;
        // Provenance is not looked at, so live recordings also help to establish the day's offset.
        if (auto d = difference_of(r)) recorded.push_back({i, *d});
    }
    // judge_day looks for jumps in time, so the order matters; equal clock starts keep their input
    // order. The dereferences are valid because difference_of gave a value only when the device
    // clock was set.
    std::stable_sort(recorded.begin(), recorded.end(), [&](const Recorded& a, const Recorded& b) {
        return *recordings[a.index].device_clock_start < *recordings[b.index].device_clock_start;
    });

    // The map yields dates in ascending order, which the binary search below needs, and appending
    // keeps each day's differences in clock order.
    std::map<std::int64_t, std::vector<std::int64_t>> by_day;
    for (const auto& r : recorded) by_day[days_from_civil(recordings[r.index].device_clock_start->date)].push_back(r.difference_ms);
    std::vector<DayOfDevice> days;  // in date order
    days.reserve(by_day.size());
    for (const auto& [day, differences] : by_day) days.push_back({day, judge_day(differences)});

    std::vector<std::pair<Uuid, ClockResolution>> out;
    out.reserve(recordings.size());
    for (const auto& rec : recordings) {
        ClockResolution res;
        // The order of these tests matters: without a GPS start even a live recording has no
        // fidelity, and a live one with GPS is accepted before its device clock is considered.
        if (!rec.gps_start) {
            res.fidelity = Fidelity::None;
            res.reason = ClockReason{ClockReason::Code::NoGpsTime};
        } else if (rec.provenance == "live") {
            res.fidelity = Fidelity::Gps;
            res.reason = ClockReason{ClockReason::Code::LiveGps};
        } else if (!rec.device_clock_start) {
            res = suspect(ClockReason::Code::NoDeviceClock);
        } else {
            const std::int64_t d = difference_ms(*rec.device_clock_start, *rec.gps_start);
            const std::int64_t own_day = days_from_civil(rec.device_clock_start->date);
            // The search returns the first date not before own_day, so equality is checked next. A
            // recording left out as a copy can have a date without a verdict, and is then handled
            // as TooFew.
            const auto day = std::lower_bound(days.begin(), days.end(), own_day,
                                              [](const DayOfDevice& e, std::int64_t n) { return e.day_number < n; });
            const bool judged = day != days.end() && day->day_number == own_day;
            const DayVerdictKind kind = judged ? day->verdict.kind : DayVerdictKind::TooFew;
            switch (kind) {
                case DayVerdictKind::Consistent: res = judged_on_its_day(day->verdict, d); break;
                case DayVerdictKind::Weak:
                    res = suspect(ClockReason::Code::Erratic);
                    // The numbers are kept as evidence only; a weak fit does not lead to an
                    // offset.
                    res.stats = ClockStats{ClockBasis::Day, day->verdict.median_ms, day->verdict.spread_ms,
                                           day->verdict.count,  d - day->verdict.median_ms, std::nullopt, std::nullopt};
                    break;
                case DayVerdictKind::NoFit: res = suspect(ClockReason::Code::Erratic); break;
                case DayVerdictKind::ClockChanged: res = suspect(ClockReason::Code::ClockChanged); break;
                case DayVerdictKind::TooFew: res = judged_by_lateness(rec, d, days, others); break;
            }
        }
        out.emplace_back(rec.session_uuid, std::move(res));
    }
    return out;
}

std::string ClockResolution::evidence_json(const UtcTime& set_at) const {
    nlohmann::json j = nlohmann::json::object();
    j["rule"] = "device_clock";
    j["rule_version"] = 2;
    j["reason"] = std::string(reason.code_text());
    // A year outside 0000..9999 has no RFC 3339 text.
    if (auto text = rfc3339::format(set_at, rfc3339::Fraction::Trimmed, rfc3339::Years::FourDigit))
        j["set_at"] = *text;
    else
        j["set_at"] = nullptr;
    // Without statistics these keys are left out and not written as null, so readers must expect
    // them to be missing.
    if (stats) {
        j["basis"] = stats->basis == ClockBasis::Day ? "day" : "lateness";
        j["median_ms"] = stats->median_ms;
        j["spread_ms"] = std::round(stats->spread_ms);
        j["n"] = stats->n;
        j["residual_ms"] = stats->residual_ms;
        if (stats->track_offset_min) j["track_offset_min"] = *stats->track_offset_min;
        if (stats->lateness_date) {
            const auto& d = *stats->lateness_date;
            j["lateness_date"] = fmt::format("{:04}-{:02}-{:02}", d.year, d.month, d.day);
        }
    }
    if (precision_s) j["precision_s"] = *precision_s;
    // Keys sorted; doubles in their shortest form with ".0" when whole, as stored evidence reads.
    return json_text::compact(j);
}

std::string format_clock_offset(std::int64_t ms) {
    // Negating in unsigned arithmetic also works for the smallest 64-bit value, whose magnitude
    // does not fit the signed type.
    const std::uint64_t magnitude = ms < 0 ? 0 - static_cast<std::uint64_t>(ms) : static_cast<std::uint64_t>(ms);
    const std::uint64_t t = magnitude / 1000 + (magnitude % 1000 >= 500 ? 1 : 0);
    std::string out = ms < 0 ? "-" : "+";
    bool written = false;
    const auto part = [&](std::uint64_t value, std::string_view unit) {
        if (written) out += ' ';
        out += fmt::format("{} {}", value, unit);
        written = true;
    };
    // Zero parts are dropped: 3,605,400 ms rounds to 3605 s and reads "+1 h 5 s". Seconds are
    // still written when nothing else was, so an offset of 0 has a number.
    if (t >= 3600) part(t / 3600, "h");
    if (t % 3600 >= 60) part((t % 3600) / 60, "min");
    if (t % 60 != 0 || !written) part(t % 60, "s");
    return out;
}

// The first match decides: a stored offset outranks provenance and fidelity, and fidelity is read
// only when no offset is stored.
std::string clock_reason(const StoredClock& stored) {
    std::optional<ClockReason> reason;
    // Evidence that is no object, or has no string under "reason", leaves the reason empty and
    // does not throw.
    if (const nlohmann::json* e = stored.sync_offset_evidence; e && e->is_object()) {
        const auto it = e->find("reason");
        if (it != e->end() && it->is_string()) reason = ClockReason::from_code(it->get_ref<const std::string&>());
    }
    if (stored.sync_offset_ms) {
        const std::string offset = format_clock_offset(*stored.sync_offset_ms);
        // A missing source also differs from "auto", so such an offset is described as set by an
        // operator.
        if (stored.sync_offset_source != "auto") return fmt::format("corrected by {} by an operator", offset);
        std::string about;
        if (stored.sync_offset_confidence) {
            // Rounded up so that the text does not claim more precision than was stored: 2.3 reads
            // as 3 and 0.4 as 1.
            const double whole = std::fmax(std::ceil(*stored.sync_offset_confidence), 1.0);  // NaN reads as 1
            about = fmt::format(" (about {:.0f} s)", whole);
        }
        return fmt::format("corrected from the device clock by {}{}; the GPS seed of this recording was stale", offset,
                           about);
    }
    if (stored.time_base_provenance == "live" && stored.time_sync_fidelity == "gps") return "live GPS time";
    if (stored.time_sync_fidelity == "gps") {
        return reason && reason->code == ClockReason::Code::Checked ? "GPS seed, checked against the device clock"
                                                                     : "GPS seed, not yet checked against the device clock";
    }
    // An unreadable reason falls back to a default ClockReason, whose sentence is the general one
    // about a contradicting seed.
    if (stored.time_sync_fidelity == "suspect")
        return fmt::format("unverified; {}", (reason ? *reason : ClockReason{}).sentence());
    return "no GPS time in this recording";
}

std::optional<LocalDateTime> device_clock_from_metadata(std::optional<std::string_view> date_text,
                                                        std::optional<std::string_view> clock_text) {
    if (!date_text || !clock_text) return std::nullopt;
    const auto date = xrk_parser::parse_xrk_date(*date_text);
    const auto clock = xrk_parser::parse_xrk_clock(*clock_text);
    // An hour of 24 or a minute of 60 gives no clock at all and is not carried over into the next
    // day or hour.
    if (!date || !clock || clock->hour > 23 || clock->minute > 59) return std::nullopt;
    return LocalDateTime{*date, clock->hour, clock->minute, clock->second};
}

}  // namespace velmora::session_time_anchor
