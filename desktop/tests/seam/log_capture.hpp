/*
 * Swaps the sinks of three seam loggers for one in-memory sink, so that a test can read back the
 * logger name, level and text of each message. The first call of fresh_log installs the shared
 * capture for the rest of the process, and every call empties it.
 */
#pragma once
// Collects the lines the seam logs, in place of standard error.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include "logging.hpp"
#include "seam/log_event.hpp"

namespace velmora::seam::testing {

struct LogLine {
    std::string target;
    spdlog::level::level_enum level;
    std::string text;
};

class LogCapture : public spdlog::sinks::base_sink<std::mutex> {
public:
    std::vector<LogLine> lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        lines_.clear();
    }

protected:
    // The base sink already holds mutex_ when it calls this, so locking it here again would
    // deadlock.
    void sink_it_(const spdlog::details::log_msg& msg) override {
        lines_.push_back({std::string(msg.logger_name.data(), msg.logger_name.size()), msg.level,
                          std::string(msg.payload.data(), msg.payload.size())});
    }
    void flush_() override {}

private:
    std::vector<LogLine> lines_;
};

// The capture of every seam target, emptied.
inline LogCapture& fresh_log() {
    static const std::shared_ptr<LogCapture> capture = [] {
        auto c = std::make_shared<LogCapture>();
        for (auto target : {log_event::kSeam, log_event::kCloud, log_event::kMedia}) {
            auto logger = velmora::log::get(target);
            logger->sinks() = {c};
        }
        return c;
    }();
    capture->clear();
    return *capture;
}

}  // namespace velmora::seam::testing
