/*
 * Feeds hand-built byte buffers to the XRK chunk reader and checks the chunks, error texts and
 * metadata that come back. Single headers go straight to read_chunk_header, while whole files go
 * through collect_chunks, wrapped by walk when the chunks matter and by walk_error when only the
 * outcome does. A framed chunk is a 12-byte header, the payload and an 8-byte footer, and the
 * expected offsets follow from those sizes. Error texts are compared whole, so rewording a message
 * in the reader breaks these tests.
 */
#include <gtest/gtest.h>

#include "formats/parse_limits.hpp"
#include "support/xrk_builder.hpp"
#include "formats/xrk/xrk_chunks.hpp"

namespace velmora::xrk_parser {
namespace {

using test_support::ByteVec;
using test_support::ByteWriter;
using test_support::bytes_of;
using test_support::xrk_chunk;

// The chunks borrow from `file`: keep it alive while they are used.
std::vector<XrkChunk> walk(const ByteVec& file) {
    std::vector<XrkChunk> chunks;
    auto r = collect_chunks(file, 0, false, 0, chunks);
    // The streamed message is evaluated only when the expectation fails, so error() is not called
    // on a successful result.
    EXPECT_TRUE(r.has_value()) << r.error().text();
    return chunks;
}

// A temporary file would die at the end of the call and leave the payloads dangling, so passing
// one does not compile.
std::vector<XrkChunk> walk(ByteVec&&) = delete;

// Accepts temporaries, unlike walk, because the chunks die here and only an owned string leaves.
std::string walk_error(const ByteVec& file) {
    std::vector<XrkChunk> chunks;
    auto r = collect_chunks(file, 0, false, 0, chunks);
    return r ? std::string("ok") : r.error().text();
}

std::vector<std::string> tags(const std::vector<XrkChunk>& chunks) {
    std::vector<std::string> out;
    for (const auto& c : chunks) out.push_back(chunk_tag_text(c.tag));
    return out;
}

TEST(XrkChunkHeader, FramingFaults) {
    ByteVec good = xrk_chunk("TMD", bytes_of("2024-05-06"));
    struct Case {
        const char* name;
        ByteVec bytes;
        const char* expected;
    };
    ByteVec bad_open = good;
    bad_open[1] = 'x';
    ByteVec bad_terminator = good;
    // Byte 11 is the last of the header, its closing '>'.
    bad_terminator[11] = '?';
    ByteVec bad_footer = good;
    bad_footer[good.size() - 1] = '?';
    ByteVec bad_footer_tag = good;
    // Skips the header, the 10 payload bytes and the footer's opening byte, landing on the first
    // letter of the repeated tag.
    bad_footer_tag[12 + 10 + 1] = 'X';
    // Dropping one byte from the end leaves all 10 payload bytes in place, yet it is reported as
    // exceeding the file: the size check covers the footer too.
    const Case cases[] = {
        {"eleven bytes", ByteVec(good.begin(), good.begin() + 11),
         "Invalid data format: Malformed chunked XRK: truncated chunk header at offset 100"},
        {"no <h", bad_open, "Invalid data format: Malformed chunked XRK: expected chunk header at offset 100"},
        {"bad terminator", bad_terminator,
         "Invalid data format: Malformed chunked XRK: chunk TMD at offset 100 has an invalid header terminator"},
        {"payload past the end", ByteVec(good.begin(), good.end() - 1),
         "Invalid data format: Malformed chunked XRK: chunk TMD at offset 100 length 10 exceeds file size"},
        {"footer terminator", bad_footer,
         "Invalid data format: Malformed chunked XRK: chunk TMD at offset 100 has a mismatched footer"},
        {"footer tag", bad_footer_tag,
         "Invalid data format: Malformed chunked XRK: chunk TMD at offset 100 has a mismatched footer"},
    };
    for (const auto& c : cases) {
        // The buffer is read from index 0 but reported at offset 100, so a mix-up between the two
        // shows in the texts.
        auto r = read_chunk_header(c.bytes, 0, 100);
        ASSERT_FALSE(r.has_value()) << c.name;
        EXPECT_EQ(r.error().text(), c.expected) << c.name;
    }
    auto ok = read_chunk_header(good, 0, 100);
    ASSERT_TRUE(ok.has_value());
    EXPECT_EQ(ok->chunk.offset, 100u);
    // Unlike offset, next is an index into the buffer: 12 + 10 + 8 = 30, not 130.
    EXPECT_EQ(ok->next, good.size());
    EXPECT_EQ(ok->chunk.payload.size(), 10u);
}

TEST(XrkChunkHeader, TwelveByteCnfHasNoFooter) {
    ByteWriter w;
    w.text("<hCNF").u8(0).u32(0).u8(0x55).text(">");
    ByteVec file = w.take();
    ASSERT_EQ(file.size(), 12u);
    EXPECT_EQ(walk_error(file), "Invalid data format: Malformed chunked XRK: chunk CNF at offset 0 length 0 exceeds file size");
}

TEST(XrkChunkTags, TrailingNulAndBlankReadTheSame) {
    EXPECT_EQ(chunk_tag_text({'L', 'A', 'P', ' '}), "LAP");
    EXPECT_EQ(chunk_tag_text({'L', 'A', 'P', 0}), "LAP");
    EXPECT_EQ(chunk_tag_text({'G', 'P', 0, 0}), "GP");
    // The explicit length keeps the inner NUL. Trailing NULs go first, then the blank, and the NUL
    // this uncovers stays because stripping does not start over.
    EXPECT_EQ(chunk_tag_text({'A', 0, ' ', 0}), std::string("A\0", 2));  // NULs first, then blanks
    // A byte that is not valid UTF-8 becomes U+FFFD. The literal is split so that 'B' is not read
    // as another hex digit of the escape.
    EXPECT_EQ(chunk_tag_text({'A', 0xFF, 'B', 0}), "A\xEF\xBF\xBD" "B");
    ByteVec file = test_support::XrkBuilder().chunk("LAP ", test_support::lap_payload(1000, 2000)).bytes();
    auto chunks = walk(file);
    // One chunk was added but two come back, with LAP second; the assert also guards the index
    // below.
    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_TRUE(tag_is(chunks[1], "LAP"));
}

TEST(XrkChunkText, Fields) {
    struct Case {
        ByteVec field;
        std::optional<std::string> expected;
    };
    ByteVec long_field(1100, 'a');
    // Text ends at the first NUL and loses its outer blanks. An empty result, a control character
    // or a non-ASCII byte gives no value at all, and long text is cut to 1024 characters. Explicit
    // string lengths keep the embedded NULs.
    const Case cases[] = {
        {bytes_of(std::string("  Kart 7 \0junk", 14)), "Kart 7"},
        {bytes_of(std::string("\0abc", 4)), std::nullopt},
        {bytes_of("   "), std::nullopt},
        {bytes_of("tab\there"), std::nullopt},
        {bytes_of("caf\xC3\xA9"), std::nullopt},
        {long_field, std::string(1024, 'a')},
        {{}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(chunk_text(c.field), c.expected);
}

TEST(XrkWalk, ChildrenPrecedeTheirContainer) {
    test_support::XrkBuilder b;
    b.text("TMD", "2024-05-06").text("RCR", "Ana");
    const ByteVec file = b.lap(1000, 2000).bytes();
    auto chunks = walk(file);
    EXPECT_EQ(tags(chunks), (std::vector<std::string>{"TMD", "RCR", "CNF", "LAP"}));
    EXPECT_EQ(chunks[0].offset, 12u);  // inside the container, in absolute offsets
}

// A container payload with no chunk in it is plain data, not an error.
TEST(XrkWalk, CnfWithoutChunksIsAnOrdinaryChunk) {
    ByteVec file = xrk_chunk("CNF", bytes_of("plain bytes"));
    auto chunks = walk(file);
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(chunks[0].payload.size(), 11u);
}

TEST(XrkWalk, FourNestedContainersPassAndFiveFail) {
    ByteVec inner = xrk_chunk("TMD", bytes_of("x"));
    const ByteVec nested = test_support::nested_containers(inner, 4);
    // Innermost comes first, so the leaf leads its four containers. The leaf itself does not count
    // towards the depth.
    auto four = walk(nested);
    EXPECT_EQ(tags(four), (std::vector<std::string>{"TMD", "CNF", "CNF", "CNF", "CNF"}));
    // The fifth container sits at 4 x 12 bytes of headers in.
    EXPECT_EQ(walk_error(test_support::nested_containers(inner, 5)),
              "Invalid data format: Malformed chunked XRK: chunk containers nest deeper than 4 levels at offset 48");
}

TEST(XrkWalk, SkipsSampleBytesAndStrayOpenersBetweenChunks) {
    ByteWriter garbage;
    garbage.text("(S").u32(5).text("<h not a chunk at all").u8(0).text("<h");
    test_support::XrkBuilder b;
    b.text("TMD", "2024-05-06");
    // The first copy puts a stray "<h" right against LAP's real opener; the second leaves one at
    // the end of the file with no room for a header.
    const ByteVec file = b.raw(garbage.data()).lap(1000, 2000).raw(garbage.data()).bytes();
    auto chunks = walk(file);
    EXPECT_EQ(tags(chunks), (std::vector<std::string>{"TMD", "CNF", "LAP"}));
}

// Stray openers are skipped later in a file, but one at offset 0 must frame. Byte 11 here is the
// 'i' of "is", not '>'. A file with no opener at all is accepted.
TEST(XrkWalk, FileMustStartWithAChunkWhoseHeaderReads) {
    ByteVec file = bytes_of("<hCNF this is not framed");
    EXPECT_EQ(walk_error(file), "Invalid data format: Malformed chunked XRK: chunk CNF at offset 0 has an invalid header terminator");
    EXPECT_EQ(walk_error(bytes_of("no opener here")), "ok");
}

TEST(XrkWalk, TrailingBytesInsideAContainerAreAnError) {
    struct Case {
        const char* name;
        ByteVec tail;
        const char* expected;
    };
    // Offset 34 is the 12-byte container header plus the 22-byte child. Up to 11 leftover bytes
    // cannot hold a header; 12 can, so the check for the opener fails instead.
    const Case cases[] = {
        {"one byte", bytes_of("x"), "Invalid data format: Malformed chunked XRK: truncated chunk header at offset 34"},
        {"eleven bytes", bytes_of("xxxxxxxxxxx"),
         "Invalid data format: Malformed chunked XRK: truncated chunk header at offset 34"},
        {"twelve bytes", bytes_of("xxxxxxxxxxxx"),
         "Invalid data format: Malformed chunked XRK: expected chunk header at offset 34"},
    };
    for (const auto& c : cases) {
        ByteVec inner = xrk_chunk("TMD", bytes_of("ab"));  // 22 bytes at offset 12
        inner.insert(inner.end(), c.tail.begin(), c.tail.end());
        EXPECT_EQ(walk_error(xrk_chunk("CNF", inner)), c.expected) << c.name;
    }
}

TEST(XrkWalk, ChunkCap) {
    // A cheap way to meet the cap: a container of 2,000,000 empty chunks plus itself.
    ByteVec empty = xrk_chunk("X", {});
    ByteVec inner;
    // Each empty chunk takes 20 bytes, so this reserves 40,000,000 bytes up front instead of
    // regrowing.
    inner.reserve(empty.size() * parse_limits::MAX_CHUNKS.value);
    for (std::uint64_t i = 0; i < parse_limits::MAX_CHUNKS.value; ++i) inner.insert(inner.end(), empty.begin(), empty.end());
    EXPECT_EQ(walk_error(xrk_chunk("CNF", inner)),
              "file exceeds a parse limit: MAX_CHUNKS is 2000000, the file has at least 2000001");
}

// Repeated tags resolve differently: the first NDV wins, but the last RCR with usable text does.
// The order of the builder calls is therefore part of the test.
TEST(XrkMetadata, FirstVehicleLastRacerAndSerial) {
    test_support::XrkBuilder b;
    b.text("NDV", "First kart").text("NDV", "Second kart").text("RCR", "Ana").text("RCR", "Bea");
    b.text("RCR", "   ");  // absent: leaves Bea
    b.text("TMD", "2024-05-06").text("TMT", "12:30:00").text("PDLT", "wet").track("Ring", 45.0, 7.0);
    // The zero serial must come after the real one to show that it is ignored. The id is printed
    // as eight lower-case hex digits.
    b.serial(0x1A2B).config_chunk("SRC", test_support::src_payload(0));
    const ByteVec file = b.bytes();
    auto chunks = walk(file);
    auto meta = read_chunk_metadata(chunks);
    EXPECT_EQ(meta.metadata.format, "AiM Chunked XRK");
    EXPECT_EQ(meta.metadata.vehicle, "First kart");
    EXPECT_EQ(meta.metadata.racer, "Bea");
    EXPECT_EQ(meta.metadata.date, "2024-05-06");
    EXPECT_EQ(meta.metadata.time, "12:30:00");
    EXPECT_EQ(meta.metadata.comment, "wet");
    EXPECT_EQ(meta.metadata.device_id, "00001a2b");  // a zero serial does not replace it
    EXPECT_EQ(meta.track_name, "Ring");
    EXPECT_FALSE(meta.metadata.session);
    EXPECT_FALSE(meta.metadata.duration);
}

}  // namespace
}  // namespace velmora::xrk_parser
