/*
 * Swaps the program's log sinks for one that stores each line in memory, and on destruction swaps
 * in a null sink, so later lines are dropped and the earlier sinks do not come back. The logger
 * and the capture share the sink, and readers get copies made under its read_mutex.
 */
#include "support/log_capture.hpp"

#include <mutex>

#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/null_sink.h>

namespace velmora::testing {

struct LogCapture::Sink : spdlog::sinks::base_sink<std::mutex> {
    std::vector<LogLine> lines;
    // Separate from the mutex that base_sink holds around sink_it_, so that the capture's readers
    // have a lock of their own.
    mutable std::mutex read_mutex;

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        desktop_log::Level level = desktop_log::Level::Info;
        switch (msg.level) {
        case spdlog::level::trace:
        case spdlog::level::debug: level = desktop_log::Level::Debug; break;
        case spdlog::level::info: level = desktop_log::Level::Info; break;
        case spdlog::level::warn: level = desktop_log::Level::Warn; break;
        // Both err and critical end up here.
        default: level = desktop_log::Level::Error; break;
        }
        std::lock_guard lock(read_mutex);
        // The message only views its name and text during the call, so both are copied.
        lines.push_back({level, std::string(msg.logger_name.data(), msg.logger_name.size()),
                         std::string(msg.payload.data(), msg.payload.size())});
    }
    void flush_() override {}
};

LogCapture::LogCapture() : sink_(std::make_shared<Sink>()) { desktop_log::replace_sinks({sink_}); }

LogCapture::~LogCapture() { desktop_log::replace_sinks({std::make_shared<spdlog::sinks::null_sink_mt>()}); }

std::vector<LogLine> LogCapture::lines() const {
    std::lock_guard lock(sink_->read_mutex);
    return sink_->lines;
}

void LogCapture::clear() {
    std::lock_guard lock(sink_->read_mutex);
    sink_->lines.clear();
}

std::vector<LogLine> LogCapture::find(const std::string& message) const {
    std::vector<LogLine> out;
    // Walks a copy, so lines logged meanwhile are not seen.
    for (auto& l : lines()) {
        if (l.text.starts_with(message)) out.push_back(l);
    }
    return out;
}

}  // namespace velmora::testing
