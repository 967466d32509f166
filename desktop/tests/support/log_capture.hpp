#pragma once
// Collects the log lines written while it lives, in place of every other sink.
#include <memory>
#include <string>
#include <vector>

#include "log/desktop_log.hpp"

namespace velmora::testing {

struct LogLine {
    desktop_log::Level level;
    std::string target;
    std::string text;  // "message key=value ..."
};

class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    std::vector<LogLine> lines() const;
    // The lines whose text begins with `message`.
    std::vector<LogLine> find(const std::string& message) const;
    bool has(const std::string& message) const { return !find(message).empty(); }
    void clear();

private:
    struct Sink;
    std::shared_ptr<Sink> sink_;
};

}  // namespace velmora::testing
