#pragma once
// The application context built once at start: the fixed configuration (identity, the one
// window, the content security policy) and the table of embedded front-end files.
#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "embedded/embedded_files.hpp"

namespace velmora::app {

struct WindowConfig {
    std::string label = "main";
    std::string title = "Velmora";
    std::string page = "index.html";
    int width = 1280;
    int height = 800;
    int min_width = 1024;
    int min_height = 700;
    std::uint8_t background_rgba[4] = {10, 10, 10, 255};  // #0A0A0A behind the page
};

struct AppConfig {
    std::string product_name;
    std::string version;
    std::string bundle_identifier;
    std::string app_scheme = "velmora";  // the page is served from velmora://localhost/
    WindowConfig window;
    std::string content_security_policy;  // every page's, before its inline-script digests
    // The loopback video port's base URL, written into every page served; empty until it
    // listens (and for good when it cannot).
    std::string video_base;

    // The origin of the app's pages, "velmora://localhost".
    std::string page_origin() const { return app_scheme + "://localhost"; }
};

struct AppContext {
    AppConfig config;
    std::span<const embedded::EmbeddedFile> files;
};

// Fails when the configuration is unusable (a version that is not a semantic version, a
// table without the window's page, no content security policy). The policy is the one the
// front end's build wrote beside its files, so the page and the program never disagree.
std::expected<AppContext, std::string> generate_context(std::span<const embedded::EmbeddedFile> files,
                                                        std::string_view content_security_policy,
                                                        std::string bundle_identifier);

}  // namespace velmora::app
