// Zip classification, the declared-entry pre-check and the .drk+.rrk extraction over arbitrary bytes.
#include <cstdint>
#include <span>

#include "formats/zip_kind.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace velmora::zip_kind;
    const std::span<const std::uint8_t> bytes(data, size);
    (void)check_declared_entries(bytes);
    const ZipKind kind = classify_zip_kind(bytes);
    auto pair = extract_drk_rrk_pair(bytes);
    // A pair comes out only of an archive classified as holding one.
    if (pair && kind != ZipKind::DrkRrkPair) __builtin_trap();
    return 0;
}
