// Welch spectra and the spectrogram against scipy.signal, and against spectra known in closed form.
#include "Spectrum.h"

#include "PythonReference.h"
#include "Signals.h"
#include "Spectrogram.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>

using namespace analysis;
using testref::Arrays;

namespace {

// Each value within `relative` of the reference's; values below a billionth of the largest are held
// to that floor instead (bins the window leaves nearly empty carry the transform's rounding).
void ExpectClose(const std::vector<double>& actual, const std::vector<double>& expected, double relative) {
    ASSERT_EQ(actual.size(), expected.size());
    double largest = 0;
    for (double v : expected)
        largest = std::max(largest, std::abs(v));
    for (std::size_t k = 0; k < actual.size(); ++k)
        ASSERT_LE(std::abs(actual[k] - expected[k]),
                  relative * std::max(std::abs(expected[k]), 1e-9 * largest))
            << "at " << k << ": " << actual[k] << " vs " << expected[k];
}

struct SpectrumCase {
    const char* Name;
    std::vector<double> Signal;
    double Rate;
    std::size_t Segment;
};

std::vector<SpectrumCase> Cases() {
    using namespace testsig;
    return {
        {"sine 50 Hz, default segment", Sine(5000, 1000, 50, 2), 1000, 256},
        {"two sines and noise on a 3 g offset, 1024",
         Sum(Sum(Sine(20000, 2000, 37.5, 1.5), Sine(20000, 2000, 410, 0.2)),
             Sum(Noise(20000, 0.1, 1), std::vector<double>(20000, 3.0))),
         2000, 1024},
        {"white noise, odd segment", Noise(7777, 0.5, 2), 500, 999},
        {"segment longer than the signal", Sine(300, 100, 7, 1, 0.3), 100, 512},
        {"a step and a half-sine", Sum(Step(4096, 1000), HalfSine(4096, 2500, 40, 5)), 10000, 512},
    };
}

// Signals and their (rate, segment) as the reference script's inputs.
Arrays Inputs(const std::vector<SpectrumCase>& cases) {
    Arrays in;
    for (const SpectrumCase& c : cases) {
        in.push_back(c.Signal);
        in.push_back({c.Rate, static_cast<double>(c.Segment)});
    }
    return in;
}

} // namespace

TEST(Spectrum, WelchPsdMatchesScipyWelch) {
    SKIP_WITHOUT_SCIPY();
    const auto cases = Cases();
    const Arrays ref = testref::RunPython(R"(
import warnings
warnings.simplefilter('ignore')  # nperseg longer than the input: scipy says so and shortens it
for k in range(0, len(ins), 2):
    f, p = ss.welch(ins[k], fs=ins[k + 1][0], nperseg=int(ins[k + 1][1]))
    outs += [f, p]
)",
                                          Inputs(cases));
    ASSERT_EQ(ref.size(), 2 * cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].Name);
        const Spectrum s = WelchPsd(cases[i].Signal, cases[i].Rate, cases[i].Segment);
        ExpectClose(s.Hz, ref[2 * i], 1e-12);
        ExpectClose(s.Values, ref[2 * i + 1], 1e-6);
    }
}

TEST(Spectrum, AmplitudeSpectrumAndSpectrogramMatchScipy) {
    SKIP_WITHOUT_SCIPY();
    const auto cases = Cases();
    const Arrays ref = testref::RunPython(R"(
import warnings
warnings.simplefilter('ignore')
for k in range(0, len(ins), 2):
    x, fs, n = ins[k], ins[k + 1][0], int(ins[k + 1][1])
    f, p = ss.welch(x, fs=fs, nperseg=n, scaling='spectrum')
    outs.append(np.sqrt(2 * p))
    if len(x) >= n:
        f, t, sxx = ss.spectrogram(x, fs=fs, window='hann', nperseg=n, noverlap=n // 2)
        outs += [f, t, sxx.T]
    else:
        outs += [[], [], []]
)",
                                          Inputs(cases));
    ASSERT_EQ(ref.size(), 4 * cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].Name);
        ExpectClose(AmplitudeSpectrum(cases[i].Signal, cases[i].Rate, cases[i].Segment).Values, ref[4 * i],
                    1e-6);
        const Spectrogram g = MakeSpectrogram(cases[i].Signal, cases[i].Rate, cases[i].Segment);
        ExpectClose(g.Hz, ref[4 * i + 1], 1e-12);
        ExpectClose(g.Seconds, ref[4 * i + 2], 1e-12);
        ExpectClose(g.Values, ref[4 * i + 3], 1e-6);
    }
}

TEST(Spectrum, KnownSpectra) {
    // A sine on a bin's frequency shows its amplitude in the amplitude spectrum, and its power
    // (A^2 / 2) summed over the PSD's bins times their width.
    const Spectrum amp = AmplitudeSpectrum(testsig::Sine(8192, 1024, 100, 3), 1024, 1024);
    const auto top = std::max_element(amp.Values.begin(), amp.Values.end());
    EXPECT_EQ(amp.Hz[static_cast<std::size_t>(top - amp.Values.begin())], 100.0);
    EXPECT_NEAR(*top, 3.0, 1e-9);
    const Spectrum psd = WelchPsd(testsig::Sine(8192, 1024, 100, 3), 1024, 1024);
    double power = 0;
    for (double v : psd.Values)
        power += v * (psd.Hz[1] - psd.Hz[0]);
    EXPECT_NEAR(power, 4.5, 1e-9);

    // White noise of standard deviation s has the flat one-sided density 2 s^2 / rate.
    const Spectrum noise = WelchPsd(testsig::Noise(400000, 0.5, 3), 1000, 512);
    double mean = 0;
    for (std::size_t k = 1; k + 1 < noise.Values.size(); ++k)
        mean += noise.Values[k];
    mean /= static_cast<double>(noise.Values.size() - 2);
    EXPECT_NEAR(mean, 2 * 0.25 / 1000, 0.02 * 2 * 0.25 / 1000);

    // Nothing to transform gives no bins; an empty spectrogram for a signal shorter than a segment.
    EXPECT_TRUE(WelchPsd({}, 1000).Values.empty());
    EXPECT_TRUE(MakeSpectrogram(testsig::Sine(100, 1000, 5), 1000, 256).Values.empty());
}
