/*
 * Compares ms_to_rfc3339 with exact expected text, from ordinary instants through both ends of the
 * supported years to the limits of a 64-bit count.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "base/time_text.hpp"

namespace velmora::time_text {
namespace {

TEST(MsToRfc3339, WritesMillisecondsOrTheEpoch) {
    struct Case {
        std::int64_t ms;
        const char* text;
    };
    // A count outside years -9999 to 9999 yields the epoch text, so the output alone cannot tell
    // it from a real 0. Year 0 exists, so the last millisecond before it falls in -0001.
    const Case cases[] = {
        {0, "1970-01-01T00:00:00.000Z"},
        {1, "1970-01-01T00:00:00.001Z"},
        {-1, "1969-12-31T23:59:59.999Z"},
        {1'714'640'400'123, "2024-05-02T09:00:00.123Z"},
        {951'782'400'000, "2000-02-29T00:00:00.000Z"},
        {-62'135'596'800'000, "0001-01-01T00:00:00.000Z"},
        {-62'167'219'200'001, "-0001-12-31T23:59:59.999Z"},
        {-377'705'116'800'000, "-9999-01-01T00:00:00.000Z"},
        {-377'705'116'800'001, "1970-01-01T00:00:00.000Z"},
        {253'402'300'799'999, "9999-12-31T23:59:59.999Z"},
        {253'402'300'800'000, "1970-01-01T00:00:00.000Z"},
        {std::numeric_limits<std::int64_t>::max(), "1970-01-01T00:00:00.000Z"},
        {std::numeric_limits<std::int64_t>::min(), "1970-01-01T00:00:00.000Z"},
    };
    for (const auto& c : cases) EXPECT_EQ(ms_to_rfc3339(c.ms), c.text) << c.ms;
}

}  // namespace
}  // namespace velmora::time_text
