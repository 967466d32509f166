#include "formats/csv/csv_tokenizer.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <fmt/format.h>

#include "formats/parse_limits.hpp"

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

// The quotes, commas and line ends of 64 bytes, one bit per byte, lowest bit first.
struct BlockBits {
    std::uint64_t quotes = 0;
    std::uint64_t commas = 0;
    std::uint64_t line_ends = 0;
    std::uint64_t blank_or_high = 0;  // bytes up to ' ' (white space and controls), and those outside ASCII
};

[[gnu::always_inline]] inline BlockBits block_bits(const std::uint8_t* p) {
    BlockBits bits;
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"'), comma = _mm_set1_epi8(','), lf = _mm_set1_epi8('\n'),
                  cr = _mm_set1_epi8('\r'), visible_from = _mm_set1_epi8('!');
    for (int k = 0; k < 4; ++k) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
        const auto mask = [](__m128i hit) {
            return static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm_movemask_epi8(hit)));
        };
        bits.quotes |= mask(_mm_cmpeq_epi8(v, quote)) << (16 * k);
        bits.commas |= mask(_mm_cmpeq_epi8(v, comma)) << (16 * k);
        bits.line_ends |= mask(_mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(v, cr))) << (16 * k);
        // Signed bytes: the high ones compare below '!' too.
        bits.blank_or_high |= mask(_mm_cmpgt_epi8(visible_from, v)) << (16 * k);
    }
#else
    for (int k = 0; k < 64; ++k) {
        const std::uint64_t bit = std::uint64_t{1} << k;
        if (p[k] == '"') bits.quotes |= bit;
        if (p[k] == ',') bits.commas |= bit;
        if (p[k] == '\n' || p[k] == '\r') bits.line_ends |= bit;
        if (p[k] <= ' ' || p[k] >= 0x80) bits.blank_or_high |= bit;
    }
#endif
    return bits;
}

