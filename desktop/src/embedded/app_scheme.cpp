/*
 * Answers page requests from the table of embedded files. The path selects an entry, which is
 * inflated into the body; an HTML page also gets its policy header and, where one is set, the
 * video base. An unknown path gives 404, and a file that does not inflate gives 500 with the error
 * text. The response is passed on before handle returns.
 */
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

constexpr std::string_view kVideoBaseMeta = R"(<meta name="velmora-video-base" content="")";

// Only the characters of a URL that need no escape inside a quoted attribute go in.
bool attribute_safe(std::string_view text) {
    for (unsigned char c : text) {
        if (c <= 32 || c >= 127 || c == '"' || c == '<' || c == '>' || c == '&' || c == '\'') return false;
    }
    return true;
}

}  // namespace

std::string fill_video_base(std::string_view html, std::string_view base) {
    std::string out(html);
    // One refused character drops the whole base, and the page keeps its empty content.
    if (base.empty() || !attribute_safe(base)) return out;
    const std::size_t at = out.find(kVideoBaseMeta);
    if (at == std::string::npos) return out;
    // The text searched for ends with the two quotes of the empty content, so one character before
    // its end lies between them.
    out.insert(at + kVideoBaseMeta.size() - 1, base);
    return out;
}

platform::SchemeResponse AppSchemeHandler::answer(const std::string& path) const {
    const std::string key = path.empty() || path == "/" ? "/index.html" : path;
    const EmbeddedFile* file = find(table_, key);
    if (!file) return text_response(404, "Not found");
    auto bytes = inflate(*file);
    if (!bytes) return text_response(500, bytes.error());
    platform::SchemeResponse r;
    r.mime_type = std::string(file->mime_type);
    r.body = std::move(*bytes);
    // The comparison is exact: an entry typed "text/html; charset=utf-8" would get neither the
    // policy nor the video base.
    if (file->mime_type == "text/html") {
        r.headers.emplace_back("Content-Security-Policy", page_policy(csp_, file->script_sources));
        if (!video_base_.empty()) {
            const std::string page = fill_video_base(std::string_view(reinterpret_cast<const char*>(r.body.data()), r.body.size()), video_base_);
            r.body.assign(page.begin(), page.end());
        }
    }
    return r;
}

void AppSchemeHandler::handle(platform::SchemeRequest request, std::function<void(platform::SchemeResponse)> respond) {
    respond(answer(request.path));
}

}  // namespace velmora::embedded
