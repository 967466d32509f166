/*
 * Reads the GPMF telemetry samples of an MP4 file, with their times, from its first usable gpmd
 * metadata track. The search walks the box tree down to the sample table; small readers then turn
 * its boxes into plain vectors of deltas, sizes, chunk runs and chunk offsets. The main function
 * joins these into one file offset per sample, checks the offsets and sizes against the file and
 * the limits, and only then reads payloads. Box read failures are passed on as errors.
 */
#include "video/gpmd_samples.hpp"

#include <cstring>
#include <limits>
#include <optional>

#include "video/be_bytes.hpp"

namespace velmora::mp4_meta {

namespace {

using Bytes = std::vector<std::uint8_t>;

// Chunk numbers in stsc are 32-bit, so a count past this could match no entry there.
constexpr std::uint64_t kMaxChunkNumber = 4294967295ULL;

struct MetaTrack {
    std::uint32_t timescale = 0;
    std::vector<BoxHeader> stbl_children;
};

Result<std::vector<BoxHeader>> children_of(ByteSource& file, const BoxHeader& box) {
    return child_boxes(file, payload_start(box), payload_end(box));
}

// The payload of the first box of `type`, or none when there is no such box.
Result<std::optional<Bytes>> optional_payload(std::span<const BoxHeader> boxes, ByteSource& file, BoxType type) {
    // Two layers come back: the outer says whether the box exists, the inner whether reading it
    // worked. Absence becomes a plain value here, and only a failed read stays an error.
    auto found = find_child_payload(boxes, file, type);
    if (!found) return std::optional<Bytes>{};
    if (!*found) return std::unexpected(found->error());
    return std::optional<Bytes>(std::move(**found));
}

// Returns the first track that passes every test. A track that lacks a box or holds an unfit one
// is skipped, while a failed read ends the search with an error.
Result<std::optional<MetaTrack>> find_meta_track(ByteSource& file) {
    auto moov = moov_children(file);
    if (!moov) return std::unexpected(moov.error());
    for (const BoxHeader& trak : *moov) {
        if (trak.type != box_type("trak")) continue;
        auto trak_children = children_of(file, trak);
        if (!trak_children) return std::unexpected(trak_children.error());
        const BoxHeader* mdia = find_child(*trak_children, box_type("mdia"));
        if (mdia == nullptr) continue;
        auto mdia_children = children_of(file, *mdia);
        if (!mdia_children) return std::unexpected(mdia_children.error());

        auto hdlr = optional_payload(*mdia_children, file, box_type("hdlr"));
        if (!hdlr) return std::unexpected(hdlr.error());
        // Version and flags take 4 bytes and the next field 4 more, so the handler type sits at 8.
        if (!*hdlr || (*hdlr)->size() < 12 || std::memcmp((*hdlr)->data() + 8, "meta", 4) != 0) continue;

        auto mdhd = optional_payload(*mdia_children, file, box_type("mdhd"));
        if (!mdhd) return std::unexpected(mdhd.error());
        if (!*mdhd || (*mdhd)->empty()) continue;
        const Bytes& m = **mdhd;
        const bool v1 = m[0] == 1;
        // Version 1 stores two 8-byte times before the timescale, version 0 two 4-byte ones: 4 +
        // 16 = 20 against 4 + 8 = 12.
        if (m.size() < (v1 ? 32u : 20u)) continue;
        const std::uint32_t timescale = be_bytes::u32(m.data() + (v1 ? 20 : 12));
        if (timescale == 0) continue;

        const BoxHeader* minf = find_child(*mdia_children, box_type("minf"));
        if (minf == nullptr) continue;
        auto minf_children = children_of(file, *minf);
        if (!minf_children) return std::unexpected(minf_children.error());
        const BoxHeader* stbl = find_child(*minf_children, box_type("stbl"));
        if (stbl == nullptr) continue;
        auto stbl_children = children_of(file, *stbl);
        if (!stbl_children) return std::unexpected(stbl_children.error());

        auto stsd = optional_payload(*stbl_children, file, box_type("stsd"));
        if (!stsd) return std::unexpected(stsd.error());
        // After version, flags and entry count comes the first entry: its size at 8, its format at
        // 12. Later entries are not looked at.
        if (!*stsd || (*stsd)->size() < 16 || std::memcmp((*stsd)->data() + 12, "gpmd", 4) != 0) continue;
        return std::optional<MetaTrack>(MetaTrack{timescale, std::move(*stbl_children)});
    }
    return std::optional<MetaTrack>{};
}

// Whether `count` entries of `width` bytes from offset `first` lie inside `p`, reading only
// the first `used` bytes of the last one.
bool entries_fit(const Bytes& p, std::uint64_t first, std::uint64_t count, std::uint64_t width, std::uint64_t used) {
    // Without this, count - 1 would wrap for an empty table.
    if (count == 0) return p.size() >= first;
    // For two stsc entries last = 8 + 12 = 20, and with 8 bytes used a payload of 28 is enough,
    // though two full entries end at 32.
    const std::uint64_t last = first + (count - 1) * width;  // count < 2^32, width <= 12: no wrap
    return be_bytes::fits(p, last, used);
}

// One delta per sample; empty when the table breaks a rule.
std::vector<std::uint32_t> expand_stts(const std::optional<Bytes>& stts) {
    if (!stts || stts->size() < 8) return {};
    const Bytes& p = *stts;
    const std::uint32_t entries = be_bytes::u32(p.data() + 4);
    if (!entries_fit(p, 8, entries, 8, 8)) return {};
    std::uint64_t total = 0;
    // A few bytes can claim billions of samples, so the counts are summed and capped before
    // anything is allocated.
    for (std::uint64_t k = 0; k < entries; ++k) {
        total += be_bytes::u32(p.data() + 8 + 8 * k);
        if (total > kMaxMetadataSamples) return {};
    }
    std::vector<std::uint32_t> deltas;
    deltas.reserve(static_cast<std::size_t>(total));
    for (std::uint64_t k = 0; k < entries; ++k) {
        const std::uint32_t count = be_bytes::u32(p.data() + 8 + 8 * k);
        const std::uint32_t delta = be_bytes::u32(p.data() + 12 + 8 * k);
        deltas.insert(deltas.end(), count, delta);
    }
    return deltas;
}

std::vector<std::uint64_t> read_stsz(const std::optional<Bytes>& stsz) {
    if (!stsz || stsz->size() < 12) return {};
    const Bytes& p = *stsz;
    const std::uint32_t fixed = be_bytes::u32(p.data() + 4);
    const std::uint32_t count = be_bytes::u32(p.data() + 8);
    if (count > kMaxMetadataSamples) return {};
    // A nonzero fixed size holds for all samples and no per-sample table is read; the cap above
    // bounds this allocation too.
    if (fixed != 0) return std::vector<std::uint64_t>(count, fixed);
    if (!entries_fit(p, 12, count, 4, 4)) return {};
    std::vector<std::uint64_t> sizes(count);
    for (std::uint64_t k = 0; k < count; ++k) sizes[k] = be_bytes::u32(p.data() + 12 + 4 * k);
    return sizes;
}

struct ChunkRun {
    std::uint32_t first_chunk = 0;
    std::uint32_t samples_per_chunk = 0;
};

std::vector<ChunkRun> read_stsc(const std::optional<Bytes>& stsc) {
    if (!stsc || stsc->size() < 8) return {};
    const Bytes& p = *stsc;
    const std::uint32_t entries = be_bytes::u32(p.data() + 4);
    // The third field of an entry, the sample description index, is not read, hence 8 of 12 bytes.
    if (!entries_fit(p, 8, entries, 12, 8)) return {};
    std::vector<ChunkRun> runs(entries);
    for (std::uint64_t k = 0; k < entries; ++k) {
        runs[k] = {be_bytes::u32(p.data() + 8 + 12 * k), be_bytes::u32(p.data() + 12 + 12 * k)};
    }
    return runs;
}

std::vector<std::uint64_t> read_chunk_offsets(const std::optional<Bytes>& table, bool wide) {
    if (!table || table->size() < 8) return {};
    const Bytes& p = *table;
    const std::uint32_t entries = be_bytes::u32(p.data() + 4);
    const std::uint64_t width = wide ? 8 : 4;
    if (!entries_fit(p, 8, entries, width, width)) return {};
    std::vector<std::uint64_t> offsets(entries);
    for (std::uint64_t k = 0; k < entries; ++k) {
        const std::uint8_t* at = p.data() + 8 + width * k;
        offsets[k] = wide ? be_bytes::u64(at) : be_bytes::u32(at);
    }
    return offsets;
}

Mp4MetaError refuse(const char* message) { return Mp4MetaError::not_mp4(message); }

}  // namespace

Result<std::vector<GpmdSample>> read_gpmd_samples(const std::filesystem::path& path, std::uint64_t payload_limit) {
    auto file = FileSource::open(path);
    if (!file) return std::unexpected(file.error());
    return read_gpmd_samples(*file, payload_limit);
}

// A file without a gpmd track gives an empty list, not an error. The table readers return empty
// for a missing or broken table, and the effect differs: no sizes means no samples, no deltas
// means zero times, and no runs or chunk offsets is refused once there are samples to place.
Result<std::vector<GpmdSample>> read_gpmd_samples(ByteSource& file, std::uint64_t payload_limit) {
    auto track = find_meta_track(file);
    if (!track) return std::unexpected(track.error());
    if (!*track) return std::vector<GpmdSample>{};
    const auto& stbl = (*track)->stbl_children;
    const double timescale = static_cast<double>((*track)->timescale);

    auto stts = optional_payload(stbl, file, box_type("stts"));
    if (!stts) return std::unexpected(stts.error());
    auto stsz = optional_payload(stbl, file, box_type("stsz"));
    if (!stsz) return std::unexpected(stsz.error());
    auto stsc = optional_payload(stbl, file, box_type("stsc"));
    if (!stsc) return std::unexpected(stsc.error());
    // A track with "co64" takes its offsets from it, broken or not.
    const bool wide = find_child(stbl, box_type("co64")) != nullptr;
    auto chunk_table = optional_payload(stbl, file, box_type(wide ? "co64" : "stco"));
    if (!chunk_table) return std::unexpected(chunk_table.error());

    const std::vector<std::uint32_t> deltas = expand_stts(*stts);
    const std::vector<std::uint64_t> sizes = read_stsz(*stsz);
    const std::vector<ChunkRun> runs = read_stsc(*stsc);
    const std::vector<std::uint64_t> chunks = read_chunk_offsets(*chunk_table, wide);

    if (!runs.empty()) {
        if (runs.front().first_chunk != 1) return std::unexpected(refuse("malformed stsc table"));
        // First chunks must rise strictly, because the walk below only moves forward through the
        // runs.
        for (std::size_t k = 0; k < runs.size(); ++k) {
            if (runs[k].samples_per_chunk == 0) return std::unexpected(refuse("malformed stsc table"));
            if (k > 0 && runs[k].first_chunk <= runs[k - 1].first_chunk) {
                return std::unexpected(refuse("malformed stsc table"));
            }
        }
    }

    const std::size_t n = sizes.size();
    std::vector<std::uint64_t> offsets;
    offsets.reserve(n);
    if (!runs.empty()) {
        std::size_t run = 0;
        std::uint64_t number = 0;
        // Runs {1, 2} and {3, 1} with chunks at 100, 500, 900 and sizes 10, 20, 30, 40, 50 give
        // offsets 100, 110, 500, 530, 900: two samples in chunks 1 and 2, one from chunk 3 on.
        for (const std::uint64_t chunk_offset : chunks) {
            if (offsets.size() == n) break;
            if (number == kMaxChunkNumber) return std::unexpected(refuse("too many metadata chunks"));
            ++number;
            while (run + 1 < runs.size() && runs[run + 1].first_chunk <= number) ++run;
            std::uint64_t at = chunk_offset;
            for (std::uint32_t s = 0; s < runs[run].samples_per_chunk && offsets.size() < n; ++s) {
                if (s > 0) {
                    const std::uint64_t prev_size = sizes[offsets.size() - 1];
                    if (at > std::numeric_limits<std::uint64_t>::max() - prev_size) {
                        return std::unexpected(refuse("sample offset overflow"));
                    }
                    at += prev_size;
                }
                offsets.push_back(at);
            }
        }
    }
    if (offsets.size() < n) return std::unexpected(refuse("stsc table does not cover every metadata sample"));

    std::uint64_t total = 0;
    // Checked in full before the first payload is read, so one bad sample refuses the whole track
    // before any payload buffer is allocated.
    for (std::size_t i = 0; i < n; ++i) {
        if (sizes[i] > kMaxMetadataSampleBytes) return std::unexpected(refuse("a metadata sample is too large"));
        // Comparing by subtraction first keeps the sum from wrapping to a small value that would
        // pass the length test.
        if (offsets[i] > std::numeric_limits<std::uint64_t>::max() - sizes[i] ||
            offsets[i] + sizes[i] > file.length()) {
            return std::unexpected(refuse("a metadata sample runs past the end of the file"));
        }
        if (total > std::numeric_limits<std::uint64_t>::max() - sizes[i] || total + sizes[i] > payload_limit) {
            return std::unexpected(refuse("metadata samples exceed the total payload limit"));
        }
        total += sizes[i];
    }

    std::vector<GpmdSample> samples(n);
    std::uint64_t ticks = 0;  // summed as integers and divided once, so no rounding builds up
    for (std::size_t i = 0; i < n; ++i) {
        GpmdSample& s = samples[i];
        s.data.resize(static_cast<std::size_t>(sizes[i]));
        if (auto r = file.read_at(offsets[i], s.data); !r) return std::unexpected(r.error());
        // Samples beyond the deltas get duration 0 and start where the last timed one ends: with
        // timescale 1000 and deltas 1001, 1001, a third sample starts at 2.002 s.
        const std::uint32_t delta = i < deltas.size() ? deltas[i] : 0;
        s.time_s = static_cast<double>(ticks) / timescale;
        s.duration_s = static_cast<double>(delta) / timescale;
        ticks += delta;
    }
    return samples;
}

}  // namespace velmora::mp4_meta
