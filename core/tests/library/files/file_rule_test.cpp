/*
 * Exercises the rule that confines file changes to a set of root folders. A test sets the roots
 * with confine_to or add_root and then asks allows, check or check_io about a path, which is
 * judged by where it really leads, not by its spelling. The roots live behind free functions and
 * outlast a single test, so the fixture resets them on both sides of each one. Canonicalisation,
 * component-wise containment and opening for write are also tested on their own.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "library/files/file_rule.hpp"
#include "support/library_builder.hpp"
#include "support/log_capture.hpp"

namespace velmora::library::file_rule {
namespace {

namespace fs = std::filesystem;
using test_support::LogCapture;
using test_support::TempDir;

// A tree with a development folder, an installed build's folder beside it, and links
// between them:
//   dev/videos/            dev-old/a.mp4       installed/data/clip.mp4
//   dev/out  -> installed/data/clip.mp4       (a link to a file outside)
//   dev/in   -> dev/videos                    (a link to a folder inside)
//   dev/door -> installed                     (a link to a folder outside)
//   dev/loose -> installed/new.mp4            (a dangling link to outside)
class FileRule : public ::testing::Test {
protected:
    void SetUp() override {
        reset_for_tests();
        // Roots come back in canonical form and are compared with dev() and installed() for exact
        // equality, so the base must be canonical too; a temporary folder reached through a link
        // would otherwise fail those comparisons.
        base_ = fs::canonical(tmp_.path());
        fs::create_directories(dev() / "videos");
        fs::create_directories(base_ / "dev-old");
        fs::create_directories(installed() / "data");
        std::ofstream(installed() / "data" / "clip.mp4") << "x";
        std::ofstream(base_ / "dev-old" / "a.mp4") << "x";
        fs::create_symlink(installed() / "data" / "clip.mp4", dev() / "out");
        fs::create_symlink(dev() / "videos", dev() / "in");
        fs::create_symlink(installed(), dev() / "door");
        // A link can be created before its target exists; new.mp4 is never written, which keeps
        // this one dangling.
        fs::create_symlink(installed() / "new.mp4", dev() / "loose");
    }
    // Runs even after a failed ASSERT, so a confinement cannot leak into whichever test runs next
    // in the same process.
    void TearDown() override { reset_for_tests(); }

    fs::path dev() const { return base_ / "dev"; }
    fs::path installed() const { return base_ / "installed"; }
    // Replaces the whole root list with dev() alone. SetUp does not call it, because some tests
    // need the unconfined state or a list of their own.
    void confine_to_dev() {
        std::vector<fs::path> folders{dev()};
        confine_to(folders);
    }

    TempDir tmp_;
    fs::path base_;
};

// Unconfined is a different state from an empty list: current_roots() holds no value here, while
// AnEmptyListAllowsNothing gets a list with no entries and refuses.
TEST_F(FileRule, IsOffUntilConfinedAndThenAllowsEverything) {
    LogCapture log("velmora::library");
    EXPECT_FALSE(is_confined());
    EXPECT_FALSE(current_roots());
    for (const fs::path& p : {installed() / "data" / "clip.mp4", fs::path("/"), fs::path(".."), dev() / "out"}) {
        EXPECT_TRUE(allows(p)) << p;
        EXPECT_TRUE(check(p)) << p;
    }
    // Adding a root must not switch the rule on; if it did, one call would turn "everything is
    // allowed" into "only dev is allowed".
    EXPECT_FALSE(add_root(dev()));
    EXPECT_FALSE(current_roots());
    EXPECT_EQ(log.text(), "");
}

struct PathCase {
    const char* name;
    // Joined to the base as it stands; the path join does not normalise, so "..", "." and trailing
    // separators reach the rule intact.
    const char* relative;  // under the temporary base
    bool allowed;
};

class Paths : public FileRule, public ::testing::WithParamInterface<PathCase> {};

// Each case runs on a fresh tree. For example, dev/in/a.mp4 leads to dev/videos/a.mp4 and is
// allowed, while dev/door/new/a.mp4 leads to installed/new/a.mp4 and is refused, although both are
// spelled under dev.
TEST_P(Paths, AreJudgedByTheirCanonicalFolder) {
    confine_to_dev();
    const auto& c = GetParam();
    EXPECT_EQ(allows(base_ / c.relative), c.allowed) << c.name;
}

// A final "." or ".." is refused for its form, not its destination: dev/videos/.. leads to dev,
// which is allowed when named directly. A trailing separator alone changes nothing, but it does
// not hide a dot component before it either.
INSTANTIATE_TEST_SUITE_P(
    Cases, Paths,
    ::testing::Values(PathCase{"an existing folder's new file", "dev/videos/a.mp4", true},
                      PathCase{"a file under folders that do not exist yet", "dev/videos/new/sub/a.mp4", true},
                      PathCase{"the root folder itself", "dev", true},
                      PathCase{"a way out through ..", "dev/../installed/a.mp4", false},
                      PathCase{"a way out through .. in the missing tail", "dev/videos/new/../../../installed/a.mp4",
                               false},
                      PathCase{"a sibling whose name starts with the root's", "dev-old/a.mp4", false},
                      PathCase{"a path ending in ..", "dev/videos/..", false},
                      PathCase{"a file in a linked folder inside", "dev/in/a.mp4", true},
                      PathCase{"a file in a linked folder outside", "dev/door/data/clip.mp4", false},
                      PathCase{"a new file under a linked folder outside", "dev/door/new/a.mp4", false},
                      PathCase{"a link inside to a folder inside", "dev/in", true},
                      PathCase{"a link inside to a file outside", "dev/out", false},
                      PathCase{"a link inside to a folder outside", "dev/door", false},
                      PathCase{"a dangling link inside to a file outside", "dev/loose", false},
                      PathCase{"a folder given with a trailing separator", "dev/videos/", true},
                      PathCase{"a new folder given with trailing separators", "dev/videos/new//", true},
                      PathCase{"a folder outside given with a trailing separator", "installed/data/", false},
                      PathCase{"a linked folder outside given with a trailing separator", "dev/door/", false},
                      PathCase{"a path ending in .. and a separator", "dev/videos/../", false},
                      PathCase{"a path ending in . and a separator", "dev/videos/./", false}),
    [](const auto& info) {
        std::string name = info.param.name;
        // GoogleTest accepts only letters, digits and underscores in these names and needs them
        // unique, so two cases must differ in more than punctuation. The cast matters because
        // isalnum is undefined for negative char values.
        for (auto& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    });

TEST_F(FileRule, RefusesTheFileSystemRootEmptyPathsAndNulBytes) {
    confine_to_dev();
    EXPECT_FALSE(allows("/"));
    EXPECT_FALSE(allows(""));
    EXPECT_FALSE(allows(dev() / "videos" / "."));
    // The length of 8 keeps the NUL and the characters after it. Without it the string would stop
    // at dev/a, an ordinary path that the rule allows, and the test would check nothing about NUL
    // bytes.
    EXPECT_FALSE(allows(fs::path(dev().native() + std::string("/a\0/../x", 8))));
}

TEST_F(FileRule, AnEmptyListAllowsNothing) {
    confine_to({});
    EXPECT_TRUE(is_confined());
    // An optional without a value never equals a vector, so this also proves that a list is set.
    EXPECT_EQ(current_roots(), std::vector<fs::path>{});
    EXPECT_FALSE(allows(dev() / "videos" / "a.mp4"));
}

TEST_F(FileRule, RefusalsLogThePathAndAnswerTheOneSentence) {
    confine_to_dev();
    LogCapture log("velmora::library");
    auto path = installed() / "data" / "clip.mp4";
    auto text = check(path);
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error(), "Velmora Dev does not change the files of the installed Velmora.");
    auto io = check_io(path);
    ASSERT_FALSE(io);
    // The error matches the standard permission_denied condition while its message is the rule's
    // own sentence, so callers can test for it in the usual way and still show the text.
    EXPECT_EQ(io.error(), std::errc::permission_denied);
    EXPECT_EQ(io.error().message(), "Velmora Dev does not change the files of the installed Velmora.");
    // One line for each of the two refusals. The path appears here and not in the returned
    // sentence.
    EXPECT_EQ(log.text(),
              "warning Velmora Dev refused a change of a file outside its own folders path=" + path.string() +
                  "\nwarning Velmora Dev refused a change of a file outside its own folders path=" + path.string() +
                  "\n");
    EXPECT_TRUE(check(dev() / "videos" / "a.mp4"));
    EXPECT_TRUE(check_io(dev() / "videos" / "a.mp4"));
}

TEST_F(FileRule, RootsAddedAndRemoved) {
    confine_to_dev();
    auto target = installed() / "data" / "clip.mp4";
    EXPECT_FALSE(allows(target));

    auto added = add_root(installed() / "data");
    ASSERT_TRUE(added);
    EXPECT_EQ(*added, installed() / "data");
    EXPECT_TRUE(allows(target));
    // The ".." runs through an existing folder, so this resolves to installed/data, which is
    // already a root. The refusal keeps the list at two entries, and the single remove_root below
    // is enough to withdraw the permission.
    EXPECT_FALSE(add_root(installed() / "data" / ".." / "data")) << "the same folder twice";
    EXPECT_EQ(current_roots()->size(), 2u);

    remove_root(*added);
    EXPECT_FALSE(allows(target));
    EXPECT_EQ(current_roots(), std::vector<fs::path>{dev()});

    // A folder that does not exist yet is admitted by its canonical form; one inside an
    // existing root is a root of its own.
    auto planned = add_root(installed() / "later" / "videos");
    ASSERT_TRUE(planned);
    EXPECT_EQ(*planned, installed() / "later" / "videos");
    EXPECT_TRUE(add_root(dev() / "videos"));
    EXPECT_TRUE(allows(installed() / "later" / "videos" / "a.mp4"));
}

TEST_F(FileRule, ARootGivenWithATrailingSeparatorIsTheSameFolder) {
    confine_to_dev();
    // Built as a string so that the separator survives. A filesystem path "later/" does not
    // compare equal to "later", so storing it unstripped would let the same folder in twice.
    auto added = add_root(installed().string() + "/later/");
    ASSERT_TRUE(added);
    EXPECT_EQ(*added, installed() / "later");
    EXPECT_FALSE(add_root(installed() / "later")) << "the same folder twice";
    EXPECT_TRUE(allows(installed() / "later" / "a.mp4"));
    // Removal has to reduce its argument in the same way as adding does, or this spelling would
    // match no root.
    remove_root(installed().string() + "/later/");
    EXPECT_EQ(current_roots(), std::vector<fs::path>{dev()});
}

TEST_F(FileRule, ConfineToDropsRepeatsAndFoldersWithoutACanonicalForm) {
    // The second entry resolves to dev and is a repeat. The third goes back through x, which does
    // not exist, so it has no canonical form. That leaves dev and installed, in the order given.
    std::vector<fs::path> folders{dev(), dev() / "videos" / "..", dev() / "x" / "..", installed()};
    confine_to(folders);
    EXPECT_EQ(current_roots(), (std::vector<fs::path>{dev(), installed()}));
}

struct CanonicalCase {
    const char* name;
    const char* relative;
    const char* expected;  // under the base; nullptr for none
};

// Never confines the rule, so these results do not depend on any roots.
class Canonical : public FileRule, public ::testing::WithParamInterface<CanonicalCase> {};

// For dev/in/a/b.mp4 the existing head dev/in resolves to dev/videos, and the missing a/b.mp4 is
// appended unchanged. In dev/x/../y the ".." follows a folder that does not exist, so there is no
// answer rather than a guess at dev/y.
TEST_P(Canonical, ResolvesTheExistingHeadAndKeepsTheMissingTail) {
    const auto& c = GetParam();
    auto got = canonical_with_missing_tail(base_ / c.relative);
    if (c.expected) {
        ASSERT_TRUE(got) << c.name;
        EXPECT_EQ(*got, base_ / c.expected) << c.name;
    } else {
        EXPECT_FALSE(got) << c.name;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Canonical,
                         ::testing::Values(CanonicalCase{"existing", "dev/videos", "dev/videos"},
                                           CanonicalCase{"dot dot resolved", "dev/videos/../videos", "dev/videos"},
                                           CanonicalCase{"missing tail", "dev/videos/a/b.mp4", "dev/videos/a/b.mp4"},
                                           CanonicalCase{"through a link", "dev/in/a/b.mp4", "dev/videos/a/b.mp4"},
                                           CanonicalCase{"dot dot in the missing tail", "dev/x/../y", nullptr},
                                           CanonicalCase{"dot in the missing tail", "dev/x/.", nullptr},
                                           CanonicalCase{"a missing folder with a trailing separator", "dev/videos/new/",
                                                         "dev/videos/new"}),
                         [](const auto& info) {
                             // Only spaces are replaced here, so a new case name must hold nothing
                             // but letters, digits and spaces.
                             std::string name = info.param.name;
                             for (auto& ch : name)
                                 if (ch == ' ') ch = '_';
                             return name;
                         });

TEST_F(FileRule, CanonicalFormOfARelativePathStartsAtTheWorkingFolder) {
    auto before = fs::current_path();
    fs::current_path(dev());
    auto got = canonical_with_missing_tail("missing/a.mp4");
    // The working folder belongs to the whole process. It is restored before the first ASSERT,
    // since a failing ASSERT returns at once and would leave later tests in dev().
    fs::current_path(before);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, dev() / "missing" / "a.mp4");
}

TEST_F(FileRule, OpenForWriteNeverFollowsALinkAtTheLastComponent) {
    confine_to_dev();
    // On success the caller owns the descriptor and has to close it.
    auto fd = open_for_write(dev() / "videos" / "new.part", O_WRONLY | O_CREAT | O_EXCL);
    ASSERT_TRUE(fd) << fd.error().message();
    ::close(*fd);
    EXPECT_TRUE(fs::exists(dev() / "videos" / "new.part"));

    // Allowed by the rule (its target lies inside), yet not opened through.
    fs::create_symlink(dev() / "videos" / "new.part", dev() / "videos" / "alias.part");
    // The flags passed do not forbid links, so open_for_write has to refuse the link itself. The
    // error is the one POSIX open gives for a link under O_NOFOLLOW.
    auto through = open_for_write(dev() / "videos" / "alias.part", O_WRONLY);
    ASSERT_FALSE(through);
    EXPECT_EQ(through.error(), std::errc::too_many_symbolic_link_levels);

    // O_TRUNC would empty the file as soon as it was opened, so the refusal must come before the
    // open; reading "x" back below shows that it did.
    auto outside = open_for_write(dev() / "out", O_WRONLY | O_TRUNC);
    ASSERT_FALSE(outside);
    EXPECT_EQ(outside.error(), std::errc::permission_denied);
    std::ifstream kept(installed() / "data" / "clip.mp4");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "x");
}

// A plain prefix test would put /data/dev-old/a under /data/dev. A folder counts as lying under
// itself, and a trailing separator on the root makes no difference.
TEST(FileRuleContainment, ComparesWholeComponents) {
    EXPECT_TRUE(lies_under("/data/dev/a", "/data/dev"));
    EXPECT_TRUE(lies_under("/data/dev", "/data/dev"));
    EXPECT_TRUE(lies_under("/data/dev/a", "/data/dev/"));
    EXPECT_FALSE(lies_under("/data/dev-old/a", "/data/dev"));
    EXPECT_FALSE(lies_under("/data", "/data/dev"));
}

}  // namespace
}  // namespace velmora::library::file_rule
