#pragma once
// The tyre makes pass: each tyre-make choice made here that the cloud has not taken is sent
// (one POST each), then the account's list replaces the cached one. The sync task paces the
// pass with a back-off after failures.
#include <chrono>
#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/state.hpp"
#include "auth/cloud_state.hpp"
#include "http/http_client.hpp"
#include "sync/cloud_client.hpp"

namespace velmora::sync_tire_makes {

inline constexpr std::string_view kTarget = "velmora_desktop::sync_tire_makes";
inline constexpr std::size_t kListLimit = 1'048'576;

// One pass at a time, whoever runs it; held across the network waits.
inline std::mutex ONE_PASS;

struct MakesAnswer {
    std::vector<std::string> makes;
};
// The answer of GET "/tire-makes", also in its one-element array form.
std::expected<MakesAnswer, std::string> read_makes_answer(std::string_view body);

struct TireMakesPass {
    std::optional<std::chrono::seconds> retry_after;
    std::uint64_t sent = 0;
    std::uint64_t refused = 0;
    std::uint64_t makes = 0;
    std::uint64_t failed = 0;
    bool read = false;

    // One more failed request; a Retry-After of a 429 or 503 answer is kept when longer.
    void note_failure(const http::HttpAnswer* answer);
    bool operator==(const TireMakesPass&) const = default;
};

using TireMakesOutcome = std::expected<TireMakesPass, std::string>;

TireMakesOutcome tire_makes_pass_for_session(app::AppLibrary& library, const sync::PassClient& client,
                                             auth::CloudState& cloud, const auth::CloudSession& captured);

// Whole seconds of the Retry-After of a 429 or 503 answer; none for anything else.
std::optional<std::chrono::seconds> retry_after_of(int status, const http::Headers& headers);

// What the sync task keeps between its ticks.
struct TireMakesBackOff {
    bool armed = false;
    std::int64_t next_try_ms = 0;
    std::uint32_t streak = 0;  // stops at its largest value
    bool operator==(const TireMakesBackOff&) const = default;
};

void after_pass(TireMakesBackOff& state, std::int64_t now_ms, const TireMakesOutcome& outcome);

// Whether a tyre-make choice of this account waits to be sent.
bool tire_makes_held_for_session(app::AppLibrary& library, const sync::PassClient& client,
                                 const auth::CloudSession& captured);

void record_tire_makes_pass_for_session(app::AppLibrary& library, auth::CloudState& cloud,
                                        const auth::CloudSession& captured, const TireMakesOutcome& outcome);

}  // namespace velmora::sync_tire_makes
