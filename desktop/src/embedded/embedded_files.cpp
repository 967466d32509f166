/*
 * Finds embedded files by path, inflates them, and extends a content security policy with the
 * script sources of one page. The functions keep no state: a lookup returns a pointer into the
 * caller's table, while policies and file contents are returned as new copies.
 */
#include "embedded/embedded_files.hpp"

#include <algorithm>

#include <brotli/decode.h>

namespace velmora::embedded {

const EmbeddedFile* find(std::span<const EmbeddedFile> table, std::string_view path) {
    // The binary search relies on the table being sorted by path. It gives the first entry not
    // less than the path, which may be a different file, hence the equality test after it.
    auto it = std::ranges::lower_bound(table, path, {}, &EmbeddedFile::path);
    if (it == table.end() || it->path != path) return nullptr;
    return &*it;
}

std::string page_policy(std::string_view policy, std::string_view script_sources) {
    std::string out(policy);
    if (script_sources.empty()) return out;
    constexpr std::string_view name = "script-src";
    // Directives are separated by ";" and optional white space; the name stands first.
    std::size_t start = 0;
    while (start <= out.size()) {
        std::size_t end = out.find(';', start);
        if (end == std::string::npos) end = out.size();
        std::size_t first = start;
        while (first < end && (out[first] == ' ' || out[first] == '\t')) ++first;
        const std::string_view directive(out.data() + first, end - first);
        // The name must end here or be followed by a space, so that script-src-elem is not taken
        // for script-src.
        if (directive.starts_with(name) && (directive.size() == name.size() || directive[name.size()] == ' ')) {
            std::size_t last = end;
            while (last > first && (out[last - 1] == ' ' || out[last - 1] == '\t')) --last;
            // Goes in before trailing blanks and the ";": "script-src 'self'; img-src *" becomes
            // "script-src 'self' 'sha256-…'; img-src *".
            out.insert(last, " " + std::string(script_sources));
            return out;
        }
        start = end + 1;
    }
    if (!out.empty()) out += "; ";
    out += "script-src 'self' " + std::string(script_sources);
    return out;
}

std::expected<std::vector<std::uint8_t>, std::string> inflate(const EmbeddedFile& file) {
    // One byte more than expected lets a stream that runs long show itself.
    std::vector<std::uint8_t> out(file.size + 1);
    std::size_t decoded = out.size();
    // `decoded` goes in as the buffer's capacity and comes back as the bytes written. For a built
    // size of 10 the buffer holds 11: a stream of 11 bytes succeeds and fails the size check
    // below, a longer one does not fit and is reported as corrupt.
    const auto r = BrotliDecoderDecompress(file.compressed_size, file.data, &decoded, out.data());
    if (r != BROTLI_DECODER_RESULT_SUCCESS) return std::unexpected("the embedded file " + std::string(file.path) + " is corrupt");
    if (decoded != file.size) {
        return std::unexpected("the embedded file " + std::string(file.path) + " inflates to " + std::to_string(decoded) +
                               " bytes, not " + std::to_string(file.size));
    }
    out.resize(decoded);
    return out;
}

}  // namespace velmora::embedded
