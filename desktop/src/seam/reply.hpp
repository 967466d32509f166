#pragma once
// One answer of the local API and its protocol form. A `Reply` is a status and a body; the
// headers are added only when it becomes a `Response`, so every answer carries the same set.
#include <concepts>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace velmora::seam {

// What the web view hands back to the page: headers in the order written.
struct Response {
    std::uint16_t status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::vector<std::uint8_t> body;
};

// Takes exactly one response, from any thread.
using Responder = std::function<void(Response)>;

inline constexpr std::string_view kJsonType = "application/json";

class Reply {
public:
    std::uint16_t status = 200;
    std::string body;  // JSON text, PNG bytes or nothing
    // A step that builds the answer from what was read, to be run after the library lock is let
    // go (`reply_for` runs it); the reply it gives is the answer. Large answers read under the
    // lock and shape outside it.
    std::function<Reply()> after_unlock = {};

    // The value as compact JSON. Strings that are not valid UTF-8 are written with U+FFFD, so
    // the value is always written and never silently replaced.
    static Reply json(std::uint16_t status, const nlohmann::json& value);
    static Reply json(std::uint16_t status, const nlohmann::ordered_json& value);
    // A body already written as compact JSON (the large telemetry answers), taken as it is.
    static Reply json_text(std::uint16_t status, std::string text) { return Reply{status, std::move(text), {}}; }
    static Reply shaped_after_unlock(std::function<Reply()> step) { return Reply{200, {}, std::move(step)}; }
    // {"error": text}
    static Reply error(std::uint16_t status, std::string_view text);
    // {"error": text, "reason": reason}
    static Reply error_with_reason(std::uint16_t status, std::string_view text, std::string_view reason);
    // {"code": code, "error": text}
    static Reply error_with_code(std::uint16_t status, std::string_view text, std::string_view code);
    // 500 {"error": "Operation failed"}; the library's own sentence goes to the log only.
    static Reply fail(std::string_view library_error_text);
    template <typename E>
        requires requires(const E& e) {
            { e.text() } -> std::convertible_to<std::string>;
        }
    static Reply fail(const E& library_error) {
        return fail(std::string_view(std::string(library_error.text())));
    }
    static Reply no_content() { return Reply{204, {}}; }

    // Status and body with Content-Type `content_type` and the cross-origin headers, in that order.
    Response into_response_typed(std::string_view content_type) const;
    // For the radar frame: a 200 is "image/png" with a three-hour immutable Cache-Control;
    // anything else is the JSON error it carries, without Cache-Control.
    Response into_image_response() const;
};

}  // namespace velmora::seam
