// The logger frame decoder over arbitrary bytes, delivered in pieces whose sizes the input
// chooses: no crash, every decoded frame encodes back to a well-formed frame, what stays
// buffered after a good push is less than one frame, and an error repeats on the next push.
#include <cstdint>
#include <span>

#include "logger/mychron_frame.hpp"

using velmora::mychron_frame::Frame;
using velmora::mychron_frame::FrameDecoder;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::size_t limit = static_cast<std::size_t>(data[0]) * 64;  // small limits reach the size check
    const std::size_t piece = static_cast<std::size_t>(data[1] % 32) + 1;
    std::span<const std::uint8_t> rest(data + 2, size - 2);
    FrameDecoder decoder(limit);
    while (!rest.empty()) {
        const std::size_t n = std::min(piece, rest.size());
        auto frames = decoder.push(rest.first(n));
        rest = rest.subspan(n);
        if (!frames) {
            auto again = decoder.push({});
            if (again || !(again.error() == frames.error())) __builtin_trap();
            return 0;
        }
        for (const Frame& f : *frames) {
            if (f.payload.size() > limit) __builtin_trap();
            FrameDecoder check(limit);
            auto back = check.push(Frame::encode(f.tag, f.payload));
            if (!back || back->size() != 1 || !((*back)[0] == f)) __builtin_trap();
        }
        if (decoder.buffered() >= limit + velmora::mychron_frame::kFrameOverhead && decoder.buffered() > 12)
            __builtin_trap();
    }
    return 0;
}
