#pragma once
// The desktop application's log: events with a fixed message and named fields, written by
// target ("velmora_desktop", "velmora_desktop::paths", ...). Every logger writes through one
// fan-out sink, so the sinks installed at start (standard output and the rotating file) and
// the capture of a test reach every line. Before `install_sinks` lines go to standard error.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace spdlog::sinks {
class sink;
}

namespace velmora::desktop_log {

enum class Level { Debug, Info, Warn, Error };

// A text written as it is, without quotes, for the lines whose fixed form shows their values
// bare ("media range request failed status=416 range=bytes=9-"). Control characters are
// escaped all the same, so a value never starts a line of its own.
struct Bare {
    std::string text;
};
inline Bare bare(std::string_view text) { return Bare{std::string(text)}; }

// One field value. Texts are written quoted, numbers and flags bare, an absent value as `none`.
class Value {
public:
    Value(Bare b) : v_(std::move(b)) {}
    Value(std::nullopt_t) {}
    Value(bool b) : v_(b) {}
    template <typename I>
        requires(std::is_integral_v<I> && !std::is_same_v<I, bool>)
    Value(I i) {
        if constexpr (std::is_signed_v<I>) v_ = static_cast<std::int64_t>(i);
        else v_ = static_cast<std::uint64_t>(i);
    }
    Value(double d) : v_(d) {}
    Value(const char* s) : v_(std::string(s)) {}
    Value(std::string_view s) : v_(std::string(s)) {}
    Value(const std::string& s) : v_(s) {}
    Value(const std::filesystem::path& p) : v_(p.string()) {}
    Value(const std::vector<std::filesystem::path>& list);
    template <typename T>
    Value(const std::optional<T>& o) : Value(o ? Value(*o) : Value(std::nullopt)) {}

    std::string text() const;

private:
    std::variant<std::monostate, bool, std::int64_t, std::uint64_t, double, std::string, Bare,
                 std::vector<std::string>>
        v_;
};

struct Field {
    std::string_view key;
    Value value;
};

// "message key=value key=value", the form of every line's text.
std::string format_event(std::string_view message, std::initializer_list<Field> fields);

void write(std::string_view target, Level level, std::string_view message,
           std::initializer_list<Field> fields = {});

// Whether a line of `level` for `target` would be written now; lets a caller skip building
// a costly field for a line that is dropped.
bool writes(std::string_view target, Level level);

inline void debug(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
    write(target, Level::Debug, message, fields);
}
inline void info(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
    write(target, Level::Info, message, fields);
}
inline void warn(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
    write(target, Level::Warn, message, fields);
}
inline void error(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
    write(target, Level::Error, message, fields);
}

// The lowest level a target writes: the desktop application's own targets from debug on,
// the core library and everything else from info on.
Level level_for_target(std::string_view target);

// Standard output plus `log_file`, rotated at 20 MiB with five old files kept; times in
// local time. Core loggers are moved onto the same sinks.
std::expected<void, std::string> install_sinks(const std::filesystem::path& log_file);

struct RotationLimits {
    std::size_t max_bytes;
    std::size_t old_files;
};
// The same with other limits, so the rotation itself can be exercised on small files.
std::expected<void, std::string> install_sinks(const std::filesystem::path& log_file, RotationLimits limits);

// Replaces every sink (tests capture lines this way).
void replace_sinks(std::vector<std::shared_ptr<spdlog::sinks::sink>> sinks);

}  // namespace velmora::desktop_log
