/*
 * Reads the box tree of an MP4 file and collects the recording's facts: length, creation time,
 * camera serial, firmware, picture size, codec, frame count and rate. child_boxes lists the
 * headers in a byte range without loading payloads, and read_mp4_facts descends from "moov" to the
 * video track's sample tables, loading just the small boxes it needs. All reads go through
 * ByteSource::read_at, which FileSource and MemorySource implement through do_read. Failures
 * travel up as Mp4MetaError values; a missing required box is an error, while a missing "udta"
 * just leaves its facts unset.
 */
#include "video/mp4_meta.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>

#include "base/regular_file.hpp"
#include "base/text.hpp"
#include "video/be_bytes.hpp"

namespace velmora::mp4_meta {

namespace {

// Seconds from 1904-01-01 (the format's epoch) to 1970-01-01.
constexpr std::uint64_t kMacEpochOffset = 2082844800;

std::string os_error_text(int err) { return std::strerror(err); }

Mp4MetaError not_mp4(const char* message) { return Mp4MetaError::not_mp4(message); }

Result<std::vector<BoxHeader>> children_of(ByteSource& file, const BoxHeader& box) {
    return child_boxes(file, payload_start(box), payload_end(box));
}

// The first box of `type` or the NotMp4 error `missing`.
Result<const BoxHeader*> require(std::span<const BoxHeader> boxes, BoxType type, const char* missing) {
    const BoxHeader* b = find_child(boxes, type);
    if (b == nullptr) return std::unexpected(not_mp4(missing));
    return b;
}

// Folds the two outcomes of find_child_payload into one Result: an absent box becomes the error
// `missing`, while a failed read keeps its own error.
Result<std::vector<std::uint8_t>> require_payload(std::span<const BoxHeader> boxes, ByteSource& file, BoxType type,
                                                  const char* missing) {
    auto found = find_child_payload(boxes, file, type);
    if (!found) return std::unexpected(not_mp4(missing));
    return std::move(*found);
}

std::optional<UtcTime> created_from_mac_seconds(std::uint64_t mac) {
    // Zero is taken as "not set" and not as the year 1904.
    if (mac == 0) return std::nullopt;
    std::int64_t unix_s = 0;
    // Unsigned subtraction needs the larger value first, hence the two branches: 3764406600 gives
    // 1681561800, and 2082844799 gives -1.
    if (mac >= kMacEpochOffset) {
        const std::uint64_t after = mac - kMacEpochOffset;
        // A version 1 header stores 64 bits, which can exceed the signed range.
        if (after > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        unix_s = static_cast<std::int64_t>(after);
    } else {
        unix_s = -static_cast<std::int64_t>(kMacEpochOffset - mac);
    }
    const UtcTime t{unix_s, 0};
    if (!t.in_range()) return std::nullopt;
    return t;
}

std::string hex_lower(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const std::uint8_t b : bytes) {
        // High half first, so 0xAF becomes "af".
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 0xF]);
    }
    return out;
}

// Borrows the bytes and keeps embedded zeros; the result is not checked for UTF-8.
std::string_view as_text(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Holds box headers only; payloads are read later by position, from the same ByteSource.
struct VideoTrack {
    std::vector<BoxHeader> trak_children;
    std::vector<BoxHeader> mdia_children;
};

// The first "trak" whose "mdia"/"hdlr" names the handler "vide".
Result<std::optional<VideoTrack>> find_video_track(ByteSource& file, std::span<const BoxHeader> moov) {
    for (const BoxHeader& trak : moov) {
        if (trak.type != box_type("trak")) continue;
        auto trak_children = children_of(file, trak);
        if (!trak_children) return std::unexpected(trak_children.error());
        const BoxHeader* mdia = find_child(*trak_children, box_type("mdia"));
        if (mdia == nullptr) continue;
        auto mdia_children = children_of(file, *mdia);
        if (!mdia_children) return std::unexpected(mdia_children.error());
        auto hdlr = find_child_payload(*mdia_children, file, box_type("hdlr"));
        // The outer optional tells whether the box exists and the inner Result whether it could be
        // read, so they are tested in this order.
        if (!hdlr) continue;
        if (!*hdlr) return std::unexpected(hdlr->error());
        const auto& p = **hdlr;
        // The handler type follows 4 bytes of version and flags and 4 further bytes.
        if (p.size() >= 12 && std::memcmp(p.data() + 8, "vide", 4) == 0) {
            return VideoTrack{std::move(*trak_children), std::move(*mdia_children)};
        }
    }
    return std::optional<VideoTrack>{};
}

}  // namespace

