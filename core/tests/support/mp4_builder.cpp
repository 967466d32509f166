/*
 * Assembles MP4 files in memory from the inside out: each helper returns a finished box as bytes,
 * and a parent joins its children before its own size is written. `GpmfWriter` produces the
 * telemetry entries that tests can hand over as sample data. `build_mp4` lays the file out as
 * "ftyp", "mdat", "moov", so the place of each sample is known before the chunk tables that point
 * to it are built.
 */
#include "support/mp4_builder.hpp"

#include <array>
#include <stdexcept>

namespace velmora::test_support {

// The size counts the header too: a 4-byte payload gives 12 in the short form. The large form
// writes 1 in the 32-bit field and puts the real size, here 20, after the type.
Bytes box(std::string_view type, std::span<const std::uint8_t> payload, bool large) {
    if (type.size() != 4) throw std::invalid_argument("box type must have four characters");
    BeWriter w;
    if (large) {
        w.u32(1).text(type).u64(payload.size() + 16);
    } else {
        w.u32(static_cast<std::uint32_t>(payload.size() + 8)).text(type);
    }
    w.bytes(payload);
    return w.take();
}

// An empty part adds nothing, which is how a table dropped by `raw_table` disappears from its
// parent.
Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes box(std::string_view type, std::initializer_list<Bytes> children) { return box(type, concat(children)); }

Bytes full(std::uint8_t version, std::span<const std::uint8_t> rest) {
    BeWriter w;
    w.u8(version).u8(0).u16(0).bytes(rest);
    return w.take();
}

// The struct size and repeat describe the payload without its padding, so a reader must round up
// to 4 bytes to find the next entry. Keys need four characters: longer ones are cut, shorter ones
// would shift the header.
GpmfWriter& GpmfWriter::entry(std::string_view key, char type, std::uint8_t struct_size, std::uint16_t repeat,
                              std::span<const std::uint8_t> payload) {
    out_.text(key.substr(0, 4)).u8(static_cast<std::uint8_t>(type)).u8(struct_size).u16(repeat).bytes(payload);
    // The outer remainder keeps an aligned payload from gaining four zeros: 6 bytes get 2, and 8
    // bytes get none.
    out_.zeros((4 - payload.size() % 4) % 4);
    return *this;
}

// The division by 4 is exact because `entry` pads what it writes. A single `u32` entry is 12 bytes
// and gives repeat 3. The repeat has 16 bits, so the children must stay within 65535 * 4 bytes.
GpmfWriter& GpmfWriter::nest(std::string_view key, const GpmfWriter& inner) {
    const Bytes& b = inner.bytes();
    return entry(key, '\0', 4, static_cast<std::uint16_t>(b.size() / 4), b);
}

GpmfWriter& GpmfWriter::scal(std::vector<std::int32_t> values) {
    BeWriter w;
    for (const auto v : values) w.i32(v);
    return entry("SCAL", 'l', 4, static_cast<std::uint16_t>(values.size()), w.data());
}

GpmfWriter& GpmfWriter::scal16(std::vector<std::int16_t> values) {
    BeWriter w;
    for (const auto v : values) w.i16(v);
    return entry("SCAL", 's', 2, static_cast<std::uint16_t>(values.size()), w.data());
}

GpmfWriter& GpmfWriter::text(std::string_view key, std::string_view value) {
    BeWriter w;
    w.text(value);
    return entry(key, 'c', 1, static_cast<std::uint16_t>(value.size()), w.data());
}

GpmfWriter& GpmfWriter::u32(std::string_view key, std::uint32_t value) {
    BeWriter w;
    w.u32(value);
    return entry(key, 'L', 4, 1, w.data());
}

GpmfWriter& GpmfWriter::u16(std::string_view key, std::uint16_t value) {
    BeWriter w;
    w.u16(value);
    return entry(key, 'S', 2, 1, w.data());
}

// The repeat counts readings, not values: one reading is 6 bytes with repeat 1, followed by 2
// bytes of padding.
GpmfWriter& GpmfWriter::triples(std::string_view key, std::span<const std::array<std::int16_t, 3>> readings) {
    BeWriter w;
    for (const auto& r : readings) w.i16(r[0]).i16(r[1]).i16(r[2]);
    return entry(key, 's', 6, static_cast<std::uint16_t>(readings.size()), w.data());
}

GpmfWriter& GpmfWriter::gps5(std::span<const std::array<std::int32_t, 5>> fixes) {
    BeWriter w;
    for (const auto& f : fixes) {
        for (const auto v : f) w.i32(v);
    }
    return entry("GPS5", 'l', 20, static_cast<std::uint16_t>(fixes.size()), w.data());
}

// The streams follow the device's id and name, in the order given. The outer writer is needed
// because `nest` puts the "DEVC" header into the writer it is called on.
Bytes gpmf_device(std::initializer_list<GpmfWriter> streams) {
    GpmfWriter devc;
    devc.u32("DVID", 1).text("DVNM", "Camera");
    for (const GpmfWriter& s : streams) devc.nest("STRM", s);
    GpmfWriter top;
    top.nest("DEVC", devc);
    return top.bytes();
}

namespace {

// Version 1 widens the two times and the duration to 64 bits but leaves the timescale at 32.
// Version 0 keeps only the low 32 bits of the wide values. The modification time repeats the
// creation time.
Bytes mvhd(const Mp4Spec& s) {
    BeWriter w;
    if (s.mvhd_version == 1) {
        w.u64(s.creation_time).u64(s.creation_time).u32(s.timescale).u64(s.duration);
    } else {
        w.u32(static_cast<std::uint32_t>(s.creation_time)).u32(static_cast<std::uint32_t>(s.creation_time));
        w.u32(s.timescale).u32(static_cast<std::uint32_t>(s.duration));
    }
    w.zeros(80);
    return box("mvhd", full(s.mvhd_version, w.data()));
}

// Version 1 needs 12 more bytes because its two times and its duration are 64-bit. Width and
// height are 16.16 fixed point, hence the shift: 1920 is stored as 0x07800000.
Bytes tkhd(std::uint8_t version, std::uint32_t width, std::uint32_t height) {
    BeWriter w;
    // Times, track id, reserved, duration, reserved, layer, group, volume, reserved, matrix.
    w.zeros(version == 1 ? 84 : 72);
    w.u32(width << 16).u32(height << 16);
    return box("tkhd", full(version, w.data()));
}

Bytes mdhd(std::uint32_t timescale, std::uint64_t duration) {
    BeWriter w;
    w.u32(0).u32(0).u32(timescale).u32(static_cast<std::uint32_t>(duration)).u32(0);
    return box("mdhd", full(0, w.data()));
}

Bytes hdlr(std::string_view handler) {
    BeWriter w;
    w.u32(0).text(handler).zeros(12).text("handler").u8(0);
    return box("hdlr", full(0, w.data()));
}

// Holds one sample entry with only the fields common to all formats: six reserved bytes and data
// reference index 1. Its size is 8 + 8 = 16.
Bytes stsd(std::string_view format) {
    BeWriter entry;
    entry.zeros(6).u16(1);
    BeWriter w;
    w.u32(1).u32(static_cast<std::uint32_t>(8 + entry.data().size())).text(format).bytes(entry.data());
    return box("stsd", full(0, w.data()));
}

// Each pair is a run of samples with equal duration. The default video run of 360 samples at 3000
// ticks makes 1,080,000 ticks, or 12 s at a timescale of 90000.
Bytes stts(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& entries) {
    BeWriter w;
    w.u32(static_cast<std::uint32_t>(entries.size()));
    for (const auto& [count, delta] : entries) w.u32(count).u32(delta);
    return box("stts", full(0, w.data()));
}

Bytes track(std::string_view handler, Bytes tkhd_box, Bytes mdhd_box, Bytes stbl_children) {
    return box("trak", {tkhd_box, box("mdia", {mdhd_box, hdlr(handler), box("minf", {box("stbl", stbl_children)})})});
}

// Three cases: an unset outer optional keeps the generated table, a set outer with an empty inner
// drops it, and a set inner replaces its payload. Assigning `std::nullopt` clears the outer one,
// so dropping a table takes an empty `std::optional<Bytes>`.
Bytes raw_table(std::string_view type, const std::optional<std::optional<Bytes>>& raw, Bytes generated) {
    if (!raw) return generated;
    if (!*raw) return {};
    return box(type, **raw);
}

}  // namespace

Bytes build_mp4(const Mp4Spec& s) {
    const Bytes ftyp = box("ftyp", BeWriter().text("mp41").u32(0).text("mp41").take());
    BeWriter media;
    media.zeros(s.mdat_padding);
    // Offsets here count from the start of the "mdat" payload, padding included; they become file
    // offsets further down.
    std::vector<std::uint64_t> sample_at;
    for (const MetaSample& m : s.samples) {
        sample_at.push_back(media.data().size());
        media.bytes(m.data);
    }
    const Bytes mdat = box("mdat", media.data());
    // The 8 is the short box header, so "mdat" must not switch to the large form without changing
    // this. "ftyp" takes 20 bytes, which puts the payload at 28.
    const std::uint64_t mdat_payload = ftyp.size() + 8;

    Bytes tracks;
    const auto add = [&](const Bytes& b) { tracks.insert(tracks.end(), b.begin(), b.end()); };
    const auto audio = [&] {
        add(track("soun", tkhd(0, 0, 0), mdhd(48000, 48000 * 12), concat({stsd("mp4a"), stts({{100, 1024}})})));
    };
    if (s.audio_before_video) audio();
    if (s.video) {
        add(track("vide", tkhd(s.tkhd_version, s.width, s.height), mdhd(s.video_timescale, s.video_duration),
                  concat({stsd(s.codec), s.video_stts_raw ? box("stts", *s.video_stts_raw) : stts(s.video_stts)})));
    }
    if (s.meta) {
        std::vector<std::pair<std::uint32_t, std::uint32_t>> stts_entries;
        for (const MetaSample& m : s.samples) {
            // Only neighbours with equal deltas merge: 1000, 1000, 500 becomes (2, 1000), (1,
            // 500), while 1000, 500, 1000 stays three entries.
            if (!stts_entries.empty() && stts_entries.back().second == m.delta) {
                ++stts_entries.back().first;
            } else {
                stts_entries.emplace_back(1, m.delta);
            }
        }
        BeWriter stsz;
        // The first zero is the version and flags, written by hand because these tables go through
        // `box` and not `full`; raw payloads from the spec must carry that word too. The second
        // zero is the common sample size, which tells readers that a size per sample follows.
        stsz.u32(0).u32(0).u32(static_cast<std::uint32_t>(s.samples.size()));
        for (const MetaSample& m : s.samples) stsz.u32(static_cast<std::uint32_t>(m.data.size()));
        BeWriter stsc;
        // One entry, starting at chunk 1, covers all the chunks. The last chunk may hold fewer
        // samples than stated, and the count in "stsz" then marks the end.
        stsc.u32(0).u32(1).u32(1).u32(s.samples_per_chunk).u32(1);
        BeWriter chunks;
        std::size_t count = 0;
        // Counts the chunks rounded up: 5 samples at 2 per chunk give 3. `samples_per_chunk` must
        // be above zero or the loop would not advance.
        for (std::size_t i = 0; i < s.samples.size(); i += s.samples_per_chunk) ++count;
        chunks.u32(0).u32(static_cast<std::uint32_t>(count));
        for (std::size_t i = 0; i < s.samples.size(); i += s.samples_per_chunk) {
            // Samples lie back to back, so a chunk needs only the file offset of its first sample.
            const std::uint64_t at = mdat_payload + sample_at[i];
            if (s.co64) {
                chunks.u64(at);
            } else {
                chunks.u32(static_cast<std::uint32_t>(at));
            }
        }
        Bytes stbl = concat({stsd(s.meta_format), raw_table("stts", s.meta_stts, stts(stts_entries)),
                             raw_table("stsz", s.meta_stsz, box("stsz", stsz.data())),
                             raw_table("stsc", s.meta_stsc, box("stsc", stsc.data())),
                             raw_table(s.co64 ? "co64" : "stco", s.meta_stco, box(s.co64 ? "co64" : "stco", chunks.data()))});
        // The extra table comes after the generated or raw one, so a reader meets the "co64"
        // first.
        if (s.extra_stco) stbl = concat({stbl, box("stco", *s.extra_stco)});
        add(track("meta", tkhd(0, 0, 0), mdhd(s.meta_timescale, 0), stbl));
    }

    Bytes udta_children;
    if (s.came) udta_children = concat({udta_children, box("CAME", *s.came)});
    if (s.firm) udta_children = concat({udta_children, box("FIRM", *s.firm)});
    Bytes moov_payload = mvhd(s);
    if (s.came || s.firm) moov_payload = concat({moov_payload, box("udta", udta_children)});
    moov_payload = concat({moov_payload, tracks});
    // "moov" has to stay behind "mdat": in front of it, its size would shift the samples and the
    // chunk offsets computed above would be wrong.
    return concat({ftyp, mdat, box("moov", moov_payload)});
}

}  // namespace velmora::test_support
