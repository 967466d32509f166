#pragma once
// A session's type guessed from the times of its racing laps and its duration.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace velmora::session_type_classifier {

// Stored as text in sessions.session_type.
enum class SessionType : std::uint8_t { Testing = 0, FreePractice = 1, Qualifying = 2, Heat = 3, Race = 4 };
std::string_view session_type_text(SessionType type);
std::optional<SessionType> session_type_from_text(std::string_view text);

// Who set a session's type, stored as text in sessions.session_type_source.
enum class SessionTypeSource : std::uint8_t { Guessed = 0, Manual = 1, Schedule = 2, Crowd = 3 };
std::string_view session_type_source_text(SessionTypeSource source);
std::optional<SessionTypeSource> session_type_source_from_text(std::string_view text);

struct SessionTypeGuess {
    SessionType type = SessionType::Testing;
    double confidence = 0.0;  // 0.3..0.75
    bool operator==(const SessionTypeGuess&) const = default;
};

// Never guesses a heat. Laps without a positive time are left out; a duration (seconds)
// that is absent or not positive counts as covered by the laps.
SessionTypeGuess guess_session_type(std::span<const std::int32_t> lap_times_ms, std::optional<double> duration_s);

}  // namespace velmora::session_type_classifier
