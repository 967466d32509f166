#pragma once
// The numerical blocks with which a camera's motion signal is lined up with a session's:
// resampling onto a uniform grid, a zero-phase band-pass, normalisation, cross-correlation
// over every lag (by FFT), the best correlation peak with its clarity, and a direct
// correlation over one short window. Pure: slices in, new lists out; nothing fails except by
// answering an empty list or nothing.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace velmora::video_sync::signal {

struct Correlation {
    std::vector<double> lags_s;  // ascending
    std::vector<double> scores;  // mean product at each lag
};

struct Peak {
    double lag_s = 0;   // refined
    double score = 0;   // the highest score itself
    double ratio = 0;   // score / the best score away from it; +inf without a positive one
};

// One second-order section, divided by a0.
struct Biquad {
    double b0 = 0, b1 = 0, b2 = 0, a0 = 1, a1 = 0, a2 = 0;
};

// `count` values on the grid start_s + k / rate_hz, linear between samples, ends held.
std::vector<double> resample(std::span<const double> times, std::span<const double> values, std::size_t count,
                             double start_s, double rate_hz);
Biquad high_pass_section(double cutoff_hz, double rate_hz);
Biquad low_pass_section(double cutoff_hz, double rate_hz);
std::vector<double> biquad(const Biquad& s, std::span<const double> x);
std::vector<double> zero_phase(const Biquad& s, std::span<const double> x);
std::vector<double> band_pass(std::span<const double> values, double rate_hz, double low_hz, double high_hz);
// Mean 0 and population deviation 1; zeros for a constant series.
std::vector<double> normalise(std::span<const double> values);
// A positive lag means a feature of b shows that many samples later in a. Lags whose
// overlap is shorter than min_overlap_s are left out.
Correlation xcorr(std::span<const double> a, std::span<const double> b, double rate_hz, double min_overlap_s);
std::optional<Peak> best_peak(const Correlation& c, double min_separation_s);
// The window b[start, start + window) against a over lags lag_min..lag_max (samples):
// the refined lag in seconds and the best score.
std::optional<std::pair<double, double>> window_peak(std::span<const double> a, std::span<const double> b,
                                                     std::int64_t start, std::size_t window, std::int64_t lag_min,
                                                     std::int64_t lag_max, double rate_hz);
// Vertex of the parabola through scores[i-1..i+1], in samples from i.
double parabolic_offset(std::span<const double> scores, std::size_t i);

}  // namespace velmora::video_sync::signal
