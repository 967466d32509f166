/*
 * Lines up two sampled signals in time. resample brings each onto a uniform grid, band_pass strips
 * slow and fast content, normalise gives a common scale, xcorr scores every lag with enough
 * overlap, and best_peak picks the winner and rates it against its best rival. window_peak does
 * the scoring directly for one short stretch and a narrow lag range. Both scorers just average
 * products, so their scores compare between signals only after normalise. The functions share no
 * state and leave their inputs unchanged.
 */
#include "video/video_sync/signal.hpp"

#include <algorithm>
#include <cmath>
#include <compare>
#include <complex>
#include <limits>

#include <kissfft/kissfft.hh>

#include "base/numeric.hpp"

namespace velmora::video_sync::signal {

namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr double kSqrt2 = 1.4142135623730951;

// The index of the largest value in IEEE total order (a NaN above every number), the last
// one on ties.
std::size_t index_of_max(std::span<const double> v) {
    // An empty input also answers 0, so callers must make sure there is at least one score before
    // indexing with the result.
    std::size_t best = 0;
    for (std::size_t i = 1; i < v.size(); ++i) {
        if (std::strong_order(v[i], v[best]) != std::strong_ordering::less) best = i;
    }
    return best;
}

}  // namespace

// One cursor c walks the samples forward while k walks the grid, so the cost is linear in both.
// This needs ascending times and a positive rate. Times {0, 1} with values {10, 20} at 4 Hz from 0
// give 12.5 at k = 1. Empty or unequal inputs give zeros, still count long.
std::vector<double> resample(std::span<const double> times, std::span<const double> values, std::size_t count,
                             double start_s, double rate_hz) {
    std::vector<double> out(count, 0.0);
    if (times.empty() || times.size() != values.size() || count == 0) return out;
    const std::size_t n = times.size();
    std::size_t c = 0;
    for (std::size_t k = 0; k < count; ++k) {
        // Computed from k instead of adding a step each time, so rounding errors do not pile up
        // over a long recording.
        const double t = start_s + static_cast<double>(k) / rate_hz;
        while (c + 1 < n && times[c + 1] <= t) ++c;
        if (t <= times[0]) {
            out[k] = values[0];
        } else if (c + 1 >= n) {
            out[k] = values[n - 1];
        } else {
            const double span = times[c + 1] - times[c];
            // The cursor leaves times[c] <= t < times[c + 1], so span is positive for ordinary
            // numbers. If the next time is NaN the test fails, and values[c] is held instead of
            // spreading the NaN.
            const double f = span > 0 ? (t - times[c]) / span : 0.0;
            out[k] = values[c] + f * (values[c + 1] - values[c]);
        }
    }
    return out;
}

// Second-order Butterworth section by the bilinear transform; dividing sin(w) by the root of 2
// sets Q to 0.707. The b terms sum to zero, so a constant input is removed. The cutoff must lie
// between 0 and half the rate. At a quarter of the rate w is 90 degrees, giving b0 = 0.293, b1 =
// -0.586 and a2 = 0.172.
Biquad high_pass_section(double cutoff_hz, double rate_hz) {
    const double w = kTwoPi * cutoff_hz / rate_hz;
    const double alpha = std::sin(w) / kSqrt2;
    const double a0 = 1 + alpha;
    const double cw = std::cos(w);
    Biquad s;
    s.b0 = (1 + cw) * 0.5 / a0;
    s.b1 = -(1 + cw) / a0;
    s.b2 = s.b0;
    s.a1 = -2 * cw / a0;
    s.a2 = (1 - alpha) / a0;
    return s;
}

// Same denominator as the high-pass, but here the b terms sum to 1 + a1 + a2, so a constant passes
// with gain 1.
Biquad low_pass_section(double cutoff_hz, double rate_hz) {
    const double w = kTwoPi * cutoff_hz / rate_hz;
    const double alpha = std::sin(w) / kSqrt2;
    const double a0 = 1 + alpha;
    const double cw = std::cos(w);
    Biquad s;
    s.b0 = (1 - cw) * 0.5 / a0;
    s.b1 = (1 - cw) / a0;
    s.b2 = s.b0;
    s.a1 = -2 * cw / a0;
    s.a2 = (1 - alpha) / a0;
    return s;
}

