/*
 * Writes messages and errors from the web view to the desktop log under one target, cutting the
 * free text to a fixed length first.
 */
#include "commands/diagnostics.hpp"

#include "log/desktop_log.hpp"
#include "base/text.hpp"

namespace velmora::commands {
namespace {

constexpr std::string_view kTarget = "velmora_desktop::commands";

}  // namespace

std::string cut_to_limit(std::string_view text) {
    std::size_t pos = 0;
    // The position moves by whole characters, so the cut never splits one: 4001 two-byte
    // characters end with pos at 8000, while a shorter text ends at its own size and is copied
    // whole.
    for (std::size_t count = 0; pos < text.size() && count < kFrontEndTextLimit; ++count) text::next_char(text, pos);
    return std::string(text.substr(0, pos));
}

void log_diagnostic(std::string_view level, std::string_view text) {
    const std::string message = "webview diagnostic: " + cut_to_limit(text);
    if (level == "info")
        desktop_log::info(kTarget, message);
    else
        desktop_log::debug(kTarget, message);
}

void report_frontend_error(std::string_view kind, std::string_view message, const std::optional<std::string>& detail) {
    desktop_log::error(kTarget, "webview: " + cut_to_limit(message),
                       {{"kind", kind}, {"detail", detail ? cut_to_limit(*detail) : std::string()}});
}

}  // namespace velmora::commands
