// Stored JSON text copied as compact text: whatever the bytes, the copy must be exactly the
// compact text of the parsed value, and nothing when the text does not parse.
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/json_text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string out = "x";
    const bool read = velmora::json_text::append_compact_of_text(out, text);
    const nlohmann::json parsed = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
    if (parsed.is_discarded()) {
        if (read || out != "x") __builtin_trap();
    } else if (!read || out != "x" + velmora::json_text::compact(parsed)) {
        __builtin_trap();
    }
    return 0;
}
