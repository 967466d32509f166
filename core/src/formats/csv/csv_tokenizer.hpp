#pragma once
// Our CSV tokenizer (RFC 4180 as the readers rely on it): fields separated by commas; a field
// that starts with a double quote runs to the closing quote, with commas and line ends as data
// and a doubled quote standing for one; a record ends at "\n", "\r" or "\r\n" outside quotes,
// and empty lines hold no record. A UTF-8 byte-order mark at the very start of the input is
// skipped; field texts must be UTF-8. Settings: whether every field is trimmed of Unicode white
// space, and whether records may have any number of fields (else a record whose count differs
// from the first record's is an error). Reading from a byte source, the line cap is the source's
// business (RecordCapReader); reading bytes held in memory, the reader holds records to that cap
// itself, with the same outcome.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <optional>
#include <variant>
#include <vector>

#include "formats/csv/byte_source.hpp"
#include "base/text.hpp"

namespace velmora::parser {

struct CsvSettings {
    bool trim = false;
    bool flexible = true;
};

struct CsvUtf8Error {
    std::uint64_t record = 0;  // 1-based within the reader's input
    std::uint64_t byte = 0;    // where the record starts
    std::uint64_t field = 0;   // 1-based
    text::Utf8Error error;
    bool operator==(const CsvUtf8Error&) const = default;
};

struct CsvUnequalLengths {
    std::uint64_t record = 0;
    std::uint64_t byte = 0;
    std::uint64_t expected = 0;  // the first record's field count
    std::uint64_t found = 0;
    bool operator==(const CsvUnequalLengths&) const = default;
};

struct CsvError {
    std::variant<IoError, CsvUtf8Error, CsvUnequalLengths> detail;
    const IoError* io() const { return std::get_if<IoError>(&detail); }
    std::string text() const;
    bool operator==(const CsvError&) const = default;
};

// One record; its field views stay valid until the record is read into again (and, from bytes in
// memory, while those bytes live).
class CsvRecord {
public:
    CsvRecord() = default;
    CsvRecord(const CsvRecord&) = delete;  // the field views point into this record's bytes
    CsvRecord& operator=(const CsvRecord&) = delete;

    std::size_t size() const { return count_; }
    std::string_view operator[](std::size_t i) const { return fields_[i]; }
    std::span<const std::string_view> fields() const { return {fields_.data(), count_}; }
    std::uint64_t number() const { return number_; }
    std::uint64_t byte_position() const { return byte_; }

private:
    friend class CsvReader;
    std::string data_;              // the unquoted bytes of every field, back to back
    std::vector<std::size_t> ends_; // end of each field in data_
    // Fields read straight from bytes in memory point there; the others into data_.
    std::vector<std::string_view> fields_;  // the first count_ are the record's; the rest is room
    std::size_t count_ = 0;

    void clear_fields() { count_ = 0; }
    // Room for `more` fields after the ones held.
    std::string_view* room(std::size_t more) {
        if (fields_.size() < count_ + more) fields_.resize(std::max(count_ + more, 2 * fields_.size()));
        return fields_.data() + count_;
    }
    void add_field(std::string_view field) { *room(1) = field; ++count_; }
    std::uint64_t number_ = 0;
    std::uint64_t byte_ = 0;
};

class CsvReader {
public:
    // `byte_base` is added to the record positions named in errors (where the input starts in
    // its file).
    CsvReader(ByteSource& source, CsvSettings settings, std::uint64_t byte_base = 0);
    // Reads `bytes`, which must outlive the reader and its records. With `hold_to_cap`, every
    // record is held to the line cap as a RecordCapReader under it would (a record over it is the
    // IoError carrying RecordTooLong). Fields that need no unquoting are not copied.
    CsvReader(std::span<const std::uint8_t> bytes, CsvSettings settings, std::uint64_t byte_base = 0,
              bool hold_to_cap = true);

    // Reads the next record into `record`: true when there was one, false at the end of the
    // data. After an error every further call returns that error.
    std::expected<bool, CsvError> read_record(CsvRecord& record);
    // Where reading stands in the input (byte_base included): just past the last record read.
    std::uint64_t position() const { return chunk_start_ + pos_; }

private:
    enum class State : std::uint8_t { StartRecord, StartField, InField, InQuoted, AfterQuote };

    // Refills the chunk; false at the end of the data or on an error (kept in failed_).
    bool fill();
    // The usual record from memory (bare fields, quoted fields without a doubled quote, nothing
    // after a closing quote), read without the state machine: nullopt when the record at pos_ is
    // not one (nothing consumed).
    std::optional<std::expected<bool, CsvError>> read_plain(CsvRecord& record);
    // In memory, fails the record that starts at `start` once its bytes up to `end` pass the cap.
    bool over_cap(std::size_t start, std::size_t end);
    std::expected<bool, CsvError> finish(CsvRecord& record);
    // The UTF-8 check (when a byte is beyond ASCII), trimming (unless the fields are known to
    // come out of it unchanged) and width of a record's fields.
    std::expected<bool, CsvError> check(CsvRecord& record, bool beyond_ascii, bool trimmed);

    ByteSource* source_ = nullptr;  // null when reading memory
    CsvSettings settings_;
    std::vector<std::uint8_t> chunk_;
    const std::uint8_t* buf_ = nullptr;  // chunk_, or the bytes in memory
    bool hold_to_cap_ = false;
    std::size_t pos_ = 0;
    std::size_t len_ = 0;
    std::uint64_t chunk_start_;  // input position of chunk_[0], byte_base included
    bool started_ = false;
    bool eof_ = false;
    std::optional<CsvError> failed_;
    std::uint64_t records_ = 0;
    std::optional<std::size_t> first_width_;
};

// The fields of the first record of `line` (its line end may be included), untrimmed; an empty
// list when the text holds no record or does not tokenize. Never fails.
std::vector<std::string> parse_csv_row(std::string_view line);

}  // namespace velmora::parser