std::string Mp4MetaError::text() const {
    switch (kind) {
        case Mp4MetaErrorKind::Io: return "could not read the file: " + message;
        case Mp4MetaErrorKind::NotMp4: return "not an MP4 file: " + message;
        case Mp4MetaErrorKind::NoVideoTrack: return "the file has no video track";
    }
    return message;
}

Result<void> ByteSource::read_at(std::uint64_t offset, std::span<std::uint8_t> out) {
    // An empty read succeeds at any offset, so do_read implementations never see an empty buffer;
    // a box without payload takes this path.
    if (out.empty()) return {};
    auto r = do_read(offset, out);
    // Failed reads are not counted, even if do_read had already fetched part of the data.
    if (r) bytes_read_ += out.size();
    return r;
}

Result<FileSource> FileSource::open(const std::filesystem::path& path) {
    // Only a regular file: a pipe named like a chapter would hold a plain open for ever.
    auto opened = regular_file::open_for_read(path);
    if (!opened) return std::unexpected(Mp4MetaError::io(opened.error().text()));
    // release() hands the descriptor to the FileSource, whose destructor closes it.
    return FileSource(opened->fd.release(), opened->size);
}

// The source is set to -1 so that the descriptor is closed once, by the new owner.
FileSource::FileSource(FileSource&& other) noexcept : fd_(other.fd_), length_(other.length_) { other.fd_ = -1; }

FileSource::~FileSource() {
    if (fd_ >= 0) ::close(fd_);
}

// Fills the whole buffer or fails. pread may return fewer bytes than asked for, so the loop goes
// on from `done`, and a call interrupted by a signal is repeated.
Result<void> FileSource::do_read(std::uint64_t offset, std::span<std::uint8_t> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        // Checked before the cast to the signed off_t; moving `done` to the right-hand side keeps
        // offset + done from wrapping.
        if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()) - done) {
            return std::unexpected(Mp4MetaError::io("the read position lies beyond what the system can address"));
        }
        const ssize_t n = ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(Mp4MetaError::io(os_error_text(errno)));
        }
        // The buffer still has room here, so 0 can only mean the end of the file; without this
        // return the loop would spin for ever.
        if (n == 0) return std::unexpected(Mp4MetaError::io("unexpected end of file"));
        done += static_cast<std::size_t>(n);
    }
    return {};
}

Result<void> MemorySource::do_read(std::uint64_t offset, std::span<std::uint8_t> out) {
    // The range test comes before the pointer arithmetic, so an offset taken from a damaged box
    // ends as an error.
    if (!be_bytes::fits(bytes_, offset, out.size())) return std::unexpected(Mp4MetaError::io("unexpected end of file"));
    std::memcpy(out.data(), bytes_.data() + offset, out.size());
    return {};
}

// Lists the boxes that lie side by side in [start, end). It reads 8 or 16 bytes per box and steps
// over the rest, so large media data costs nothing. Fewer than 8 bytes at the end are ignored, and
// one bad size fails the whole list.
Result<std::vector<BoxHeader>> child_boxes(ByteSource& file, std::uint64_t start, std::uint64_t end) {
    std::vector<BoxHeader> boxes;
    std::uint64_t offset = start;
    // Written as `end - offset >= 8` so that no sum can wrap.
    while (offset <= end && end - offset >= 8) {
        std::array<std::uint8_t, 8> head{};
        if (auto r = file.read_at(offset, head); !r) return std::unexpected(r.error());
        const std::uint32_t size_field = be_bytes::u32(head.data());
        BoxHeader box;
        box.position = offset;
        std::memcpy(box.type.data(), head.data() + 4, 4);
        const std::uint64_t left = end - offset;
        // A size field of 1 means that the real size follows as 64 bits, which makes the header 16
        // bytes long.
        if (size_field == 1) {
            std::array<std::uint8_t, 8> large{};
            if (auto r = file.read_at(offset + 8, large); !r) return std::unexpected(r.error());
            const std::uint64_t size = be_bytes::u64(large.data());
            if (size == 0) return std::unexpected(not_mp4("box size is zero"));
            // The lower bound keeps payload lengths from going negative, and the upper one keeps
            // the box inside its parent.
            if (size < 16 || size > left) return std::unexpected(not_mp4("a box runs past the end of the file"));
            box.header_length = 16;
            box.size = size;
        } else {
            // A size field of 0 means "up to the end": at offset 100 with end 200 the box gets
            // size 100 and is the last one.
            const std::uint64_t size = size_field == 0 ? left : size_field;
            if (size < 8 || size > left) return std::unexpected(not_mp4("a box runs past the end of the file"));
            box.header_length = 8;
            box.size = size;
        }
        boxes.push_back(box);
        // The size is at least 8 and at most `left`, so the loop always advances and offset never
        // passes end.
        offset += box.size;
    }
    return boxes;
}

