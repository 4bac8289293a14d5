// The fit of sync points against NumPy's least squares, with one, two and many points.
#include "SyncPointFit.h"

#include "TestCommand.h"

#include <cmath>
#include <gtest/gtest.h>
#include <random>
#include <sstream>

namespace {

using alignment::FitSyncPoints;
using alignment::SyncPoint;

// NumPy's answer: the least-squares line data = a·video + b, as "offset rate_ppm".
std::pair<double, double> NumpyFit(const std::vector<SyncPoint>& points) {
    // The script goes to python3 -c inside single quotes, so it must hold none itself. Seventeen
    // significant digits hand NumPy the same doubles.
    std::ostringstream script;
    script.precision(17);
    script << "import numpy as np; v = np.array([";
    for (const SyncPoint& p : points)
        script << p.VideoSeconds << ",";
    script << "]); d = np.array([";
    for (const SyncPoint& p : points)
        script << p.DataSeconds << ",";
    // The design matrix has columns v and 1, so lstsq returns slope a and intercept b. The rate in
    // ppm is (a - 1) × 1e6, and repr prints both results at full precision.
    script << "]); (a, b), *_ = np.linalg.lstsq(np.vstack([v, np.ones_like(v)]).T, d, rcond=None);"
              " print(repr(b), repr((a - 1) * 1e6))";
    std::istringstream out(CommandOutput("/usr/bin/python3 -c '" + script.str() + "'"));
    // Both values start as NaN, so if the output cannot be parsed they stay NaN and every
    // EXPECT_NEAR against them fails.
    double offset = NAN, ppm = NAN;
    out >> offset >> ppm;
    return {offset, ppm};
}

TEST(SyncPointFit, NoPointIsTheIdentity) {
    const auto fit = FitSyncPoints({});
    EXPECT_EQ(fit.Mapping, alignment::TimeMapping{});
    EXPECT_TRUE(fit.ResidualSeconds.empty());
}

TEST(SyncPointFit, OnePointSetsTheOffsetOnly) {
    const std::vector<SyncPoint> one{{12.5, 11.266}};
    const auto fit = FitSyncPoints(one);
    // The offset is data minus video: 11.266 - 12.5 = -1.234.
    EXPECT_DOUBLE_EQ(fit.Mapping.OffsetSeconds, -1.234);
    EXPECT_EQ(fit.Mapping.RatePpm, 0.0);
    ASSERT_EQ(fit.ResidualSeconds.size(), 1u);
    EXPECT_NEAR(fit.ResidualSeconds[0], 0.0, 1e-12);
}

TEST(SyncPointFit, PointsAtOneVideoTimeGiveTheMeanOffset) {
    // Two marks on the same frame tell nothing of the clock rate.
    const std::vector<SyncPoint> same{{10.0, 12.0}, {10.0, 12.2}};
    const auto fit = FitSyncPoints(same);
    // The offset is ((12.0 - 10.0) + (12.2 - 10.0)) / 2 = 2.1. Residuals are data minus mapped
    // data: 12.0 - 12.1 = -0.1 and 12.2 - 12.1 = 0.1.
    EXPECT_NEAR(fit.Mapping.OffsetSeconds, 2.1, 1e-12);
    EXPECT_EQ(fit.Mapping.RatePpm, 0.0);
    EXPECT_NEAR(fit.ResidualSeconds[0], -0.1, 1e-12);
    EXPECT_NEAR(fit.ResidualSeconds[1], 0.1, 1e-12);
}

TEST(SyncPointFit, AgreesWithNumpyLeastSquares) {
    // The fixed seed makes the jitter, and so NumPy's answer, the same on every run.
    std::mt19937_64 random(23);
    std::normal_distribution<double> jitter(0.0, 0.004);
    struct Case {
        const char* label;
        size_t count;
        double offset, ppm, span;
    };
    const Case cases[] = {
        {"two points: the line through both", 2, -1.234, 210.0, 600.0},
        {"many points over an hour", 40, 27.5, -480.0, 3600.0},
        {"many points late in a long video", 12, -3.0, 95.0, 200.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<SyncPoint> points;
        for (size_t i = 0; i < c.count; ++i) {
            // The third case starts 5 hours in: the centring of the sums matters there.
            const double video = (c.count == 12 ? 18000.0 : 3.0) + c.span * double(i) / double(c.count - 1);
            // The two-point case gets no jitter, so both points lie on the true line and the fit
            // must recover its offset and ppm exactly below.
            const double data = video * (1 + c.ppm * 1e-6) + c.offset + (c.count > 2 ? jitter(random) : 0.0);
            points.push_back({video, data});
        }
        const auto fit = FitSyncPoints(points);
        const auto [offset, ppm] = NumpyFit(points);
        EXPECT_NEAR(fit.Mapping.OffsetSeconds, offset, 1e-6);
        EXPECT_NEAR(fit.Mapping.RatePpm, ppm, 1e-3);
        ASSERT_EQ(fit.ResidualSeconds.size(), points.size());
        double sum = 0.0;
        for (size_t i = 0; i < points.size(); ++i) {
            // The expected residual uses NumPy's fit, so the check covers the sign convention
            // (data minus mapped data) as well as the size.
            const double expected =
                points[i].DataSeconds - (points[i].VideoSeconds * (1 + ppm * 1e-6) + offset);
            EXPECT_NEAR(fit.ResidualSeconds[i], expected, 1e-6);
            sum += fit.ResidualSeconds[i];
        }
        // Least squares with an intercept leaves residuals that sum to zero.
        EXPECT_NEAR(sum, 0.0, 1e-6);
        if (c.count == 2) {
            EXPECT_NEAR(fit.Mapping.RatePpm, c.ppm, 1e-4);
            EXPECT_NEAR(fit.Mapping.OffsetSeconds, c.offset, 1e-9);
        }
    }
}

TEST(TimeMapping, VideoTimeIsTheInverseOfDataTime) {
    const alignment::TimeMapping m{-1.234, 210.0};
    // A rate of 210 ppm makes the scale 1.00021, so 100 s of video maps to 100.021 - 1.234 =
    // 98.787 s of data.
    EXPECT_DOUBLE_EQ(m.dataTime(100.0), 100.0 * 1.00021 - 1.234);
    for (double v : {0.0, 1.5, 3599.96})
        EXPECT_NEAR(m.videoTime(m.dataTime(v)), v, 1e-9);
}

} // namespace
