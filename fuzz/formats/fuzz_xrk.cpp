// The chunked XRK reader, its start-point reader and its pre-parse fingerprint over arbitrary bytes.
#include <cstdint>
#include <span>

#include "formats/fingerprint/fingerprint.hpp"
#include "formats/xrk/xrk_parser.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    (void)velmora::xrk_parser::parse_xrk(bytes, velmora::UtcTime{1'700'000'000, 0});
    (void)velmora::xrk_parser::read_device_start_point(bytes);
    (void)velmora::fingerprint::extract_fingerprint(bytes, "xrk");
    return 0;
}