// Starts from rest, as if zeros came before x, so the first outputs carry a transient. Outputs
// feed back through y1 and y2: after one NaN in x, all later outputs are NaN.
std::vector<double> biquad(const Biquad& s, std::span<const double> x) {
    std::vector<double> y(x.size());
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    for (std::size_t n = 0; n < x.size(); ++n) {
        const double v = s.b0 * x[n] + s.b1 * x1 + s.b2 * x2 - s.a1 * y1 - s.a2 * y2;
        y[n] = v;
        x2 = x1;
        x1 = x[n];
        y2 = y1;
        y1 = v;
    }
    return y;
}

// The second run over the reversed signal cancels the delay of the first, which would otherwise
// shift the correlation peak. The gain applies twice: at the cutoff it is 0.5, not 0.707.
std::vector<double> zero_phase(const Biquad& s, std::span<const double> x) {
    std::vector<double> forward = biquad(s, x);
    std::reverse(forward.begin(), forward.end());
    std::vector<double> back = biquad(s, forward);
    std::reverse(back.begin(), back.end());
    return back;
}

std::vector<double> band_pass(std::span<const double> values, double rate_hz, double low_hz, double high_hz) {
    const std::vector<double> high = zero_phase(high_pass_section(low_hz, rate_hz), values);
    return zero_phase(low_pass_section(high_hz, rate_hz), high);
}

std::vector<double> normalise(std::span<const double> values) {
    if (values.empty()) return {};
    const double n = static_cast<double>(values.size());
    double sum = 0;
    for (const double v : values) sum += v;
    const double mean = sum / n;
    double squares = 0;
    for (const double v : values) squares += (v - mean) * (v - mean);
    const double variance = squares / n;
    std::vector<double> out(values.size(), 0.0);
    // Avoids dividing by zero. For {1, 3} the mean is 2 and the variance 1, giving {-1, 1}.
    if (variance == 0) return out;
    const double sd = std::sqrt(variance);
    for (std::size_t i = 0; i < values.size(); ++i) out[i] = (values[i] - mean) / sd;
    return out;
}

Correlation xcorr(std::span<const double> a, std::span<const double> b, double rate_hz, double min_overlap_s) {
    Correlation c;
    if (a.empty() || b.empty()) return c;
    const std::size_t na = a.size();
    const std::size_t nb = b.size();
    // Room for every lag, so that the circular correlation of the FFT does not wrap one end onto
    // the other. Lengths 3 and 2 need 4.
    std::size_t length = 1;
    while (length < na + nb - 1) length <<= 1;

    using cpx = std::complex<double>;
    std::vector<cpx> fa(length), fb(length), in(length);
    const kissfft<double> forward(length, false);
    for (std::size_t i = 0; i < na; ++i) in[i] = cpx(a[i], 0);
    forward.transform(in.data(), fa.data());
    // Clears what is left of a; with a shorter b its tail would otherwise be transformed as part
    // of b.
    std::fill(in.begin(), in.end(), cpx(0, 0));
    for (std::size_t i = 0; i < nb; ++i) in[i] = cpx(b[i], 0);
    forward.transform(in.data(), fb.data());
    // The conjugate makes this a correlation instead of a convolution, and having it on b gives
    // positive lags to features that come later in a.
    for (std::size_t k = 0; k < length; ++k) in[k] = fa[k] * std::conj(fb[k]);
    const kissfft<double> inverse(length, true);
    std::vector<cpx> p(length);
    inverse.transform(in.data(), p.data());  // unscaled, like the forward transform

    // Required overlap in samples, at least 1 so that the division below never meets zero. At 50
    // Hz, 2 s means 100 samples.
    const double q_real = std::max(numeric::round_half_away(rate_hz * min_overlap_s), 1.0);
    const std::int64_t q = numeric::saturating_cast<std::int64_t>(q_real);
    const auto sna = static_cast<std::int64_t>(na);
    const auto snb = static_cast<std::int64_t>(nb);
    const auto sl = static_cast<std::int64_t>(length);
    const double scale = static_cast<double>(length);
    for (std::int64_t m = -(snb - 1); m <= sna - 1; ++m) {
        // Samples shared at lag m. With lengths 5 and 3, m = -1 gives min(6, 3, 2, 5) = 2.
        const std::int64_t overlap = std::min({sna - m, snb, snb + m, sna});
        if (overlap < q) continue;
        // Negative lags sit at the end of the circular result: with length 8, m = -1 is at index
        // 7.
        const std::int64_t at = m >= 0 ? m : m + sl;
        c.lags_s.push_back(static_cast<double>(m) / rate_hz);
        c.scores.push_back(p[static_cast<std::size_t>(at)].real() / scale / static_cast<double>(overlap));
    }
    return c;
}

