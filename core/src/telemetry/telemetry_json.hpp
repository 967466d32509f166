#pragma once
// The JSON pieces the telemetry answers share. The answers are large (tens of thousands of
// points), so they are written straight into one text instead of through a JSON value.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/utc_time.hpp"
#include "base/uuid_bytes.hpp"

namespace velmora::telemetry_json {

// `"key":`
void append_key(std::string& out, std::string_view key);
// A number in its shortest round-trip form ("12.0" for an integral value); null when the
// value is not finite.
void append_number(std::string& out, double value);
// null when absent.
void append_number(std::string& out, const std::optional<double>& value);
void append_text(std::string& out, std::string_view text);
void append_text_or_null(std::string& out, const std::optional<std::string>& text);
// The id as quoted lower-case hyphenated text.
void append_uuid(std::string& out, const UuidBytes& id);
// The instant as quoted RFC 3339 text in UTC with "Z", a fraction of a second only when it
// is not zero and without trailing zeros. False, writing nothing, when the instant's year
// lies outside 0000..9999, which RFC 3339 cannot hold.
bool append_time(std::string& out, UtcTime instant);

// `later` − `earlier` in seconds: the whole seconds plus the nanoseconds over 1e9, both
// parts of the difference carrying the same sign.
double seconds_between(UtcTime later, UtcTime earlier);

// Reserves room for a text of `items` items once the first `measured` of them have taken
// `measured_bytes`, so that a long answer grows its buffer about once instead of doubling
// through every size (which briefly holds the old and the new buffer).
void reserve_for(std::string& out, std::size_t items, std::size_t measured, std::size_t measured_bytes);

}  // namespace velmora::telemetry_json
