// Peaks over small signals where every answer can be seen, and the vector magnitude.
#include "Peaks.h"

#include "AxisSamples.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

using namespace analysis;

TEST(Peaks, LargestMagnitudeAndRunsAboveAThreshold) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<double> t = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    const std::vector<double> v = {0.5, 2, -3, 1, nan, 2.5, 2.5, 0, -4, -1};
    const auto largest = LargestMagnitude(t, v);
    ASSERT_TRUE(largest);
    EXPECT_EQ(largest->Index, 8u);
    EXPECT_EQ(largest->Value, -4);

    struct Case {
        double Threshold;
        std::vector<std::size_t> Indexes;
    };
    const Case cases[] = {
        {1.5, {2, 5, 8}},  // a run's largest magnitude; NaN ends a run; ties keep the first
        {-1.5, {2, 5, 8}}, // the threshold is a magnitude
        {2.5, {2, 8}},     // strictly above
        {0, {2, 5, 8}},    // every non-zero sample: runs broken only by NaN and 0
        {10, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Threshold);
        std::vector<std::size_t> got;
        for (const Peak& p : PeaksAbove(t, v, c.Threshold)) {
            got.push_back(p.Index);
            EXPECT_EQ(p.Seconds, t[p.Index]);
            EXPECT_EQ(p.Value, v[p.Index]);
        }
        EXPECT_EQ(got, c.Indexes);
    }
    EXPECT_FALSE(LargestMagnitude(std::vector<double>{1}, std::vector<double>{nan}));
}

TEST(Peaks, VectorMagnitude) {
    const auto a = VectorMagnitude(std::vector<double>{3, 0, -1}, std::vector<double>{4, 0, 2},
                                   std::vector<double>{0, -2, 2});
    EXPECT_EQ(a, (std::vector<double>{5, 2, 3}));
}
