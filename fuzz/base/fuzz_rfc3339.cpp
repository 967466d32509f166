// RFC 3339 texts from stored rows and peers: whatever reads must write back and read the same.
#include <cstdint>
#include <string_view>

#include "base/rfc3339.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace r = velmora::rfc3339;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto relaxed = r::parse(text, r::Years::Signed, r::Letters::Relaxed);
    const auto t = r::parse(text, r::Years::Signed);
    // The relaxed letters only add texts: whatever reads strictly reads the same relaxed.
    if (t != relaxed && t) __builtin_trap();
    if (!t) return 0;
    if (r::parse(text, r::Years::FourDigit) && r::parse(text, r::Years::FourDigit) != t) __builtin_trap();
    const auto written = r::format(*t, r::Fraction::Trimmed);
    if (!written || r::parse(*written, r::Years::Signed) != t) __builtin_trap();
    const auto ms = r::format(*t, r::Fraction::Millis);
    if (!ms) __builtin_trap();
    const auto back = r::parse(*ms, r::Years::Signed);
    if (!back || back->utc.unix_ms() != t->utc.unix_ms()) __builtin_trap();
    return 0;
}
