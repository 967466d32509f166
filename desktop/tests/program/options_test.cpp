/*
 * Pins down how start arguments and the map key setting are read, and which values produce a
 * refusal text. Reading and judging are separate steps: parse_start_options collects the media
 * roots as they were typed, and the refusal functions then test such roots against the file
 * system. A bundle identifier and the arguments of a second launch have small checks of their own.
 * Only the folder test needs a temporary directory; the others compare plain values.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "program/options.hpp"
#include "support/temp_dir.hpp"
#include "program/map_imagery.hpp"
#include "support/case_names.hpp"

namespace velmora::program {
namespace {

// One command line with the full result expected from it. The two year fields tell three outcomes
// apart: no option gives nullopt and false, a good year gives its number and false, and a bad or
// absent value gives nullopt and true.
struct OptionCase {
    const char* name;
    std::vector<std::string> args;  // after the program path
    std::vector<std::string> roots;
    bool log_input;
    std::optional<std::uint16_t> year;
    bool year_refused;
};
// GoogleTest finds this through the type's namespace and prints the case name; without it a
// failure would show the struct as raw bytes.
void PrintTo(const OptionCase& c, std::ostream* os) { *os << c.name; }

class StartOptionsTable : public ::testing::TestWithParam<OptionCase> {};

TEST_P(StartOptionsTable, ReadsTheCommandLine) {
    const auto& c = GetParam();
    // The parser skips the first argument, so a program path has to stand in front of the case's
    // own.
    std::vector<std::string> args{"/usr/bin/velmora"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto o = parse_start_options(args);
    EXPECT_EQ(o.media_roots, c.roots) << c.name;
    EXPECT_EQ(o.log_input, c.log_input) << c.name;
    EXPECT_EQ(o.pnoa_year, c.year) << c.name;
    EXPECT_EQ(o.year_refused, c.year_refused) << c.name;
}

// A year is four digits and does not start with zero, so 1000 is taken and 0999 is refused. The
// first --pnoa-year decides alone: abc stays refused although 2024 follows. Roots, flag and year
// are looked for independently, so an argument used as a root can count again as an option:
// --allow-media-root --pnoa-year 2021 gives the root --pnoa-year and also the year 2021. A root
// option with nothing after it is dropped without a refusal.
INSTANTIATE_TEST_SUITE_P(
    Cases, StartOptionsTable,
    ::testing::Values(
        OptionCase{"nothing given", {}, {}, false, std::nullopt, false},
        OptionCase{"a valid year", {"--pnoa-year", "2024"}, {}, false, 2024, false},
        OptionCase{"the smallest year", {"--pnoa-year", "1000"}, {}, false, 1000, false},
        OptionCase{"a leading zero", {"--pnoa-year", "0999"}, {}, false, std::nullopt, true},
        OptionCase{"five digits", {"--pnoa-year", "20245"}, {}, false, std::nullopt, true},
        OptionCase{"two digits", {"--pnoa-year", "19"}, {}, false, std::nullopt, true},
        OptionCase{"a letter inside", {"--pnoa-year", "20a4"}, {}, false, std::nullopt, true},
        OptionCase{"a plus sign", {"--pnoa-year", "+202"}, {}, false, std::nullopt, true},
        OptionCase{"no value after it", {"--pnoa-year"}, {}, false, std::nullopt, true},
        OptionCase{"only the first occurrence counts", {"--pnoa-year", "abc", "--pnoa-year", "2024"}, {}, false,
                   std::nullopt, true},
        OptionCase{"a later valid year is never read", {"--pnoa-year", "2019", "--pnoa-year", "2020"}, {}, false, 2019,
                   false},
        OptionCase{"two roots in order", {"--allow-media-root", "/a", "--allow-media-root", "/b"}, {"/a", "/b"}, false,
                   std::nullopt, false},
        OptionCase{"a root option as the last argument", {"--allow-media-root"}, {}, false, std::nullopt, false},
        OptionCase{"a root option pairs with the next argument whatever it is",
                   {"--allow-media-root", "--log-input"}, {"--log-input"}, true, std::nullopt, false},
        OptionCase{"a year option's value taken as a root",
                   {"--allow-media-root", "--pnoa-year", "2021"}, {"--pnoa-year"}, false, 2021, false},
        OptionCase{"options compare case-sensitively", {"--Log-Input", "--PNOA-YEAR", "2020"}, {}, false,
                   std::nullopt, false}),
    test_support::NameOfCase{});

TEST(StartOptions, TheProgramPathIsNeverAnOption) {
    // The flag stands where the program path belongs, so it is skipped in spite of its spelling,
    // while the root after it still counts.
    const std::vector<std::string> args{"--log-input", "--allow-media-root", "/a"};
    const auto o = parse_start_options(args);
    EXPECT_FALSE(o.log_input);
    EXPECT_EQ(o.media_roots, std::vector<std::string>{"/a"});
    EXPECT_EQ(map_imagery::pnoa_year_from_args(std::vector<std::string>{"--pnoa-year", "2020"}), std::nullopt);
}

TEST(MapKeySetting, OnlyAPlainKeyIsTaken) {
    struct Case {
        const char* value;
        std::string key;
    };
    // Surrounding white space is trimmed before the key is judged, but a space inside refuses it.
    // An unset value and a refused one both give an empty key, so the caller cannot tell them
    // apart. The bytes c3 a9 are one accented letter in UTF-8, which shows that letters outside
    // ASCII are refused.
    for (const auto& c : std::vector<Case>{{nullptr, ""},
                                          {"", ""},
                                          {"  AbCd1234_-.xyz \n", "AbCd1234_-.xyz"},
                                          {"short", ""},
                                          {"key&style=other", ""},
                                          {"key with space", ""},
                                          {"k\xc3\xa9y-1234567", ""}}) {
        // Streaming a null char pointer is undefined behaviour, so the unset case prints a word
        // instead.
        EXPECT_EQ(map_imagery::map_key_from_setting(c.value), c.key) << (c.value ? c.value : "(unset)");
    }
    // 200 characters is the longest key taken; one more refuses the whole value and does not cut
    // it to fit.
    EXPECT_EQ(map_imagery::map_key_from_setting(std::string(201, 'a').c_str()), "");
    EXPECT_EQ(map_imagery::map_key_from_setting(std::string(200, 'a').c_str()), std::string(200, 'a'));
}

TEST(MediaRootRefusal, OnlyAnAbsolutePathOfAnExistingFolderIsServed) {
    testing::TempDir t;
    const std::string folder = t.path().string();
    const std::string file = (t.path() / "clip.mp4").string();
    // The stream is a temporary, so the file is written and closed when this statement ends.
    std::ofstream(file) << "x";
    struct Case {
        std::string root;
        std::optional<std::string> refusal;
    };
    // The checks run in the order empty, relative, existing, and the first that fails gives the
    // text: "videos" is called relative, not missing. An option name that the parser took as a
    // root, such as --log-input, ends here as a relative path. A file gets the same text as a path
    // with nothing there.
    const Case cases[] = {
        {folder, std::nullopt},
        {folder + "/", std::nullopt},
        {"/", std::nullopt},
        {"", "--allow-media-root needs a folder, and the value given is empty"},
        {".", "--allow-media-root needs the absolute path of a folder, and \".\" is relative"},
        {"videos", "--allow-media-root needs the absolute path of a folder, and \"videos\" is relative"},
        {"--log-input", "--allow-media-root needs the absolute path of a folder, and \"--log-input\" is relative"},
        {folder + "/missing", "--allow-media-root needs an existing folder, and there is none at \"" + folder +
                                  "/missing\""},
        {file, "--allow-media-root needs an existing folder, and there is none at \"" + file + "\""},
    };
    for (const auto& c : cases) EXPECT_EQ(media_root_refusal(c.root), c.refusal) << '"' << c.root << '"';

    // The program ends on the first root it may not serve, naming itself.
    EXPECT_EQ(first_media_root_refusal(std::vector<std::string>{folder, "", "videos"}),
              "velmora: --allow-media-root needs a folder, and the value given is empty");
    // No refusal means the program may start, and an empty list of roots is as good as a list of
    // valid ones.
    EXPECT_EQ(first_media_root_refusal(std::vector<std::string>{folder, "/"}), std::nullopt);
    EXPECT_EQ(first_media_root_refusal(std::vector<std::string>{}), std::nullopt);
}

TEST(FlowTestBundle, OnlyAnIdentifierEndingInFlowtestIsRefused) {
    // A plain comparison of the ending, dot included. Nothing has to stand before the dot, but one
    // more letter or a trailing space breaks the match.
    EXPECT_TRUE(is_flowtest_bundle(".flowtest"));
    EXPECT_TRUE(is_flowtest_bundle("app.velmora.desktop.flowtest"));
    EXPECT_FALSE(is_flowtest_bundle("app.velmora.desktop.flowtests"));
    EXPECT_FALSE(is_flowtest_bundle(".flowtest "));
    EXPECT_FALSE(is_flowtest_bundle("flowtest"));
    EXPECT_FALSE(is_flowtest_bundle("app.velmora.desktop"));
    EXPECT_EQ(flowtest_refusal("x.flowtest"),
              "velmora: a flow-test bundle without the flow-tests feature: refused (bundle identifier x.flowtest)");
}

TEST(SecondLaunch, LooksAtEveryArgumentForTheYearOption) {
    // Unlike the start parser, this also looks at the first argument, and it asks only whether the
    // option is present, so a missing year does not matter.
    EXPECT_TRUE(second_launch_has_pnoa_year(std::vector<std::string>{"--pnoa-year"}));
    EXPECT_TRUE(second_launch_has_pnoa_year(std::vector<std::string>{"velmora", "--log-input", "--pnoa-year", "2020"}));
    EXPECT_FALSE(second_launch_has_pnoa_year(std::vector<std::string>{"velmora", "--allow-media-root", "/x"}));
}

}  // namespace
}  // namespace velmora::program
