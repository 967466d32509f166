#include "seam/session_weather.hpp"

#include <nlohmann/json.hpp>

#include "base/text.hpp"
#include "base/uuid.hpp"
#include "library/journal/revisions.hpp"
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

namespace velmora::seam::session_weather {

namespace {
constexpr std::string_view kCloudCouldNotAnswer = "The cloud could not answer this request.";
}

std::string cloud_path(routes::WeatherWrite kind, std::string_view cloud_id) {
    switch (kind) {
        case routes::WeatherWrite::Fetch: return "/sessions/" + std::string(cloud_id) + "/fetch-weather";
        case routes::WeatherWrite::Retry: return "/sessions/" + std::string(cloud_id) + "/retry-weather";
        case routes::WeatherWrite::Patch: break;
    }
    return "/sessions/" + std::string(cloud_id) + "/weather";
}

std::expected<std::string, Reply> cloud_id_of(library::db::Connection& conn, std::string_view session_id) {
    auto lookup = library::session_weather::read_for_session(conn, session_id);
    if (!lookup) return std::unexpected(Reply::fail(lookup.error()));
    using Kind = library::session_weather::WeatherLookup::Kind;
    if (lookup->kind == Kind::NoSession || lookup->kind == Kind::Deleted)
        return std::unexpected(Reply::error(404, "Session not found"));
    if (lookup->kind == Kind::NotSynced)
        return std::unexpected(Reply::error_with_code(400, kNotSyncedText, kNotSyncedCode));
    auto link = library::journal::session_in_cloud(conn, session_id);
    if (!link) return std::unexpected(Reply::fail(link.error()));
    using Link = library::journal::CloudLink::Kind;
    if (link->kind == Link::NoSession) return std::unexpected(Reply::error(404, "Session not found"));
    if (link->kind == Link::NoCloudId)
        return std::unexpected(Reply::error_with_code(400, kNotSyncedText, kNotSyncedCode));
    return link->cloud_id;
}

std::expected<std::string, Reply> patch_body(std::string_view body) {
    const auto value = nlohmann::json::parse(body.begin(), body.end(), nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded() || !value.is_object())
        return std::unexpected(Reply::error(400, "The weather could not be read."));
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    for (const char* key : {"rubber_level", "track_condition", "track_temp_measured"}) {
        const auto it = value.find(key);
        if (it != value.end()) out[key] = nlohmann::ordered_json::parse(it->dump());
    }
    return out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool same_uuid(std::string_view a, std::string_view b) {
    const auto ua = uuid::parse(a);
    const auto ub = uuid::parse(b);
    if (ua && ub) return *ua == *ub;
    return a == b;
}

Reply cloud_error_reply(int status, std::string_view body) {
    const std::uint16_t answer_status = status >= 400 && status <= 599 ? static_cast<std::uint16_t>(status) : 502;
    const auto value = nlohmann::json::parse(body.begin(), body.end(), nullptr, /*allow_exceptions=*/false);
    if (!value.is_discarded() && value.is_object()) {
        const auto it = value.find("error");
        if (it != value.end() && it->is_string() && !text::trim(it->get_ref<const std::string&>()).empty())
            return Reply::error(answer_status, it->get_ref<const std::string&>());
    }
    return Reply::error(answer_status, kCloudCouldNotAnswer);
}

Reply write_answer(library::db::Connection& conn, routes::WeatherWrite kind, std::string_view session_id,
                   std::string_view body) {
    auto cloud_id = cloud_id_of(conn, session_id);
    if (!cloud_id) return cloud_id.error();
    if (kind == routes::WeatherWrite::Patch) {
        if (auto correction = patch_body(body); !correction) return correction.error();
    }
    return Reply::error_with_code(503, kOfflineText, kOfflineCode);
}

}  // namespace velmora::seam::session_weather
