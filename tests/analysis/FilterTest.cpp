// Zero-phase Butterworth filters against scipy.signal.butter + filtfilt, and the CFC filters against
// the class equations written out in Python, on a table of steps, sines and a half-sine pulse; each
// axis by axis and three axes at a time (the chart's road).
#include "AnalysisError.h"
#include "AxesFilter.h"
#include "Butterworth.h"
#include "CfcFilter.h"
#include "ExpectRaises.h"
#include "FilterSpec.h"
#include "PythonReference.h"
#include "Signals.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <gtest/gtest.h>
#include <sstream>

using namespace analysis;
using testref::Arrays;

namespace {

void ExpectWithin(const std::vector<double>& actual, const std::vector<double>& expected, double absolute) {
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i)
        ASSERT_NEAR(actual[i], expected[i], absolute) << "at sample " << i;
}

// The three-axis road (AxesFilter) over the same signals: equally long ones three at a time, each in
// every lane in turn, each lane checked against its own signal's reference. `apply` filters the three
// in place; `ref` holds the reference of each signal, in the order of `signals`.
template <class Apply>
void ExpectAxesWithin(const std::vector<std::pair<const char*, std::vector<double>>>& signals,
                      const std::vector<const std::vector<double>*>& ref, double absolute, Apply apply) {
    std::vector<std::size_t> longOnes;
    for (std::size_t i = 0; i < signals.size(); ++i)
        if (signals[i].second.size() == signals[0].second.size())
            longOnes.push_back(i);
    ASSERT_GE(longOnes.size(), 3u);
    // On one thread, and on two as long recordings are (the second half of each pass mended).
    for (std::size_t splitFrom : {std::size_t{1} << 20, std::size_t{4}})
        for (std::size_t first = 0; first < longOnes.size(); ++first) {
            std::array<std::size_t, 3> which{};
            std::array<std::vector<double>, 3> axes;
            for (std::size_t a = 0; a < 3; ++a) {
                which[a] = longOnes[(first + a) % longOnes.size()];
                axes[a] = signals[which[a]].second;
            }
            detail::SplitFrom(splitFrom);
            apply(axes);
            detail::SplitFrom(std::size_t{1} << 20);
            for (std::size_t a = 0; a < 3; ++a) {
                SCOPED_TRACE(std::string("three axes, lane ") + std::to_string(a) + ": " +
                             signals[which[a]].first + (splitFrom == 4 ? ", two threads" : ""));
                ExpectWithin(axes[a], *ref[which[a]], absolute);
            }
        }
}

// The signals every filter runs over (2 kHz, 4000 samples unless said).
std::vector<std::pair<const char*, std::vector<double>>> Signals(std::size_t n, double rate) {
    using namespace testsig;
    return {
        {"step", Step(n, n / 3, -0.5, 2)},
        {"sines", Sum(Sine(n, rate, rate / 200, 1), Sine(n, rate, rate / 9, 0.4, 1))},
        {"half-sine", HalfSine(n, n / 2, n / 40, 50)},
        {"sine on an offset with noise",
         Sum(Sum(Sine(n, rate, rate / 50, 2), Noise(n, 0.3, 9)), std::vector<double>(n, 1.5))},
        {"short", {1, 3, -2, 5, 0}},
    };
}

struct ButterCase {
    FilterSpec::Kind Kind;
    const char* Band; // as scipy names it
    int Order;
    double Low, High;
};

} // namespace

TEST(Butterworth, FiltFiltMatchesScipy) {
    SKIP_WITHOUT_SCIPY();
    const double rate = 2000;
    const ButterCase cases[] = {
        {FilterSpec::Kind::LowPass, "lowpass", 1, 100, 0},
        {FilterSpec::Kind::LowPass, "lowpass", 2, 30, 0},
        {FilterSpec::Kind::LowPass, "lowpass", 4, 250, 0},
        {FilterSpec::Kind::LowPass, "lowpass", 5, 800, 0},
        {FilterSpec::Kind::HighPass, "highpass", 1, 5, 0},
        {FilterSpec::Kind::HighPass, "highpass", 4, 40, 0},
        {FilterSpec::Kind::HighPass, "highpass", 3, 600, 0},
        {FilterSpec::Kind::BandPass, "bandpass", 1, 20, 200},
        {FilterSpec::Kind::BandPass, "bandpass", 2, 50, 150},
        {FilterSpec::Kind::BandPass, "bandpass", 4, 100, 600},
    };
    const auto signals = Signals(4000, rate);
    Arrays in;
    for (const auto& [name, s] : signals)
        in.push_back(s);
    std::ostringstream code;
    code << "specs = [";
    for (const ButterCase& c : cases)
        code << "(" << c.Order << ", '" << c.Band << "', " << c.Low << ", " << c.High << "),";
    code << R"(]
for order, band, lo, hi in specs:
    b, a = ss.butter(order, [lo, hi] if band == 'bandpass' else lo, band, fs=2000)
    for x in ins:
        # A signal shorter than filtfilt's padding is padded by all it has but one sample.
        outs.append(ss.filtfilt(b, a, x, padlen=min(3 * max(len(a), len(b)), len(x) - 1)))
)";
    const Arrays ref = testref::RunPython(code.str(), in);
    ASSERT_EQ(ref.size(), std::size(cases) * signals.size());
    std::size_t r = 0;
    for (const ButterCase& c : cases) {
        FilterSpec filter;
        filter.Type = c.Kind;
        filter.Order = c.Order;
        filter.LowHz = c.Low;
        filter.HighHz = c.High;
        std::vector<const std::vector<double>*> refs;
        for (const auto& [name, s] : signals) {
            SCOPED_TRACE(filter.Name() + " over " + name);
            refs.push_back(&ref[r]);
            ExpectWithin(filter.Apply(rate, s), ref[r++], 1e-9);
        }
        SCOPED_TRACE(filter.Name());
        ExpectAxesWithin(signals, refs, 1e-9, [&](auto& axes) { filter.ApplyToAxes(rate, axes); });
    }
}

