#include "formats/csv/channel_key.hpp"

#include "base/text.hpp"

namespace velmora::parser {

std::string normalize_channel_key(std::string_view name) {
    std::string lower = text::to_lower(name);
    for (char& c : lower) {
        if (c == ' ') c = '_';
    }
    // One pass, left to right: "gps_gps_x" loses both, but a "gps_" formed by a removal stays.
    std::string key;
    key.reserve(lower.size());
    std::string_view rest = lower;
    while (true) {
        auto at = rest.find("gps_");
        if (at == std::string_view::npos) {
            key.append(rest);
            break;
        }
        key.append(rest.substr(0, at));
        rest.remove_prefix(at + 4);
    }
    return std::string(text::trim(key));
}

}  // namespace velmora::parser
