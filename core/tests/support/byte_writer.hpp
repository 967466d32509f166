/*
 * Appends values to one growing byte vector so that fixture files can be written as a chain of
 * calls. The integer writers go through put(), which fixes the byte order by shifting, so the
 * output is the same on a host of either endianness. Lengths and offsets known only later are
 * filled in afterwards with patch_le() on the finished vector.
 */
#pragma once
// Little-endian byte output for the fixture builders.
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

namespace velmora::test_support {

using ByteVec = std::vector<std::uint8_t>;

class ByteWriter {
public:
    ByteWriter& u8(std::uint8_t v) {
        out_.push_back(v);
        return *this;
    }
    ByteWriter& u16(std::uint16_t v) { return put(v, 2); }
    ByteWriter& u32(std::uint32_t v) { return put(v, 4); }
    ByteWriter& u64(std::uint64_t v) { return put(v, 8); }
    ByteWriter& i16(std::int16_t v) { return put(static_cast<std::uint16_t>(v), 2); }
    ByteWriter& i32(std::int32_t v) { return put(static_cast<std::uint32_t>(v), 4); }
    ByteWriter& i64(std::int64_t v) { return put(static_cast<std::uint64_t>(v), 8); }
    // Copies the float's bit pattern into an integer, so that it gets the same byte order as
    // u32().
    ByteWriter& f32(float v) {
        std::uint32_t bits;
        std::memcpy(&bits, &v, 4);
        return u32(bits);
    }
    // Writes neither a length nor a closing NUL; a format that needs one must add it itself.
    ByteWriter& text(std::string_view s) {
        out_.insert(out_.end(), s.begin(), s.end());
        return *this;
    }
    // `s` in a field of `width` bytes, cut or padded with NULs.
    ByteWriter& field(std::string_view s, std::size_t width) {
        for (std::size_t i = 0; i < width; ++i) out_.push_back(i < s.size() ? static_cast<std::uint8_t>(s[i]) : 0);
        return *this;
    }
    ByteWriter& bytes(std::span<const std::uint8_t> b) {
        out_.insert(out_.end(), b.begin(), b.end());
        return *this;
    }
    ByteWriter& zeros(std::size_t n) {
        out_.insert(out_.end(), n, 0);
        return *this;
    }
    std::size_t size() const { return out_.size(); }
    const ByteVec& data() const { return out_; }
    // Moves the bytes out, so call it last: the writer no longer holds them.
    ByteVec take() { return std::move(out_); }

private:
    // Lowest byte first: v = 0x1234 with n = 2 appends 0x34, then 0x12. Signed callers cast to the
    // unsigned type of their own width first, so -2 as i16 arrives as 0xFFFE.
    ByteWriter& put(std::uint64_t v, int n) {
        for (int i = 0; i < n; ++i) out_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        return *this;
    }
    ByteVec out_;
};

// Overwrites `n` little-endian bytes of `buf` at `off` with `v`.
inline void patch_le(ByteVec& buf, std::size_t off, std::uint64_t v, int n) {
    // The buffer must already reach off + n; nothing is checked or grown here.
    for (int i = 0; i < n; ++i) buf[off + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

inline ByteVec bytes_of(std::string_view s) { return ByteVec(s.begin(), s.end()); }

}  // namespace velmora::test_support
