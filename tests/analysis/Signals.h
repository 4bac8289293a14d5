// Test signals with known shapes: sines, steps, a half-sine pulse, seeded white noise.
#pragma once

#include <cmath>
#include <cstddef>
#include <numbers>
#include <random>
#include <vector>

namespace testsig {

// Sample i stands at time i / rate, so a rate of 2000 and 10 Hz gives 200 samples per period.
inline std::vector<double> Sine(std::size_t n, double rate, double hz, double amplitude = 1,
                                double phase = 0) {
    std::vector<double> v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = amplitude * std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / rate + phase);
    return v;
}

inline std::vector<double> Step(std::size_t n, std::size_t at, double before = 0, double after = 1) {
    std::vector<double> v(n, before);
    // Samples before `at` keep `before`; an `at` of n or more leaves every sample at `before`.
    for (std::size_t i = at; i < n; ++i)
        v[i] = after;
    return v;
}

// A half-sine pulse of `width` samples starting at `at` (the classic shock pulse).
inline std::vector<double> HalfSine(std::size_t n, std::size_t at, std::size_t width, double peak) {
    std::vector<double> v(n, 0.0);
    // The `at + i < n` bound cuts a pulse that would run past the end; the first pulse sample is 0
    // and an even width peaks at i = width / 2.
    for (std::size_t i = 0; i < width && at + i < n; ++i)
        v[at + i] = peak * std::sin(std::numbers::pi * static_cast<double>(i) / static_cast<double>(width));
    return v;
}

inline std::vector<double> Noise(std::size_t n, double sigma, unsigned seed) {
    // A fixed seed yields the same samples on each call.
    std::mt19937_64 gen(seed);
    std::normal_distribution<double> dist(0, sigma);
    std::vector<double> v(n);
    for (double& x : v)
        x = dist(gen);
    return v;
}

inline std::vector<double> Sum(std::vector<double> a, const std::vector<double>& b) {
    // `b` must be at least as long as `a`; `a` is a copy, so the caller's vector is untouched.
    for (std::size_t i = 0; i < a.size(); ++i)
        a[i] += b[i];
    return a;
}

} // namespace testsig
