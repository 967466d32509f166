#pragma once
// Fixture specs are written with designated initializers that leave most fields at their
// defaults, which -Wextra would otherwise report at every use.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
// Legacy AiM recordings: the ".drk" file (magic "RDX" 0x02, a text header, 1056-byte "MMX"
// channel blocks, 288-byte "GGX" lap blocks, the 16-bit sample arrays at the end) and the
// ".rrk" file ("HEAD", then 64-byte "NSOL" navigation blocks at multiples of 64).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/byte_writer.hpp"
#include "support/navsol_builder.hpp"

namespace velmora::test_support {

struct DrkChannel {
    std::string name;                  // up to 20 bytes in the block
    std::vector<std::uint16_t> samples;
    float max_value = 0.0f;
    std::optional<std::uint32_t> declared_count;  // forged sample count
};

class DrkBuilder {
public:
    // Text in the header region, after the magic (e.g. "14-07-23 10:31:05" or a file name).
    DrkBuilder& header(std::string text);
    DrkBuilder& channel(DrkChannel channel);
    DrkBuilder& lap(std::uint32_t lap_ms);
    DrkBuilder& magic(std::string magic);
    ByteVec bytes() const;

private:
    std::string magic_ = std::string("RDX\x02", 4);
    std::string header_;
    std::vector<DrkChannel> channels_;
    std::vector<std::uint32_t> laps_;
};

class RrkBuilder {
public:
    RrkBuilder& fix(const NavFix& fix);
    // A 64-byte block as given (padded or cut), at the next multiple of 64.
    RrkBuilder& block(ByteVec block);
    // Bytes appended as they are (they shift the blocks after them off the 64-byte grid).
    RrkBuilder& raw(ByteVec bytes);
    RrkBuilder& magic(std::string magic);
    ByteVec bytes() const;

private:
    std::string magic_ = "HEAD";
    ByteWriter body_;
};

}  // namespace velmora::test_support
