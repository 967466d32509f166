#pragma once
// The byte source under the CSV tokenizer that holds every record to the line cap. It passes the
// bytes on unchanged and follows the quoting just far enough to know where a record ends: a
// record may hold at most 65536 bytes, line breaks inside quotes included, its line end not.
#include <cstdint>

#include "formats/csv/byte_source.hpp"

namespace velmora::parser {

class RecordCapReader final : public ByteSource {
public:
    explicit RecordCapReader(ByteSource& source) : source_(source) {}

    // Fails with an invalid-data I/O error carrying RecordTooLong once a record passes the cap;
    // the bytes of that read are not delivered.
    std::expected<std::size_t, IoError> read(std::span<std::uint8_t> out) override;

private:
    enum class Quote : std::uint8_t { FieldStart, Unquoted, Quoted, AfterQuote };

    ByteSource& source_;
    std::uint64_t count_ = 0;  // bytes of the current record so far
    Quote state_ = Quote::FieldStart;
    bool first_read_ = true;
};

}  // namespace velmora::parser
