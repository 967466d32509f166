#pragma once
// The 16 bytes of a UUID, as the analysis modules carry lap and track identifiers through
// their results. They never parse or print one: the callers that read ids from the store
// or the wire hand them over in this form.
#include <array>
#include <cstdint>

namespace velmora {

using UuidBytes = std::array<std::uint8_t, 16>;

}  // namespace velmora
