/*
 * Splits CSV bytes into records of field views, either from memory or from a source read in
 * chunks. In memory, read_record first tries read_plain, whose fields point straight into the
 * input; records it declines, and those from a source, go through a state machine that copies the
 * field bytes into the record. Both paths end in check, which numbers the record, validates its
 * UTF-8, trims it and compares its width. An error is stored and returned again by later reads.
 */
#include "parser/csv_tokenizer.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include <fmt/format.h>

#include "parse_limits.hpp"

namespace velmora::parser {

namespace {

// Large enough to amortise the reads, and at most the line cap, so that a read failed by the
// record cap never holds bytes of an earlier, complete record.
constexpr std::size_t kChunkBytes = 32 * 1024;

// Either byte ends a record by itself. The "\n" of a "\r\n" then looks like an empty line, and
// empty lines are skipped before a record starts.
bool is_line_end(std::uint8_t b) { return b == '\n' || b == '\r'; }

// The next double quote in p[from, to), or `to`. Cells are short: a plain loop beats a call to
// memchr until a field turns out long.
std::size_t find_quote(const std::uint8_t* p, std::size_t from, std::size_t to) {
    std::size_t i = from;
    for (std::size_t near_end = std::min(to, from + 32); i < near_end; ++i) {
        if (p[i] == '"') return i;
    }
    if (i == to) return to;
    const void* q = std::memchr(p + i, '"', to - i);
    return q ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(q) - p) : to;
}

// Bytes that end a bare field.
constexpr auto kFieldStops = [] {
    // The double quote is not among them: inside a bare field, as in ab"c, it is ordinary text.
    std::array<bool, 256> t{};
    t[','] = t['\n'] = t['\r'] = true;
    return t;
}();

}  // namespace

std::string CsvError::text() const {
    struct Visitor {
        std::string operator()(const IoError& e) const { return e.text(); }
        std::string operator()(const CsvUtf8Error& e) const {
            return fmt::format("invalid UTF-8 in field {} of record {} (byte {}): {}", e.field, e.record, e.byte,
                               e.error.text());
        }
        std::string operator()(const CsvUnequalLengths& e) const {
            return fmt::format("record {} (byte {}) has {} fields, but the first record has {}", e.record, e.byte,
                               e.found, e.expected);
        }
    };
    return std::visit(Visitor{}, detail);
}

// buf_ points into chunk_, which each fill overwrites, so bytes needed later must be copied into
// the record. byte_base is the offset given to the first byte, so reported positions can count
// from further back than this reader's own start.
CsvReader::CsvReader(ByteSource& source, CsvSettings settings, std::uint64_t byte_base)
    : source_(&source), settings_(settings), chunk_(kChunkBytes), buf_(chunk_.data()), chunk_start_(byte_base) {}

CsvReader::CsvReader(std::span<const std::uint8_t> bytes, CsvSettings settings, std::uint64_t byte_base,
                     bool hold_to_cap)
    : settings_(settings),
      buf_(bytes.data()),
      hold_to_cap_(hold_to_cap),
      len_(bytes.size()),
      chunk_start_(byte_base),
      started_(true) {
    // The byte order mark is passed by moving pos_, not buf_, so byte offsets still count it.
    if (len_ >= 3 && buf_[0] == 0xEF && buf_[1] == 0xBB && buf_[2] == 0xBF) pos_ = 3;
}

bool CsvReader::fill() {
    // The end and a failure are both final: the source is not read again after either.
    if (eof_ || failed_) return false;
    if (!source_) {
        eof_ = true;
        return false;
    }
    // The old length must be added before it is reset. chunk_start_ + pos_ then stays the offset
    // of the current byte across chunks: after a full first chunk from 0, the second starts at
    // 32768.
    chunk_start_ += len_;
    pos_ = len_ = 0;
    auto got = source_->read(chunk_);
    if (!got) {
        failed_ = CsvError{got.error()};
        return false;
    }
    len_ = *got;
    if (len_ == 0) {
        eof_ = true;
        return false;
    }
    if (!started_) {
        started_ = true;
        if (len_ >= 3 && chunk_[0] == 0xEF && chunk_[1] == 0xBB && chunk_[2] == 0xBF) pos_ = 3;
    }
    return true;
}

