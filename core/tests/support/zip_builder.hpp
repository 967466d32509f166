#pragma once
// Small zip archives: stored and deflated entries, names written as raw bytes (code page 437
// names go without the UTF-8 flag), and forged central-directory facts.
//
//   ByteVec zip = ZipBuilder().deflated("logs/session1.rrk", rrk).stored("Session1.DRK", drk).bytes();
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/byte_writer.hpp"

namespace velmora::test_support {

struct ZipEntry {
    enum class Method : std::uint16_t { Stored = 0, Deflated = 8 };
    std::string name;  // stored bytes as given
    ByteVec data;      // the content, or the raw deflate stream when `precompressed`
    Method method = Method::Stored;
    bool utf8_flag = false;
    bool precompressed = false;
    std::uint64_t uncompressed_size = 0;  // with `precompressed`
    std::optional<std::uint32_t> crc32;   // computed when absent (or given with `precompressed`)
    std::optional<std::uint32_t> local_header_offset;  // forged pointer in the central directory
};

// A deflated entry of `n` zero bytes, compressed without holding them (for the inflation caps).
ZipEntry deflated_zeros(std::string name, std::uint64_t n);

class ZipBuilder {
public:
    ZipBuilder& stored(std::string name, ByteVec data);
    ZipBuilder& deflated(std::string name, ByteVec data);
    ZipBuilder& add(ZipEntry entry);
    // Forged end-of-central-directory fields.
    ZipBuilder& eocd_entries(std::uint16_t on_disk, std::uint16_t total);
    ZipBuilder& eocd_directory_size(std::uint32_t size);
    ZipBuilder& eocd_directory_offset(std::uint32_t offset);
    ZipBuilder& comment(std::string text);

    ByteVec bytes() const;
    std::size_t entry_count() const { return entries_.size(); }

private:
    std::vector<ZipEntry> entries_;
    std::optional<std::uint16_t> on_disk_;
    std::optional<std::uint16_t> total_;
    std::optional<std::uint32_t> cd_size_;
    std::optional<std::uint32_t> cd_offset_;
    std::string comment_;
};

// Code page 437 bytes for a few accented letters, as old tools store them.
inline constexpr char kCp437EAcute = '\x82';  // é
inline constexpr char kCp437UUmlaut = '\x81';  // ü

}  // namespace velmora::test_support
