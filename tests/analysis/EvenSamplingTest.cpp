// Even and uneven time steps: which recordings are resampled, onto which grid, and what a spectrum
// of a resampled recording shows.
#include "EvenSampling.h"

#include "PythonReference.h"
#include "Spectrum.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <numbers>
#include <random>

using namespace analysis;

TEST(EvenSampling, EvenStepsAreUsedAsTheyAre) {
    // Times written with three decimals carry rounding errors far below a logger's jitter.
    std::vector<double> t;
    for (int i = 0; i < 5001; ++i)
        t.push_back(std::round(i * 2.0) / 1000); // 0.000, 0.002, ...
    const EvenGrid g = EvenGridFor(t);
    EXPECT_FALSE(g.Resampled);
    EXPECT_NEAR(g.Rate, 500, 1e-9);
    EXPECT_EQ(g.Count, t.size());
    const std::vector<double> v(t.size(), 1.25);
    EXPECT_EQ(OnGrid(g, t, v), v);

    // Nothing, one time, or times that never advance give no rate.
    EXPECT_EQ(EvenGridFor({}).Rate, 0);
    EXPECT_EQ(EvenGridFor(std::vector<double>{3}).Rate, 0);
    EXPECT_EQ(EvenGridFor(std::vector<double>{3, 3, 3}).Rate, 0);
}

TEST(EvenSampling, UnevenStepsAreInterpolatedOntoTheMedianStepsGrid) {
    SKIP_WITHOUT_SCIPY();
    // 1 kHz with jitter of up to 20 % of a step, a gap of 30 missing samples and a repeated time.
    std::mt19937_64 gen(5);
    std::uniform_real_distribution<double> jitter(-0.2e-3, 0.2e-3);
    std::vector<double> t, v;
    for (int i = 0; i < 4000; ++i) {
        if (i >= 1000 && i < 1030)
            continue;
        t.push_back(i * 1e-3 + (i ? jitter(gen) : 0));
        if (i == 2000)
            t.push_back(t.back()); // the same time twice: the later sample counts
    }
    std::sort(t.begin(), t.end());
    for (double s : t)
        v.push_back(std::sin(2 * std::numbers::pi * 60 * s) + 0.1 * s);

    const EvenGrid g = EvenGridFor(t);
    ASSERT_TRUE(g.Resampled);
    const std::vector<double> even = OnGrid(g, t, v);
    const testref::Arrays ref = testref::RunPython(R"(
t, v = ins
steps = np.diff(t)
steps = steps[steps > 0]
step = np.sort(steps)[len(steps) // 2]  # the upper median, as nth_element picks it
n = int(np.floor((t[-1] - t[0]) / step + 1e-9)) + 1
grid = t[0] + np.arange(n) / (1 / step)
# np.interp takes the first of equal times; keep the last one instead.
last = np.append(t[1:] != t[:-1], True)
outs += [[1 / step], np.interp(grid, t[last], v[last])]
)",
                                                   {t, v});
    ASSERT_EQ(ref.size(), 2u);
    EXPECT_NEAR(g.Rate, ref[0][0], 1e-9);
    ASSERT_EQ(even.size(), ref[1].size());
    for (std::size_t i = 0; i < even.size(); ++i)
        ASSERT_NEAR(even[i], ref[1][i], 1e-12) << i;

    // The 60 Hz line stands where it belongs after resampling.
    const Spectrum s = WelchPsd(even, g.Rate, 1024);
    const auto top = std::max_element(s.Values.begin() + 1, s.Values.end());
    EXPECT_NEAR(s.Hz[static_cast<std::size_t>(top - s.Values.begin())], 60, g.Rate / 1024);

    // Back at the recording's own times, a resampled signal is the signal itself (to the
    // interpolation's error between neighbouring grid points) wherever the grid reaches.
    const std::vector<double> back = FromGrid(g, even, t);
    for (std::size_t i = 0; i < t.size() && t[i] <= g.Time(g.Count - 1); ++i)
        ASSERT_NEAR(back[i], v[i], 0.05) << i;
}
