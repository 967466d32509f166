#include "embedded/app_scheme.hpp"

namespace velmora::embedded {
namespace {

platform::SchemeResponse text_response(int status, std::string reason, std::string_view text) {
    platform::SchemeResponse r;
    r.status = status;
    r.reason = std::move(reason);
    r.mime_type = "text/plain";
    r.body.assign(text.begin(), text.end());
    return r;
}

}  // namespace

platform::SchemeResponse AppSchemeHandler::answer(const std::string& path) const {
    const std::string key = path.empty() || path == "/" ? "/index.html" : path;
    const EmbeddedFile* file = find(table_, key);
    if (!file) return text_response(404, "Not Found", "Not found");
    auto bytes = inflate(*file);
    if (!bytes) return text_response(500, "Internal Server Error", bytes.error());
    platform::SchemeResponse r;
    r.mime_type = std::string(file->mime_type);
    r.body = std::move(*bytes);
    if (file->mime_type == "text/html")
        r.headers.emplace_back("Content-Security-Policy", page_policy(csp_, file->script_sources));
    return r;
}

void AppSchemeHandler::handle(platform::SchemeRequest request, std::function<void(platform::SchemeResponse)> respond) {
    respond(answer(request.path));
}

void NotAvailableScheme::handle(platform::SchemeRequest request, std::function<void(platform::SchemeResponse)> respond) {
    platform::SchemeResponse r;
    if (request.method == "OPTIONS") {
        r.status = 204;
        r.reason = "No Content";
    } else {
        r = text_response(404, "Not Found", R"({"error":"Not available on this computer"})");
        r.mime_type = "application/json";
    }
    r.headers = {{"Access-Control-Allow-Origin", "*"},
                 {"Access-Control-Allow-Headers", "Authorization, Content-Type"},
                 {"Access-Control-Allow-Methods", "GET, POST, PUT, PATCH, DELETE, OPTIONS"}};
    respond(std::move(r));
}

}  // namespace velmora::embedded
