#include "Butterworth.h"

#include "AnalysisError.h"

#include <cmath>
#include <complex>
#include <cstdio>
#include <numbers>
#include <string>

namespace analysis {

namespace {

using Complex = std::complex<double>;

// The filter as zeros, poles and gain in the z plane.
struct Zpk {
    std::vector<Complex> Zeros, Poles;
    double Gain = 1;
};

Zpk Design(int order, FilterBand band, double low, double high) {
    // Corners as fractions of the Nyquist frequency, pre-warped for the bilinear transform with
    // scipy's design rate of 2: w = 4 tan(pi W / 2).
    const double fs2 = 4.0;
    auto warp = [&](double w) { return fs2 * std::tan(std::numbers::pi * w / 2); };
    // Analog prototype: poles on the left half of the unit circle, -exp(i pi m / 2N) for
    // m = -N+1, -N+3, ..., N-1; no zeros; gain 1.
    std::vector<Complex> proto;
    for (int m = -order + 1; m < order; m += 2)
        proto.push_back(-std::exp(Complex(0, std::numbers::pi * m / (2.0 * order))));

    std::vector<Complex> zeros, poles;
    double gain = 1;
    if (band == FilterBand::LowPass) {
        const double wo = warp(low);
        for (const Complex& p : proto)
            poles.push_back(p * wo);
        gain = std::pow(wo, order);
    } else if (band == FilterBand::HighPass) {
        const double wo = warp(low);
        Complex product = 1;
        for (const Complex& p : proto) {
            poles.push_back(wo / p);
            product *= -p;
        }
        zeros.assign(static_cast<std::size_t>(order), Complex(0));
        gain = 1 / product.real();
    } else {
        const double w1 = warp(low), w2 = warp(high);
        const double bw = w2 - w1, wo = std::sqrt(w1 * w2);
        for (const Complex& p : proto) {
            const Complex lp = p * bw / 2.0;
            const Complex root = std::sqrt(lp * lp - wo * wo);
            poles.push_back(lp + root);
            poles.push_back(lp - root);
        }
        zeros.assign(static_cast<std::size_t>(order), Complex(0));
        gain = std::pow(bw, order);
    }

    // Bilinear transform: s -> z = (fs2 + s) / (fs2 - s); the zeros at infinity land on z = -1.
    Zpk z;
    Complex num = 1, den = 1;
    for (const Complex& s : zeros) {
        z.Zeros.push_back((fs2 + s) / (fs2 - s));
        num *= fs2 - s;
    }
    for (const Complex& s : poles) {
        z.Poles.push_back((fs2 + s) / (fs2 - s));
        den *= fs2 - s;
    }
    z.Zeros.resize(z.Poles.size(), Complex(-1));
    z.Gain = gain * (num / den).real();
    return z;
}

// Pairs the poles (each complex one with its conjugate, the real ones two by two) and the zeros (all
// real: +1 or -1) into sections; the gain goes to the first section.
std::vector<Biquad> Sections(const Zpk& zpk) {
    std::vector<Complex> pairs; // complex poles, upper half
    std::vector<double> reals;
    for (const Complex& p : zpk.Poles) {
        // Poles come out of the design as exact conjugate pairs or, for a real pole, with a
        // rounding error of an imaginary part.
        if (std::abs(p.imag()) <= 1e-14 * std::abs(p))
            reals.push_back(p.real());
        else if (p.imag() > 0)
            pairs.push_back(p);
    }
    std::vector<double> zeros;
    for (const Complex& z : zpk.Zeros)
        zeros.push_back(z.real());
    std::vector<Biquad> out;
    std::size_t nextZero = 0;
    auto takeZeros = [&](Biquad& s, int count) {
        // Two zeros z1, z2: (1 - z1 q)(1 - z2 q); one zero: (1 - z1 q).
        const double z1 = zeros[nextZero++];
        if (count == 2) {
            const double z2 = zeros[nextZero++];
            s.B0 = 1, s.B1 = -(z1 + z2), s.B2 = z1 * z2;
        } else {
            s.B0 = 1, s.B1 = -z1, s.B2 = 0;
        }
    };
    // Mixing a +1 and a -1 zero in a band-pass section keeps every section's gain moderate.
    if (zeros.size() > 1) {
        std::vector<double> plus, minus, mixed;
        for (double z : zeros)
            (z > 0 ? plus : minus).push_back(z);
        while (!plus.empty() || !minus.empty()) {
            if (!plus.empty()) {
                mixed.push_back(plus.back());
                plus.pop_back();
            }
            if (!minus.empty()) {
                mixed.push_back(minus.back());
                minus.pop_back();
            }
        }
        zeros = mixed;
    }
    for (const Complex& p : pairs) {
        Biquad s;
        takeZeros(s, 2);
        s.A1 = -2 * p.real();
        s.A2 = std::norm(p);
        out.push_back(s);
    }
    for (std::size_t i = 0; i < reals.size(); i += 2) {
        Biquad s;
        if (i + 1 < reals.size()) {
            takeZeros(s, 2);
            s.A1 = -(reals[i] + reals[i + 1]);
            s.A2 = reals[i] * reals[i + 1];
        } else {
            takeZeros(s, 1);
            s.A1 = -reals[i];
        }
        out.push_back(s);
    }
    out.front().B0 *= zpk.Gain;
    out.front().B1 *= zpk.Gain;
    out.front().B2 *= zpk.Gain;
    return out;
}

std::string HzText(double hz) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", hz);
    return text;
}

} // namespace

std::vector<Biquad> DesignButterworth(int order, FilterBand band, double lowHz, double highHz, double rate) {
    if (order < 1 || order > MaxButterworthOrder)
        throw EAnalysisError("The filter order must be 1 to " + std::to_string(MaxButterworthOrder));
    if (!(rate > 0) || !std::isfinite(rate))
        throw EAnalysisError("The sample rate must be a positive number");
    const double nyquist = rate / 2;
    auto check = [&](double hz) {
        if (!(hz > 0 && hz < nyquist))
            throw EAnalysisError("A filter corner of " + HzText(hz) + " Hz must lie between 0 and " +
                                 HzText(nyquist) + " Hz, half the sample rate");
    };
    check(lowHz);
    if (band == FilterBand::BandPass) {
        check(highHz);
        if (!(lowHz < highHz))
            throw EAnalysisError("A band-pass filter's lower corner must lie below its upper corner");
    }
    return Sections(Design(order, band, lowHz / nyquist, highHz / nyquist));
}

std::size_t ButterworthPadding(int order, FilterBand band) {
    const int coefficients = band == FilterBand::BandPass ? 2 * order + 1 : order + 1;
    return static_cast<std::size_t>(3 * coefficients);
}

} // namespace analysis
