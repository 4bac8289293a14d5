/*
 * Cross-correlates candidate signals against one fixed reference by FFT. The constructor picks a
 * zero-padded power-of-two size, plans a real forward and backward transform over shared buffers,
 * and keeps the reference's spectrum. Each Correlate transforms the zero-padded candidate,
 * multiplies the reference spectrum by the candidate spectrum's conjugate, transforms back and
 * reads out the requested lags. Every call reuses the same buffers, so one correlator must not run
 * Correlate on two threads at once.
 */
#include "EnvelopeCorrelator.h"

#include <algorithm>
#include <complex>
#include <fftw3.h>
#include <stdexcept>

namespace alignment {

struct EnvelopeCorrelator::Plans {
    size_t size = 0;
    size_t referenceLength = 0;
    size_t longestCandidate = 0;
    double* real = nullptr;
    fftw_complex* spectrum = nullptr;
    std::vector<std::complex<double>> reference;
    fftw_plan forward = nullptr;
    fftw_plan backward = nullptr;

    ~Plans() {
        if (forward)
            fftw_destroy_plan(forward);
        if (backward)
            fftw_destroy_plan(backward);
        fftw_free(real);
        fftw_free(spectrum);
    }
};

EnvelopeCorrelator::EnvelopeCorrelator(const std::vector<float>& reference, size_t longestCandidate)
    : plans_(std::make_unique<Plans>()) {
    Plans& p = *plans_;
    // A linear (not circular) correlation for every lag needs room for both lengths.
    size_t size = 1024;
    // For example, a reference of 3000 and a longest candidate of 5000 need 8001 slots, so the
    // size doubles from 1024 to 8192.
    while (size < reference.size() + longestCandidate + 1)
        size *= 2;
    p.size = size;
    p.referenceLength = reference.size();
    p.longestCandidate = longestCandidate;
    // A real transform of n points has n/2 + 1 complex bins.
    const size_t bins = size / 2 + 1;
    p.real = fftw_alloc_real(size);
    p.spectrum = fftw_alloc_complex(bins);
    if (!p.real || !p.spectrum)
        throw std::bad_alloc();
    // Estimated plans: measuring would take longer than the few transforms an alignment runs.
    p.forward = fftw_plan_dft_r2c_1d(int(size), p.real, p.spectrum, FFTW_ESTIMATE);
    p.backward = fftw_plan_dft_c2r_1d(int(size), p.spectrum, p.real, FFTW_ESTIMATE);

    std::fill(p.real, p.real + size, 0.0);
    std::copy(reference.begin(), reference.end(), p.real);
    fftw_execute(p.forward);
    p.reference.resize(bins);
    for (size_t i = 0; i < bins; ++i)
        p.reference[i] = {p.spectrum[i][0], p.spectrum[i][1]};
}

EnvelopeCorrelator::~EnvelopeCorrelator() = default;

std::vector<double> EnvelopeCorrelator::Correlate(const std::vector<float>& candidate, long firstLag,
                                                  long lastLag) {
    Plans& p = *plans_;
    std::vector<double> out(lastLag >= firstLag ? size_t(lastLag - firstLag + 1) : 0, 0.0);
    // Candidates longer than the length given at construction are cut, so the padded buffer still
    // holds a linear correlation.
    const size_t length = std::min(candidate.size(), p.longestCandidate);
    std::fill(p.real, p.real + p.size, 0.0);
    std::copy(candidate.begin(), candidate.begin() + long(length), p.real);
    fftw_execute(p.forward);
    const size_t bins = p.size / 2 + 1;
    for (size_t i = 0; i < bins; ++i) {
        const std::complex<double> product =
            p.reference[i] * std::conj(std::complex<double>(p.spectrum[i][0], p.spectrum[i][1]));
        p.spectrum[i][0] = product.real();
        p.spectrum[i][1] = product.imag();
    }
    fftw_execute(p.backward);
    // The inverse transform is unnormalised; lag L sits at index L mod size.
    const double scale = 1.0 / double(p.size);
    // Lag L pairs reference sample k + L with candidate sample k. Lags outside −(length −
    // 1)..referenceLength − 1 have no overlap and stay 0 in the output.
    const long maxLag = long(p.referenceLength) - 1, minLag = -long(length) + 1;
    for (long lag = std::max(firstLag, minLag); lag <= std::min(lastLag, maxLag); ++lag) {
        // Negative lags wrap to the end of the buffer: with size 8192, lag −5 is read at index
        // 8187.
        const size_t at = lag >= 0 ? size_t(lag) : size_t(long(p.size) + lag);
        out[size_t(lag - firstLag)] = p.real[at] * scale;
    }
    return out;
}

} // namespace alignment