Result<std::vector<std::uint8_t>> read_box_payload(ByteSource& file, const BoxHeader& box) {
    // A payload longer than kPayloadCap is cut without an error, which bounds the allocation;
    // callers therefore check the size they got. The subtraction relies on child_boxes having
    // rejected sizes below the header length.
    const std::uint64_t length = std::min(box.size - box.header_length, kPayloadCap);
    std::vector<std::uint8_t> payload(static_cast<std::size_t>(length));
    if (auto r = file.read_at(payload_start(box), payload); !r) return std::unexpected(r.error());
    return payload;
}

// With several boxes of one type the first wins. The pointer is valid as long as the list behind
// the span.
const BoxHeader* find_child(std::span<const BoxHeader> boxes, BoxType type) {
    for (const BoxHeader& b : boxes) {
        if (b.type == type) return &b;
    }
    return nullptr;
}

std::optional<Result<std::vector<std::uint8_t>>> find_child_payload(std::span<const BoxHeader> boxes,
                                                                    ByteSource& file, BoxType type) {
    const BoxHeader* b = find_child(boxes, type);
    if (b == nullptr) return std::nullopt;
    return read_box_payload(file, *b);
}

// Only headers are read at the top level, so "moov" is found as cheaply after the media data as
// before it.
Result<std::vector<BoxHeader>> moov_children(ByteSource& file) {
    auto top = child_boxes(file, 0, file.length());
    if (!top) return std::unexpected(top.error());
    auto moov = require(*top, box_type("moov"), "no moov box");
    if (!moov) return std::unexpected(moov.error());
    return children_of(file, **moov);
}

Result<Mp4Facts> read_mp4_facts(const std::filesystem::path& path) {
    auto file = FileSource::open(path);
    if (!file) return std::unexpected(file.error());
    return read_mp4_facts(*file);
}

