#pragma once
// A held choice: made on this computer, waiting to be sent to the cloud with an operation
// id that is the same every time it is sent and a send time that never goes backwards.
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace velmora::library::held_choice {

// A version-8 UUID from the SHA-256 of the parts joined by line feeds (none at the end).
// The same parts always give the same id.
std::string op_id_of_parts(std::span<const std::string_view> parts);
std::string op_id_of_parts(std::span<const std::string> parts);
std::string op_id_of_parts(std::initializer_list<std::string_view> parts);

// An RFC 3339 text (any UTC offset) as milliseconds since 1970, rounded down, also
// before 1970; none when the text is not RFC 3339.
std::optional<std::int64_t> ms_of(std::string_view text);

// The send time to use now, as UTC text with milliseconds: one millisecond after the last
// send time when that lies from 0 to one hour ahead of `now` (a clock set back), else
// `now`. A `now` that does not read is returned unchanged.
std::string later_than_last(std::optional<std::string_view> last, std::string_view now);

}  // namespace velmora::library::held_choice
