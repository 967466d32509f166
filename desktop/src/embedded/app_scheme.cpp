#include "embedded/app_scheme.hpp"

namespace velmora::embedded {
namespace {

platform::SchemeResponse text_response(int status, std::string_view text) {
    platform::SchemeResponse r;
    r.status = status;
    r.mime_type = "text/plain";
    r.body.assign(text.begin(), text.end());
    return r;
}

}  // namespace

platform::SchemeResponse AppSchemeHandler::answer(const std::string& path) const {
    const std::string key = path.empty() || path == "/" ? "/index.html" : path;
    const EmbeddedFile* file = find(table_, key);
    if (!file) return text_response(404, "Not found");
    auto bytes = inflate(*file);
    if (!bytes) return text_response(500, bytes.error());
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

}  // namespace velmora::embedded