Result<Mp4Facts> read_mp4_facts(ByteSource& file) {
    Mp4Facts facts;
    auto moov = moov_children(file);
    if (!moov) return std::unexpected(moov.error());

    {
        auto mvhd = require_payload(*moov, file, box_type("mvhd"), "no mvhd box");
        if (!mvhd) return std::unexpected(mvhd.error());
        const auto& p = *mvhd;
        if (p.empty()) return std::unexpected(not_mp4("mvhd too short"));
        std::uint64_t created = 0;
        std::uint32_t timescale = 0;
        std::uint64_t duration = 0;
        // Version 1 stores the two times and the duration in 64 bits, which moves the timescale
        // from byte 12 to 20 and the duration from 16 to 24. Any other version byte is read with
        // the 32-bit layout.
        if (p[0] == 1) {
            if (p.size() < 32) return std::unexpected(not_mp4("mvhd too short"));
            created = be_bytes::u64(p.data() + 4);
            timescale = be_bytes::u32(p.data() + 20);
            duration = be_bytes::u64(p.data() + 24);
        } else {
            if (p.size() < 20) return std::unexpected(not_mp4("mvhd too short"));
            created = be_bytes::u32(p.data() + 4);
            timescale = be_bytes::u32(p.data() + 12);
            duration = be_bytes::u32(p.data() + 16);
        }
        // It is the divisor on the next line: a duration of 90000 at timescale 1000 is 90 s.
        if (timescale == 0) return std::unexpected(not_mp4("mvhd timescale is zero"));
        facts.duration_s = static_cast<double>(duration) / static_cast<double>(timescale);
        facts.created_at = created_from_mac_seconds(created);
    }

    if (const BoxHeader* udta = find_child(*moov, box_type("udta"))) {
        auto children = children_of(file, *udta);
        if (!children) return std::unexpected(children.error());
        for (const BoxHeader& b : *children) {
            if (b.type == box_type("CAME")) {
                auto p = read_box_payload(file, b);
                if (!p) return std::unexpected(p.error());
                // Gives 32 hex digits; a shorter payload leaves the serial as it was.
                if (p->size() >= 16) facts.camera_serial = hex_lower(std::span(*p).first(16));
            } else if (b.type == box_type("FIRM")) {
                auto p = read_box_payload(file, b);
                if (!p) return std::unexpected(p.error());
                std::string_view raw = as_text(*p);
                // Cuts at the first zero byte. Without one, find returns npos and substr keeps the
                // whole text.
                raw = raw.substr(0, raw.find('\0'));
                const std::string valid = text::to_valid_utf8(raw);
                const std::string_view trimmed = text::trim(valid);
                // A blank text is stored as no firmware, also replacing the value of an earlier
                // "FIRM" box.
                facts.firmware = trimmed.empty() ? std::nullopt : std::optional<std::string>(trimmed);
            }
        }
    }

    auto track = find_video_track(file, *moov);
    if (!track) return std::unexpected(track.error());
    if (!*track) return std::unexpected(Mp4MetaError{Mp4MetaErrorKind::NoVideoTrack, {}});
    const VideoTrack& video = **track;

    {
        auto tkhd = require_payload(video.trak_children, file, box_type("tkhd"), "no tkhd box");
        if (!tkhd) return std::unexpected(tkhd.error());
        const auto& p = *tkhd;
        const bool v1 = !p.empty() && p[0] == 1;
        // Version 1 is 12 bytes longer because of its wider times, so both numbers shift by 12. An
        // empty payload counts as version 0 and fails the size test.
        const std::size_t need = v1 ? 96 : 84;
        const std::size_t at = v1 ? 88 : 76;
        if (p.size() < need) return std::unexpected(not_mp4("tkhd too short"));
        // Width and height are 16.16 fixed point; the shift drops the fraction, so 0x07800000
        // gives 1920.
        facts.width = be_bytes::u32(p.data() + at) >> 16;
        facts.height = be_bytes::u32(p.data() + at + 4) >> 16;
    }

    std::uint32_t media_timescale = 0;
    std::uint64_t media_duration = 0;
    {
        auto mdhd = require_payload(video.mdia_children, file, box_type("mdhd"), "no mdhd box");
        if (!mdhd) return std::unexpected(mdhd.error());
        const auto& p = *mdhd;
        if (p.empty()) return std::unexpected(not_mp4("mdhd too short"));
        // Same offsets as in "mvhd", but a zero timescale is accepted here and merely leaves the
        // frame rate unset at the end.
        if (p[0] == 1) {
            if (p.size() < 32) return std::unexpected(not_mp4("mdhd too short"));
            media_timescale = be_bytes::u32(p.data() + 20);
            media_duration = be_bytes::u64(p.data() + 24);
        } else {
            if (p.size() < 20) return std::unexpected(not_mp4("mdhd too short"));
            media_timescale = be_bytes::u32(p.data() + 12);
            media_duration = be_bytes::u32(p.data() + 16);
        }
    }

    auto minf = require(video.mdia_children, box_type("minf"), "no minf box");
    if (!minf) return std::unexpected(minf.error());
    auto minf_children = children_of(file, **minf);
    if (!minf_children) return std::unexpected(minf_children.error());
    auto stbl = require(*minf_children, box_type("stbl"), "no stbl box");
    if (!stbl) return std::unexpected(stbl.error());
    auto stbl_children = children_of(file, **stbl);
    if (!stbl_children) return std::unexpected(stbl_children.error());

    {
        auto stsd = require_payload(*stbl_children, file, box_type("stsd"), "no stsd box");
        if (!stsd) return std::unexpected(stsd.error());
        if (stsd->size() < 16) return std::unexpected(not_mp4("stsd too short"));
        // Skips version and flags, the entry count and the first entry's size, 4 bytes each, to
        // reach that entry's type, such as "avc1".
        facts.codec = text::to_valid_utf8(as_text(std::span(*stsd).subspan(12, 4)));
    }

    {
        auto stts = require_payload(*stbl_children, file, box_type("stts"), "no stts box");
        if (!stts) return std::unexpected(stts.error());
        const auto& p = *stts;
        if (p.size() < 8) return std::unexpected(not_mp4("stts too short"));
        // The count comes from the file and is not trusted: each entry is checked against the
        // bytes actually read, so an inflated count ends in an error at the first entry that is
        // missing.
        const std::uint32_t entries = be_bytes::u32(p.data() + 4);
        std::uint64_t frames = 0;
        for (std::uint64_t k = 0; k < entries; ++k) {
            // k is 64 bits wide so that 8 + 8 * k cannot wrap for any 32-bit entry count.
            const std::uint64_t at = 8 + 8 * k;
            if (!be_bytes::fits(p, at, 4)) return std::unexpected(not_mp4("stts too short"));
            // An entry is a number of samples and their duration; only the first is summed, so
            // runs of 300 and 1 give 301 frames. At most 2^32 - 1 such 32-bit numbers fit in 64
            // bits.
            frames += be_bytes::u32(p.data() + at);
        }
        facts.frame_count = frames;
    }

    if (media_timescale != 0) {
        // The average rate uses the track's own duration, not the one from "mvhd": 300 frames over
        // 300300 ticks at 30000 per second last 10.01 s, about 29.97 per second. A zero duration
        // leaves the rate unset.
        const double seconds = static_cast<double>(media_duration) / static_cast<double>(media_timescale);
        if (seconds > 0) facts.frame_rate = static_cast<double>(facts.frame_count) / seconds;
    }
    return facts;
}

}  // namespace velmora::mp4_meta