TEST(Butterworth, ZeroPhaseStepResponses) {
    // Zero phase: the filtered step is point-symmetric about the step, so it crosses the half-way
    // level exactly there; a low-pass keeps both levels, a high-pass and a band-pass remove them.
    const std::size_t n = 4001, at = 2000;
    std::vector<double> step = testsig::Step(n, at, 0, 1);
    step[at] = 0.5; // the symmetric step
    FilterSpec lp{FilterSpec::Kind::LowPass, 4, 50, 0};
    const std::vector<double> y = lp.Apply(1000, step);
    EXPECT_NEAR(y[at], 0.5, 1e-9);
    for (std::size_t k = 1; k < 200; ++k)
        ASSERT_NEAR(y[at + k] - 0.5, 0.5 - y[at - k], 1e-9) << k;
    EXPECT_NEAR(y.front(), 0, 1e-9);
    EXPECT_NEAR(y.back(), 1, 1e-9);
    for (FilterSpec hp : {FilterSpec{FilterSpec::Kind::HighPass, 3, 10, 0},
                          FilterSpec{FilterSpec::Kind::BandPass, 2, 10, 100}}) {
        SCOPED_TRACE(hp.Name());
        const std::vector<double> h = hp.Apply(1000, step);
        EXPECT_NEAR(h[at], 0, 1e-9);
        EXPECT_NEAR(h[100], 0, 1e-6);
        EXPECT_NEAR(h[n - 100], 0, 1e-6);
    }
}

TEST(Cfc, MatchesTheClassEquations) {
    SKIP_WITHOUT_SCIPY();
    // The reference: the published difference equation, run forward and then backward, each pass
    // starting as if the signal had stood at its first value forever.
    const double rates[] = {10000, 20000, 50000};
    const int classes[] = {60, 180, 600, 1000};
    const auto signals = Signals(6000, 20000);
    Arrays in;
    for (const auto& [name, s] : signals)
        in.push_back(s);
    const Arrays ref = testref::RunPython(R"(
import math
def cfc_pass(x, cfc, T):
    wd = 2 * math.pi * cfc * 2.0775
    wa = math.sin(wd * T / 2) / math.cos(wd * T / 2)
    k = 1 + math.sqrt(2) * wa + wa ** 2
    a0 = wa ** 2 / k; a1 = 2 * a0; a2 = a0
    b1 = -2 * (wa ** 2 - 1) / k
    b2 = (-1 + math.sqrt(2) * wa - wa ** 2) / k
    y = []
    x1 = x2 = y1 = y2 = x[0]
    for v in x:
        out = a0 * v + a1 * x1 + a2 * x2 + b1 * y1 + b2 * y2
        x2, x1, y2, y1 = x1, v, y1, out
        y.append(out)
    return y
for rate in (10000, 20000, 50000):
    for cfc in (60, 180, 600, 1000):
        for x in ins:
            forward = cfc_pass(list(x), cfc, 1 / rate)
            outs.append(cfc_pass(forward[::-1], cfc, 1 / rate)[::-1])
)",
                                          in);
    ASSERT_EQ(ref.size(), std::size(rates) * std::size(classes) * signals.size());
    std::size_t r = 0;
    for (double rate : rates)
        for (int cfc : classes) {
            std::vector<const std::vector<double>*> refs;
            for (const auto& [name, s] : signals) {
                SCOPED_TRACE("CFC " + std::to_string(cfc) + " at " + std::to_string(rate) + " Hz over " +
                             name);
                refs.push_back(&ref[r]);
                ExpectWithin(CfcFilter(cfc, rate, s), ref[r++], 1e-6);
            }
            FilterSpec filter;
            filter.Type = FilterSpec::Kind::Cfc;
            filter.CfcClass = cfc;
            SCOPED_TRACE(filter.Name() + " at " + std::to_string(rate) + " Hz");
            ExpectAxesWithin(signals, refs, 1e-6, [&](auto& axes) { filter.ApplyToAxes(rate, axes); });
        }
}

TEST(Filters, RefuseWhatCannotBeMade) {
    EXPECT_RAISES(DesignButterworth(4, FilterBand::LowPass, 500, 0, 1000), EAnalysisError,
                  "A filter corner of 500 Hz must lie between 0 and 500 Hz, half the sample rate");
    EXPECT_RAISES(DesignButterworth(2, FilterBand::BandPass, 80, 20, 1000), EAnalysisError,
                  "A band-pass filter's lower corner must lie below its upper corner");
    EXPECT_RAISES(DesignButterworth(0, FilterBand::HighPass, 10, 0, 1000), EAnalysisError,
                  "The filter order must be 1 to 10");
    EXPECT_RAISES(CfcSection(1000, 2000), EAnalysisError,
                  "CFC 1000 needs a sample rate above 4155 Hz (at least 10000 Hz is recommended)");
    EXPECT_RAISES(CfcSection(100, 20000), EAnalysisError,
                  "The channel frequency class must be 60, 180, 600 or 1000");
    EXPECT_EQ((FilterSpec{FilterSpec::Kind::BandPass, 4, 5, 80}).Name(), "band-pass 5-80 Hz, order 4");
    FilterSpec cfc;
    cfc.Type = FilterSpec::Kind::Cfc;
    cfc.CfcClass = 180;
    EXPECT_EQ(cfc.Name(), "CFC 180");
    EXPECT_TRUE(cfc.Apply(10000, {}).empty());
}
