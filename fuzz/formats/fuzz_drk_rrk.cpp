// The legacy .drk and .rrk readers and their merge. The first two bytes give the length of the
// .drk part; the rest after it is the .rrk file.
#include <cstdint>
#include <span>

#include "formats/drk_rrk/drk_parser.hpp"
#include "formats/drk_rrk/drk_rrk.hpp"
#include "base/le_bytes.hpp"
#include "formats/drk_rrk/rrk_parser.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::size_t drk_len = std::min<std::size_t>(static_cast<std::size_t>(velmora::le_bytes::load_u16(data)), size - 2);
    const std::span<const std::uint8_t> drk(data + 2, drk_len);
    const std::span<const std::uint8_t> rrk(data + 2 + drk_len, size - 2 - drk_len);
    (void)velmora::drk_parser::parse_drk(drk);
    (void)velmora::rrk_parser::parse_rrk(rrk);
    (void)velmora::rrk_parser::rrk_time_fields(rrk);
    (void)velmora::drk_rrk::decode_drk_rrk(drk, rrk, velmora::UtcTime{1'700'000'000, 0});
    return 0;
}
