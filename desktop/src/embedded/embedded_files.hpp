#pragma once
// The front end's files, built into the program as brotli streams by a generator at build
// time. Keys are the file's path inside the front end, beginning with "/".
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::embedded {

struct EmbeddedFile {
    std::string_view path;
    std::string_view mime_type;
    const unsigned char* data;  // one brotli stream
    std::size_t compressed_size;
    std::size_t size;  // the file's size as built
};

// The generated table, sorted by path.
std::span<const EmbeddedFile> files();

const EmbeddedFile* find(std::span<const EmbeddedFile> table, std::string_view path);

// Decompresses into a new buffer of exactly the built size; a stream that is corrupt or does
// not inflate to that size is an error of this file only.
std::expected<std::vector<std::uint8_t>, std::string> inflate(const EmbeddedFile& file);

}  // namespace velmora::embedded
