#pragma once
// Texts from the cloud that go into a request's URL: an id becomes one path segment, and a
// feed token one query value that can neither end the query nor add a member to it.
#include <optional>
#include <string>
#include <string_view>

namespace velmora::sync {

// Every byte outside the unreserved set (letters, digits, "-", ".", "_", "~") as %XX, so a
// UUID goes out unchanged.
std::string path_segment(std::string_view id);

// An id the cloud gave, as it may stand in a request path: it must read as a UUID (in any of
// its text forms) and goes out in its canonical form, so that no id can leave its segment, add
// a query or climb out of the API's path; none when it does not read, and then nothing may be
// sent for it.
std::optional<std::string> cloud_id_segment(std::string_view id);

// What the user is told when a stored cloud id does not read.
inline constexpr std::string_view kInvalidCloudId =
    "The cloud gave this record an id that is not valid, so nothing was sent to the cloud.";

// Space, control characters, non-ASCII bytes, "#", "&", "+" and "%" as %XX; every other byte
// as it is, so ordinary horizon and page tokens go out byte for byte.
std::string query_token(std::string_view token);

}  // namespace velmora::sync
