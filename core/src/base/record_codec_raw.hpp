#pragma once
// A record field kept as the JSON text it came in, for a value that a reader of its own
// reads far faster than a parsed value could be built and taken apart again (a footprint of
// thousands of points). The text is checked exactly as a field of `nlohmann::json` would be
// (the same errors at the same places, the same depth limit); only the parsed value is not
// built. Kept apart from record_codec.hpp so that the many readers of that header do not
// depend on this rarely used field kind.
#include <string>

#include "base/record_codec.hpp"

namespace velmora::record_codec {

struct RawJson {
    // From text: the value's bytes as given (without the white space around it). From a
    // parsed value: its compact text.
    std::string text;
    bool operator==(const RawJson&) const = default;
};

// Reads any value as RawJson::text; false once the read failed, as with read_json.
bool read_raw_json(ValueReader& reader, std::string& out);
// Writes the value the text holds; null when it holds none.
void write_raw_json(ValueWriter& writer, const std::string& text);

struct RawJsonCodec {
    static bool read(ValueReader& r, RawJson& v) { return read_raw_json(r, v.text); }
    static void write(ValueWriter& w, const RawJson& v) { write_raw_json(w, v.text); }
};
template <> struct DefaultCodec<RawJson> : RawJsonCodec {};

}  // namespace velmora::record_codec
