/*
 * Turns events into single lines of text and hands them to spdlog. A write finds or makes the
 * target's logger in one process-wide hub, drops the line if its level is too low, and formats it
 * only after that. The hub's loggers all hold the same fan-out sink, so exchanging the sinks
 * behind it redirects loggers that already exist. Installing sinks ends in that exchange, and the
 * first one also moves spdlog's default and registered loggers onto the fan.
 */
#include "log/desktop_log.hpp"

#include <array>
#include <charconv>
#include <map>
#include <mutex>

#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

namespace velmora::desktop_log {
namespace {

constexpr std::size_t kRotateBytes = 20u * 1024u * 1024u;  // 20 MiB
constexpr std::size_t kOldFiles = 5;
// Time to the millisecond, level, target and text; a line ends like "info velmora_desktop::paths:
// message key=1".
constexpr const char* kPattern = "%Y-%m-%d %H:%M:%S.%e %l %n: %v";

// Control characters escaped, so that no value can start a line of its own; quotes,
// backslashes and tabs too when the value stands between quotes.
void append_escaped(std::string& out, std::string_view s, bool quoted) {
    // Taken as unsigned: as signed values the bytes of UTF-8 text from 0x80 on could be negative
    // and pass for control characters. They go through unchanged.
    for (unsigned char c : s) {
        if (!quoted && (c == '"' || c == '\\' || c == '\t')) {
            out += static_cast<char>(c);
            continue;
        }
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20 || c == 0x7f) {
                static constexpr char hex[] = "0123456789abcdef";
                out += "\\u00";
                out += hex[c >> 4];
                out += hex[c & 0xF];
            } else {
                out += static_cast<char>(c);
            }
        }
    }
}

void append_quoted(std::string& out, std::string_view s) {
    out += '"';
    append_escaped(out, s, true);
    out += '"';
}

// The hub's loggers are not registered with spdlog, so adopt_core_loggers, which walks the
// registered ones, does not lift the desktop's own targets from debug to info.
struct Hub {
    std::mutex mutex;
    std::shared_ptr<spdlog::sinks::dist_sink_mt> fan = [] {
        auto d = std::make_shared<spdlog::sinks::dist_sink_mt>();
        d->add_sink(std::make_shared<spdlog::sinks::stderr_sink_mt>());
        d->set_pattern(kPattern);
        return d;
    }();
    // The transparent comparison lets a string_view be looked up without building a string.
    std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;

    std::shared_ptr<spdlog::logger> get(std::string_view target) {
        // Held over both the search and the insertion, so two threads asking for a new target get
        // the same logger. Its level is fixed when it is made.
        std::lock_guard lock(mutex);
        if (auto it = loggers.find(target); it != loggers.end()) return it->second;
        auto logger = std::make_shared<spdlog::logger>(std::string(target), fan);
        logger->set_level(level_for_target(target) == Level::Debug ? spdlog::level::debug : spdlog::level::info);
        // A line that matters is on disk before the next one, even if the process dies.
        logger->flush_on(spdlog::level::debug);
        loggers.emplace(std::string(target), logger);
        return logger;
    }
};

Hub& hub() {
    // Built at the first use, which the language makes safe between threads, so a line can be
    // written at any point of the start.
    static Hub h;
    return h;
}

spdlog::level::level_enum to_spd(Level l) {
    switch (l) {
    case Level::Debug: return spdlog::level::debug;
    case Level::Info: return spdlog::level::info;
    case Level::Warn: return spdlog::level::warn;
    case Level::Error: return spdlog::level::err;
    }
    // Reached only by a value outside the enumeration.
    return spdlog::level::info;
}

// Core loggers are created from spdlog's default logger; pointing it (and any already made)
// at the fan-out sink gives the core library's lines the same destinations, from info on.
void adopt_core_loggers(const std::shared_ptr<spdlog::sinks::dist_sink_mt>& fan) {
    auto base = std::make_shared<spdlog::logger>("velmora", fan);
    base->set_level(spdlog::level::info);
    spdlog::set_default_logger(base);
    spdlog::apply_all([&](const std::shared_ptr<spdlog::logger>& l) {
        // The new default logger is registered as well and already writes to the fan.
        if (l == base) return;
        // The old sinks are replaced, not added to, so a line does not also go out by its former
        // way.
        l->sinks().assign({fan});
        l->set_level(spdlog::level::info);
    });
}

}  // namespace

Value::Value(const std::vector<std::filesystem::path>& list) {
    std::vector<std::string> texts;
    texts.reserve(list.size());
    for (const auto& p : list) texts.push_back(p.string());
    v_ = std::move(texts);
}

