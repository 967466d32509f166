/*
 * Turns a message and its name=value fields into one line and hands it to the spdlog logger of the
 * target. Level and logger are settled first, and the line is built only once the logger accepts
 * the level, so a suppressed event costs no string work.
 */
#include "seam/log_event.hpp"

#include <mutex>
#include <set>

#include <spdlog/spdlog.h>

#include "logging.hpp"

namespace velmora::seam::log_event {
namespace {

spdlog::level::level_enum to_spd(Level level) {
    switch (level) {
    case Level::Debug: return spdlog::level::debug;
    case Level::Info: return spdlog::level::info;
    case Level::Warn: return spdlog::level::warn;
    case Level::Error: return spdlog::level::err;
    }
    return spdlog::level::info;
}

// Sets a target's level on its first use only, so a level changed later on that logger stays; the
// mutex guards the set of targets seen.
std::shared_ptr<spdlog::logger> logger_for(std::string_view target) {
    static std::mutex mutex;
    static std::set<std::string, std::less<>> levelled;
    auto logger = velmora::log::get(target);
    std::lock_guard lock(mutex);
    // Named loggers start at the default level; the desktop's own targets keep debug lines.
    if (levelled.find(target) == levelled.end()) {
        logger->set_level(spdlog::level::debug);
        levelled.emplace(target);
    }
    return logger;
}

}  // namespace

std::string format(std::string_view message, std::initializer_list<Field> fields) {
    std::string line(message);
    for (const auto& f : fields) {
        line += ' ';
        line += f.name;
        line += '=';
        line += f.value;
    }
    return line;
}

void write(std::string_view target, Level level, std::string_view message, std::initializer_list<Field> fields) {
    const auto lvl = to_spd(level);
    auto logger = logger_for(target);
    if (!logger->should_log(lvl)) return;
    const std::string line = format(message, fields);
    // Passed as a string view, not as a format string, so braces in a value are written as they
    // are.
    logger->log(lvl, spdlog::string_view_t(line.data(), line.size()));
}

}  // namespace velmora::seam::log_event
