/*
 * Ranks candidate sessions by how well each fits a recording. rank measures every candidate's
 * start offset and overlap against the recording's span, notes whether the driver names agree, and
 * sorts the results with order. Overlapping sessions come first, then those with a known span but
 * no overlap, then those without a span.
 */
#include "video/video_match.hpp"

#include <algorithm>
#include <cmath>

#include "base/text.hpp"

namespace velmora::video_match {

namespace {

// NaN, infinite and negative lengths count as 0, so such a span overlaps nothing.
double usable_length(double v) { return std::isfinite(v) && v > 0 ? v : 0.0; }

// b's start minus a's, in seconds, as instants.
double start_difference_s(const Span& a, const Span& b) {
    // Whole seconds and nanoseconds are subtracted as integers to keep precision until the end.
    // The nanosecond part may be negative: 10.9 to 12.1 gives 2 - 0.8 = 1.2.
    const std::int64_t whole = b.start.utc.seconds - a.start.utc.seconds;
    const std::int64_t nanos = static_cast<std::int64_t>(b.start.utc.nanoseconds) - a.start.utc.nanoseconds;
    return static_cast<double>(whole) + static_cast<double>(nanos) / 1e9;
}

int group_of(const Ranked& r) {
    if (!r.offset_s) return 2;
    return r.overlap_s > 0 ? 0 : 1;
}

std::vector<std::string> words_of(std::string_view name) {
    std::vector<std::string> out;
    for (const std::string_view w : text::split_white_space(name)) out.push_back(text::to_lower(w));
    return out;
}

}  // namespace

double overlap_s(const Span& a, const Span& b) {
    // Time is counted from a's start, so b runs from d to d + lb. With a 100 s long and b starting
    // at 30 for 50 s, the overlap is 80 - 30 = 50; disjoint spans go negative and are raised to 0.
    const double d = start_difference_s(a, b);
    const double la = usable_length(a.length_s);
    const double lb = usable_length(b.length_s);
    return std::max(std::min(la, d + lb) - std::max(d, 0.0), 0.0);
}

bool same_driver(std::optional<std::string_view> a, std::optional<std::string_view> b) {
    if (!a || !b) return false;
    const auto wa = words_of(*a);
    const auto wb = words_of(*b);
    if (wa.empty() || wb.empty()) return false;
    // Only the shorter name's words are compared, in order and ignoring case: "sam" agrees with
    // "Sam Hill", but "hill" does not.
    const std::size_t n = std::min(wa.size(), wb.size());
    return std::equal(wa.begin(), wa.begin() + static_cast<std::ptrdiff_t>(n), wb.begin());
}

std::weak_ordering order(const Ranked& a, const Ranked& b) {
    const int ga = group_of(a);
    const int gb = group_of(b);
    if (ga != gb) return ga <=> gb;
    // Without an offset there is nothing to compare, and this return keeps the dereferences below
    // valid.
    if (ga == 2) return std::weak_ordering::equivalent;
    if (a.same_driver != b.same_driver) return a.same_driver ? std::weak_ordering::less : std::weak_ordering::greater;
    const auto by_overlap = std::strong_order(b.overlap_s, a.overlap_s);  // larger first
    if (by_overlap != std::strong_ordering::equal) {
        return by_overlap == std::strong_ordering::less ? std::weak_ordering::less : std::weak_ordering::greater;
    }
    const double da = std::fabs(*a.offset_s);
    const double db = std::fabs(*b.offset_s);
    if (da < db) return std::weak_ordering::less;
    if (db < da) return std::weak_ordering::greater;
    return std::weak_ordering::equivalent;
}

std::vector<Ranked> rank(const Span& recording, std::optional<std::string_view> recording_driver,
                         const std::vector<SessionCandidate>& candidates) {
    std::vector<Ranked> out;
    out.reserve(candidates.size());
    for (const SessionCandidate& c : candidates) {
        Ranked r;
        r.session_id = std::string(c.session_id);
        r.start_known = c.start_known;
        r.same_driver = same_driver(recording_driver, c.driver);
        if (c.span) {
            r.offset_s = start_difference_s(recording, *c.span);
            // Rounding to milliseconds lets near-equal overlaps tie, so the smaller start offset
            // decides. An overlap under half a millisecond becomes 0 and falls into the second
            // group.
            r.overlap_s = std::round(overlap_s(recording, *c.span) * 1000) / 1000;
            r.length_s = usable_length(c.span->length_s);
        }
        out.push_back(std::move(r));
    }
    // The stable sort keeps equivalent candidates in their input order.
    std::stable_sort(out.begin(), out.end(), [](const Ranked& a, const Ranked& b) { return order(a, b) < 0; });
    return out;
}

}  // namespace velmora::video_match
