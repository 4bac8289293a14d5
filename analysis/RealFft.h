// The forward transform of a real signal of one length, through FFTW3. Plans are made once per length
// for the whole process and reused by every transform of that length (planning costs far more than a
// transform); each object keeps its own aligned buffers, so objects of the same length may run on
// different threads.
#pragma once

#include <complex>
#include <cstddef>

namespace analysis {

class RealFft {
public:
    explicit RealFft(std::size_t length);
    ~RealFft();
    RealFft(const RealFft&) = delete;
    RealFft& operator=(const RealFft&) = delete;

    std::size_t Length() const { return length_; }
    // length / 2 + 1 bins, from 0 Hz to the Nyquist frequency.
    std::size_t Bins() const { return length_ / 2 + 1; }
    // The buffer the next transform reads: fill Length() values, then call Transform.
    double* Input() { return in_; }
    // Transforms Input(); the result (unscaled, as FFTW gives it) stays valid until the next call.
    const std::complex<double>* Transform();

private:
    std::size_t length_;
    double* in_ = nullptr;
    std::complex<double>* out_ = nullptr;
    void* plan_ = nullptr; // the shared fftw_plan of this length
};

} // namespace analysis
