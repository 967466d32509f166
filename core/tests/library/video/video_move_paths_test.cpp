/*
 * Checks how the video move compares folders by their resolved paths, and which chapter rows it
 * reads from the library. The path tests share one small tree with a directory link in it, and ask
 * about that tree through the link, through dot segments and through names that do not exist. The
 * last test leaves the tree alone and reads rows from a fresh library instead.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "library/video/video_move_paths.hpp"
#include "library/video/video_move_reads.hpp"
#include "support/fresh_library.hpp"
#include "support/library_builder.hpp"

namespace velmora::library::video_move {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;

class PathIdentity : public ::testing::Test {
protected:
    void SetUp() override {
        // The temporary folder may itself be reached through a link, so the base is made canonical
        // first; otherwise the paths from at() could differ from the resolved ones they are
        // compared with.
        base_ = fs::canonical(tmp_.path());
        fs::create_directories(base_ / "videos/sub");
        fs::create_directories(base_ / "videos-old");
        fs::create_directory_symlink(base_ / "videos", base_ / "alias");
    }
    fs::path at(std::string_view p) const { return base_ / p; }
    TempDir tmp_;
    fs::path base_;
};

TEST_F(PathIdentity, ResolvedAppendsTheMissingTailToTheNearestExistingAncestor) {
    EXPECT_EQ(resolved(at("alias/sub")), at("videos/sub"));
    EXPECT_EQ(resolved(at("alias/new/deeper")), at("videos/new/deeper"));
    EXPECT_EQ(resolved(at("videos/./sub/../sub")), at("videos/sub"));
    EXPECT_EQ(resolved("relative/never/there"), fs::path("relative/never/there")) << "no ancestor resolves";
}

TEST_F(PathIdentity, IsWithinComparesWholeComponentsOfResolvedPaths) {
    EXPECT_TRUE(is_within(at("videos/sub/x"), at("videos")));
    EXPECT_TRUE(is_within(at("videos"), at("videos"))) << "equal counts";
    EXPECT_FALSE(is_within(at("videos-old"), at("videos"))) << "a character prefix is no component prefix";
    EXPECT_TRUE(is_within(at("alias/sub"), at("videos"))) << "links are resolved";
    EXPECT_TRUE(is_within(at("videos/sub"), at("alias")));
    EXPECT_FALSE(is_within(at("videos"), at("videos/sub")));
    EXPECT_FALSE(is_within(at("elsewhere"), at("missing-folder")));
}

TEST_F(PathIdentity, SameFolderUnderTwoNames) {
    EXPECT_TRUE(same_folder(at("alias"), at("videos")));
    EXPECT_TRUE(same_folder(at("videos/sub/.."), at("videos")));
    EXPECT_TRUE(same_folder(at("videos/new"), at("alias/new"))) << "a missing tail compares by name";
    EXPECT_FALSE(same_folder(at("videos"), at("videos-old")));
    EXPECT_TRUE(same_identity(at("alias"), at("videos")));
    // Identity needs something on disk to compare, so a missing path is not even identical to
    // itself, while same_folder goes by the name of a missing tail.
    EXPECT_FALSE(same_identity(at("videos/none"), at("videos/none")));
}

TEST(ChapterPaths, OnlyChaptersWithALibraryFileInIdOrder) {
    TempDir tmp;
    auto lib = test_support::fresh_library(tmp / "library.sqlite");
    auto& conn = lib.connection();
    // The rows go in as c2 before c1 and r2 before r1, so a reader that kept insertion order would
    // fail; c3 has a NULL library_path and must drop out.
    ASSERT_TRUE(conn.execute_batch(
        "INSERT INTO recordings (id, codec, width, height, frame_rate, duration_s, size_bytes) "
        "VALUES ('r2', 'h264', 1920, 1080, 60, 10, 100), ('r1', 'h264', 1920, 1080, 60, 10, 100);"
        "INSERT INTO recording_chapters (id, recording_id, chapter_no, file_hash, original_filename, library_path, "
        "offset_s, duration_s, size_bytes, on_disk) VALUES "
        "('c2', 'r1', 1, 'bb', 'GX010002.MP4', '/v/r1/GX010002.MP4', 0, 10, 50, 1),"
        "('c1', 'r2', 1, 'aa', 'GX010001.MP4', '/v/r2/GX010001.MP4', 0, 10, 50, 1),"
        "('c3', 'r2', 2, 'cc', 'GX020001.MP4', NULL, 10, 10, 50, 0);"));
    auto chapters = read_chapter_paths(conn);
    ASSERT_TRUE(chapters) << chapters.error().text();
    EXPECT_EQ(*chapters, (std::vector<ChapterPath>{{"c1", "r2", "/v/r2/GX010001.MP4", "aa"},
                                                   {"c2", "r1", "/v/r1/GX010002.MP4", "bb"}}));
    auto ids = read_recording_ids(conn);
    ASSERT_TRUE(ids);
    EXPECT_EQ(*ids, (std::vector<std::string>{"r1", "r2"}));
}

}  // namespace
}  // namespace velmora::library::video_move
