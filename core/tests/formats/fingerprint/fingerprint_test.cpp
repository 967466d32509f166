/*
 * Checks what extract_fingerprint finds in a file's bytes once a type string has picked the
 * reader. The result has three states that the tests keep apart: an error text, success without a
 * fingerprint, and success with one. Inputs are built in memory, and failures are compared as
 * whole strings, because the prefix tells which reader or stage gave up.
 */
#include <gtest/gtest.h>

#include "formats/fingerprint/fingerprint.hpp"
#include "support/aim_csv_builder.hpp"
#include "support/xrk_builder.hpp"
#include "support/zip_builder.hpp"
#include "support/zlib_builder.hpp"

namespace velmora::fingerprint {
namespace {

using test_support::ByteVec;
using test_support::XrkBuilder;

ByteVec xrk_with_racer() {
    XrkBuilder b;
    b.text("RCR", "Ana").text("TMD", "2024-05-06").text("TMT", "12:00");
    return b.bytes();
}

TEST(Fingerprint, XrkAndDrkReadTheChunks) {
    for (const char* type : {"xrk", "drk"}) {
        auto r = extract_fingerprint(xrk_with_racer(), type);
        ASSERT_TRUE(r) << type;
        ASSERT_TRUE(r->has_value()) << type;
        EXPECT_EQ((*r)->driver, "Ana");
        // 1714953600 is midnight UTC on 6 May 2024, to which the TMT text adds 12 hours; no time
        // zone shift is applied.
        EXPECT_EQ((*r)->start_time_utc, (UtcTime{1714953600 + 12 * 3600, 0}));
    }
}

TEST(Fingerprint, XrzIsInflatedFirst) {
    auto r = extract_fingerprint(test_support::zlib_compress(xrk_with_racer()), "xrz");
    ASSERT_TRUE(r && r->has_value());
    EXPECT_EQ((*r)->driver, "Ana");
}

TEST(Fingerprint, FailureTexts) {
    struct Case {
        const char* name;
        ByteVec data;
        const char* type;
        const char* text;
    };
    // This begins like a chunk, so its length is what makes it fail.
    ByteVec eleven = test_support::bytes_of("<hCNF123456");
    // Five levels, one more than the walk allows.
    ByteVec nested = test_support::nested_containers(test_support::xrk_chunk("TMD", {}), 5);
    const Case cases[] = {
        {"11 bytes", eleven, "xrk", "xrk fingerprint failed: Invalid data format: Invalid XRK file: not a chunked file"},
        {"wrong start", test_support::bytes_of("<hTMD and more bytes"), "drk",
         "xrk fingerprint failed: Invalid data format: Invalid XRK file: not a chunked file"},
        {"walk fails", nested, "xrk",
         "xrk fingerprint failed: Invalid data format: Malformed chunked XRK: chunk containers nest deeper than 4 "
         "levels at offset 48"},
        {"not zlib", xrk_with_racer(), "xrz", "xrz inflate failed: xrz stream is not valid zlib"},
        {"inflated but not XRK", test_support::zlib_compress(test_support::bytes_of("hello world, hello")), "xrz",
         "xrz fingerprint failed: Invalid data format: Invalid XRK file: not a chunked file"},
    };
    for (const auto& c : cases) {
        auto r = extract_fingerprint(c.data, c.type);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error(), c.text) << c.name;
    }
}

TEST(Fingerprint, CsvGoesToTheAimOrTheGenericReader) {
    test_support::AimCsvBuilder aim;
    aim.kart_channels().rows(40, 20.0).laps_every(1.0);
    auto a = extract_fingerprint(aim.bytes(), "csv");
    ASSERT_TRUE(a && a->has_value());
    EXPECT_EQ((*a)->driver, "CMD");
    EXPECT_EQ((*a)->lap_count, 1);
    EXPECT_TRUE((*a)->start_time_utc);
    EXPECT_TRUE((*a)->first_gps);

    auto g = extract_fingerprint(test_support::to_bytes("time,lat,lon\n0,45.5,7.25\n"), "csv");
    ASSERT_TRUE(g && g->has_value());
    EXPECT_EQ((*g)->first_gps, (content_signature::GpsFix{45.5, 7.25}));
    EXPECT_FALSE((*g)->driver);

    struct Case {
        const char* name;
        std::string text;
        const char* failure;
    };
    // The first line names the AiM format, so the overlong second line is reported by the AiM
    // reader.
    std::string aim_past_cap = "\"Format\",\"AiM CSV File\"\n";
    aim_past_cap.append(70000, 'x').append("\n");
    // The marker comes after 70000 other bytes, beyond the line cap, so the text is not taken for
    // an AiM export.
    std::string first_line_past_cap(70000, 'x');
    first_line_past_cap.append("AiM CSV\n");
    const Case cases[] = {
        {"AiM export past a cap", aim_past_cap,
         "AiM CSV fingerprint failed: file exceeds a parse limit: MAX_LINE_BYTES is 65536, the file has at least 65539"},
        {"first line past the cap goes to the generic reader", first_line_past_cap,
         "generic CSV fingerprint failed: file exceeds a parse limit: MAX_LINE_BYTES is 65536, the file has at least "
         "65537"},
        {"first line not UTF-8 goes to the generic reader", "AiM CSV \xFF\n",
         "generic CSV fingerprint failed: Invalid data format: CSV header error: invalid UTF-8 in field 1 of record 1 "
         "(byte 0): invalid UTF-8 sequence of 1 bytes from index 8"},
    };
    // In the last case the bad byte sits at index 8, right after the eight bytes of "AiM CSV ":
    // the marker is not enough when its line is not UTF-8.
    for (const auto& c : cases) {
        auto r = extract_fingerprint(test_support::to_bytes(c.text), "csv");
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error(), c.failure) << c.name;
    }
}

TEST(Fingerprint, TypesWithoutOne) {
    ByteVec zip = test_support::ZipBuilder().stored("a.drk", {}).stored("a.rrk", {}).bytes();
    // Types are matched with their case, so XRK is not xrk. A type without a reader is no error
    // but a success with no value, and so is zip, even for an archive that holds a .drk and an
    // .rrk.
    for (const char* type : {"zip", "XRK", "xrkx", "", "txt"}) {
        auto r = extract_fingerprint(zip, type);
        ASSERT_TRUE(r) << type;
        EXPECT_FALSE(r->has_value()) << type;
    }
}

}  // namespace
}  // namespace velmora::fingerprint
