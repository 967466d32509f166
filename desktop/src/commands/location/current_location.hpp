#pragma once
// The computer's approximate position, once, through the system's location service. The
// command's task does all the waiting; the main thread only starts and ends the service's
// request. Every outcome is an answer (a position or the reason there is none), never an error.
#include <atomic>
#include <chrono>
#include <cstdint>

#include <nlohmann/json.hpp>

#include "platform/interfaces.hpp"

namespace velmora::app {
class Dispatcher;
}

namespace velmora::commands::location {

inline constexpr std::chrono::milliseconds kAnswerWait{60'000};

struct LocationAnswer {
    enum class Status { found, denied, unavailable, unsupported };
    Status status = Status::unavailable;
    double lat = 0;
    double lon = 0;
    // {"status", "lat", "lon"} for a position, else {"status"} alone.
    nlohmann::ordered_json to_value() const;
};

std::string_view status_name(LocationAnswer::Status status);

// A position off the globe or not a number is no position.
LocationAnswer answer_for(const platform::LocationReport& report);

// Request ids, never reused while the program runs; taken only past the "location off" check.
inline std::atomic<std::uint64_t> NEXT_ID{1};

// None for `provider`: this build has no location service, and the answer is "unavailable".
LocationAnswer current_location(platform::LocationProvider* provider, platform::MainThread& main_thread,
                                std::chrono::milliseconds wait = kAnswerWait);

// `provider` outlives the dispatcher; none answers "unavailable".
void add_location_commands(app::Dispatcher& dispatcher, platform::LocationProvider* provider,
                           std::chrono::milliseconds wait = kAnswerWait);

}  // namespace velmora::commands::location