// Scores 1, 3, 2 give d = -3 and an offset of 1/6 towards the higher neighbour. At either end, or
// when the three points are nearly on a line, there is no usable vertex and the grid position
// stands.
double parabolic_offset(std::span<const double> scores, std::size_t i) {
    if (i == 0 || i + 1 >= scores.size()) return 0.0;
    const double d = scores[i + 1] + scores[i - 1] - 2 * scores[i];
    if (std::fabs(d) < 1e-12) return 0.0;
    return (scores[i - 1] - scores[i + 1]) * 0.5 / d;
}

std::optional<Peak> best_peak(const Correlation& c, double min_separation_s) {
    if (c.scores.empty()) return std::nullopt;
    const std::size_t i = index_of_max(c.scores);
    const double step = c.lags_s.size() >= 2 ? c.lags_s[1] - c.lags_s[0] : 0.0;
    Peak peak;
    const double lag_i = i < c.lags_s.size() ? c.lags_s[i] : 0.0;
    peak.lag_s = lag_i + step * parabolic_offset(c.scores, i);
    peak.score = c.scores[i];
    double second = -std::numeric_limits<double>::infinity();
    const std::size_t n = std::min(c.lags_s.size(), c.scores.size());
    for (std::size_t j = 0; j < n; ++j) {
        // Distance is measured from the unrefined grid lag. Scores inside it belong to the flank
        // of the same peak and would pull the ratio towards 1. A best of 0.8 against a rival of
        // 0.4 gives 2.
        if (std::fabs(c.lags_s[j] - lag_i) > min_separation_s && !std::isnan(c.scores[j])) {
            second = std::max(second, c.scores[j]);
        }
    }
    peak.ratio = second > 0 && std::isfinite(second) ? peak.score / second : std::numeric_limits<double>::infinity();
    return peak;
}

std::optional<std::pair<double, double>> window_peak(std::span<const double> a, std::span<const double> b,
                                                     std::int64_t start, std::size_t window, std::int64_t lag_min,
                                                     std::int64_t lag_max, double rate_hz) {
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    if (window == 0 || start < 0 || lag_min > lag_max) return std::nullopt;
    if (window > static_cast<std::uint64_t>(kMax) || a.size() > static_cast<std::uint64_t>(kMax) ||
        b.size() > static_cast<std::uint64_t>(kMax)) {
        return std::nullopt;
    }
    const auto w = static_cast<std::int64_t>(window);
    std::int64_t end_b = 0, first_a = 0, end_a = 0, span = 0;
    // The window must fit in b, and in a at every lag, or there is no answer. Start 100, window 50
    // and lags -20..30 read a from 80 up to 180. The sums are checked for overflow before they are
    // compared.
    if (__builtin_add_overflow(start, w, &end_b) || end_b > static_cast<std::int64_t>(b.size())) return std::nullopt;
    if (__builtin_add_overflow(start, lag_min, &first_a) || first_a < 0) return std::nullopt;
    if (__builtin_add_overflow(end_b, lag_max, &end_a) || end_a > static_cast<std::int64_t>(a.size())) return std::nullopt;
    if (__builtin_sub_overflow(lag_max, lag_min, &span) || span == kMax) return std::nullopt;
    std::vector<double> scores(static_cast<std::size_t>(span + 1));
    // Every lag has the full window as overlap, so one divisor serves all, unlike in xcorr.
    const double inv = 1.0 / static_cast<double>(window);
    const double* wb = b.data() + start;
    for (std::int64_t j = lag_min; j <= lag_max; ++j) {
        const double* wa = a.data() + start + j;
        double sum = 0;
        for (std::size_t k = 0; k < window; ++k) sum += wb[k] * wa[k];
        scores[static_cast<std::size_t>(j - lag_min)] = inv * sum;
    }
    const std::size_t best = index_of_max(scores);
    // Turns the index back into a lag: lag_min -20 and best 25 mean 5 samples, 0.1 s at 50 Hz,
    // plus the fraction from the parabola.
    const double lag = (static_cast<double>(lag_min) + static_cast<double>(best)) / rate_hz +
                       parabolic_offset(scores, best) / rate_hz;
    return std::pair{lag, scores[best]};
}

}  // namespace velmora::video_sync::signal
