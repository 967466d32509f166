#include "embedded/embedded_files.hpp"

#include <algorithm>

#include <brotli/decode.h>

namespace velmora::embedded {

const EmbeddedFile* find(std::span<const EmbeddedFile> table, std::string_view path) {
    auto it = std::ranges::lower_bound(table, path, {}, &EmbeddedFile::path);
    if (it == table.end() || it->path != path) return nullptr;
    return &*it;
}

std::expected<std::vector<std::uint8_t>, std::string> inflate(const EmbeddedFile& file) {
    // One byte more than expected lets a stream that runs long show itself.
    std::vector<std::uint8_t> out(file.size + 1);
    std::size_t decoded = out.size();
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