// Bit i set when an odd number of the bits 0..i are set: inside quotes, counting the opening one.
[[gnu::always_inline]] inline std::uint64_t prefix_xor(std::uint64_t x) {
    x ^= x << 1;
    x ^= x << 2;
    x ^= x << 4;
    x ^= x << 8;
    x ^= x << 16;
    x ^= x << 32;
    return x;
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
    : source_(&source), settings_(settings), chunk_(kChunkBytes), buf_(chunk_.data()), chunk_start_(byte_base) {}

CsvReader::CsvReader(std::span<const std::uint8_t> bytes, CsvSettings settings, std::uint64_t byte_base,
                     bool hold_to_cap)
    : settings_(settings),
      buf_(bytes.data()),
      hold_to_cap_(hold_to_cap),
      len_(bytes.size()),
      chunk_start_(byte_base),
      started_(true) {
    if (len_ >= 3 && buf_[0] == 0xEF && buf_[1] == 0xBB && buf_[2] == 0xBF) pos_ = 3;
}

bool CsvReader::fill() {
    if (eof_ || failed_) return false;
    if (!source_) {
        eof_ = true;
        return false;
    }
    // A first chunk that holds nothing but the byte-order mark has no byte to hand over: the
    // caller reads at the position it is given, so read on rather than answer an empty chunk.
    do {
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
    } while (pos_ == len_);
    return true;
}

bool CsvReader::over_cap(std::size_t start, std::size_t end) {
    if (!hold_to_cap_ || end - start <= parse_limits::MAX_LINE_BYTES.value) return false;
    failed_ = CsvError{IoError::record_too_long()};
    return true;
}

std::optional<std::expected<bool, CsvError>> CsvReader::read_plain(CsvRecord& record) {
    const std::uint8_t* p = buf_;
    std::size_t i = pos_;
    while (i < len_ && is_line_end(p[i])) ++i;
    if (i == len_) {
        pos_ = i;
        eof_ = true;
        return std::expected<bool, CsvError>(false);
    }
    const std::size_t start = i;
    record.clear_fields();
    // The record is scanned 64 bytes at a time from its start. A quote must open a field or
    // close one right before a comma or line end; anything else (a doubled quote, text after a
    // closing quote, a quote inside a bare field, no closing quote) is the state machine's.
    std::size_t field = start;
    std::size_t end = len_;
    bool inside = false;         // the block starts inside quotes
    bool after_separator = true; // the byte before the block ends a field (or the record starts)
    bool after_close = false;    // the byte before the block is a closing quote
    // Bytes of the fields that trimming could remove (white space, and bytes outside ASCII that
    // may start some): with none, trimming keeps every field as it is, and the fields are ASCII.
    std::uint64_t trimmable = 0;
    for (std::size_t b = start;; b += 64) {
        if (b - start > parse_limits::MAX_LINE_BYTES.value) return std::nullopt;
        const std::size_t left = len_ - b;
        std::uint64_t valid = ~std::uint64_t{0};
        BlockBits bits;
        if (left >= 64) {
            bits = block_bits(p + b);
        } else {
            std::array<std::uint8_t, 64> tail{};
            std::memcpy(tail.data(), p + b, left);
            bits = block_bits(tail.data());
            valid = (std::uint64_t{1} << left) - 1;
        }
        std::uint64_t quoted = prefix_xor(bits.quotes);
        if (inside) quoted = ~quoted;
        const std::uint64_t separators = (bits.commas | bits.line_ends) & ~quoted;
        const std::uint64_t ends = bits.line_ends & ~quoted;
        // The bits up to the record's line end; those after belong to the next record.
        const std::uint64_t mine = ends ? ((ends & (~ends + 1)) << 1) - 1 : valid;
        const std::uint64_t opening = bits.quotes & quoted & mine;
        const std::uint64_t closing = bits.quotes & ~quoted & mine;
        const std::uint64_t field_starts = (separators << 1) | (after_separator ? 1 : 0);
        if (opening & ~field_starts) return std::nullopt;
        if ((closing << 1) & ~separators & valid) return std::nullopt;
        if (after_close && (valid & 1) && !(separators & 1)) return std::nullopt;
        trimmable |= bits.blank_or_high & mine & ~ends;
        std::uint64_t s = separators & mine;
        // At most one field per bit of the block.
        std::string_view* const first = record.room(64);
        std::string_view* out = first;
        for (; s != 0; s &= s - 1) {
            const std::size_t at = b + static_cast<std::size_t>(std::countr_zero(s));
            // A field that opens with a quote closes with one just before its separator (checked
            // above); an empty field's first byte is its separator.
            const std::size_t q = p[field] == '"' ? 1 : 0;
            const char* text = reinterpret_cast<const char*>(p + field + q);
            const std::size_t n = at - field - 2 * q;
            *out++ = std::string_view(text, n);
            field = at + 1;
        }
        record.count_ += static_cast<std::size_t>(out - first);
        if (ends) {
            end = b + static_cast<std::size_t>(std::countr_zero(ends));
            break;
        }
        if (left <= 64) {
            if (left > 0 && ((quoted >> (left - 1)) & 1)) return std::nullopt;  // unterminated
            const std::size_t q = field < len_ && p[field] == '"' ? 1 : 0;
            record.add_field(std::string_view(reinterpret_cast<const char*>(p + field + q), len_ - field - 2 * q));
            trimmable = 1;
            break;
        }
        inside = quoted >> 63;
        after_separator = separators >> 63;
        after_close = closing >> 63;
    }
    if (over_cap(start, end)) return std::unexpected(*failed_);
    pos_ = end < len_ ? end + 1 : end;
    record.byte_ = chunk_start_ + start;
    // A record with blanks but no byte outside ASCII is checked for UTF-8 in vain, and passes.
    return check(record, trimmable != 0, trimmable == 0);
}

std::expected<bool, CsvError> CsvReader::read_record(CsvRecord& record) {
    if (failed_) return std::unexpected(*failed_);
    if (!source_) {
        if (eof_) return false;
        if (auto plain = read_plain(record)) return std::move(*plain);
    }
    record.data_.clear();
    record.ends_.clear();
    State state = State::StartRecord;
    std::size_t start = pos_;  // in memory: where the record starts
    while (true) {
        if (pos_ == len_ && !fill()) {
            if (failed_) return std::unexpected(*failed_);
            if (state == State::StartRecord) return false;
            if (over_cap(start, pos_)) return std::unexpected(*failed_);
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
                if (over_cap(start, stop)) return std::unexpected(*failed_);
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
                if (over_cap(start, stop)) return std::unexpected(*failed_);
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
    record.clear_fields();
    std::size_t begin = 0;
    for (std::size_t end : record.ends_) {
        record.add_field(std::string_view(data.data() + begin, end - begin));
        begin = end;
    }
    return check(record, !text::is_ascii(data), false);
}

std::expected<bool, CsvError> CsvReader::check(CsvRecord& record, bool beyond_ascii, bool trimmed) {
    record.number_ = ++records_;
    // Checked field by field: the bytes of two fields can make a sequence that neither holds.
    if (beyond_ascii) {
        for (std::size_t f = 0; f < record.count_; ++f) {
            if (auto valid = text::validate_utf8(record.fields_[f]); !valid) {
                failed_ = CsvError{CsvUtf8Error{record.number_, record.byte_, f + 1, valid.error()}};
                return std::unexpected(*failed_);
            }
        }
    }
    if (settings_.trim && !trimmed) {
        for (std::size_t f = 0; f < record.count_; ++f) record.fields_[f] = text::trim(record.fields_[f]);
    }
    if (!settings_.flexible) {
        if (!first_width_) {
            first_width_ = record.count_;
        } else if (*first_width_ != record.count_) {
            failed_ = CsvError{CsvUnequalLengths{record.number_, record.byte_, *first_width_, record.count_}};
            return std::unexpected(*failed_);
        }
    }
    return true;
}

std::vector<std::string> parse_csv_row(std::string_view line) {
    CsvReader reader(std::span(reinterpret_cast<const std::uint8_t*>(line.data()), line.size()),
                     CsvSettings{.trim = false, .flexible = false}, 0, false);
    CsvRecord record;
    auto got = reader.read_record(record);
    if (!got || !*got) return {};
    return {record.fields().begin(), record.fields().end()};
}

}  // namespace velmora::parser
