#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <string>

#include "formats/key_intern.hpp"
#include "formats/parse_limits.hpp"
#include "support/case_names.hpp"

namespace velmora {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

using Extra = std::pair<const char*, double>;

TelemetryPoint point(std::initializer_list<Extra> extras, std::optional<double> rpm = std::nullopt) {
    TelemetryPoint p;
    p[Slot::Rpm] = rpm;
    for (const auto& [k, v] : extras) p.extras.set(k, v);
    return p;
}

// Keys longer than the shared key table takes: each Extras keeps them itself, under ids that
// are places in its own list, so equal ids need not mean equal keys, nor the reverse.
const std::string kOwnA = std::string(key_intern::kMaxKeyBytes + 1, 'a');
const std::string kOwnB = std::string(key_intern::kMaxKeyBytes + 1, 'b');

// {kOwnA: value} with kOwnA second in the holder's own list (an erased key stays in it).
TelemetryPoint own_a_second(double value) {
    TelemetryPoint p;
    p.extras.set(kOwnB, 0);
    p.extras.set(kOwnA, value);
    p.extras.erase(kOwnB);
    return p;
}

struct CountCase {
    const char* name;
    std::vector<TelemetryPoint> points;
    std::uint64_t expected;
};

class ChannelCount : public ::testing::TestWithParam<CountCase> {};

TEST_P(ChannelCount, CountsNamesWithAFiniteValue) {
    const auto& c = GetParam();
    std::vector<ParsedLap> laps(2);
    // The points spread over two laps: the count runs across lap boundaries.
    for (std::size_t i = 0; i < c.points.size(); ++i) laps[i % 2].points.push_back(c.points[i]);
    EXPECT_EQ(parse_limits::channel_count(laps), c.expected) << c.name;
    EXPECT_EQ(parse_limits::point_channel_count(c.points), c.expected) << c.name;
    parse_limits::ChannelBound bound;
    for (const auto& p : c.points) bound.add(p);
    EXPECT_GE(bound.bound(), c.expected) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChannelCount,
    ::testing::Values(
        CountCase{"the same keys on every point", {point({{"a", 1}, {"b", 2}}), point({{"a", 3}, {"b", 4}})}, 2},
        CountCase{"a key finite only on a later point",
                  {point({{"a", kNaN}, {"b", 2}}), point({{"a", kNaN}, {"b", 2}}), point({{"a", 5}, {"b", 2}})}, 2},
        CountCase{"a key never finite", {point({{"a", kNaN}, {"b", 1}}), point({{"a", INFINITY}, {"b", 1}})}, 1},
        CountCase{"layouts that change from point to point",
                  {point({{"a", 1}}), point({{"a", kNaN}, {"c", kNaN}}), point({{"b", 1}, {"c", kNaN}}),
                   point({{"a", kNaN}, {"c", 4}}), point({})},
                  3},
        CountCase{"a key seen again after another layout",
                  {point({{"x", kNaN}, {"y", kNaN}}), point({{"z", 1}}), point({{"x", 2}, {"y", kNaN}})}, 2},
        CountCase{"keys of equal length that differ",
                  {point({{"ab", 1}, {"cd", kNaN}}), point({{"ab", 1}, {"ce", 3}}), point({{"ab", 1}, {"cd", kNaN}})},
                  2},
        CountCase{"an extra named like a slot counts once",
                  {point({{"rpm", 9000}}, std::nullopt), point({{"rpm", 9100}}, 9100.0)}, 1},
        CountCase{"an extra named like an empty slot", {point({{"rpm", 9000}}), point({{"oil", 1}})}, 2},
        CountCase{"own keys of different texts under the same id",
                  {point({{kOwnA.c_str(), 1}}), point({{kOwnB.c_str(), 2}})}, 2},
        CountCase{"an own key under different ids",
                  {own_a_second(kNaN), point({{kOwnA.c_str(), 3}}), own_a_second(4)}, 1},
        CountCase{"an own key beside shared ones",
                  {point({{"a", kNaN}, {kOwnA.c_str(), 1}}), point({{"a", 2}, {kOwnB.c_str(), kNaN}})}, 2}),
    test_support::NameOfCase{});

TEST(ChannelCounter, OnePointReusedForEverySample) {
    // A caller may refill one point per sample: the counter must not read the previous
    // sample's keys through it.
    parse_limits::ChannelCounter counter;
    TelemetryPoint p;
    p.extras.set("a", 1);
    counter.add(p);
    p.extras = Extras();
    p.extras.set("b", kNaN);
    counter.add(p);
    p.extras = Extras();
    p.extras.set("c", 2);
    counter.add(p);
    p.extras.set("c", 3);
    counter.add(p);
    EXPECT_EQ(counter.count(), 2u);
}

}  // namespace
}  // namespace velmora
