#include "parser/csv_tokenizer.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include <fmt/format.h>

namespace velmora::parser {

namespace {

// Large enough to amortise the reads, and at most the line cap, so that a read failed by the
// record cap never holds bytes of an earlier, complete record.
constexpr std::size_t kChunkBytes = 32 * 1024;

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

CsvReader::CsvReader(ByteSource& source, CsvSettings settings, std::uint64_t byte_base)
    : source_(source), settings_(settings), chunk_(kChunkBytes), chunk_start_(byte_base) {}

bool CsvReader::fill() {
    if (eof_ || failed_) return false;
    chunk_start_ += len_;
    pos_ = len_ = 0;
    auto got = source_.read(chunk_);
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

std::expected<bool, CsvError> CsvReader::read_record(CsvRecord& record) {
    if (failed_) return std::unexpected(*failed_);
    record.data_.clear();
    record.ends_.clear();
    State state = State::StartRecord;
    while (true) {
        if (pos_ == len_ && !fill()) {
            if (failed_) return std::unexpected(*failed_);
            if (state == State::StartRecord) return false;
            record.ends_.push_back(record.data_.size());
            return finish(record);
        }
        const std::uint8_t* p = chunk_.data();
        switch (state) {
            case State::StartRecord:
                if (is_line_end(p[pos_])) {
                    ++pos_;
                    continue;
                }
                record.byte_ = chunk_start_ + pos_;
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
                record.data_.append(reinterpret_cast<const char*>(p + pos_), stop - pos_);
                pos_ = stop;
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
                std::size_t stop = find_quote(p, pos_, len_);
                record.data_.append(reinterpret_cast<const char*>(p + pos_), stop - pos_);
                pos_ = stop;
                if (stop < len_) {
                    ++pos_;
                    state = State::AfterQuote;
                }
                continue;
            }
            case State::AfterQuote: {
                std::uint8_t b = p[pos_];
                if (b == '"') {
                    record.data_.push_back('"');
                    ++pos_;
                    state = State::InQuoted;
                } else if (b == ',') {
                    ++pos_;
                    record.ends_.push_back(record.data_.size());
                    state = State::StartField;
                } else if (is_line_end(b)) {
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
    record.number_ = ++records_;
    const std::string& data = record.data_;
    // Checked field by field: the bytes of two fields can make a sequence that neither holds.
    const bool ascii = text::is_ascii(data);
    record.fields_.clear();
    std::size_t begin = 0;
    for (std::size_t f = 0; f < record.ends_.size(); ++f) {
        std::string_view field(data.data() + begin, record.ends_[f] - begin);
        begin = record.ends_[f];
        if (!ascii) {
            if (auto valid = text::validate_utf8(field); !valid) {
                failed_ = CsvError{CsvUtf8Error{record.number_, record.byte_, f + 1, valid.error()}};
                return std::unexpected(*failed_);
            }
        }
        record.fields_.push_back(settings_.trim ? text::trim(field) : field);
    }
    if (!settings_.flexible) {
        if (!first_width_) {
            first_width_ = record.fields_.size();
        } else if (*first_width_ != record.fields_.size()) {
            failed_ = CsvError{CsvUnequalLengths{record.number_, record.byte_, *first_width_, record.fields_.size()}};
            return std::unexpected(*failed_);
        }
    }
    return true;
}

std::vector<std::string> parse_csv_row(std::string_view line) {
    MemoryReader source(line);
    CsvReader reader(source, CsvSettings{.trim = false, .flexible = false});
    CsvRecord record;
    auto got = reader.read_record(record);
    if (!got || !*got) return {};
    return {record.fields().begin(), record.fields().end()};
}

}  // namespace velmora::parser
