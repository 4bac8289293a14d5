#include "RealFft.h"

#include <fftw3.h>
#include <map>
#include <mutex>
#include <new>

namespace analysis {

namespace {

// FFTW's planner is not thread-safe; executing a plan on other (equally aligned) arrays is.
std::mutex planMutex;

// The plans made so far, destroyed at exit: FFTW keeps parts of a plan where a leak checker does not
// see them from here, so a plan never destroyed counts as leaked.
struct PlanCache {
    std::map<std::size_t, fftw_plan> plans;
    ~PlanCache() {
        for (auto& [length, plan] : plans)
            fftw_destroy_plan(plan);
    }
};

// One plan per length, kept for the life of the process. The plans are made on scratch buffers from
// fftw_malloc, so any other fftw_malloc buffers of the same length meet their alignment.
fftw_plan PlanFor(std::size_t length) {
    static PlanCache cache;
    auto& plans = cache.plans;
    std::lock_guard lock(planMutex);
    auto it = plans.find(length);
    if (it != plans.end())
        return it->second;
    double* in = fftw_alloc_real(length);
    fftw_complex* out = fftw_alloc_complex(length / 2 + 1);
    // FFTW_ESTIMATE: measuring a plan of a million points would take seconds, and the estimated
    // plans are within a small factor of the measured ones.
    fftw_plan plan = fftw_plan_dft_r2c_1d(static_cast<int>(length), in, out, FFTW_ESTIMATE);
    fftw_free(in);
    fftw_free(out);
    if (!plan)
        throw std::bad_alloc();
    plans.emplace(length, plan);
    return plan;
}

} // namespace

RealFft::RealFft(std::size_t length) : length_(length) {
    in_ = fftw_alloc_real(length ? length : 1);
    out_ = reinterpret_cast<std::complex<double>*>(fftw_alloc_complex(length / 2 + 1));
    if (!in_ || !out_) {
        fftw_free(in_);
        fftw_free(out_);
        throw std::bad_alloc();
    }
    if (length)
        plan_ = PlanFor(length);
}

RealFft::~RealFft() {
    fftw_free(in_);
    fftw_free(out_);
}

const std::complex<double>* RealFft::Transform() {
    if (plan_)
        fftw_execute_dft_r2c(static_cast<fftw_plan>(plan_), in_, reinterpret_cast<fftw_complex*>(out_));
    return out_;
}

} // namespace analysis
