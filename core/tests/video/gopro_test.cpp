/*
 * Checks how camera file names are parsed, how chapter files are joined into recordings, and how a
 * firmware string becomes a model name. Three parameterised suites run over tables, so a new case
 * is usually a new row, and two single tests cover fields the tables leave out. The grouping tests
 * build their input with chapter(), which calls parse_chapter_name itself, so a parsing mistake
 * also shows up there as wrong groups.
 */
#include "video/gopro.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace velmora::gopro;

// A row whose expected is nullopt passes only if the parser returns nothing at all, because the
// optionals are compared whole. GoogleTest makes name part of the test's name, so it must be
// unique in its table and hold only ASCII letters, digits and underscores.
struct NameCase {
    const char* name;
    const char* file_name;
    std::optional<ChapterName> expected;
};

class ChapterNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(ChapterNames, Parse) { EXPECT_EQ(parse_chapter_name(GetParam().file_name), GetParam().expected); }

// GP names count from the second file, so GP01 is chapter 2 and GP00 comes out as chapter 1; GX
// and GH state the chapter directly, and 00 is refused. The non_ascii row is 12 bytes long like a
// valid name, so its length alone cannot reject it. Its literal is split because a hex escape
// takes in all hex digits that follow, and 07 would become part of it.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChapterNames,
    ::testing::Values(NameCase{"gopr", "GOPR0042.MP4", ChapterName{'P', 1, 42}},
                      NameCase{"gp01_is_chapter_2", "GP010042.MP4", ChapterName{'P', 2, 42}},
                      NameCase{"gp00_is_chapter_1", "GP000042.MP4", ChapterName{'P', 1, 42}},
                      NameCase{"gx03", "GX030007.MP4", ChapterName{'X', 3, 7}},
                      NameCase{"gh01", "GH010123.MP4", ChapterName{'H', 1, 123}},
                      NameCase{"lower_case", "gx010042.mp4", ChapterName{'X', 1, 42}},
                      NameCase{"mixed_case_extension", "GX010042.Mp4", ChapterName{'X', 1, 42}},
                      NameCase{"gx00_is_chapter_0", "GX000007.MP4", std::nullopt},
                      NameCase{"too_short", "GX01007.MP4", std::nullopt},
                      NameCase{"too_long", "GX0100077.MP4", std::nullopt},
                      NameCase{"mov", "GX010007.MOV", std::nullopt},
                      NameCase{"letter_in_chapter", "GXA10007.MP4", std::nullopt},
                      NameCase{"unknown_prefix", "GY010007.MP4", std::nullopt},
                      NameCase{"non_ascii", "GX01\xC3\xA9" "07.MP4", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

ChapterFile chapter(std::string file_name, std::optional<std::string> serial, double duration = 10,
                    std::uint64_t size = 100) {
    ChapterFile f;
    f.path = "/card/DCIM/" + file_name;
    f.file_name = file_name;
    f.camera_serial = std::move(serial);
    f.size_bytes = size;
    f.duration_s = duration;
    // Reads the field set above, so it has to come after it. For holiday.mp4 the result is empty.
    f.name = parse_chapter_name(f.file_name);
    return f;
}

std::vector<std::string> names_of(const RecordingGroup& g) {
    std::vector<std::string> out;
    for (const auto& c : g.chapters) out.push_back(c.file_name);
    return out;
}

TEST(RecordingGroups, ChaptersOfOneRecordingJoinWhateverTheirPrefix) {
    // Chapter 2 is passed first. Once sorted, GOPR0042 leads with its 30 s, so the offsets are 0
    // and 30; in input order they would be 0 and 20.
    auto groups = group_recordings({chapter("GP010042.MP4", "abc", 20, 5), chapter("GOPR0042.MP4", "abc", 30, 7)});
    ASSERT_EQ(groups.size(), 1u);
    const auto& g = groups[0];
    EXPECT_EQ(g.key, "abc/42");
    EXPECT_EQ(names_of(g), (std::vector<std::string>{"GOPR0042.MP4", "GP010042.MP4"}));
    EXPECT_EQ(g.chapter_offsets_s, (std::vector<double>{0, 30}));
    EXPECT_TRUE(g.complete);
    EXPECT_EQ(g.duration_s, 50);
    EXPECT_EQ(g.size_bytes, 12u);
    EXPECT_EQ(g.camera_serial, "abc");
    EXPECT_EQ(g.file_number, 42u);
}

// The lists keys, chapters and complete run in parallel, one element per expected group in output
// order, and must have equal lengths: only the length of keys is checked.
struct GroupCase {
    const char* name;
    std::vector<ChapterFile> files;
    std::vector<std::string> keys;
    std::vector<std::vector<std::string>> chapters;
    std::vector<bool> complete;
};

class RecordingGroupCases : public ::testing::TestWithParam<GroupCase> {};

TEST_P(RecordingGroupCases, Group) {
    const auto& c = GetParam();
    const auto groups = group_recordings(c.files);
    ASSERT_EQ(groups.size(), c.keys.size());
    for (std::size_t i = 0; i < groups.size(); ++i) {
        EXPECT_EQ(groups[i].key, c.keys[i]) << i;
        EXPECT_EQ(names_of(groups[i]), c.chapters[i]) << i;
        EXPECT_EQ(groups[i].complete, c.complete[i]) << i;
    }
}

// A run must start at chapter 1 and have no gap: chapters 1, 2 and 4 give 1 and 2, marked
// incomplete. A second file for the same chapter is dropped and also clears the flag. Keys are
// sorted as bytes, not numbers, so -/10 precedes -/9, and the dash that replaces an absent serial
// sorts before 0a.
INSTANTIATE_TEST_SUITE_P(
    Cases, RecordingGroupCases,
    ::testing::Values(
        GroupCase{"missing_chapter_3_drops_chapter_4",
                  {chapter("GX040001.MP4", "s"), chapter("GX010001.MP4", "s"), chapter("GX020001.MP4", "s")},
                  {"s/1"},
                  {{"GX010001.MP4", "GX020001.MP4"}},
                  {false}},
        GroupCase{"starting_at_chapter_2", {chapter("GX030001.MP4", "s"), chapter("GX020001.MP4", "s")}, {"s/1"},
                  {{"GX020001.MP4", "GX030001.MP4"}}, {false}},
        GroupCase{"two_first_chapters_keep_the_first_given",
                  {chapter("GX010001.MP4", "s"), chapter("GH010001.MP4", "s")}, {"s/1"}, {{"GX010001.MP4"}}, {false}},
        GroupCase{"two_cameras_same_number", {chapter("GX010005.MP4", "b"), chapter("GX010005.MP4", "a")},
                  {"a/5", "b/5"}, {{"GX010005.MP4"}, {"GX010005.MP4"}}, {true, true}},
        GroupCase{"no_serials_join", {chapter("GX020005.MP4", std::nullopt), chapter("GX010005.MP4", std::nullopt)},
                  {"-/5"}, {{"GX010005.MP4", "GX020005.MP4"}}, {true}},
        GroupCase{"byte_order_of_keys_and_names_outside_the_scheme",
                  {chapter("GX010009.MP4", std::nullopt), chapter("GX010010.MP4", std::nullopt),
                   chapter("clip.mov", std::nullopt), chapter("GX010001.MP4", "0a")},
                  {"-/10", "-/9", "-/clip.mov", "0a/1"},
                  {{"GX010010.MP4"}, {"GX010009.MP4"}, {"clip.mov"}, {"GX010001.MP4"}},
                  {true, true, true, true}}),
    [](const auto& info) { return std::string(info.param.name); });

// The key falls back to the file name here, and a lone file of this kind counts as complete.
TEST(RecordingGroups, AFileOutsideTheSchemeHasNoFileNumber) {
    const auto groups = group_recordings({chapter("holiday.mp4", "s", 12)});
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_FALSE(groups[0].file_number);
    EXPECT_TRUE(groups[0].complete);
}

struct ModelCase {
    const char* name;
    const char* firmware;
    const char* model;
};

class CameraModels : public ::testing::TestWithParam<ModelCase> {};

TEST_P(CameraModels, Name) { EXPECT_EQ(camera_model(GetParam().firmware), GetParam().model); }

// The first three bytes decide, and case matters: HD6 alone is enough, while hd8 falls back to
// camera. In the row with a two-byte character the third byte is only half of it, which must still
// give the fallback.
INSTANTIATE_TEST_SUITE_P(Cases, CameraModels,
                         ::testing::Values(ModelCase{"hd7", "HD7.01.01.90.00", "HERO7"},
                                           ModelCase{"h22", "H22.01.01.10.00", "HERO10 or HERO11 Black"},
                                           ModelCase{"h24", "H24.01.02.02.00", "HERO13 Black"},
                                           ModelCase{"hd5", "HD5.02.02.00.00", "HERO5"},
                                           ModelCase{"lower_case", "hd8.01.02.51.00", "camera"},
                                           ModelCase{"empty", "", "camera"},
                                           ModelCase{"exactly_the_prefix", "HD6", "HERO6 Black"},
                                           ModelCase{"prefix_inside_a_character", "HD\xC3\xA9", "camera"},
                                           ModelCase{"unknown", "XYZ.1", "camera"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
