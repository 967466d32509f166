#pragma once
// Texts from the cloud that go into a request's URL: an id becomes one path segment, and a
// feed token one query value that can neither end the query nor add a member to it.
#include <string>
#include <string_view>

namespace velmora::sync {

// Every byte outside the unreserved set (letters, digits, "-", ".", "_", "~") as %XX, so a
// UUID goes out unchanged.
std::string path_segment(std::string_view id);

// Space, control characters, non-ASCII bytes, "#", "&", "+" and "%" as %XX; every other byte
// as it is, so ordinary horizon and page tokens go out byte for byte.
std::string query_token(std::string_view token);

}  // namespace velmora::sync
