#include "seam/session_weather.hpp"

#include <nlohmann/json.hpp>

#include "library/session_weather.hpp"

namespace velmora::seam::session_weather {

Reply local_weather(library::db::Connection& conn, std::string_view session_id) {
    auto lookup = library::session_weather::read_for_session(conn, session_id);
    if (!lookup) return Reply::fail(lookup.error());
    using Kind = library::session_weather::WeatherLookup::Kind;
    switch (lookup->kind) {
        case Kind::NoSession:
        case Kind::Deleted: return Reply::error(404, "Session not found");
        case Kind::NotSynced: return Reply::error_with_code(400, kNotSyncedText, kNotSyncedCode);
        case Kind::Found: return Reply::json(200, lookup->weather);
        case Kind::NoWeather: break;
    }
    return Reply::json(200, nlohmann::json(nullptr));
}

}  // namespace velmora::seam::session_weather
