// The weight check of a new weight reading.
#include <gtest/gtest.h>

#include <limits>

#include "session/driver_weight.hpp"

namespace velmora::driver_weight {
namespace {

// Comparisons with NaN are false, so a check that merely looked for values below 10 or above 250
// would let it through; it must be refused like the infinities.
TEST(DriverWeight, TakesTenTo250KilogramsBothEndsIncluded) {
    for (const double kg : {10.0, 72.5, 250.0}) EXPECT_TRUE(check_driver_weight_kg(kg)) << kg;
    for (const double kg : {9.99, 250.01, -70.0, std::numeric_limits<double>::quiet_NaN(),
                            std::numeric_limits<double>::infinity()}) {
        const auto refused = check_driver_weight_kg(kg);
        // Stops the test before error() is read from an accepted weight.
        ASSERT_FALSE(refused) << kg;
        EXPECT_EQ(refused.error(), "The weight must be between 10 and 250 kg.");
    }
}

}  // namespace
}  // namespace velmora::driver_weight