// A record of exactly the cap passes. Both positions must refer to the same buffer, as their
// difference is a length only then.
bool CsvReader::over_cap(std::size_t start, std::size_t end) {
    if (!hold_to_cap_ || end - start <= parse_limits::MAX_LINE_BYTES.value) return false;
    failed_ = CsvError{IoError::record_too_long()};
    return true;
}

// None hands the record to the state machine. pos_ has not moved by then, so the machine reads the
// same record again from its beginning, and the fields gathered here are replaced in finish.
std::optional<std::expected<bool, CsvError>> CsvReader::read_plain(CsvRecord& record) {
    const std::uint8_t* p = buf_;
    std::size_t i = pos_;
    while (i < len_ && is_line_end(p[i])) ++i;
    if (i == len_) {
        pos_ = i;
        // With nothing but line ends left there is no record, and the next call returns at once.
        eof_ = true;
        return std::expected<bool, CsvError>(false);
    }
    const std::size_t start = i;
    record.fields_.clear();
    const auto view = [p](std::size_t from, std::size_t to) {
        return std::string_view(reinterpret_cast<const char*>(p + from), to - from);
    };
    while (true) {
        if (i < len_ && p[i] == '"') {
            // For "a""b" the first quote found after the opening one is followed by another quote,
            // not by a comma or line end, so the record is declined.
            const std::size_t close = find_quote(p, i + 1, len_);
            // A doubled quote, text after the closing quote or no closing quote at all: the
            // state machine's business.
            if (close == len_ || (close + 1 < len_ && !kFieldStops[p[close + 1]])) return std::nullopt;
            record.fields_.push_back(view(i + 1, close));
            i = close + 1;
        } else {
            // After a final comma i can equal len_; stop is then len_ too and an empty view is
            // added, so "a," has two fields.
            std::size_t stop = i;
            while (stop < len_ && !kFieldStops[p[stop]]) ++stop;
            record.fields_.push_back(view(i, stop));
            i = stop;
        }
        if (i < len_ && p[i] == ',') {
            ++i;
            continue;
        }
        break;
    }
    if (over_cap(start, i)) return std::unexpected(*failed_);
    pos_ = i < len_ ? i + 1 : i;
    record.byte_ = chunk_start_ + start;
    // The span also covers commas and quotes. They are ASCII, so they do not change the outcome of
    // the ASCII test in check.
    return check(record, view(start, i));
}

std::expected<bool, CsvError> CsvReader::read_record(CsvRecord& record) {
    if (failed_) return std::unexpected(*failed_);
    if (!source_) {
        if (eof_) return false;
        if (auto plain = read_plain(record)) return std::move(*plain);
    }
    // data_ collects the unquoted bytes of all fields back to back, and ends_ notes where each
    // field stops.
    record.data_.clear();
    record.ends_.clear();
    State state = State::StartRecord;
    std::size_t start = pos_;  // in memory: where the record starts
    while (true) {
        // A refill may happen in any state. The state and the bytes already copied carry a field
        // over the boundary between two chunks.
        if (pos_ == len_ && !fill()) {
            if (failed_) return std::unexpected(*failed_);
            if (state == State::StartRecord) return false;
            if (over_cap(start, pos_)) return std::unexpected(*failed_);
            // The input ended inside a record, so its last field is closed here. This covers a
            // missing final line end, an empty field after a comma and a quote that was never
            // closed.
            record.ends_.push_back(record.data_.size());
            return finish(record);
        }
        const std::uint8_t* p = buf_;
        switch (state) {
            case State::StartRecord:
                if (is_line_end(p[pos_])) {
                    ++pos_;
                    continue;
                }
                // Taken after the empty lines are skipped, so that the reported offset is that of
                // the record's own first byte.
                record.byte_ = chunk_start_ + pos_;
                start = pos_;
                state = State::StartField;
                [[fallthrough]];
            case State::StartField:
                if (p[pos_] == '"') {
                    ++pos_;
                    state = State::InQuoted;
                    continue;
                }
                state = State::InField;
                [[fallthrough]];
            case State::InField: {
                std::size_t stop = pos_;
                while (stop < len_ && !kFieldStops[p[stop]]) ++stop;
                // Checked before the append, so an over-long field is refused without being
                // copied.
                if (over_cap(start, stop)) return std::unexpected(*failed_);
                record.data_.append(reinterpret_cast<const char*>(p + pos_), stop - pos_);
                pos_ = stop;
                // The field may go on in the next chunk, so it is not closed yet; the loop refills
                // and returns to this state.
                if (stop == len_) continue;
                std::uint8_t b = p[pos_++];
                record.ends_.push_back(record.data_.size());
                if (b == ',') {
                    state = State::StartField;
                    continue;
                }
                return finish(record);
            }
            case State::InQuoted: {
                // Commas and line ends are plain content here, so only a quote is searched for and
                // a field can span lines.
                std::size_t stop = find_quote(p, pos_, len_);
                if (over_cap(start, stop)) return std::unexpected(*failed_);
                record.data_.append(reinterpret_cast<const char*>(p + pos_), stop - pos_);
                pos_ = stop;
                if (stop < len_) {
                    ++pos_;
                    state = State::AfterQuote;
                }
                continue;
            }
            // The meaning of a quote depends on the byte after it, which may be in the next chunk.
            // A state of its own lets that byte be awaited.
            case State::AfterQuote: {
                std::uint8_t b = p[pos_];
                if (b == '"') {
                    // Of a doubled quote, one is kept and the quoted text goes on.
                    record.data_.push_back('"');
                    ++pos_;
                    state = State::InQuoted;
                } else if (b == ',') {
                    ++pos_;
                    record.ends_.push_back(record.data_.size());
                    state = State::StartField;
                } else if (is_line_end(b)) {
                    // The check made inside the quotes stopped before the closing quote, so the
                    // length is measured once more with it.
                    if (over_cap(start, pos_)) return std::unexpected(*failed_);
                    ++pos_;
                    record.ends_.push_back(record.data_.size());
                    return finish(record);
                } else {
                    // Text after a closing quote belongs to the field as it stands.
                    state = State::InField;
                }
                continue;
            }
        }
    }
}

