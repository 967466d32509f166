#pragma once
// The session-weather feed: the weather the cloud holds for the account's sessions comes down
// page by page from the horizon of the last complete weather pull into the library.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "app/state.hpp"
#include "base/record_codec.hpp"
#include "library/sessions/session_weather.hpp"
#include "sync/cloud_client.hpp"
#include "sync/upload_stages.hpp"

namespace velmora::sync_weather {

struct WeatherPullSummary {
    std::optional<std::string> error;
    std::uint64_t pages = 0;
    std::uint64_t weather_rows = 0;
    bool complete = false;
    bool route_missing = false;
    bool unauthorized = false;
    bool stopped = false;
    bool offline = false;
    bool operator==(const WeatherPullSummary&) const = default;
};

// A page from the answer's text; a key given twice anywhere in the page's records makes it unreadable.
std::expected<library::session_weather::WeatherPage, record_codec::Error> read_weather_page(std::string_view text);

// The query after "/sync/session-weather?", empty without horizon and page.
std::string weather_query(const std::optional<std::string>& horizon, const std::optional<std::string>& page);

WeatherPullSummary pull_session_weather(const sync::CurrentSessionTest& current, app::AppLibrary& library,
                                        const sync::PassClient& client);

}  // namespace velmora::sync_weather
