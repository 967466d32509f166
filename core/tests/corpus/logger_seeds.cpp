// Seeds of the logger client's fuzz targets: frames as a logger sends them (whole, split,
// broken), inventory answers with the listing's odd rows, and discovery answers.
#include <string>

#include "corpus/registry.hpp"
#include "logger/mychron_client.hpp"
#include "logger/mychron_download.hpp"
#include "support/byte_writer.hpp"
#include "support/fake_logger.hpp"

namespace {

using velmora::mychron_frame::Frame;
using velmora::mychron_frame::FrameTag;
using velmora::test_support::ByteVec;

// Built through ByteWriter: g++ 12 misreads range inserts into short brace-built vectors.
ByteVec with_prefix(std::uint8_t limit, std::uint8_t piece, const ByteVec& bytes) {
    // Puts two control bytes ahead of the frames: a limit and a piece size.
    return velmora::test_support::ByteWriter().u8(limit).u8(piece).bytes(bytes).take();
}

ByteVec concat(std::initializer_list<ByteVec> parts) {
    ByteVec out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Four zero bytes precede the listing text.
ByteVec inventory(const std::string& csv) { return velmora::test_support::ByteWriter().u32(0).text(csv).take(); }

// Eleven columns. The seed functions that read this string run from main, after the file's static
// objects are built.
const std::string kHeader = "name,size,date,hour,nlap,nbest,best,track_name,test_dur,pilota,maxvel\n";

}  // namespace

VELMORA_FUZZ_SEEDS(mychron_frame) {
    namespace client = velmora::mychron_client;
    // The payload is four zero bytes, then 78 9C, a usual start of a zlib stream, and three more
    // bytes.
    const ByteVec chunk = Frame::encode(FrameTag::Stcp, ByteVec{0, 0, 0, 0, 0x78, 0x9C, 1, 2, 3});
    ByteVec bad_sum = chunk;
    // One flipped bit leaves the frame's length as it was.
    bad_sum[bad_sum.size() - 3] ^= 1;
    return {
        {"handshake", with_prefix(255, 31, client::handshake_frame())},
        {"inventory_request", with_prefix(255, 5, concat({client::inventory_request_frames()[0],
                                                          client::inventory_request_frames()[1]}))},
        {"chunks_in_pieces", with_prefix(16, 3, concat({chunk, chunk, Frame::encode(FrameTag::Stnc, {})}))},
        {"bad_checksum", with_prefix(16, 31, bad_sum)},
        {"too_large", with_prefix(0, 31, chunk)},
        {"garbage", with_prefix(255, 7, ByteVec{'<', 'h', 'X', 'X', 'X', 'X', 0, 0, 0, 0, 0, '>'})},
    };
}

VELMORA_FUZZ_SEEDS(mychron_inventory) {
    // The odd rows use names Windows reserves for devices, con and lpt with a superscript two, a
    // quoted name with a comma, a zero-width space as the date and several empty cells. The
    // duplicate header names the first column again at the end, with a different value under it.
    return {
        {"one_row", inventory(kHeader + "a.xrz,1234,01/02/2025,10:11:12,5,3,61234,North Loop,300000,Driver B,112.5\n")},
        {"odd_rows", inventory(kHeader + "con.xrz,1,d,h,1,1,1,t,1,p,1\n\"a,b.xrz\",+12,\xE2\x80\x8B,h, 7 ,,x,,,,1e2\n"
                                         "lpt\xC2\xB2.hrz,1,d,h,1,1,1,t,1,p,nan\n")},
        {"short_header", inventory("name,size,date,hour\na.xrz,1,d,h\n")},
        {"bad_size", inventory(kHeader + "a.xrz,12kB,d,h,1,1,1,t,1,p,1\n")},
        {"duplicate_column", inventory("name,size,date,hour,nlap,nbest,best,track_name,test_dur,name\na.xrz,1,d,h,1,1,1,t,1,b\n")},
    };
}

VELMORA_FUZZ_SEEDS(mychron_discovery) {
    // Seventeen bytes come before the answer: byte 0 is 1 for the mapped form and 0 here, and the
    // next sixteen hold the address, of which IPv4 fills the first four.
    ByteVec v4(17, 0);
    v4[1] = 192;
    v4[2] = 168;
    v4[3] = 1;
    v4[4] = 20;
    ByteVec mapped(17, 0);
    mapped[0] = 1;
    // Two FF bytes at address positions 10 and 11 form the IPv4-mapped IPv6 prefix; the last four
    // bytes carry the IPv4 part.
    mapped[11] = 0xFF;
    mapped[12] = 0xFF;
    mapped[13] = 10;
    mapped[16] = 9;
    return {
        {"kart7", concat({v4, velmora::test_support::discovery_answer(6001234, "  Kart7  ")})},
        {"mapped_no_name", concat({mapped, velmora::test_support::discovery_answer(1, "")})},
        {"short", concat({v4, ByteVec(100, 'a')})},
    };
}
