/*
 * Checks the MyChron inventory code from the request frames, through recognising the answer, to
 * the rows read from its CSV. The parsing tests build a CSV text, put four filler bytes in front
 * of it with payload() and read it back through parse(). Bad input has three outcomes that must
 * stay apart: an unusable optional value becomes nullopt, a file name that is not offered drops
 * its record, and an unreadable size or a broken record fails the whole listing. The value and
 * name tables therefore first assert that the listing succeeded and only then look at its rows.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "logger/mychron_inventory.hpp"

namespace velmora::mychron_client {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Ends in a newline so that tests can append records directly. A full record has eleven fields;
// the parser can do without the last two columns, pilota and maxvel.
constexpr const char* kHeader = "name,size,date,hour,nlap,nbest,best,track_name,test_dur,pilota,maxvel\n";

// The CSV starts at index 4. The bytes before it hold 9, and no expected row or error here depends
// on them.
Bytes payload(const std::string& csv) {
    Bytes out(4 + csv.size(), 9);
    std::copy(csv.begin(), csv.end(), out.begin() + 4);
    return out;
}

std::expected<std::vector<MychronInventoryRow>, MychronClientError> parse(const std::string& csv) {
    return parse_inventory_payload(payload(csv));
}

TEST(MychronInventory, RequestFrames) {
    const auto frames = inventory_request_frames();
    ASSERT_EQ(frames.size(), 2u);
    const Bytes& cmd = frames[0];
    // 84 bytes are a 12-byte head, the 64-byte block and an 8-byte tail, which is how the slices
    // below are cut.
    ASSERT_EQ(cmd.size(), 84u);
    EXPECT_EQ(Bytes(cmd.begin(), cmd.begin() + 12), (Bytes{0x3C, 0x68, 'S', 'T', 'N', 'C', 0x40, 0, 0, 0, 0, 0x3E}));
    Bytes block(64, 0);
    block[8] = 0x24;
    block[10] = 0x02;
    block[24] = 0x01;
    EXPECT_EQ(Bytes(cmd.begin() + 12, cmd.begin() + 76), block);
    // The 0x27 equals 0x24 + 0x02 + 0x01, the sum of the bytes set in block, so the two
    // expectations belong together.
    EXPECT_EQ(Bytes(cmd.begin() + 76, cmd.end()), (Bytes{0x3C, 'S', 'T', 'N', 'C', 0x27, 0x00, 0x3E}));
    EXPECT_EQ(frames[1].size(), 24u);
    EXPECT_EQ(handshake_frame().size(), 28u);
    EXPECT_EQ(handshake_frame()[25], 0x0E);
}

TEST(MychronInventory, RecognisesTheAnswer) {
    EXPECT_TRUE(is_inventory_payload(payload("name,size,date,hour,nlap")));
    EXPECT_FALSE(is_inventory_payload(payload("name,size,date,time,nlap")));
    // Dropping the last comma is enough to lose the match: the comma after `hour` is part of what
    // is recognised, so an answer cut at that point does not count yet.
    Bytes cut = payload("name,size,date,hour,");
    cut.pop_back();
    EXPECT_FALSE(is_inventory_payload(cut));
    EXPECT_TRUE(is_inventory_payload(payload("name,size,date,hour,")));
    EXPECT_FALSE(is_inventory_payload(payload("name,size,date,hour")));
}

TEST(MychronInventory, ReadsAFullRecord) {
    auto rows = parse(std::string(kHeader) +
                      "a.xrz,1234,01/02/2025,10:11:12,5,3,61234,North Loop,300000,Driver B,112.5\n");
    ASSERT_TRUE(rows) << rows.error().text();
    ASSERT_EQ(rows->size(), 1u);
    const auto& r = (*rows)[0];
    // The path is not in the CSV; it is the file name with "1:/mem/" put in front, the form that
    // download_file is given in the session tests.
    EXPECT_EQ(r.path, "1:/mem/a.xrz");
    EXPECT_EQ(r.filename, "a.xrz");
    EXPECT_EQ(r.size_bytes, 1234u);
    EXPECT_EQ(r.date, "01/02/2025");
    EXPECT_EQ(r.time, "10:11:12");
    EXPECT_EQ(r.lap_count, 5u);
    EXPECT_EQ(r.best_lap_number, 3u);
    EXPECT_EQ(r.best_lap_ms, 61234u);
    EXPECT_EQ(r.test_duration, 300000u);
    EXPECT_EQ(r.track_name, "North Loop");
    EXPECT_EQ(r.driver, "Driver B");
    EXPECT_EQ(r.max_speed, 112.5);
}

TEST(MychronInventory, OptionalColumnsMayBeAbsentOrEmpty) {
    auto without = parse("name,size,date,hour,nlap,nbest,best,track_name,test_dur\n"
                         "a.xrz,1234,01/02/2025,10:11:12,5,3,61234,North Loop,300000\n");
    ASSERT_TRUE(without);
    EXPECT_EQ((*without)[0].driver, std::nullopt);
    EXPECT_EQ((*without)[0].max_speed, std::nullopt);
    // Seven empty fields follow `h`, one for each column from nlap to maxvel. The size is still
    // given, because an unreadable size would fail the listing. `d` and `h` pass as date and hour,
    // so their format is not checked.
    auto empty = parse(std::string(kHeader) + "a.xrz,1,d,h,,,,,,,\n");
    ASSERT_TRUE(empty);
    EXPECT_EQ((*empty)[0].driver, std::nullopt);
    EXPECT_EQ((*empty)[0].lap_count, std::nullopt);
    EXPECT_EQ((*empty)[0].track_name, std::nullopt);
}

// nlap and maxvel are put into the record as raw CSV text, so a value with a comma has to bring
// its own quotes; laps and speed are what must come out.
struct ValueCase {
    const char* name;
    std::string nlap;
    std::string maxvel;
    std::optional<std::uint32_t> laps;
    std::optional<double> speed;
};

class MychronInventoryValues : public ::testing::TestWithParam<ValueCase> {};

// A number that does not read costs only its own field: the listing must still succeed and the row
// must still be there.
TEST_P(MychronInventoryValues, ReadsNumbersStrictly) {
    const auto& c = GetParam();
    auto rows = parse(std::string(kHeader) + "a.xrz,1,d,h," + c.nlap + ",1,1,t,1,p," + c.maxvel + "\n");
    ASSERT_TRUE(rows) << rows.error().text();
    EXPECT_EQ((*rows)[0].lap_count, c.laps);
    EXPECT_EQ((*rows)[0].max_speed, c.speed);
}

// The cases fix the limits of both numbers. Lap counts run up to 4294967295, and one more gives
// nullopt instead of wrapping to 0. Speeds lie strictly between 0 and 500: 499.9 passes, while
// "0", "500", "inf" and "nan" do not. Blanks around a number are ignored, Unicode ones included,
// but trailing words are not. The names become test names, so they must be unique and use only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, MychronInventoryValues,
    ::testing::Values(ValueCase{"blanks_around", " 7 ", "499.9", 7u, 499.9},
                      ValueCase{"plus_sign", "+7", "1e2", 7u, 100.0},
                      ValueCase{"unicode_blank", "\u00A07", " 12.5\u2003", 7u, 12.5},
                      ValueCase{"words", "7 laps", "fast", std::nullopt, std::nullopt},
                      ValueCase{"negative", "-1", "-3", std::nullopt, std::nullopt},
                      ValueCase{"empty", "", "0", std::nullopt, std::nullopt},
                      ValueCase{"past_u32", "4294967296", "500", std::nullopt, std::nullopt},
                      ValueCase{"u32_max", "4294967295", "inf", 4294967295u, std::nullopt},
                      ValueCase{"no_hex_no_comma", "0x7", "\"12,5\"", std::nullopt, std::nullopt},
                      ValueCase{"nan", "7", "nan", 7u, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MychronInventory, CleansTexts) {
    const std::string eighty(80, 'x');
    // The hour field alternates blanks and zero-width spaces. Trimming once before removing the
    // zero-width characters would leave a blank behind, yet the result must be "". A required text
    // that ends up empty stays an empty string, while an empty track name becomes nullopt.
    auto rows = parse(std::string(kHeader) + "a.xrz,1," + eighty + ", \u200B \u200B,1,1,1,   ,1,\u200Bpi\u200Clota ,1\n");
    ASSERT_TRUE(rows) << rows.error().text();
    EXPECT_EQ((*rows)[0].date, std::string(64, 'x'));
    EXPECT_EQ((*rows)[0].time, "");
    EXPECT_EQ((*rows)[0].track_name, std::nullopt);
    EXPECT_EQ((*rows)[0].driver, "pilota");
    // Characters, not bytes: 64 two-byte letters stay whole.
    std::string wide;
    for (int i = 0; i < 70; ++i) wide += "\u00E9";
    EXPECT_EQ(clean_inventory_text(wide)->size(), 128u);
}

class MychronInventoryNames : public ::testing::TestWithParam<std::pair<std::string, bool>> {};

// Each name is tested directly and through a listing, so the parser has to apply the same rule as
// is_offered_file_name. A refused name gives zero rows, not an error.
TEST_P(MychronInventoryNames, OffersOnlyPlainLoggerFiles) {
    const auto& [name, offered] = GetParam();
    EXPECT_EQ(is_offered_file_name(name), offered) << name;
    auto rows = parse(std::string(kHeader) + "\"" + name + "\",1,d,h,1,1,1,t,1,p,1\n");
    ASSERT_TRUE(rows) << rows.error().text();
    EXPECT_EQ(rows->size(), offered ? 1u : 0u);
}

// The length limit is 64 characters with the extension: 60 + 4 passes, 61 + 4 does not. Reserved
// device names are compared without regard to case and up to the first dot, so "nul.backup.xrz" is
// refused, while "com10.xrz" and "console.xrz" are only similar and pass. The extension itself
// must be in lower case.
INSTANTIATE_TEST_SUITE_P(
    Cases, MychronInventoryNames,
    ::testing::Values(std::pair<std::string, bool>{"", false}, std::pair<std::string, bool>{".hidden.xrz", false},
                      std::pair<std::string, bool>{"a.XRZ", false}, std::pair<std::string, bool>{"a.xrk", false},
                      std::pair<std::string, bool>{" .xrz", false}, std::pair<std::string, bool>{"a?.xrz", false},
                      std::pair<std::string, bool>{"a|b.xrz", false}, std::pair<std::string, bool>{"a/b.xrz", false},
                      std::pair<std::string, bool>{"..\\a.xrz", false}, std::pair<std::string, bool>{"c:a.xrz", false},
                      std::pair<std::string, bool>{"con.xrz", false}, std::pair<std::string, bool>{"Com1.xrz", false},
                      std::pair<std::string, bool>{"lpt\u00B2.hrz", false},
                      std::pair<std::string, bool>{"nul.backup.xrz", false},
                      std::pair<std::string, bool>{"a\u200B.xrz", false},
                      std::pair<std::string, bool>{std::string(61, 'a') + ".xrz", false},
                      std::pair<std::string, bool>{std::string(60, 'a') + ".xrz", true},
                      std::pair<std::string, bool>{"com10.xrz", true}, std::pair<std::string, bool>{"COM.xrz", true},
                      std::pair<std::string, bool>{"console.xrz", true},
                      std::pair<std::string, bool>{"a_0012.hrz", true}),
    [](const auto& info) {
        // The file names hold dots, slashes and blanks, which GoogleTest does not accept in a test
        // name, so the index is used: n0, n1 and so on.
        std::string out = "n" + std::to_string(info.index);
        return out;
    });

// Sizes are read more strictly than lap counts: the leading blank in " 12" is already an error.
// The message quotes the value without zero-width characters and cut to 32 characters, so forty
// nines show as thirty-two.
TEST(MychronInventory, AnUnreadableSizeFailsTheWholeListing) {
    for (const auto& [size, text] : std::vector<std::pair<std::string, std::string>>{
             {" 12", "invalid MyChron inventory size for a.xrz:  12"},
             {"12kB", "invalid MyChron inventory size for a.xrz: 12kB"},
             {"\u200B" + std::string(40, '9'), "invalid MyChron inventory size for a.xrz: " + std::string(32, '9')}}) {
        // The good record for b.xrz comes first, which shows that rows already read are not
        // returned once a later size fails.
        auto rows = parse(std::string(kHeader) + "b.xrz,1,d,h,1,1,1,t,1,p,1\na.xrz," + size + ",d,h,1,1,1,t,1,p,1\n");
        ASSERT_FALSE(rows);
        EXPECT_EQ(rows.error().text(), text);
    }
    // A skipped file's size is never read.
    EXPECT_TRUE(parse(std::string(kHeader) + "a.xrk,huge,d,h,1,1,1,t,1,p,1\n"));
}

TEST(MychronInventory, RecordLimitCountsDataRecords) {
    std::string csv = kHeader;
    for (int i = 0; i < 4096; ++i) csv += "f" + std::to_string(i) + ".xrz,1,d,h,1,1,1,t,1,p,1\n";
    auto ok = parse(csv);
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->size(), 4096u);
    // The extra record would give no row because of its .xrk name, but it is the 4097th record and
    // still breaks the limit. The header is not counted.
    auto over = parse(csv + "skipped.xrk,1,d,h,1,1,1,t,1,p,1\n");
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().text(), "MyChron inventory holds more than 4096 rows");
}

TEST(MychronInventory, RecordsThatDoNotReadFailTheListing) {
    EXPECT_EQ(parse_inventory_payload(Bytes{1, 2, 3}).error().text(), "invalid MyChron inventory payload");
    // Four bytes are the shortest payload that reads: the prefix with an empty CSV behind it.
    EXPECT_TRUE(parse_inventory_payload(Bytes{1, 2, 3, 4}));
    auto missing = parse("name,size,date,hour,nlap,nbest,best,track_name\na.xrz,1,d,h,1,1,1,t\n");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().text().starts_with("invalid MyChron inventory CSV: ")) << missing.error().text();
    EXPECT_NE(missing.error().text().find("missing field `test_dur`"), std::string::npos);
    // With three fields for eleven columns, the error names the first required column left without
    // a value.
    auto short_record = parse(std::string(kHeader) + "a.xrz,1,d\n");
    ASSERT_FALSE(short_record);
    EXPECT_NE(short_record.error().text().find("missing field `hour`"), std::string::npos);
    auto repeated = parse("name,size,date,hour,nlap,nbest,best,track_name,test_dur,size\na.xrz,1,d,h,1,1,1,t,1,2\n");
    ASSERT_FALSE(repeated);
    EXPECT_NE(repeated.error().text().find("duplicate field `size`"), std::string::npos);
    // A byte that is not UTF-8 fails the listing; it is neither dropped nor replaced.
    auto bad_utf8 = parse(std::string(kHeader) + "a.xrz,1,d\xFF,h,1,1,1,t,1,p,1\n");
    ASSERT_FALSE(bad_utf8);
    EXPECT_TRUE(bad_utf8.error().text().starts_with("invalid MyChron inventory CSV: "));
}

}  // namespace
}  // namespace velmora::mychron_client
