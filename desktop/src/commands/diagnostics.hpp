#pragma once
// The front end's own diagnostics and errors, written into the program's log so that one log
// holds what happened on both sides of the web view.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::commands {

// Texts longer than this many Unicode scalar values are cut to their first ones, unmarked.
inline constexpr std::size_t kFrontEndTextLimit = 4000;
std::string cut_to_limit(std::string_view text);

// "webview diagnostic: {}" at info for `level` exactly "info", at debug for anything else.
void log_diagnostic(std::string_view level, std::string_view text);
// "webview: {}" at error, with the fields `kind` (uncut) and `detail` (empty when none).
void report_frontend_error(std::string_view kind, std::string_view message, const std::optional<std::string>& detail);

}  // namespace velmora::commands
