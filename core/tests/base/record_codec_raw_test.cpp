// A value kept as its text is checked exactly as a parsed value is read: the same answers and
// the same errors at the same places, also where the check steps over lists of number pairs
// on a path of its own.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/record_codec.hpp"
#include "base/record_codec_raw.hpp"

namespace velmora {
namespace {

namespace rc = record_codec;

// What reading `text` gives: the kept text or the error, as the parsed reading gives it.
std::string raw_outcome(const std::string& text, const rc::ReadOptions& options = {}) {
    const auto raw = rc::from_text<rc::RawJson>(text, options);
    if (!raw) return "error: " + raw.error().text();
    return "ok";
}
std::string parsed_outcome(const std::string& text, const rc::ReadOptions& options = {}) {
    const auto parsed = rc::from_text<nlohmann::json>(text, options);
    if (!parsed) return "error: " + parsed.error().text();
    return "ok";
}

TEST(RawJsonCheck, ListsOfPairsAnswerAsTheParsedReading) {
    const std::vector<std::string> cases = {
        "[[45.1,7.2],[45.2,7.3]]",
        "[[-0,0],[0.5,-12.25],[1,2]]",
        "[[01,2]]",
        "[[1,02]]",
        "[[-,2]]",
        "[[1.,2]]",
        "[[1.5e3,2]]",
        "[[1,2E-4]]",
        "[[1,2],]",
        "[[1,2] ,[3,4]]",
        "[[ 1,2]]",
        "[[1 ,2]]",
        "[[1, 2]]",
        "[[1,2 ]]",
        "[[1,2,3]]",
        "[[1]]",
        "[[],[1,2]]",
        "[[1,2],[3,4]",
        "[[1,2],[3,",
        "[[1,2],[3",
        "[[1,2],[-",
        "[[1,2],[",
        "[[\"1\",2]]",
        "[[1,2]x]",
        "[[1,2][3,4]]",
        "[[.5,1]]",
        "[[1,-.5]]",
        "[[" + std::string(308, '9') + ",1]]",
        "[[" + std::string(309, '9') + ",1]]",
        "[[1," + std::string(400, '9') + ".5]]",
        "{\"points\":[[1,2],[3,4]],\"state\":\"seeded\"}",
    };
    for (const auto& text : cases) EXPECT_EQ(raw_outcome(text), parsed_outcome(text)) << text;
}

TEST(RawJsonCheck, APairAtTheDepthLimitFailsAsTheParsedReading) {
    for (std::size_t depth = 1; depth <= 6; ++depth) {
        const std::string text = std::string(depth, '[') + "[1,2]" + std::string(depth, ']');
        for (std::size_t limit = depth; limit <= depth + 2; ++limit) {
            rc::ReadOptions options;
            options.max_depth = limit;
            EXPECT_EQ(raw_outcome(text, options), parsed_outcome(text, options)) << text << " limit " << limit;
        }
    }
}

TEST(RawJsonCheck, RandomListsOfPairsAnswerAsTheParsedReading) {
    std::mt19937 rng(20261227);
    const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
    const std::vector<std::string> pieces = {"0",    "-0",  "7",   "45.125", "-7.5", "01",  "1.",   "-",  "1e2",
                                             "2E-1", " 3",  "3 ",  "",       ".5",   "1.0", "-0.0", "x",  "null",
                                             "[1]",  "\"4\"", "123456789012345678901234567890",
                                             "12345678x", "1.234567890123a", "45.1234567\xc3\xa9", "7.12345678/",
                                             "0.123456789:", "9.87654321 ", "12345678901234567.5"};
    // Digits in runs of every length, so that the runs the check steps over eight at a time end
    // at every place of a word.
    const auto digits = [&] {
        std::string out(1 + pick(20), '0');
        for (char& c : out) c = static_cast<char>('0' + pick(10));
        if (out.size() > 1 && out[0] == '0') out[0] = '4';
        return out;
    };
    const std::vector<std::string> commas = {",", ",", ",", " ,", ", ", ""};
    for (int round = 0; round < 4000; ++round) {
        std::string text = "[";
        const std::size_t count = pick(5);
        for (std::size_t k = 0; k < count; ++k) {
            if (k > 0) text += commas[pick(commas.size())];
            const bool clean = pick(3) != 0;
            text += "[";
            text += clean ? digits() + "." + digits() : pieces[pick(pieces.size())];
            text += clean ? std::string(",") : commas[pick(commas.size())];
            text += clean ? "-" + digits() + (pick(2) == 0 ? "" : "." + digits()) : pieces[pick(pieces.size())];
            text += pick(8) == 0 ? "" : "]";
        }
        if (pick(10) != 0) text += "]";
        EXPECT_EQ(raw_outcome(text), parsed_outcome(text)) << text;
    }
}

}  // namespace
}  // namespace velmora
