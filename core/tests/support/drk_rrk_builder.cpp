/*
 * Lays out the two recording formats byte by byte. DrkBuilder keeps its parts and assembles them
 * in bytes(), so the order of calls between channels and laps does not matter; RrkBuilder appends
 * to its body at once, so there the order of calls is the order in the file.
 */
#include "support/drk_rrk_builder.hpp"

namespace velmora::test_support {

DrkBuilder& DrkBuilder::header(std::string text) {
    header_ += text;
    header_.push_back('\0');
    return *this;
}

DrkBuilder& DrkBuilder::channel(DrkChannel channel) {
    channels_.push_back(std::move(channel));
    return *this;
}

DrkBuilder& DrkBuilder::lap(std::uint32_t lap_ms) {
    laps_.push_back(lap_ms);
    return *this;
}

DrkBuilder& DrkBuilder::magic(std::string magic) {
    magic_ = std::move(magic);
    return *this;
}

ByteVec DrkBuilder::bytes() const {
    ByteWriter w;
    w.text(magic_).zeros(12).text(header_).zeros(16);
    for (const auto& c : channels_) {
        ByteWriter b;
        b.text("MMX").zeros(29).field(c.name, 20).zeros(52);
        // Lands at byte 104 of the block, with the maximum at 112. A forged count changes this
        // field only; the samples written below stay as they are.
        b.u32(c.declared_count.value_or(static_cast<std::uint32_t>(c.samples.size()))).zeros(4).f32(c.max_value);
        ByteVec block = b.take();
        block.resize(1056, 0);
        w.bytes(block);
    }
    for (auto lap : laps_) {
        ByteWriter b;
        b.text("GGX").zeros(33).u32(lap);
        ByteVec block = b.take();
        block.resize(288, 0);
        w.bytes(block);
    }
    // Sample arrays carry no marker of their own: they follow in the order of the channel blocks.
    for (const auto& c : channels_) {
        for (auto s : c.samples) w.u16(s);
    }
    return w.take();
}

RrkBuilder& RrkBuilder::fix(const NavFix& fix) {
    ByteWriter b;
    b.text("NSOL").bytes(nav_record(fix, 60));
    return block(b.take());
}

RrkBuilder& RrkBuilder::block(ByteVec block) {
    block.resize(64, 0);
    // The 64 bytes that bytes() puts in front count towards the position. After 10 raw bytes the
    // block would start at 74, so 54 zeros bring it to 128.
    const std::size_t at = 64 + body_.size();
    if (at % 64 != 0) body_.zeros(64 - at % 64);
    body_.bytes(block);
    return *this;
}

RrkBuilder& RrkBuilder::raw(ByteVec bytes) {
    body_.bytes(bytes);
    return *this;
}

RrkBuilder& RrkBuilder::magic(std::string magic) {
    magic_ = std::move(magic);
    return *this;
}

ByteVec RrkBuilder::bytes() const {
    ByteWriter w;
    w.field(magic_, 4).zeros(60).bytes(body_.data());
    return w.take();
}

}  // namespace velmora::test_support
