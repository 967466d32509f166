/*
 * Inflates an in-memory zlib stream in pieces of at most 64 KiB and returns failures as values.
 * Both public functions drive one loop, which feeds input, checks the running total and hands each
 * piece to a sink. One sink gathers the whole output and the other keeps a short prefix, so both
 * accept and reject the same streams under the same limit.
 */
#include "formats/xrk/xrz_inflate.hpp"

#include <algorithm>
#include <array>
#include <memory>

#include <fmt/format.h>
#include <zlib.h>

namespace velmora::xrz_inflate {

namespace {

constexpr std::size_t kSlice = 65536;

using Kind = XrzInflateError::Kind;

XrzInflateError error(Kind kind, std::uint64_t size = 0, std::uint64_t limit = 0) { return {kind, size, limit, {}}; }

// Ties zlib's state to scope, so every early return in run frees it. Copying is deleted because
// zlib's internal state points back at its own z_stream.
struct Inflater {
    z_stream zs{};
    bool ready = false;
    Inflater() { ready = inflateInit(&zs) == Z_OK; }
    ~Inflater() {
        if (ready) inflateEnd(&zs);
    }
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;
};

// Runs the inflation loop; `sink` receives every produced piece that keeps the total within
// the limit.
template <typename Sink>
std::expected<std::uint64_t, XrzInflateError> run(std::span<const std::uint8_t> input, std::uint64_t limit,
                                                  Sink&& sink) {
    Inflater inf;
    if (!inf.ready) return std::unexpected(error(Kind::NotZlib));
    z_stream& zs = inf.zs;
    auto in_buf = std::make_unique<std::uint8_t[]>(kSlice);
    auto out_buf = std::make_unique<std::uint8_t[]>(kSlice);
    std::size_t handed = 0;  // input bytes handed to the inflater so far
    std::uint64_t total = 0;
    while (true) {
        // Refill only once zlib has used up the slice; doing it earlier would overwrite unread
        // input.
        if (zs.avail_in == 0 && handed < input.size()) {
            const std::size_t slice = std::min(kSlice, input.size() - handed);
            std::copy_n(input.data() + handed, slice, in_buf.get());
            handed += slice;
            zs.next_in = in_buf.get();
            zs.avail_in = static_cast<uInt>(slice);
        }
        const bool all_handed = handed == input.size();
        zs.next_out = out_buf.get();
        zs.avail_out = static_cast<uInt>(kSlice);
        const uInt in_before = zs.avail_in;
        // Output that does not fit in the buffer can give Z_BUF_ERROR under Z_FINISH. That is no
        // failure here: the loop goes round with an emptied buffer.
        const int ret = inflate(&zs, all_handed ? Z_FINISH : Z_NO_FLUSH);
        const std::size_t produced = kSlice - zs.avail_out;
        const std::size_t consumed = in_before - zs.avail_in;
        if (ret == Z_NEED_DICT || ret == Z_DATA_ERROR || ret == Z_STREAM_ERROR || ret == Z_MEM_ERROR)
            return std::unexpected(error(Kind::NotZlib));
        total += produced;
        // Tested before the sink runs, so no sink sees bytes past the limit. The reported size is
        // the total so far, not the full inflated size.
        if (total > limit) return std::unexpected(error(Kind::TooLarge, total, limit));
        if (produced > 0) sink(std::span<const std::uint8_t>(out_buf.get(), produced));
        if (ret == Z_STREAM_END) {
            // With a 70000-byte input and 10 bytes left unread in the first 65536-byte slice, rest
            // is 10 + 4464 = 4474.
            const std::uint64_t rest = zs.avail_in + (input.size() - handed);
            if (rest > 0) return std::unexpected(error(Kind::TrailingBytes, rest));
            return total;
        }
        // Without this exit a stalled stream would loop forever. Empty input also ends here, as
        // Truncated.
        if (produced == 0 && consumed == 0) return std::unexpected(error(all_handed ? Kind::Truncated : Kind::NotZlib));
    }
}

}  // namespace

std::string XrzInflateError::text() const {
    switch (kind) {
        case Kind::NotZlib: return "xrz stream is not valid zlib";
        case Kind::TooLarge: return fmt::format("inflated size {} exceeds {} byte limit", size, limit);
        case Kind::Truncated: return "xrz stream ends before its end";
        case Kind::TrailingBytes: return fmt::format("xrz stream is followed by {} more bytes", size);
        case Kind::Io: return fmt::format("io error during inflation: {}", io_error);
    }
    return "xrz stream is not valid zlib";
}

std::expected<std::vector<std::uint8_t>, XrzInflateError> inflate_xrz(std::span<const std::uint8_t> compressed,
                                                                      std::uint64_t limit) {
    std::vector<std::uint8_t> out;
    auto r = run(compressed, limit, [&out, limit](std::span<const std::uint8_t> piece) {
        const std::size_t need = out.size() + piece.size();
        if (need > out.capacity()) {
            // Grow geometrically but never past the limit: the total is already within it.
            out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(std::max(need, out.capacity() * 2), limit)));
        }
        out.insert(out.end(), piece.begin(), piece.end());
    });
    if (!r) return std::unexpected(r.error());
    return out;
}

std::expected<std::uint64_t, XrzInflateError> inflate_xrz_into(std::span<const std::uint8_t> compressed,
                                                               std::vector<std::uint8_t>& prefix,
                                                               std::uint64_t limit) {
    // Starting empty keeps the subtraction below from wrapping, since each insert adds at most
    // `room` bytes. After a failure, prefix may still hold bytes inflated before it.
    prefix.clear();
    return run(compressed, limit, [&prefix](std::span<const std::uint8_t> piece) {
        const std::size_t room = kPrefixBytes - prefix.size();
        if (room > 0) prefix.insert(prefix.end(), piece.begin(), piece.begin() + std::min(room, piece.size()));
    });
}

}  // namespace velmora::xrz_inflate
