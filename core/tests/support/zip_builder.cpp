#include "support/zip_builder.hpp"

#include "support/zlib_builder.hpp"

namespace velmora::test_support {

namespace {
constexpr std::uint16_t kDosTime = (12 << 11) | (30 << 5);           // 12:30:00
constexpr std::uint16_t kDosDate = ((2024 - 1980) << 9) | (5 << 5) | 6;  // 2024-05-06
constexpr std::uint16_t kUtf8Flag = 1 << 11;
}  // namespace

ZipEntry deflated_zeros(std::string name, std::uint64_t n) {
    auto raw = raw_deflate_zeros(n);
    ZipEntry e;
    e.name = std::move(name);
    e.data = std::move(raw.bytes);
    e.method = ZipEntry::Method::Deflated;
    e.precompressed = true;
    e.uncompressed_size = n;
    e.crc32 = raw.crc32;
    return e;
}

ZipBuilder& ZipBuilder::stored(std::string name, ByteVec data) {
    ZipEntry e;
    e.name = std::move(name);
    e.data = std::move(data);
    return add(std::move(e));
}

ZipBuilder& ZipBuilder::deflated(std::string name, ByteVec data) {
    ZipEntry e;
    e.name = std::move(name);
    e.data = std::move(data);
    e.method = ZipEntry::Method::Deflated;
    return add(std::move(e));
}

ZipBuilder& ZipBuilder::add(ZipEntry entry) {
    entries_.push_back(std::move(entry));
    return *this;
}

ZipBuilder& ZipBuilder::eocd_entries(std::uint16_t on_disk, std::uint16_t total) {
    on_disk_ = on_disk;
    total_ = total;
    return *this;
}
ZipBuilder& ZipBuilder::eocd_directory_size(std::uint32_t size) {
    cd_size_ = size;
    return *this;
}
ZipBuilder& ZipBuilder::eocd_directory_offset(std::uint32_t offset) {
    cd_offset_ = offset;
    return *this;
}
ZipBuilder& ZipBuilder::comment(std::string text) {
    comment_ = std::move(text);
    return *this;
}

ByteVec ZipBuilder::bytes() const {
    struct Written {
        std::uint32_t offset, crc, csize, usize;
    };
    ByteWriter w;
    std::vector<Written> written;
    std::vector<ByteVec> payloads;
    for (const auto& e : entries_) {
        ByteVec payload;
        std::uint32_t crc, usize;
        if (e.precompressed) {
            payload = e.data;
            usize = static_cast<std::uint32_t>(e.uncompressed_size);
            crc = e.crc32.value_or(0);
        } else {
            payload = e.method == ZipEntry::Method::Deflated ? raw_deflate(e.data) : e.data;
            usize = static_cast<std::uint32_t>(e.data.size());
            crc = e.crc32.value_or(crc32_of(e.data));
        }
        const auto offset = static_cast<std::uint32_t>(w.size());
        w.u32(0x04034B50)
            .u16(20)
            .u16(e.utf8_flag ? kUtf8Flag : 0)
            .u16(static_cast<std::uint16_t>(e.method))
            .u16(kDosTime)
            .u16(kDosDate)
            .u32(crc)
            .u32(static_cast<std::uint32_t>(payload.size()))
            .u32(usize)
            .u16(static_cast<std::uint16_t>(e.name.size()))
            .u16(0)
            .text(e.name)
            .bytes(payload);
        written.push_back({offset, crc, static_cast<std::uint32_t>(payload.size()), usize});
    }
    const auto cd_start = static_cast<std::uint32_t>(w.size());
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        const auto& e = entries_[i];
        const auto& x = written[i];
        w.u32(0x02014B50)
            .u16(0x031E)
            .u16(20)
            .u16(e.utf8_flag ? kUtf8Flag : 0)
            .u16(static_cast<std::uint16_t>(e.method))
            .u16(kDosTime)
            .u16(kDosDate)
            .u32(x.crc)
            .u32(x.csize)
            .u32(x.usize)
            .u16(static_cast<std::uint16_t>(e.name.size()))
            .u16(0)
            .u16(0)
            .u16(0)
            .u16(0)
            .u32(0)
            .u32(e.local_header_offset.value_or(x.offset))
            .text(e.name);
    }
    const auto cd_size = static_cast<std::uint32_t>(w.size() - cd_start);
    const auto count = static_cast<std::uint16_t>(entries_.size());
    w.u32(0x06054B50)
        .u16(0)
        .u16(0)
        .u16(on_disk_.value_or(count))
        .u16(total_.value_or(count))
        .u32(cd_size_.value_or(cd_size))
        .u32(cd_offset_.value_or(cd_start))
        .u16(static_cast<std::uint16_t>(comment_.size()))
        .text(comment_);
    return w.take();
}

}  // namespace velmora::test_support
