#pragma once
// Builders of MP4 chapter files (ISO boxes, big-endian) and of the GPMF telemetry inside
// their metadata track, so that a test reads as the file it describes.
#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora::test_support {

using Bytes = std::vector<std::uint8_t>;

// Big-endian output.
class BeWriter {
public:
    BeWriter& u8(std::uint8_t v) {
        out_.push_back(v);
        return *this;
    }
    BeWriter& u16(std::uint16_t v) { return put(v, 2); }
    BeWriter& u32(std::uint32_t v) { return put(v, 4); }
    BeWriter& u64(std::uint64_t v) { return put(v, 8); }
    BeWriter& i16(std::int16_t v) { return put(static_cast<std::uint16_t>(v), 2); }
    BeWriter& i32(std::int32_t v) { return put(static_cast<std::uint32_t>(v), 4); }
    BeWriter& text(std::string_view s) {
        out_.insert(out_.end(), s.begin(), s.end());
        return *this;
    }
    BeWriter& bytes(std::span<const std::uint8_t> b) {
        out_.insert(out_.end(), b.begin(), b.end());
        return *this;
    }
    BeWriter& zeros(std::size_t n) {
        out_.insert(out_.end(), n, 0);
        return *this;
    }
    Bytes take() { return std::move(out_); }
    const Bytes& data() const { return out_; }

private:
    BeWriter& put(std::uint64_t v, int n) {
        for (int i = n - 1; i >= 0; --i) out_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        return *this;
    }
    Bytes out_;
};

// A box: 32-bit size form, or the 64-bit form when `large`.
Bytes box(std::string_view type, std::span<const std::uint8_t> payload, bool large = false);
Bytes box(std::string_view type, std::initializer_list<Bytes> children);
Bytes concat(std::initializer_list<Bytes> parts);
// A full box payload: version, 24 bits of flags, then `rest`.
Bytes full(std::uint8_t version, std::span<const std::uint8_t> rest);

// GPMF entries. Nested entries ("DEVC", "STRM") carry their children as 4-byte structures.
class GpmfWriter {
public:
    GpmfWriter& entry(std::string_view key, char type, std::uint8_t struct_size, std::uint16_t repeat,
                      std::span<const std::uint8_t> payload);
    GpmfWriter& nest(std::string_view key, const GpmfWriter& inner);
    GpmfWriter& scal(std::vector<std::int32_t> values);  // type "l"
    GpmfWriter& scal16(std::vector<std::int16_t> values);  // type "s"
    GpmfWriter& text(std::string_view key, std::string_view value);  // type "c"
    GpmfWriter& u32(std::string_view key, std::uint32_t value);  // type "L"
    GpmfWriter& u16(std::string_view key, std::uint16_t value);  // type "S"
    // Three signed 16-bit values per reading (type "s", struct size 6).
    GpmfWriter& triples(std::string_view key, std::span<const std::array<std::int16_t, 3>> readings);
    // Five signed 32-bit values per fix (struct size 20, type "l").
    GpmfWriter& gps5(std::span<const std::array<std::int32_t, 5>> fixes);
    const Bytes& bytes() const { return out_.data(); }

private:
    BeWriter out_;
};

// One stream inside one device: the usual shape of a metadata sample.
Bytes gpmf_device(std::initializer_list<GpmfWriter> streams);

struct MetaSample {
    Bytes data;
    std::uint32_t delta = 1000;  // ticks of the track's timescale
};

// A chapter file. Defaults make a valid file with one video track; the sample tables of the
// metadata track can be replaced by raw payloads to show the readers' rules.
struct Mp4Spec {
    std::uint8_t mvhd_version = 0;
    std::uint64_t creation_time = 3786912000;  // 2024-01-01T00:00:00Z in seconds since 1904
    std::uint32_t timescale = 1000;
    std::uint64_t duration = 12000;
    std::optional<Bytes> came;
    std::optional<Bytes> firm;
    bool audio_before_video = false;
    bool video = true;
    std::uint8_t tkhd_version = 0;
    std::uint32_t width = 1920;
    std::uint32_t height = 1080;
    std::string codec = "hvc1";
    std::uint32_t video_timescale = 90000;
    std::uint64_t video_duration = 90000 * 12;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> video_stts{{360, 3000}};  // (count, delta)
    std::optional<Bytes> video_stts_raw;  // a raw "stts" payload in place of `video_stts`

    bool meta = false;
    std::uint32_t meta_timescale = 1000;
    std::string meta_format = "gpmd";
    std::vector<MetaSample> samples;
    std::uint32_t samples_per_chunk = 1;
    bool co64 = false;
    // Raw payloads in place of the generated tables; an empty optional leaves the table out.
    std::optional<std::optional<Bytes>> meta_stts, meta_stsz, meta_stsc, meta_stco;
    std::optional<Bytes> extra_stco;  // an "stco" beside a "co64"
    std::uint64_t mdat_padding = 0;  // zero bytes before the samples inside "mdat"
};

Bytes build_mp4(const Mp4Spec& spec);

}  // namespace velmora::test_support