std::expected<bool, CsvError> CsvReader::finish(CsvRecord& record) {
    const std::string& data = record.data_;
    // The views are made only now because an append to data_ can move its memory. With data "abcd"
    // and ends 2, 4, 4 the fields are "ab", "cd" and "".
    record.fields_.clear();
    std::size_t begin = 0;
    for (std::size_t end : record.ends_) {
        record.fields_.emplace_back(data.data() + begin, end - begin);
        begin = end;
    }
    return check(record, data);
}

std::expected<bool, CsvError> CsvReader::check(CsvRecord& record, std::string_view span) {
    // Counted before the checks, so an error can name the record that failed. Skipped empty lines
    // are not counted.
    record.number_ = ++records_;
    // Checked field by field: the bytes of two fields can make a sequence that neither holds.
    if (!text::is_ascii(span)) {
        for (std::size_t f = 0; f < record.fields_.size(); ++f) {
            if (auto valid = text::validate_utf8(record.fields_[f]); !valid) {
                // Fields are numbered from 1 in messages.
                failed_ = CsvError{CsvUtf8Error{record.number_, record.byte_, f + 1, valid.error()}};
                return std::unexpected(*failed_);
            }
        }
    }
    // Trimming narrows the views and leaves the bytes alone. It follows the validation, so it
    // works on valid UTF-8.
    if (settings_.trim) {
        for (auto& field : record.fields_) field = text::trim(field);
    }
    if (!settings_.flexible) {
        // The first record sets the width for the rest. With widths 3, 3 and 2, the third record
        // fails and reading ends there.
        if (!first_width_) {
            first_width_ = record.fields_.size();
        } else if (*first_width_ != record.fields_.size()) {
            failed_ = CsvError{CsvUnequalLengths{record.number_, record.byte_, *first_width_, record.fields_.size()}};
            return std::unexpected(*failed_);
        }
    }
    return true;
}

// Reads the first record of the line and ignores what follows it, without a length cap. An error
// and a line without a record both give an empty vector.
std::vector<std::string> parse_csv_row(std::string_view line) {
    CsvReader reader(std::span(reinterpret_cast<const std::uint8_t*>(line.data()), line.size()),
                     CsvSettings{.trim = false, .flexible = false}, 0, false);
    CsvRecord record;
    auto got = reader.read_record(record);
    if (!got || !*got) return {};
    // The fields are copied into strings because their views may point into the local record,
    // which ends with this call.
    return {record.fields().begin(), record.fields().end()};
}

}  // namespace velmora::parser
