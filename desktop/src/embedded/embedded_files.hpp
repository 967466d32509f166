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
    // The page's inline scripts as CSP sources ("'sha256-…'" joined by spaces); empty for
    // every other file and for a page without one.
    std::string_view script_sources;
};

// The generated table, sorted by path.
std::span<const EmbeddedFile> files();

// The content security policy the front end was built to obey, as its build wrote it.
std::string_view content_security_policy();

// `policy` with `script_sources` added to its script-src directive (a script-src after
// 'self' when the policy has none); unchanged when there is nothing to add.
std::string page_policy(std::string_view policy, std::string_view script_sources);

const EmbeddedFile* find(std::span<const EmbeddedFile> table, std::string_view path);

// Decompresses into a new buffer of exactly the built size; a stream that is corrupt or does
// not inflate to that size is an error of this file only.
std::expected<std::vector<std::uint8_t>, std::string> inflate(const EmbeddedFile& file);

}  // namespace velmora::embedded
