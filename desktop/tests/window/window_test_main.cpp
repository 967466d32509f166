// The program as it ships, plus what a window test needs and the program never has: with
// VELMORA_WINDOW_TEST_PAGES naming a folder, the app scheme serves that folder's files in place
// of embedded ones of the same path, a page's POST to "/__report" goes to the log as the line
// "window test report report=<body>", and every answer of the media scheme is logged as
// "window test media answer status=… range=… content_range=… uri=…". Served pages carry the
// video port's base URL as the program's own pages do, and with VELMORA_WINDOW_TEST_VIDEO_BASE
// naming a file, that base is written there for the test's own requests to the port. A POST to
// "/__shot" with "<x> <y> <width> <height>" (page pixels) answers a PNG of what the window shows
// there: the pixels on the display, not a drawing of the page, so a page can read the picture a
// driver would see.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <vector>

#include "program/run.hpp"
#include "embedded/app_scheme.hpp"
#include "log/desktop_log.hpp"
#include "gtk_shell/program_options.hpp"
#include "gtk_shell/window_pixels.hpp"
#include "platform/interfaces.hpp"
#include "probe_view.hpp"

namespace {
namespace fs = std::filesystem;
using namespace velmora;

std::string_view mime_for(const fs::path& file) {
    const std::string ext = file.extension().string();
    if (ext == ".html") return "text/html";
    if (ext == ".js") return "text/javascript";
    if (ext == ".css") return "text/css";
    if (ext == ".json") return "application/json";
    return "application/octet-stream";
}

// The window's pixels of a rectangle of the page, as a PNG; none when there is no window or the
// rectangle is empty. Called on the main thread, where scheme requests are answered.
std::optional<std::vector<std::uint8_t>> window_shot(int x, int y, int width, int height) {
    GList* windows = gtk_window_list_toplevels();
    WebKitWebView* view = nullptr;
    for (GList* w = windows; w && !view; w = w->next) view = window_probe::find_view(GTK_WIDGET(w->data));
    g_list_free(windows);
    GdkPixbuf* pixels = gtk_shell::window_pixels(view, x, y, width, height);
    if (!pixels) return std::nullopt;
    gchar* png = nullptr;
    gsize size = 0;
    const bool saved = gdk_pixbuf_save_to_buffer(pixels, &png, &size, "png", nullptr, nullptr) != FALSE;
    g_object_unref(pixels);
    if (!saved) return std::nullopt;
    std::vector<std::uint8_t> bytes(png, png + size);
    g_free(png);
    return bytes;
}

class TestPages final : public platform::SchemeHandler {
public:
    TestPages(std::shared_ptr<platform::SchemeHandler> inner, fs::path folder, std::string csp, std::string video_base)
        : inner_(std::move(inner)), folder_(std::move(folder)), csp_(std::move(csp)), video_base_(std::move(video_base)) {}

    void handle(platform::SchemeRequest request, std::function<void(platform::SchemeResponse)> respond) override {
        if (request.path == "/__report") {
            const std::string body(request.body.begin(), request.body.end());
            desktop_log::info("velmora_desktop::window_test", "window test report", {{"report", desktop_log::bare(body)}});
            platform::SchemeResponse r;
            r.status = 204;
            r.mime_type.clear();
            respond(std::move(r));
            return;
        }
        if (request.path == "/__shot") {
            const std::string body(request.body.begin(), request.body.end());
            int x = 0, y = 0, w = 0, h = 0;
            platform::SchemeResponse r;
            std::optional<std::vector<std::uint8_t>> png;
            if (std::sscanf(body.c_str(), "%d %d %d %d", &x, &y, &w, &h) == 4) png = window_shot(x, y, w, h);
            if (png) {
                r.mime_type = "image/png";
                r.body = std::move(*png);
            } else {
                r.status = 404;
                r.mime_type = "text/plain";
            }
            respond(std::move(r));
            return;
        }
        if (auto file = page_file(request.path)) {
            std::ifstream in(*file, std::ios::binary);
            platform::SchemeResponse r;
            r.mime_type = std::string(mime_for(*file));
            r.body.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            if (r.mime_type == "text/html") {
                r.headers.emplace_back("Content-Security-Policy", csp_);
                const std::string page = embedded::fill_video_base(
                    std::string_view(reinterpret_cast<const char*>(r.body.data()), r.body.size()), video_base_);
                r.body.assign(page.begin(), page.end());
            }
            respond(std::move(r));
            return;
        }
        inner_->handle(std::move(request), std::move(respond));
    }

private:
    // A file of the folder, never one outside it.
    std::optional<fs::path> page_file(const std::string& path) const {
        if (path.find('\0') != std::string::npos) return std::nullopt;
        fs::path relative = fs::path(path.empty() || path == "/" ? "/index.html" : path).relative_path().lexically_normal();
        for (const auto& part : relative) {
            if (part == "..") return std::nullopt;
        }
        const fs::path file = folder_ / relative;
        std::error_code ec;
        if (!fs::is_regular_file(file, ec)) return std::nullopt;
        return file;
    }

    std::shared_ptr<platform::SchemeHandler> inner_;
    fs::path folder_;
    std::string csp_;
    std::string video_base_;
};

std::string header(const std::vector<std::pair<std::string, std::string>>& headers, std::string_view name) {
    for (const auto& [n, v] : headers) {
        if (n == name) return v;
    }
    return "none";
}

class MediaWatch final : public platform::SchemeHandler {
public:
    explicit MediaWatch(std::shared_ptr<platform::SchemeHandler> inner) : inner_(std::move(inner)) {}
    void handle(platform::SchemeRequest request, std::function<void(platform::SchemeResponse)> respond) override {
        const auto range = request.headers.find("Range");
        std::string asked = range == request.headers.end() ? "none" : range->second;
        std::string uri = request.uri;
        inner_->handle(std::move(request), [asked = std::move(asked), uri = std::move(uri),
                                            respond = std::move(respond)](platform::SchemeResponse r) {
            desktop_log::info("velmora_desktop::window_test", "window test media answer",
                              {{"status", r.status},
                               {"range", desktop_log::bare(asked)},
                               {"content_range", desktop_log::bare(header(r.headers, "Content-Range"))},
                               {"uri", desktop_log::bare(uri)}});
            respond(std::move(r));
        });
    }

private:
    std::shared_ptr<platform::SchemeHandler> inner_;
};

}  // namespace

int main(int argc, char** argv) {
    program::RunOptions options = gtk_shell::program_options();
    if (const char* pages = std::getenv("VELMORA_WINDOW_TEST_PAGES"); pages && *pages) {
        options.wrap_scheme = [folder = fs::path(pages)](std::string_view scheme,
                                                         std::shared_ptr<platform::SchemeHandler> inner,
                                                         const app::AppConfig& config)
            -> std::shared_ptr<platform::SchemeHandler> {
            if (scheme == config.app_scheme) {
                if (const char* file = std::getenv("VELMORA_WINDOW_TEST_VIDEO_BASE"); file && *file)
                    std::ofstream(file) << config.video_base << "\n";
                return std::make_shared<TestPages>(std::move(inner), folder, config.content_security_policy,
                                                   config.video_base);
            }
            if (scheme == "media") return std::make_shared<MediaWatch>(std::move(inner));
            return inner;
        };
    }
    return program::run(argc, argv, options);
}
