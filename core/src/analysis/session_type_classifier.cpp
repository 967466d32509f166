/*
 * Guesses a session's type from the number of lap times and their relative scatter, and converts
 * the two enums to and from text. Too few laps end the guess at once; otherwise race is tried
 * first, then qualifying, and free practice is what remains.
 */
#include "analysis/session_type_classifier.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace velmora::session_type_classifier {

namespace {
// A text's position is its enum value, and the conversions index without a range check, so table
// and enum must change together.
constexpr std::array<std::string_view, 5> kTypeTexts{"testing", "free_practice", "qualifying", "heat", "race"};
constexpr std::array<std::string_view, 4> kSourceTexts{"guessed", "manual", "schedule", "crowd"};
}  // namespace

std::string_view session_type_text(SessionType type) { return kTypeTexts[static_cast<std::size_t>(type)]; }

std::optional<SessionType> session_type_from_text(std::string_view text) {
    for (std::size_t i = 0; i < kTypeTexts.size(); ++i) {
        if (kTypeTexts[i] == text) return static_cast<SessionType>(i);
    }
    return std::nullopt;
}

std::string_view session_type_source_text(SessionTypeSource source) {
    return kSourceTexts[static_cast<std::size_t>(source)];
}

std::optional<SessionTypeSource> session_type_source_from_text(std::string_view text) {
    for (std::size_t i = 0; i < kSourceTexts.size(); ++i) {
        if (kSourceTexts[i] == text) return static_cast<SessionTypeSource>(i);
    }
    return std::nullopt;
}

SessionTypeGuess guess_session_type(std::span<const std::int32_t> lap_times_ms, std::optional<double> duration_s) {
    std::vector<double> times;
    times.reserve(lap_times_ms.size());
    for (auto t : lap_times_ms) {
        if (t > 0) times.push_back(t);
    }
    const std::size_t n = times.size();
    if (n < 3) return {SessionType::Testing, 0.3};

    double sum = 0.0;
    for (double t : times) sum += t;
    const double mean = sum / static_cast<double>(n);
    double squares = 0.0;
    for (double t : times) squares += (t - mean) * (t - mean);
    // Standard deviation over mean, so long and short tracks compare alike. The mean is positive
    // because only positive times were kept.
    const double cv = std::sqrt(squares / static_cast<double>(n)) / mean;

    // Laps adding up to 900 s in a session of 1200 s give 0.75 and count as covering it.
    const bool covering = !(duration_s && *duration_s > 0.0) || (sum / 1000.0) / *duration_s >= 0.6;

    if (n >= 8 && covering && cv >= 0.12) {
        // A scatter of 0.195 gives c = 0.5 and a confidence of 0.625.
        const double c = std::clamp((cv - 0.12) / 0.15, 0.0, 1.0);
        return {SessionType::Race, std::min(0.5 + 0.25 * c, 0.75)};
    }
    if (n <= 8 && cv <= 0.03) {
        // Steadier laps raise the confidence: a scatter of 0.015 gives 0.65.
        return {SessionType::Qualifying, std::min(0.55 + 0.2 * (0.03 - cv) / 0.03, 0.75)};
    }
    return {SessionType::FreePractice, 0.4};
}

}  // namespace velmora::session_type_classifier
