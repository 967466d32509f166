#pragma once
// Byte sources under the CSV line and record readers, and the I/O error they fail with.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace velmora::parser {

// The error value of a CSV record over the line cap, carried inside an invalid-data I/O error.
struct RecordTooLong {
    std::string text() const;  // "a CSV record is longer than 65536 bytes"
    static constexpr std::string_view debug() { return "RecordTooLong"; }
    bool operator==(const RecordTooLong&) const = default;
};

enum class IoErrorKind : std::uint8_t { InvalidData, Other };

struct IoError {
    IoErrorKind kind = IoErrorKind::Other;
    std::variant<std::string, RecordTooLong> carried;  // a description, or the record cap's value

    static IoError invalid_data(std::string description) { return {IoErrorKind::InvalidData, std::move(description)}; }
    static IoError record_too_long() { return {IoErrorKind::InvalidData, RecordTooLong{}}; }
    bool carries_record_too_long() const { return std::holds_alternative<RecordTooLong>(carried); }
    std::string text() const;
    bool operator==(const IoError&) const = default;
};

// Something that fills a byte area, like a file read: the count delivered, 0 at the end.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual std::expected<std::size_t, IoError> read(std::span<std::uint8_t> out) = 0;
};

// Bytes held in memory, read front to back. The line readers look ahead in it without copying.
class MemoryReader final : public ByteSource {
public:
    explicit MemoryReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    explicit MemoryReader(std::string_view text)
        : bytes_(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()) {}

    std::expected<std::size_t, IoError> read(std::span<std::uint8_t> out) override;

    std::span<const std::uint8_t> rest() const { return bytes_.subspan(pos_); }
    void consume(std::size_t n) { pos_ += n < bytes_.size() - pos_ ? n : bytes_.size() - pos_; }
    std::size_t position() const { return pos_; }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t pos_ = 0;
};

}  // namespace velmora::parser
