/*
 * Covers the layers that turn raw bytes into CSV records: the capped line reader, the filter that
 * limits record length, the tokenizer, and the counters that limit rows, cells and name bytes.
 * Bytes flow from a memory source, through the length filter where one is used, into the
 * tokenizer, which fills a reused record until it reports the end or an error. The tokenizer can
 * also read straight from memory, and the tests require that path to give the same records,
 * positions and errors as the filtered one.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "formats/parse_limits.hpp"
#include "formats/csv/capped_line.hpp"
#include "formats/csv/csv_caps.hpp"
#include "formats/csv/csv_tokenizer.hpp"
#include "formats/csv/record_cap_reader.hpp"
#include "support/case_names.hpp"

namespace velmora::parser {
namespace {

// Expected messages come from the library's own formatter, so these checks pin the cap's name, its
// value and the count seen, while the wording is pinned by the literal strings in other tests.
std::string limit_text(std::string_view cap, std::uint64_t value, std::uint64_t seen) {
    return parse_limits::limit_exceeded(cap, value, seen).text();
}

// ---- line readers

struct LineCase {
    const char* name;
    std::string input;
    std::size_t expected_bytes;  // 0 with `error`
    // Left empty when the line is expected to read.
    std::string error;
};
// GoogleTest finds this overload by argument type and prints the case name instead of up to 70000
// bytes of input. It must stay in the namespace of the type.
void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

class CappedLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(CappedLine, ReadsOneLineUnderTheCap) {
    const auto& c = GetParam();
    MemoryReader source(c.input);
    // The text already in the buffer shows that the reader appends and does not overwrite.
    std::string buffer = "kept|";
    auto got = read_capped_line(source, buffer);
    if (!c.error.empty()) {
        ASSERT_FALSE(got) << c.name;
        EXPECT_EQ(got.error().text(), c.error) << c.name;
        return;
    }
    ASSERT_TRUE(got) << c.name << ": " << got.error().text();
    EXPECT_EQ(*got, c.expected_bytes) << c.name;
    EXPECT_EQ(buffer, "kept|" + c.input.substr(0, c.expected_bytes)) << c.name;
}

// The cap leaves out the line end, so the longest accepted read is 65536 bytes plus CRLF, 65538 in
// all. The reader stops at one byte more, which is why the 70000-byte input reports 65539. A line
// of 65537 bytes and LF is refused although it is also 65538 bytes long, so the total alone does
// not decide.
INSTANTIATE_TEST_SUITE_P(
    Cases, CappedLine,
    ::testing::Values(
        LineCase{"65536 bytes and CRLF read", std::string(65536, 'a') + "\r\nnext", 65538, ""},
        LineCase{"65537 bytes and LF fail with the bytes read", std::string(65537, 'a') + "\n", 0,
                 limit_text("MAX_LINE_BYTES", 65536, 65538)},
        LineCase{"70000 bytes without line end stop at 65539", std::string(70000, 'a'), 0,
                 limit_text("MAX_LINE_BYTES", 65536, 65539)},
        LineCase{"65537 bytes and CRLF take the whole read", std::string(65537, 'a') + "\r\n", 0,
                 limit_text("MAX_LINE_BYTES", 65536, 65539)},
        LineCase{"a bare line end", "\nrest", 1, ""},
        LineCase{"a last line without line end", "last", 4, ""},
        LineCase{"UTF-8 text", "\"Unit\",\"\xC2\xB0" "C\"\n", 13, ""},
        LineCase{"bytes that are not UTF-8", "ab\xFF\n", 0, "IO error: invalid UTF-8 sequence of 1 bytes from index 2"},
        LineCase{"a sequence cut by the line end", "ab\xE2\x82\n", 0,
                 "IO error: invalid UTF-8 sequence of 2 bytes from index 2"}),
    test_support::NameOfCase{});

TEST(CappedLine, ReadingPastTheEndGivesNothing) {
    MemoryReader source(std::string_view("one\ntwo"));
    std::string line;
    EXPECT_EQ(read_capped_line(source, line).value(), 4u);
    EXPECT_EQ(read_capped_line(source, line).value(), 3u);
    // Zero means the end and can be asked for repeatedly. It cannot be confused with an empty
    // line, whose line end makes it 1 byte long.
    EXPECT_EQ(read_capped_line(source, line).value(), 0u);
    EXPECT_EQ(read_capped_line(source, line).value(), 0u);
    EXPECT_EQ(line, "one\ntwo");
}

TEST(CappedLine, RawBytesNeedNoUtf8) {
    MemoryReader source(std::string_view("ab\xFF\r\nz"));
    auto line = read_capped_line_bytes(source);
    ASSERT_TRUE(line);
    // The count includes the bad byte and both bytes of the line end.
    EXPECT_EQ(line->size(), 5u);
    EXPECT_EQ(read_capped_line_bytes(source).value().size(), 1u);
    EXPECT_TRUE(read_capped_line_bytes(source).value().empty());
}

// ---- record cap

// Reads everything through a RecordCapReader in small pieces; the error text, or "" when it passed.
std::string read_capped(const std::string& input, std::size_t area = 1000) {
    MemoryReader source(input);
    RecordCapReader capped(source);
    // The buffer size sets how much is asked for per read, and so where the input is split between
    // calls.
    std::vector<std::uint8_t> buffer(area);
    std::string passed;
    while (true) {
        auto got = capped.read(buffer);
        if (!got) {
            EXPECT_TRUE(got.error().carries_record_too_long());
            EXPECT_EQ(got.error().kind, IoErrorKind::InvalidData);
            return got.error().text();
        }
        if (*got == 0) break;
        // A read may fill just part of the buffer, so only the reported number of bytes is taken.
        passed.append(reinterpret_cast<const char*>(buffer.data()), *got);
    }
    EXPECT_EQ(passed, input) << "bytes are passed on unchanged";
    return "";
}

struct RecordCase {
    const char* name;
    std::string input;
    bool too_long;
};
void PrintTo(const RecordCase& c, std::ostream* os) { *os << c.name; }

class RecordCap : public ::testing::TestWithParam<RecordCase> {};

TEST_P(RecordCap, HoldsEveryRecordToTheCap) {
    const auto& c = GetParam();
    // Seven-byte reads split quotes, CRLF pairs and long records across many calls, so the filter
    // has to carry its state from one call to the next. The larger areas hold whole short records
    // at once.
    for (std::size_t area : {std::size_t{7}, std::size_t{8192}, std::size_t{65536}}) {
        EXPECT_EQ(read_capped(c.input, area), c.too_long ? "a CSV record is longer than 65536 bytes" : "")
            << c.name << " (read area " << area << ")";
    }
}

// One run fits under the cap and two do not. Inputs with two runs therefore show whether the line
// break between them ended the record: 40000 passes, 80000 fails.
const std::string k40k(40000, 'a');

// Quotes count toward the length: 65534 bytes inside two quotes are exactly 65536. A quote opens a
// field only as its first byte, so after a blank or a letter it is data and the next line break
// ends the record. The byte-order mark is free only at the start of the input; later its 3 bytes
// and 65534 others make 65537.
INSTANTIATE_TEST_SUITE_P(
    Cases, RecordCap,
    ::testing::Values(
        RecordCase{"a bare record of exactly 65536 bytes", std::string(65536, 'x') + "\r\nnext\n", false},
        RecordCase{"a bare record of 65537 bytes", std::string(65537, 'x') + "\n", true},
        RecordCase{"a quoted record of exactly 65536 bytes", "\"" + std::string(65534, 'x') + "\"\n", false},
        RecordCase{"a quoted record of 65537 bytes", "\"" + std::string(65535, 'x') + "\"\n", true},
        RecordCase{"line breaks inside quotes belong to the record", "\"" + k40k + "\n" + k40k + "\"\n", true},
        RecordCase{"a doubled quote keeps the field quoted", "\"" + k40k + "\"\"\r\n" + k40k + "\"\n", true},
        RecordCase{"a closing quote lets the line end count", "\"" + k40k + "\"\n\"" + k40k + "\"\n", false},
        RecordCase{"a quote inside a bare field is data", "x\"" + k40k + "\n" + k40k + "\n", false},
        RecordCase{"a quote after a blank is data", "a, \"" + k40k + "\n" + k40k + "\n", false},
        RecordCase{"a quote after a comma opens a field", "a,\"" + k40k + "\n" + k40k + "\n", true},
        RecordCase{"a carriage return alone ends a record", k40k + "\r" + k40k, false},
        RecordCase{"a byte-order mark is not counted", "\xEF\xBB\xBF" + std::string(65536, 'x') + "\n", false},
        RecordCase{"a byte-order mark later is counted", "a\n\xEF\xBB\xBF" + std::string(65534, 'x') + "\n", true}),
    test_support::NameOfCase{});

// ---- tokenizer

std::vector<std::vector<std::string>> tokenize(std::string_view input, CsvSettings settings, std::string* error = nullptr) {
    // Records read before an error are still returned. Without an error pointer a failure looks
    // like a shorter result, so callers that expect one pass a string.
    MemoryReader source(input);
    CsvReader reader(source, settings);
    CsvRecord record;
    std::vector<std::vector<std::string>> out;
    while (true) {
        auto got = reader.read_record(record);
        if (!got) {
            if (error) *error = got.error().text();
            return out;
        }
        // A successful read that yields false is the end of the input.
        if (!*got) return out;
        // The fields are copied into their own strings because the next read fills the same record
        // again.
        out.emplace_back(record.fields().begin(), record.fields().end());
    }
}

using Rows = std::vector<std::vector<std::string>>;

struct TokenCase {
    const char* name;
    std::string input;
    Rows expected;
};
void PrintTo(const TokenCase& c, std::ostream* os) { *os << c.name; }

class Tokenizer : public ::testing::TestWithParam<TokenCase> {};

TEST_P(Tokenizer, SplitsRecordsAndFields) {
    const auto& c = GetParam();
    std::string error;
    // Flexible width is needed because one input may hold records with different field counts,
    // such as two fields and then one.
    EXPECT_EQ(tokenize(c.input, {.trim = false, .flexible = true}, &error), c.expected) << c.name;
    EXPECT_EQ(error, "") << c.name;
}

// A blank line gives no record, while an empty pair of quotes gives a record with one empty field.
// A doubled quote inside quotes stands for one quote, and text after the closing quote is added to
// the field. Without a final line end the last record still comes out, even when its quote was
// never closed.
INSTANTIATE_TEST_SUITE_P(
    Cases, Tokenizer,
    ::testing::Values(
        TokenCase{"LF, CRLF and CR end records; blank lines hold none", "a,b\r\n\r\nc\rd\n\n", {{"a", "b"}, {"c"}, {"d"}}},
        TokenCase{"quoted commas, line ends and doubled quotes", "\"x,\"\"y\r\nz\",2\n", {{"x,\"y\r\nz", "2"}}},
        TokenCase{"text after a closing quote joins the field", "\"ab\"cd,e", {{"abcd", "e"}}},
        TokenCase{"a quote inside a bare field is data", "ab\"c,d\n", {{"ab\"c", "d"}}},
        TokenCase{"a quote after a blank is data", " \"a,b\"\n", {{" \"a", "b\""}}},
        TokenCase{"a trailing comma gives an empty field", "a,\n,\n", {{"a", ""}, {"", ""}}},
        TokenCase{"an unterminated quote runs to the end", "\"abc\ndef", {{"abc\ndef"}}},
        TokenCase{"an empty quoted field is a record", "\"\"\n", {{""}}},
        TokenCase{"a byte-order mark at the start is skipped", "\xEF\xBB\xBF\"a\",b\n\xEF\xBB\xBF" "c\n",
                  {{"a", "b"}, {"\xEF\xBB\xBF" "c"}}},
        TokenCase{"blanks stay untrimmed", " a ,\t\n", {{" a ", "\t"}}},
        TokenCase{"nothing at all", "", {}}),
    test_support::NameOfCase{});

TEST(Tokenizer, TrimsUnicodeWhiteSpaceWhenAsked) {
    // Trimming also reaches inside quotes: the quoted " c " comes out as "c".
    EXPECT_EQ(tokenize(" a ,\xC2\xA0" "b\xE3\x80\x80,\" c \",\xE2\x80\x8B" "d\n", {.trim = true, .flexible = true}),
              (Rows{{"a", "b", "c", "\xE2\x80\x8B" "d"}}))
        << "no-break space and ideographic space are white space, a zero-width space is not";
}

TEST(Tokenizer, RefusesFieldsThatAreNotUtf8) {
    std::string error;
    auto rows = tokenize("ok,1\n\"a\",\xFF\n", {.trim = true, .flexible = true}, &error);
    EXPECT_EQ(rows, (Rows{{"ok", "1"}}));
    // Record 2 starts at byte 5, after "ok,1" and its line end. The closing index counts from the
    // start of the field, so it is 0.
    EXPECT_EQ(error, "invalid UTF-8 in field 2 of record 2 (byte 5): invalid UTF-8 sequence of 1 bytes from index 0");
    // The bytes of two fields together would be "é": each field on its own is not UTF-8.
    tokenize("\xC3,\xA9\n", {}, &error);
    EXPECT_EQ(error, "invalid UTF-8 in field 1 of record 1 (byte 0): incomplete UTF-8 byte sequence from index 0");
}

TEST(Tokenizer, FixedWidthRecordsMustMatchTheFirst) {
    std::string error;
    auto rows = tokenize("a,b\nc,d\ne\n", {.trim = false, .flexible = false}, &error);
    EXPECT_EQ(rows, (Rows{{"a", "b"}, {"c", "d"}}));
    // Both earlier records take 4 bytes, which puts the third at byte 8. The two good records are
    // still delivered.
    EXPECT_EQ(error, "record 3 (byte 8) has 1 fields, but the first record has 2");
    EXPECT_EQ(tokenize("a,b\ne\n", {.trim = false, .flexible = true}).size(), 2u);
}

TEST(Tokenizer, RecordsSpanningReadsComeOutWhole) {
    std::string input;
    Rows expected;
    for (int i = 0; i < 3000; ++i) {
        // The number of quotes runs from 0 to 39, so record lengths vary and the roughly 155 KB of
        // input can be split at many different points inside a record. For i = 3 the value is q3
        // and three quotes, written with six quotes between the enclosing ones.
        std::string quoted = "q" + std::to_string(i) + std::string(static_cast<std::size_t>(i % 40), '"');
        std::string escaped;
        for (char ch : quoted) escaped += ch == '"' ? std::string("\"\"") : std::string(1, ch);
        input += std::to_string(i) + ",\"" + escaped + "\"" + (i % 2 ? "\r\n" : "\n");
        expected.push_back({std::to_string(i), quoted});
    }
    EXPECT_EQ(tokenize(input, {}), expected);
}

TEST(Tokenizer, StopsAtARecordOverTheCap) {
    std::string input = "a,b\n\"" + std::string(70000, 'x') + "\"\nc\n";
    MemoryReader source(input);
    RecordCapReader capped(source);
    CsvReader reader(capped, {.trim = true, .flexible = true});
    CsvRecord record;
    ASSERT_TRUE(reader.read_record(record).value());
    EXPECT_EQ(record.size(), 2u);
    auto failed = reader.read_record(record);
    ASSERT_FALSE(failed);
    // The record is 70002 bytes with its quotes, but the message gives 65537 because the filter
    // stops at the first byte over the cap.
    EXPECT_EQ(csv_read_error(failed.error()).text(), limit_text("MAX_LINE_BYTES", 65536, 65537));
    // The short record after the long one is not reached, since a failed reader does not pick up
    // again at the next line.
    EXPECT_FALSE(reader.read_record(record)) << "the error stays";
}

// ---- reading bytes in memory: its own path for plain records, the state machine for the rest
// and the record cap held by the reader must give what the byte-source reading gives under a
// RecordCapReader, record for record, position for position and error for error.

struct Reading {
    Rows rows;
    // Holds one entry per row, so two readings that split the text alike but place a record
    // differently are unequal.
    std::vector<std::uint64_t> positions;
    // Stays empty when the input was read to its end.
    std::string error;
    bool operator==(const Reading&) const = default;
};

Reading read_all(CsvReader& reader) {
    Reading out;
    CsvRecord record;
    while (true) {
        auto got = reader.read_record(record);
        if (!got) {
            out.error = got.error().text();
            return out;
        }
        if (!*got) return out;
        out.rows.emplace_back(record.fields().begin(), record.fields().end());
        out.positions.push_back(record.byte_position());
    }
}

Reading from_source(std::string_view input, CsvSettings settings) {
    MemoryReader source(input);
    RecordCapReader capped(source);
    // The settings and the last argument are the same as in from_memory, so a difference between
    // the two readings comes from the path taken.
    CsvReader reader(capped, settings, 7);
    return read_all(reader);
}

Reading from_memory(std::string_view input, CsvSettings settings) {
    // The span only points at the caller's bytes, so they must stay alive until read_all has
    // returned.
    CsvReader reader(std::span(reinterpret_cast<const std::uint8_t*>(input.data()), input.size()), settings, 7);
    return read_all(reader);
}

void expect_same_reading(const std::string& input, const std::string& name) {
    // Trimming and the fixed width are compared as well, because both paths have to apply them.
    // With a fixed width many shapes end in an error, and its text and position must agree too.
    for (CsvSettings settings : {CsvSettings{.trim = false, .flexible = true}, CsvSettings{.trim = true, .flexible = true},
                                 CsvSettings{.trim = true, .flexible = false}}) {
        EXPECT_EQ(from_memory(input, settings), from_source(input, settings))
            << name << " (trim " << settings.trim << ", flexible " << settings.flexible << ")";
    }
}

TEST(TokenizerInMemory, AgreesWithTheByteSourceOnOddRecords) {
    const std::string k40k(40000, 'x');
    // Each shape once at the start of a record and once across the 64-byte scan of a long one.
    const std::vector<std::pair<const char*, std::string>> shapes = {
        {"plain quoted and bare cells", "\"1.5\",2,\"\",,x\n"},
        {"a doubled quote", "\"a\"\"b\",c\n"},
        {"text after a closing quote", "\"ab\"cd,e\n"},
        {"a quote inside a bare field", "ab\"c,d\n"},
        {"a quote after a blank", " \"a,b\"\n"},
        {"quoted line ends and commas", "\"x,\r\ny\",\"\n\"\r\n"},
        {"an unterminated quote", "a,\"bc\nd"},
        {"a lone quote at the end", "a,\""},
        {"a trailing comma at the end", "a,"},
        {"CR, LF and CRLF", "a\rb\nc\r\n\r\n"},
        {"blanks and no-break spaces", " a ,\xC2\xA0" "b\xC2\xA0,\t\n"},
        {"white space of every ASCII kind, and controls that are not", "\x0B" "a\x0C,\x1F" "b\x01,\x7F,\" \",a b,\"\t\"\n"},
        {"a NUL, and blanks in the middle only", std::string("x\0y,\"a b\",c\x0D\x0A", 14)},
        {"Unicode white space in quotes", "\"\xE3\x80\x80x\xC2\x85\",\"\xE2\x80\x8B\",\"\xE2\x80\xA8\"\n"},
        {"UTF-8 and bytes that are not", "\xC3\xA9,\"\xE2\x82\xAC\"\n\xC3,\xA9\n"},
        {"a byte-order mark, first and later", "\xEF\xBB\xBF\"a\",b\n\xEF\xBB\xBF" "c\n"},
        {"a byte-order mark alone", "\xEF\xBB\xBF"},
        {"a byte-order mark and a line end", "\xEF\xBB\xBF\n"},
        {"a byte-order mark's first two bytes", "\xEF\xBB"},
        {"a short record after a wide one", "a,b,c\nd\n"},
    };
    for (const auto& [name, shape] : shapes) {
        expect_same_reading(shape, name);
        // The quoted padding adds two quotes and a comma, so the shape starts at offsets 53 to 82;
        // the bare padding adds a comma and covers 51 to 80. The shape thus moves across offset 64
        // byte by byte, with its quotes and line ends falling on either side.
        for (std::size_t pad = 50; pad < 80; ++pad) {
            expect_same_reading("\"" + std::string(pad, 'p') + "\"," + shape + shape, std::string(name) + " after padding");
            expect_same_reading(std::string(pad, 'q') + "," + shape, std::string(name) + " after bare padding");
        }
    }
    // These lie on both sides of the cap: 65534 bytes in quotes make 65536 and pass, one more
    // fails. The last input has no line end at all, so the cap must be noticed without one.
    for (const std::string& big : {std::string(65536, 'x') + "\nok\n", std::string(65537, 'x') + "\nok\n",
                                   "a\n\"" + k40k + "\n" + k40k + "\"\nb\n", "a\n\"" + std::string(65534, 'x') + "\"\n",
                                   "a\n\"" + std::string(65535, 'x') + "\"\n", "\"" + k40k + "\"\"" + k40k + "\"\n",
                                   "a\n" + std::string(70000, 'y')}) {
        // The label gives the size, since the text itself would flood the output.
        expect_same_reading(big, "a record at the cap, " + std::to_string(big.size()) + " bytes");
    }
}

TEST(TokenizerInMemory, AgreesWithTheByteSourceOnMixedBytes) {
    // Records put together from the pieces that change the tokenizer's state, in a fixed order.
    static const std::vector<std::string> pieces = {
        "1.25", "-3", "\"7.5\"", "\"\"", ",", ",", ",", "\n", "\r", "\r\n", "\"", " ", "abc",
        "\"q\"\"q\"", "\xC3\xA9", "\xFF", std::string(61, 'r'), "\"a,\nb\"", "\t",
    };
    // The fixed start value makes the inputs the same in every run, so a failing number can be
    // repeated. It must not be 0, because shifting and xor would then return 0 forever.
    std::uint64_t state = 0x9E3779B97F4A7C15u;
    const auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    for (int input = 0; input < 400; ++input) {
        std::string text;
        const std::size_t count = next() % 120;
        // The comma is listed three times to be drawn more often. A lone quote turns the pieces
        // after it into quoted text, and the 61-byte run pushes what follows toward the 64-byte
        // edge.
        for (std::size_t i = 0; i < count; ++i) text += pieces[next() % pieces.size()];
        expect_same_reading(text, "mixed input " + std::to_string(input));
    }
}

TEST(ParseCsvRow, SplitsTheFirstRecordUntrimmed) {
    // Blanks around a field are kept, and nothing from the second line appears.
    EXPECT_EQ(parse_csv_row("plain, blanks ,\"a,b\"\r\nsecond,row\n"),
              (std::vector<std::string>{"plain", " blanks ", "a,b"}));
    EXPECT_TRUE(parse_csv_row("").empty());
    EXPECT_TRUE(parse_csv_row("\r\n").empty());
    // A caller cannot tell this result from that of an empty line.
    EXPECT_TRUE(parse_csv_row("\xFF,a\n").empty()) << "a tokenizer error gives no fields";
    EXPECT_EQ(parse_csv_row("\xEF\xBB\xBF\"Format\",\"AiM CSV File\""),
              (std::vector<std::string>{"Format", "AiM CSV File"}));
}

// ---- errors and row caps

TEST(CsvReadError, MapsTheRecordCapAndEverythingElse) {
    EXPECT_EQ(csv_read_error(CsvError{IoError::record_too_long()}).text(),
              "file exceeds a parse limit: MAX_LINE_BYTES is 65536, the file has at least 65537");
    EXPECT_EQ(csv_read_error(CsvError{IoError::invalid_data("disk on fire")}).text(), "CSV parsing error: disk on fire");
    // The four numbers are the record, its byte position, the expected field count and the count
    // found, in that order.
    EXPECT_EQ(csv_read_error(CsvError{CsvUnequalLengths{3, 8, 2, 1}}).text(),
              "CSV parsing error: record 3 (byte 8) has 1 fields, but the first record has 2");
    EXPECT_EQ(RecordTooLong::debug(), "RecordTooLong");
}

TEST(CsvCaps, ChargesRowsInOrder) {
    CsvCaps caps{.width_floor = 10, .name_bytes = 0};
    // One field over the channel limit is refused before anything is charged, which the zero
    // counters below confirm.
    auto wide = caps.count_row(1025);
    ASSERT_FALSE(wide);
    EXPECT_EQ(wide.error().text(), limit_text("MAX_PARSE_CHANNELS", 1024, 1025));
    EXPECT_EQ(caps.rows, 0u) << "a refused row changes no counter";
    EXPECT_EQ(caps.cells, 0u);

    ASSERT_TRUE(caps.count_row(3));
    EXPECT_EQ(caps.cells, 10u) << "the width floor is the least charged";
    // Twelve fields are above the floor of 10 and are charged as they are: 10 + 12 = 22.
    ASSERT_TRUE(caps.count_row(12));
    EXPECT_EQ(caps.cells, 22u);
    EXPECT_EQ(caps.rows, 2u);
}

struct CapCase {
    const char* name;
    // The counters as they stand before the row under test is charged.
    CsvCaps caps;
    std::uint64_t fields;
    std::string error;  // "" passes
};
void PrintTo(const CapCase& c, std::ostream* os) { *os << c.name; }

class CsvCapLimits : public ::testing::TestWithParam<CapCase> {};

TEST_P(CsvCapLimits, ReportsTheFirstBrokenCap) {
    // Copied because count_row changes the counters and the parameter itself is const.
    auto c = GetParam();
    auto got = c.caps.count_row(c.fields);
    if (c.error.empty()) {
        EXPECT_TRUE(got) << c.name << ": " << got.error().text();
    } else {
        ASSERT_FALSE(got) << c.name;
        EXPECT_EQ(got.error().text(), c.error) << c.name;
    }
}

// Counters may reach a cap but not pass it. The width floor can break the cell cap: 10 fields with
// a floor of 11 give 149999990 + 11 = 150000001. Name bytes are charged again for each row, so on
// the second row 268435457 becomes 536870914. When that product does not fit 64 bits it stays at
// the largest value, since a wrapped result could look small enough to pass.
INSTANTIATE_TEST_SUITE_P(
    Cases, CsvCapLimits,
    ::testing::Values(
        CapCase{"1024 fields pass", {}, 1024, ""},
        CapCase{"the last allowed row", {.rows = 1'499'999}, 1, ""},
        CapCase{"one row too many", {.rows = 1'500'000}, 1, limit_text("MAX_PARSE_POINTS", 1500000, 1500001)},
        CapCase{"cells at the cap", {.cells = 149'999'990}, 10, ""},
        CapCase{"cells over the cap", {.width_floor = 11, .cells = 149'999'990}, 10,
                limit_text("MAX_PARSE_CELLS", 150000000, 150000001)},
        CapCase{"name bytes at the cap", {.name_bytes = 536'870'912}, 1, ""},
        CapCase{"name bytes over the cap", {.name_bytes = 268'435'457, .rows = 1}, 1,
                limit_text("MAX_PARSE_NAME_BYTES", 536870912, 536870914)},
        CapCase{"name bytes overflowing 64 bits", {.name_bytes = UINT64_MAX, .rows = 1}, 1,
                limit_text("MAX_PARSE_NAME_BYTES", 536870912, 18446744073709551615ULL)}),
    test_support::NameOfCase{});

}  // namespace
}  // namespace velmora::parser
