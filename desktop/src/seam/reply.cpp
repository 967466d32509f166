/*
 * Builds the replies of the local API and turns them into HTTP responses. The json and error
 * makers serialise at once, so a Reply carries finished text and a status. The conversion to a
 * Response adds the headers and copies the body into bytes, leaving the Reply unchanged.
 */
#include "seam/reply.hpp"

#include <nlohmann/json.hpp>

#include "log/desktop_log.hpp"
#include "base/json_text.hpp"
#include "seam/log_targets.hpp"

namespace velmora::seam {
namespace {

// Keys of a generic object are written in byte order: nlohmann::json keeps them sorted.
Reply error_body(std::uint16_t status, nlohmann::json body) {
    return Reply{status, json_text::dump(body)};
}

std::vector<std::uint8_t> bytes_of(const std::string& body) { return {body.begin(), body.end()}; }

}  // namespace

Reply Reply::json(std::uint16_t status, const nlohmann::json& value) { return Reply{status, json_text::dump(value)}; }

// An ordered_json keeps the order of insertion, so these keys go out as the caller wrote them,
// unlike the sorted ones of the overload above.
Reply Reply::json(std::uint16_t status, const nlohmann::ordered_json& value) {
    return Reply{status, json_text::dump(value)};
}

Reply Reply::error(std::uint16_t status, std::string_view text) {
    return error_body(status, {{"error", text}});
}

Reply Reply::error_with_reason(std::uint16_t status, std::string_view text, std::string_view reason) {
    return error_body(status, {{"error", text}, {"reason", reason}});
}

Reply Reply::error_with_code(std::uint16_t status, std::string_view text, std::string_view code) {
    return error_body(status, {{"code", code}, {"error", text}});
}

// The library's text goes to the log only; the client gets a fixed sentence, so internal details
// stay out of the answer.
Reply Reply::fail(std::string_view library_error_text) {
    desktop_log::warn(log_targets::kSeam, "the seam could not read the library",
                      {{"error", desktop_log::bare(library_error_text)}});
    return error(500, "Operation failed");
}

Response Reply::into_response_typed(std::string_view content_type) const {
    Response r;
    r.status = status;
    r.headers = {
        {"Content-Type", std::string(content_type)},
        {"Access-Control-Allow-Origin", "*"},
        {"Access-Control-Allow-Headers", "Authorization, Content-Type"},
        {"Access-Control-Allow-Methods", "GET, POST, PUT, PATCH, DELETE, OPTIONS"},
    };
    r.body = bytes_of(body);
    return r;
}

Response Reply::into_image_response() const {
    // A failed image request carries a JSON error body, so it must not be labelled as PNG or given
    // the cache header, which would let clients keep the failure.
    if (status != 200) return into_response_typed(kJsonType);
    Response r = into_response_typed("image/png");
    r.headers.emplace_back("Cache-Control", "public, max-age=10800, immutable");  // three hours
    return r;
}

}  // namespace velmora::seam
