#pragma once
// Serves the embedded front end on the app's own scheme.
#include <span>
#include <string>

#include "embedded/embedded_files.hpp"
#include "platform/interfaces.hpp"

namespace velmora::embedded {

class AppSchemeHandler final : public platform::SchemeHandler {
public:
    // HTML pages are answered with `content_security_policy`, their own inline-script
    // digests added to its script-src.
    // `video_base` goes into each page's "velmora-video-base" meta element.
    AppSchemeHandler(std::span<const EmbeddedFile> table, std::string content_security_policy,
                     std::string video_base = {})
        : table_(table), csp_(std::move(content_security_policy)), video_base_(std::move(video_base)) {}
    void handle(platform::SchemeRequest request, std::function<void(platform::SchemeResponse)> respond) override;
    platform::SchemeResponse answer(const std::string& path) const;

private:
    std::span<const EmbeddedFile> table_;
    std::string csp_;
    std::string video_base_;
};

// `html` with the empty content of its meta element named "velmora-video-base" filled with
// `base`; unchanged without that element. Outside every script, so no script digest moves.
std::string fill_video_base(std::string_view html, std::string_view base);

}  // namespace velmora::embedded
