/*
 * Finds or creates a named logger that takes over the default logger's sinks and level as they are
 * at its creation.
 */
#include "base/logging.hpp"

#include <mutex>
#include <string>

#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

namespace velmora::logging {

std::shared_ptr<spdlog::logger> get(std::string_view target) {
    static std::mutex mutex;
    // Held from lookup to registration, since spdlog throws when a name is registered twice.
    std::lock_guard lock(mutex);
    std::string name(target);
    if (auto existing = spdlog::get(name)) return existing;
    auto base = spdlog::default_logger();
    auto logger = std::make_shared<spdlog::logger>(name, base->sinks().begin(), base->sinks().end());
    logger->set_level(base->level());
    spdlog::register_logger(logger);
    return logger;
}

}  // namespace velmora::logging
