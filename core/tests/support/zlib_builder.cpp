#include "support/zlib_builder.hpp"

#include <algorithm>
#include <stdexcept>
#include <vector>

#include <zlib.h>

namespace velmora::test_support {

namespace {

// Deflates the pieces `next` hands out (an empty span ends the input).
template <typename Next>
ByteVec deflate_stream(int window_bits, int level, Next&& next) {
    z_stream zs{};
    if (deflateInit2(&zs, level, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    ByteVec out;
    std::uint8_t buf[65536];
    bool done = false;
    while (!done) {
        std::span<const std::uint8_t> piece = next();
        const int flush = piece.empty() ? Z_FINISH : Z_NO_FLUSH;
        zs.next_in = const_cast<Bytef*>(piece.data());
        zs.avail_in = static_cast<uInt>(piece.size());
        int ret;
        do {
            zs.next_out = buf;
            zs.avail_out = sizeof buf;
            ret = deflate(&zs, flush);
            out.insert(out.end(), buf, buf + (sizeof buf - zs.avail_out));
        } while (zs.avail_out == 0 || (flush == Z_FINISH && ret != Z_STREAM_END));
        done = flush == Z_FINISH;
    }
    deflateEnd(&zs);
    return out;
}

ByteVec compress_all(std::span<const std::uint8_t> data, int window_bits, int level) {
    bool given = false;
    return deflate_stream(window_bits, level, [&]() -> std::span<const std::uint8_t> {
        if (given || data.empty()) return {};
        given = true;
        return data;
    });
}

// A raw deflate stream of `n` zero bytes written by hand as one fixed-Huffman block: a literal
// 0, then matches of length 258 at distance 1, then literals for the rest. Building it costs
// 13 bits per 258 bytes instead of compressing every byte.
class BitWriter {
public:
    void put(std::uint32_t value, int bits) {
        for (int i = 0; i < bits; ++i) {
            if (used_ == 0) out_.push_back(0);
            out_.back() |= static_cast<std::uint8_t>(((value >> i) & 1u) << used_);
            used_ = (used_ + 1) % 8;
        }
    }
    // Huffman codes go most significant bit first.
    void code(std::uint32_t code, int bits) {
        for (int i = bits - 1; i >= 0; --i) put((code >> i) & 1u, 1);
    }
    ByteVec take() { return std::move(out_); }

private:
    ByteVec out_;
    int used_ = 0;
};

ByteVec raw_zeros(std::uint64_t n) {
    BitWriter w;
    w.put(1, 1);  // final block
    w.put(1, 2);  // fixed Huffman codes
    constexpr std::uint32_t kLiteralZero = 0x30;  // 8 bits
    constexpr std::uint32_t kLength258 = 0xC5;    // length code 285, 8 bits, no extra bits
    if (n > 0) {
        w.code(kLiteralZero, 8);
        const std::uint64_t rest = n - 1;
        for (std::uint64_t i = 0; i < rest / 258; ++i) {
            w.code(kLength258, 8);
            w.code(0, 5);  // distance code 0: distance 1
        }
        for (std::uint64_t i = 0; i < rest % 258; ++i) w.code(kLiteralZero, 8);
    }
    w.code(0, 7);  // end of block
    return w.take();
}

std::uint32_t crc32_of_zeros(std::uint64_t n) {
    // CRC of 2^k zeros by doubling, combined for the set bits of n.
    uLong result = crc32(0L, Z_NULL, 0);
    std::uint8_t zero = 0;
    uLong block = crc32(0L, &zero, 1);
    std::uint64_t block_len = 1;
    bool first = true;
    for (std::uint64_t left = n; left > 0; left >>= 1) {
        if (left & 1) {
            result = first ? block : crc32_combine(result, block, static_cast<z_off_t>(block_len));
            first = false;
        }
        block = crc32_combine(block, block, static_cast<z_off_t>(block_len));
        block_len *= 2;
    }
    return static_cast<std::uint32_t>(result);
}

}  // namespace

ByteVec zlib_compress(std::span<const std::uint8_t> data, int level) { return compress_all(data, 15, level); }

ByteVec raw_deflate(std::span<const std::uint8_t> data, int level) { return compress_all(data, -15, level); }

ByteVec zlib_zeros(std::uint64_t n) {
    ByteVec out{0x78, 0x01};
    ByteVec body = raw_zeros(n);
    out.insert(out.end(), body.begin(), body.end());
    const std::uint32_t adler = static_cast<std::uint32_t>((n % 65521) << 16) | 1u;  // a stays 1 over zeros
    for (int shift : {24, 16, 8, 0}) out.push_back(static_cast<std::uint8_t>(adler >> shift));
    return out;
}

RawDeflate raw_deflate_zeros(std::uint64_t n) { return RawDeflate{raw_zeros(n), crc32_of_zeros(n)}; }

std::uint32_t crc32_of(std::span<const std::uint8_t> data) {
    uLong crc = crc32(0L, Z_NULL, 0);
    crc = crc32(crc, data.data(), static_cast<uInt>(data.size()));
    return static_cast<std::uint32_t>(crc);
}

}  // namespace velmora::test_support