std::string Value::text() const {
    struct Visitor {
        std::string operator()(std::monostate) const { return "none"; }
        std::string operator()(bool b) const { return b ? "true" : "false"; }
        std::string operator()(std::int64_t i) const { return std::to_string(i); }
        std::string operator()(std::uint64_t u) const { return std::to_string(u); }
        std::string operator()(double d) const {
            std::array<char, 64> buf{};
            // Without a precision to_chars writes the shortest digits that read back as the same
            // number, so 0.1 stays "0.1". It adds no terminating zero; `r.ptr` marks the end.
            auto r = std::to_chars(buf.data(), buf.data() + buf.size(), d);
            return std::string(buf.data(), r.ptr);
        }
        std::string operator()(const std::string& s) const {
            std::string out;
            append_quoted(out, s);
            return out;
        }
        std::string operator()(const Bare& b) const {
            std::string out;
            append_escaped(out, b.text, false);
            return out;
        }
        // Two paths give ["/a", "/b"], an empty list gives [].
        std::string operator()(const std::vector<std::string>& list) const {
            std::string out = "[";
            for (std::size_t i = 0; i < list.size(); ++i) {
                if (i) out += ", ";
                append_quoted(out, list[i]);
            }
            out += ']';
            return out;
        }
    };
    return std::visit(Visitor{}, v_);
}

std::string format_event(std::string_view message, std::initializer_list<Field> fields) {
    // A message may carry outside text (the page's diagnostics and errors): its line breaks
    // and other control characters are escaped as a field's are, so one event stays one line.
    std::string out;
    out.reserve(message.size());
    for (unsigned char c : message) {
        // Escaped in the quoted form so that tabs are caught too; quotes and backslashes never get
        // here and stay as they are in the message.
        if (c < 0x20 || c == 0x7f) append_escaped(out, std::string_view(reinterpret_cast<const char*>(&c), 1), true);
        else out += static_cast<char>(c);
    }
    for (const auto& f : fields) {
        out += ' ';
        out += f.key;
        out += '=';
        out += f.value.text();
    }
    return out;
}

void write(std::string_view target, Level level, std::string_view message, std::initializer_list<Field> fields) {
    auto logger = hub().get(target);
    auto lvl = to_spd(level);
    // Checked before format_event, so a dropped line costs no formatting.
    if (!logger->should_log(lvl)) return;
    // The text goes in as an argument, not as the format, so braces in it are not read as
    // placeholders.
    logger->log(lvl, "{}", format_event(message, fields));
}

// Asks the same logger that `write` uses, so the two agree; a target not seen before gets its
// logger here.
bool writes(std::string_view target, Level level) { return hub().get(target)->should_log(to_spd(level)); }

Level level_for_target(std::string_view target) {
    constexpr std::string_view own = "velmora_desktop";
    // The name must end there or go on with "::": "velmora_desktop::paths" writes from debug on,
    // "velmora_desktop2" from info on.
    if (target.starts_with(own) && (target.size() == own.size() || target.substr(own.size()).starts_with("::")))
        return Level::Debug;
    return Level::Info;
}

std::expected<void, std::string> install_sinks(const std::filesystem::path& log_file) {
    return install_sinks(log_file, RotationLimits{kRotateBytes, kOldFiles});
}

std::expected<void, std::string> install_sinks(const std::filesystem::path& log_file, RotationLimits limits) {
    std::shared_ptr<spdlog::sinks::sink> file;
    try {
        // The code is not looked at: if the folder is missing, the sink below throws when it opens
        // its file, and that error is the one returned.
        std::error_code ec;
        std::filesystem::create_directories(log_file.parent_path(), ec);
        file = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(log_file.string(), limits.max_bytes, limits.old_files);
    } catch (const std::exception& e) {
        // Without the file the log still reaches standard output.
        auto out = std::make_shared<spdlog::sinks::stdout_sink_mt>();
        replace_sinks({out});
        // The caller gets the error, yet logging already works through standard output.
        return std::unexpected(std::string(e.what()));
    }
    replace_sinks({std::make_shared<spdlog::sinks::stdout_sink_mt>(), file});
    return {};
}

void replace_sinks(std::vector<std::shared_ptr<spdlog::sinks::sink>> sinks) {
    auto& h = hub();
    // Each sink gets the pattern itself, since setting it on the fan reaches only the sinks held
    // at that moment.
    for (auto& s : sinks) s->set_pattern(kPattern);
    h.fan->set_sinks(std::move(sinks));
    // The fan lets every level through; the choice is made by each logger's own level.
    h.fan->set_level(spdlog::level::trace);
    static std::once_flag adopted;
    // Once is enough: the fan stays the same object, so later exchanges reach the adopted loggers
    // too.
    std::call_once(adopted, [&] { adopt_core_loggers(h.fan); });
}

}  // namespace velmora::desktop_log
