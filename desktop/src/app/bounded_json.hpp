#pragma once
// Reading a JSON text from outside (a page's call, its arguments, a body of the local API) with
// a bound on its nesting.
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace velmora::app {

// How deep a call's arguments may nest, the arguments object being the first level, and as
// deep a body of the local API, the body being the first. Copying, writing or walking a JSON
// value recurses once per level, so a deeper value is refused where its text is read, before
// anything walks it; no command and no route takes a value nearly this deep.
inline constexpr int kMaxArgumentDepth = 128;

// A JSON text read without recursion, and whether it nests deeper than the bound it was read
// with. A container opened at the bound or deeper is not built: it reads as null, and
// nothing inside it is held, so a value that is too deep costs no more memory than its text.
// Such a value is only fit to be dropped: it may be asked for its direct members.
struct BoundedJson {
    nlohmann::json value;
    bool too_deep = false;
};
// None when the text is not JSON.
std::optional<BoundedJson> read_bounded_json(std::string_view text, int max_depth);

}  // namespace velmora::app
