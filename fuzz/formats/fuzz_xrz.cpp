// XRZ inflation (both forms) and the fingerprint of an XRZ download over arbitrary bytes.
#include <cstdint>
#include <span>
#include <vector>

#include "formats/fingerprint/fingerprint.hpp"
#include "formats/xrk/xrz_inflate.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    auto inflated = velmora::xrz_inflate::inflate_xrz(bytes);
    std::vector<std::uint8_t> prefix;
    auto total = velmora::xrz_inflate::inflate_xrz_into(bytes, prefix);
    // Both forms must agree on every input.
    if (inflated.has_value() != total.has_value()) __builtin_trap();
    if (inflated && (*total != inflated->size() || prefix.size() != std::min<std::size_t>(inflated->size(), 5)))
        __builtin_trap();
    (void)velmora::fingerprint::extract_fingerprint(bytes, "xrz");
    return 0;
}
