// Reads arbitrary bytes as a session's stored metadata: the fields read straight from the text
// must be those of the parsed value, and a text the value reader refuses must be refused.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "library/store/value_readers.hpp"
#include "session/session_detail.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto direct = velmora::session_detail::metadata_fields_of_text(text);
    const auto value = velmora::library::read_json(text);
    if (direct.has_value() != value.has_value()) std::abort();
    if (direct && *direct != velmora::session_detail::metadata_fields(value)) std::abort();
    return 0;
}
