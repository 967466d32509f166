// Reads arbitrary bytes as a page's call, as the shell and the dispatcher read it: within the
// bound the value is the one a plain reading gives; past it, nothing deeper than the bound is
// built; text that is no JSON is refused either way.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/bounded_json.hpp"
#include "json_depth.hpp"

namespace {

constexpr int kBound = 6;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto read = velmora::app::read_bounded_json(text, kBound);
    const auto plain = nlohmann::json::parse(text, nullptr, false);
    if (read.has_value() == plain.is_discarded()) std::abort();
    if (!read) return 0;
    if (velmora::fuzz::depth_of(read->value) > kBound) std::abort();
    if (read->too_deep != (velmora::fuzz::depth_of(plain) > kBound)) std::abort();
    if (!read->too_deep && read->value != plain) std::abort();
    return 0;
}
