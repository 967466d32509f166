#pragma once
// The few facts of an MP4 or MOV chapter file that the video import needs, read by walking
// the box tree with positioned reads. Media data is never read: only box headers and the
// small payloads on one fixed path, each capped at 4 MiB. The same walker serves the reader
// of the camera's metadata track (gpmd_samples.hpp).
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/utc_time.hpp"

namespace velmora::mp4_meta {

enum class Mp4MetaErrorKind { Io, NotMp4, NoVideoTrack };

struct Mp4MetaError {
    Mp4MetaErrorKind kind = Mp4MetaErrorKind::Io;
    std::string message;  // the I/O error's text, or the fixed NotMp4 message
    // "could not read the file: {}", "not an MP4 file: {}" or "the file has no video track".
    std::string text() const;
    bool operator==(const Mp4MetaError&) const = default;

    static Mp4MetaError io(std::string message) { return {Mp4MetaErrorKind::Io, std::move(message)}; }
    static Mp4MetaError not_mp4(std::string message) { return {Mp4MetaErrorKind::NotMp4, std::move(message)}; }
};

template <typename T>
using Result = std::expected<T, Mp4MetaError>;

// A file (or bytes standing in for one) read at positions. Every read is exact: a read that
// cannot be filled is an Io error. Counts the bytes it hands out, so a caller can see what a
// walk cost.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual std::uint64_t length() const = 0;
    Result<void> read_at(std::uint64_t offset, std::span<std::uint8_t> out);
    std::uint64_t bytes_read() const { return bytes_read_; }

protected:
    virtual Result<void> do_read(std::uint64_t offset, std::span<std::uint8_t> out) = 0;

private:
    std::uint64_t bytes_read_ = 0;
};

// A file opened for reading; closed when the source goes.
class FileSource final : public ByteSource {
public:
    static Result<FileSource> open(const std::filesystem::path& path);
    FileSource(FileSource&& other) noexcept;
    FileSource& operator=(FileSource&&) = delete;
    ~FileSource() override;
    std::uint64_t length() const override { return length_; }

protected:
    Result<void> do_read(std::uint64_t offset, std::span<std::uint8_t> out) override;

private:
    FileSource(int fd, std::uint64_t length) : fd_(fd), length_(length) {}
    int fd_ = -1;
    std::uint64_t length_ = 0;
};

// Bytes in memory read as a file (fuzzing, tests).
class MemorySource final : public ByteSource {
public:
    explicit MemorySource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    std::uint64_t length() const override { return bytes_.size(); }

protected:
    Result<void> do_read(std::uint64_t offset, std::span<std::uint8_t> out) override;

private:
    std::span<const std::uint8_t> bytes_;
};

using BoxType = std::array<char, 4>;

constexpr BoxType box_type(const char (&s)[5]) { return {s[0], s[1], s[2], s[3]}; }

// One box found by the walker; its payload runs from position + header_length to
// position + size.
struct BoxHeader {
    std::uint64_t position = 0;
    std::uint64_t header_length = 8;  // 16 with the 64-bit size form
    std::uint64_t size = 0;           // header included
    BoxType type{};
    bool operator==(const BoxHeader&) const = default;
};

inline constexpr std::uint64_t kPayloadCap = 4194304;

struct Mp4Facts {
    std::string codec;
    std::optional<std::string> firmware;
    std::optional<std::string> camera_serial;  // 32 lower-case hex digits
    std::optional<UtcTime> created_at;
    double duration_s = 0;
    std::uint64_t frame_count = 0;
    double frame_rate = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const Mp4Facts&) const = default;
};

// The boxes that follow one another from `start` up to `end`; fewer than 8 bytes left over
// are ignored. No partial list: the first bad box ends the walk with its error.
Result<std::vector<BoxHeader>> child_boxes(ByteSource& file, std::uint64_t start, std::uint64_t end);
// The box's payload, at most its first kPayloadCap bytes.
Result<std::vector<std::uint8_t>> read_box_payload(ByteSource& file, const BoxHeader& box);
// Nothing when `boxes` holds no box of `type`, else the payload of the first one.
std::optional<Result<std::vector<std::uint8_t>>> find_child_payload(std::span<const BoxHeader> boxes,
                                                                    ByteSource& file, BoxType type);
// The first box of `type` in `boxes`, in file order.
const BoxHeader* find_child(std::span<const BoxHeader> boxes, BoxType type);
// The payload range of a box as walker bounds.
inline std::uint64_t payload_start(const BoxHeader& b) { return b.position + b.header_length; }
inline std::uint64_t payload_end(const BoxHeader& b) { return b.position + b.size; }

Result<Mp4Facts> read_mp4_facts(const std::filesystem::path& path);
Result<Mp4Facts> read_mp4_facts(ByteSource& file);

// Lists the children of "moov", the first box of that name at the top level; used by both
// readers ("no moov box" without one).
Result<std::vector<BoxHeader>> moov_children(ByteSource& file);

}  // namespace velmora::mp4_meta
