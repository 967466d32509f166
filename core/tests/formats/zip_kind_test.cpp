/*
 * Builds zip archives in memory and checks how they are sorted into kinds, how their declared
 * entry counts are limited and how a drk/rrk pair is read out of them. Classification goes by
 * entry names, so an archive can count as a pair and still fail extraction, which reads the
 * contents. Extraction takes one byte budget for both halves, whereas read_entry and
 * read_entry_bytes limit a single entry.
 */
#include <gtest/gtest.h>

#include "support/zip_builder.hpp"
#include "formats/zip_kind.hpp"

namespace velmora::zip_kind {
namespace {

using test_support::ByteVec;
using test_support::ZipBuilder;
using test_support::bytes_of;

struct KindCase {
    const char* name;
    std::vector<std::string> entries;
    ZipKind expected;
};

TEST(ZipKinds, ByEntryNames) {
    // Two entries match when their names without folder and extension are equal after
    // lower-casing: Session1.DRK and logs/session1.rrk both give session1. Half a pair is
    // IncompletePair. An empty stem still counts as a stem, so .drk matches x/.RRK.
    const KindCase cases[] = {
        {"pair across folders and case", {"Session1.DRK", "logs/session1.rrk"}, ZipKind::DrkRrkPair},
        {"different stems", {"a.drk", "b.rrk"}, ZipKind::IncompletePair},
        {"lone rrk", {"a.rrk"}, ZipKind::IncompletePair},
        {"not a drk", {"a.drk.txt"}, ZipKind::Other},
        {"nothing legacy", {"readme.txt", "data.csv"}, ZipKind::Other},
        {"empty stems pair", {".drk", "x/.RRK"}, ZipKind::DrkRrkPair},
        {"non-ASCII lower-casing", {"\xC3\x89TAPE.DRK", "\xC3\xA9tape.rrk"}, ZipKind::DrkRrkPair},
    };
    for (const auto& c : cases) {
        ZipBuilder z;
        for (const auto& e : c.entries) z.stored(e, bytes_of("x"));
        EXPECT_EQ(classify_zip_kind(z.bytes()), c.expected) << c.name;
    }
}

TEST(ZipKinds, Cp437NamesWithoutTheUtf8Flag) {
    // 0x82 is e-acute in code page 437; "É" (0x90) lower-cases to it.
    ZipBuilder z;
    z.stored(std::string("\x90T.DRK"), bytes_of("d")).stored(std::string("\x82t.rrk"), bytes_of("r"));
    ByteVec zip = z.bytes();
    auto archive = ZipArchive::open(zip);
    ASSERT_TRUE(archive);
    // Names are returned as UTF-8 with their case kept, so byte 0x90 becomes C3 89. Lower-casing
    // matters only when stems are compared.
    EXPECT_EQ(archive->entry_name(0), "\xC3\x89T.DRK");
    EXPECT_EQ(archive->entry_base_name(1), "\xC3\xA9t.rrk");
    EXPECT_EQ(classify_zip_kind(zip), ZipKind::DrkRrkPair);
}

TEST(ZipKinds, NotAZipAndBrokenArchives) {
    EXPECT_EQ(classify_zip_kind(bytes_of("definitely not a zip archive")), ZipKind::Other);
    EXPECT_EQ(classify_zip_kind({}), ZipKind::Other);
    EXPECT_FALSE(extract_drk_rrk_pair(bytes_of("definitely not a zip archive")));
    // A drk entry whose local header cannot be found is skipped.
    test_support::ZipEntry lost;
    lost.name = "a.drk";
    lost.data = bytes_of("d");
    lost.local_header_offset = 5;
    ByteVec zip = ZipBuilder().add(lost).stored("a.rrk", bytes_of("r")).bytes();
    EXPECT_EQ(classify_zip_kind(zip), ZipKind::IncompletePair);
}

TEST(ZipDeclaredEntries, CountsAndZip64Markers) {
    ZipBuilder many;
    // These entries really exist, one more than the limit of 10000.
    for (int i = 0; i < 10001; ++i) many.stored("f" + std::to_string(i), {});
    ByteVec zip = many.bytes();
    EXPECT_EQ(check_declared_entries(zip).error().text(),
              "file exceeds a parse limit: MAX_ZIP_ENTRIES is 10000, the file has at least 10001");
    // Classification has no error to return, so an archive over the limit is reported as Other.
    EXPECT_EQ(classify_zip_kind(zip), ZipKind::Other);

    ZipBuilder at_cap;
    // 9998 fillers and the two halves make exactly 10000 entries, which is still accepted. The
    // pair stands at the very end, so it is found only if the names are looked at up to the last
    // one.
    for (int i = 0; i < 9998; ++i) at_cap.stored("f" + std::to_string(i), {});
    at_cap.stored("s.drk", bytes_of("d")).stored("s.rrk", bytes_of("r"));
    EXPECT_TRUE(check_declared_entries(at_cap.bytes()));
    EXPECT_EQ(classify_zip_kind(at_cap.bytes()), ZipKind::DrkRrkPair);

    // eocd_entries sets the count for this disk and then the total. The archive holds two entries,
    // but the declared 0xFFFF is taken at its word as 65535, and a pair that would otherwise be
    // found is not reported.
    ByteVec forged = ZipBuilder().stored("s.drk", bytes_of("d")).stored("s.rrk", bytes_of("r")).eocd_entries(2, 0xFFFF).bytes();
    EXPECT_EQ(check_declared_entries(forged).error().text(),
              "file exceeds a parse limit: MAX_ZIP_ENTRIES is 10000, the file has at least 65535");
    EXPECT_EQ(classify_zip_kind(forged), ZipKind::Other);
    // In the zip format an offset of 0xFFFFFFFF says that the real value is kept in a Zip64
    // record. Such an archive is refused even with a single entry.
    ByteVec zip64 = ZipBuilder().stored("s.drk", {}).eocd_directory_offset(0xFFFFFFFF).bytes();
    EXPECT_FALSE(check_declared_entries(zip64));

    // The larger of the two entry fields counts.
    ByteVec on_disk = ZipBuilder().stored("s.drk", {}).eocd_entries(20000, 1).bytes();
    EXPECT_EQ(check_declared_entries(on_disk).error().text(),
              "file exceeds a parse limit: MAX_ZIP_ENTRIES is 10000, the file has at least 20000");
    // A record with no central header before it, or one declaring 0 entries, does not count.
    ByteVec no_header = ZipBuilder().eocd_entries(20000, 20000).bytes();
    EXPECT_TRUE(check_declared_entries(no_header));
    ByteVec zero_total = ZipBuilder().stored("s.drk", {}).eocd_entries(20000, 0).bytes();
    EXPECT_TRUE(check_declared_entries(zero_total));
    // Nor one whose directory offset lies past the last central header.
    ByteVec past = ZipBuilder().stored("s.drk", {}).eocd_entries(20000, 20000).eocd_directory_offset(1000).bytes();
    EXPECT_TRUE(check_declared_entries(past));
}

TEST(ZipDeclaredEntries, HeaderBeforeALongTail) {
    // The central directory lies before the last 65572 bytes: the backward search finds it.
    ByteVec zip = ZipBuilder().stored("s.drk", {}).eocd_entries(20000, 20000).comment(std::string(65535, 'c')).bytes();
    EXPECT_FALSE(check_declared_entries(zip));
}

TEST(ZipPair, ExtractsTheFirstPair) {
    ZipBuilder z;
    // The order of the drk entries decides which pair is first: x.drk comes before y.drk, so x
    // wins although the y pair is complete earlier in the archive.
    z.stored("x.drk", bytes_of("drk x")).deflated("y.drk", bytes_of("drk y")).deflated("y.rrk", bytes_of("rrk y"));
    z.stored("x.rrk", bytes_of("rrk x"));
    auto pair = extract_drk_rrk_pair(z.bytes());
    ASSERT_TRUE(pair);
    EXPECT_EQ(pair->drk, bytes_of("drk x"));
    EXPECT_EQ(pair->rrk, bytes_of("rrk x"));

    ZipBuilder deflated;
    ByteVec big(100'000, 0x5A);
    // Folder and case differ here as well, and both halves are compressed, so extraction has to
    // match names as classification does and then inflate.
    deflated.deflated("LOGS/RUN.DRK", big).deflated("run.rrk", bytes_of("gps"));
    auto d = extract_drk_rrk_pair(deflated.bytes());
    ASSERT_TRUE(d);
    EXPECT_EQ(d->drk, big);
}

TEST(ZipPair, OnlyTheFirstPairIsTried) {
    test_support::ZipEntry bad;
    bad.name = "a.drk";
    bad.data = bytes_of("content");
    bad.crc32 = 1234;  // fails its check when read
    ByteVec zip = ZipBuilder().add(bad).stored("a.rrk", bytes_of("r")).stored("b.drk", bytes_of("d")).stored("b.rrk", bytes_of("r")).bytes();
    // The names alone make this a pair. Extraction then picks a.drk, fails on its checksum and
    // gives up without falling back to the intact b pair.
    EXPECT_EQ(classify_zip_kind(zip), ZipKind::DrkRrkPair);
    EXPECT_FALSE(extract_drk_rrk_pair(zip));
}

TEST(ZipPair, BudgetCoversBothEntries) {
    ByteVec zip = ZipBuilder().deflated("s.drk", ByteVec(150, 1)).deflated("s.rrk", ByteVec(60, 2)).bytes();
    // 150 + 60 = 210 bytes, so a budget of 209 fails although each half alone would fit, and 210
    // is just enough.
    EXPECT_FALSE(extract_drk_rrk_pair(zip, 209));
    EXPECT_TRUE(extract_drk_rrk_pair(zip, 210));
    auto archive = ZipArchive::open(zip);
    ASSERT_TRUE(archive);
    EXPECT_FALSE(read_entry_bytes(*archive, 0, 149));
    EXPECT_EQ(read_entry_bytes(*archive, 0, 150)->size(), 150u);
    // The archive has entries 0 and 1; an index past them gives a failure result.
    EXPECT_FALSE(read_entry_bytes(*archive, 7, 1000));
}

TEST(ZipEntries, ReadsSayWhyTheyFail) {
    test_support::ZipEntry bad;
    bad.name = "bad.csv";
    bad.data = bytes_of("content");
    bad.crc32 = 1234;
    ByteVec zip = ZipBuilder().deflated("dir/ok.csv", ByteVec(150, 1)).add(bad).bytes();
    auto archive = ZipArchive::open_or_reason(zip);
    ASSERT_TRUE(archive);
    EXPECT_EQ(archive->located_entry_name(0), "dir/ok.csv");
    EXPECT_EQ(base_name("dir/ok.csv"), "ok.csv");
    EXPECT_EQ(base_name("ok.csv"), "ok.csv");
    EXPECT_EQ(base_name("dir/"), "");

    EXPECT_EQ(read_entry(*archive, 0, 150)->size(), 150u);
    auto over = read_entry(*archive, 0, 149);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().kind, EntryReadError::Kind::OverBudget);
    // The count has gone past the budget: 150 bytes against the 149 allowed.
    EXPECT_EQ(over.error().bytes_read, 150u);
    // Kind::Read stands for an entry that was found but failed while its content was read.
    // Kind::Open, below, stands for one that could not be opened, such as index 9 in an archive of
    // two.
    auto crc = read_entry(*archive, 1, 1000);
    ASSERT_FALSE(crc);
    EXPECT_EQ(crc.error().kind, EntryReadError::Kind::Read);
    EXPECT_EQ(crc.error().reason, "CRC error");
    auto missing = read_entry(*archive, 9, 1000);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, EntryReadError::Kind::Open);
    EXPECT_EQ(missing.error().reason, "Invalid argument");

    EXPECT_EQ(ZipArchive::open_or_reason(bytes_of("not a zip archive")).error(), "Not a zip archive");
}

TEST(ZipPair, RealBudgetWithLargeEntries) {
    // 150000000 + 60000000 bytes exceed 209715200; 150000000 + 59715200 fit.
    auto pair_of = [](std::uint64_t rrk_size) {
        // Zeros deflate to a small fraction of their size, so the archive itself stays small while
        // its declared content reaches the default budget.
        return ZipBuilder()
            .add(test_support::deflated_zeros("s.drk", 150'000'000))
            .add(test_support::deflated_zeros("s.rrk", rrk_size))
            .bytes();
    };
    EXPECT_FALSE(extract_drk_rrk_pair(pair_of(60'000'000)));
    auto fits = extract_drk_rrk_pair(pair_of(59'715'200));
    ASSERT_TRUE(fits);
    EXPECT_EQ(fits->drk.size() + fits->rrk.size(), 209'715'200u);
}

}  // namespace
}  // namespace velmora::zip_kind
