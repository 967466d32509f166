#pragma once
// The seam's log events: a fixed message followed by name=value fields, values written as
// they are. The seam's targets belong to the desktop application, which keeps debug lines.
#include <initializer_list>
#include <string>
#include <string_view>

namespace velmora::seam::log_event {

inline constexpr std::string_view kSeam = "velmora_desktop::seam";
inline constexpr std::string_view kCloud = "velmora_desktop::seam::cloud";
inline constexpr std::string_view kMedia = "velmora_desktop::seam::media";

enum class Level { Debug, Info, Warn, Error };

struct Field {
    std::string_view name;
    std::string_view value;
};

// "message name=value name=value"
std::string format(std::string_view message, std::initializer_list<Field> fields);

void write(std::string_view target, Level level, std::string_view message, std::initializer_list<Field> fields);

inline void debug(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
    write(target, Level::Debug, message, fields);
}
inline void warn(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
    write(target, Level::Warn, message, fields);
}
inline void error(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
    write(target, Level::Error, message, fields);
}

}  // namespace velmora::seam::log_event
