#pragma once
// Named loggers by log target ("velmora::library", "velmora_desktop::commands", ...). The
// shell installs the sinks (stdout and the rotating file) at start; before that, and in
// tests, loggers write to stderr.
#include <memory>
#include <string_view>

namespace spdlog {
class logger;
}

namespace velmora::logging {

std::shared_ptr<spdlog::logger> get(std::string_view target);

}  // namespace velmora::logging
