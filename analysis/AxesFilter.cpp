#include "AxesFilter.h"

#include "AnalysisError.h"
#include "EvenSampling.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <sys/mman.h>
#include <thread>

namespace analysis {

namespace {

// X, Y, Z and a lane that carries zeros: one AVX register, or two SSE2 registers on a processor
// without AVX (the same code built twice, chosen at run time; the build targets baseline x86-64).
// No fused multiply-add: each lane rounds as FiltFiltInPlace's scalar code does (the library is built
// with contraction off).
typedef double Lanes __attribute__((vector_size(32)));
// Lanes never cross a call boundary (everything that takes them is inlined into RunAvx or
// RunBaseline), so the baseline build's note that such a call would pass them differently is moot.
#pragma GCC diagnostic ignored "-Wpsabi"

#define ALWAYS_INLINE [[gnu::always_inline]] inline

// The cascades the fused loop is made for: up to a band-pass of the highest order (one section per
// order); longer ones (no filter here makes them) run axis by axis.
constexpr std::size_t MaxFusedSections = MaxButterworthOrder;

// Three equally long arrays, read and written lane by lane.
struct ArrayLanes {
    double* Axis[3];
    ALWAYS_INLINE Lanes Peek(std::size_t i) const { return Lanes{Axis[0][i], Axis[1][i], Axis[2][i], 0.0}; }
    ALWAYS_INLINE void Store(std::size_t i, Lanes v) const {
        Axis[0][i] = v[0];
        Axis[1][i] = v[1];
        Axis[2][i] = v[2];
    }
    ALWAYS_INLINE void Put(std::size_t i, Lanes v) const { Store(i, v); }

    // Rows [from, n) through the cascade into the sink (the loop's state in locals, which the compiler
    // keeps in registers).
    template <class Cascade, class Sink>
    ALWAYS_INLINE void Forward(Cascade& cascade, const Sink& sink, std::size_t from, std::size_t n) const {
        const ArrayLanes in = *this;
        const Sink out = sink;
        Cascade c = cascade;
        for (std::size_t i = from; i < n; ++i)
            out.Put(i, c.Step(in.Peek(i)));
        cascade = c;
    }
};

// The forward pass's outputs appended to three vectors with room for them: each value is written
// once (sizing the vectors first would write every value twice, the first time as a zero).
struct AppendLanes {
    std::vector<double>* Axis[3];
    ALWAYS_INLINE void Put(std::size_t, Lanes v) const {
        Axis[0]->push_back(v[0]);
        Axis[1]->push_back(v[1]);
        Axis[2]->push_back(v[2]);
    }
};

// The table's columns; Forward also checks each time step against the mean step (EvenGridFor's rule,
// the same expression) as it goes.
struct ColumnLanes {
    const TableColumns* Columns;
    double MeanStep;
    bool Even = true;
    ALWAYS_INLINE Lanes Peek(std::size_t i) const {
        return Lanes{Columns->Axes[0][i], Columns->Axes[1][i], Columns->Axes[2][i], 0.0};
    }

    template <class Cascade, class Sink>
    ALWAYS_INLINE void Forward(Cascade& cascade, const Sink& sink, std::size_t from, std::size_t n) {
        const TDoubleColumn t = Columns->Time, x = Columns->Axes[0], y = Columns->Axes[1],
                            z = Columns->Axes[2];
        const Sink out = sink;
        const double mean = MeanStep, tolerance = EvenStepTolerance * MeanStep;
        Cascade c = cascade;
        bool even = Even;
        double previous = t[from > 0 ? from - 1 : 0];
        if (from == 0 && n > 0) { // the first row has no step before it
            out.Put(0, c.Step(Lanes{x[0], y[0], z[0], 0.0}));
            from = 1;
        }
        for (std::size_t i = from; i < n; ++i) {
            const double now = t[i];
            even &= std::abs((now - previous) - mean) <= tolerance;
            previous = now;
            out.Put(i, c.Step(Lanes{x[i], y[i], z[i], 0.0}));
        }
        cascade = c;
        Even = even;
    }
};

// The sections' coefficients in every lane, and their states.
template <std::size_t M>
struct Cascade {
    Lanes B0[M], B1[M], B2[M], A1[M], A2[M];
    Lanes Z1[M], Z2[M];

    ALWAYS_INLINE explicit Cascade(const Biquad* sections) {
        for (std::size_t k = 0; k < M; ++k) {
            const Lanes zero{};
            B0[k] = zero + sections[k].B0;
            B1[k] = zero + sections[k].B1;
            B2[k] = zero + sections[k].B2;
            A1[k] = zero + sections[k].A1;
            A2[k] = zero + sections[k].A2;
        }
    }

    // Transposed direct form II, term for term as in Biquad.cpp.
    ALWAYS_INLINE Lanes Section(std::size_t k, Lanes x) {
        const Lanes y = B0[k] * x + Z1[k];
        Z1[k] = (B1[k] * x + Z2[k]) - A1[k] * y;
        Z2[k] = B2[k] * x - A2[k] * y;
        return y;
    }

    ALWAYS_INLINE Lanes Step(Lanes x) {
        for (std::size_t k = 0; k < M; ++k)
            x = Section(k, x);
        return x;
    }

    // The first sample of a pass: each group of sections (as FiltFiltInPlace groups them) starts in
    // the steady state of its own first input, which is the previous group's output of this sample.
    ALWAYS_INLINE Lanes Start(const Biquad* sections, Lanes x) {
        for (std::size_t k = 0; k < M; ++k) {
            if (k % detail::UnrolledSections == 0) {
                const std::size_t count = std::min(detail::UnrolledSections, M - k);
                for (int lane = 0; lane < 4; ++lane) {
                    const std::vector<detail::SectionState> states =
                        detail::SteadyStates(std::span<const Biquad>(sections + k, count), x[lane]);
                    for (std::size_t j = 0; j < count; ++j) {
                        Z1[k + j][lane] = states[j].Z1;
                        Z2[k + j][lane] = states[j].Z2;
                    }
                }
            }
            x = Section(k, x);
        }
        return x;
    }
};

// filtfilt over `n` samples of `source` into `out`: the odd extension made from the source's ends
// before anything is written (in place, the output overwrites the source), the forward pass over the
// extension before, the samples and the extension after, then the backward pass from the end of the
// extension after; the backward pass over the extension before would change no sample and is left
// out. `edges` has room for 2 x padding values.
template <std::size_t M, class Source, class Sink>
ALWAYS_INLINE void Run(const Biquad* sections, std::size_t padding, std::size_t n, Source& source,
                       const Sink& sink, const ArrayLanes& out, Lanes* edges) {
    Lanes* before = edges;
    Lanes* after = edges + padding;
    {
        const Lanes first = source.Peek(0), last = source.Peek(n - 1);
        for (std::size_t i = 0; i < padding; ++i) {
            before[i] = 2 * first - source.Peek(padding - i);
            after[i] = 2 * last - source.Peek(n - 2 - i);
        }
    }
    Cascade<M> forward(sections);
    std::size_t i = 0;
    if (padding > 0) {
        forward.Start(sections, before[0]);
        for (std::size_t j = 1; j < padding; ++j)
            forward.Step(before[j]);
    } else {
        // The first row starts the cascade; a source that checks the rows has no step to check there.
        sink.Put(0, forward.Start(sections, source.Peek(0)));
        i = 1;
    }
    source.Forward(forward, sink, i, n);
    for (std::size_t j = 0; j < padding; ++j)
        after[j] = forward.Step(after[j]);

    Cascade<M> backward(sections);
    i = n;
    if (padding > 0) {
        backward.Start(sections, after[padding - 1]);
        for (std::size_t j = padding - 1; j-- > 0;)
            backward.Step(after[j]);
    } else {
        --i;
        out.Store(i, backward.Start(sections, out.Peek(i)));
    }
    const ArrayLanes result = out;
    Cascade<M> c = backward;
    while (i-- > 0)
        result.Store(i, c.Step(result.Peek(i)));
}

template <std::size_t M, class Source, class Sink>
[[gnu::target("avx")]] void RunAvx(const Biquad* sections, std::size_t padding, std::size_t n, Source& source,
                                   const Sink& sink, const ArrayLanes& out, Lanes* edges) {
    Run<M>(sections, padding, n, source, sink, out, edges);
}

template <std::size_t M, class Source, class Sink>
void RunBaseline(const Biquad* sections, std::size_t padding, std::size_t n, Source& source, const Sink& sink,
                 const ArrayLanes& out, Lanes* edges) {
    Run<M>(sections, padding, n, source, sink, out, edges);
}

// Takes the pages of [data, data + bytes) from the system in one call, rather than a fault at the
// first store into each (a page the range shares with its neighbours is taken too: taking a page
// changes no byte of it).
void Prefault(void* data, std::size_t bytes) {
#ifdef __linux__
    constexpr int populateWrite = 23; // MADV_POPULATE_WRITE (Linux 5.14); older kernels say EINVAL
    constexpr std::uintptr_t page = 4096;
    const auto begin = reinterpret_cast<std::uintptr_t>(data) & ~(page - 1);
    const std::uintptr_t end = reinterpret_cast<std::uintptr_t>(data) + bytes;
    if (end > begin)
        ::madvise(reinterpret_cast<void*>(begin), end - begin, populateWrite);
#else
    (void)data, (void)bytes;
#endif
}

bool baselineOnly = false;

bool HasAvx() {
    static const bool avx = __builtin_cpu_supports("avx");
    return avx && !baselineOnly;
}

template <class Source, class Sink, std::size_t... M>
void RunFor(std::span<const Biquad> sections, std::size_t padding, std::size_t n, Source& source,
            const Sink& sink, const ArrayLanes& out, std::index_sequence<M...>) {
    // The edges' room, aligned for Lanes by hand (std::allocator does not align such vectors).
    std::vector<double> room(4 * 2 * padding + 4);
    Lanes* const edges =
        reinterpret_cast<Lanes*>((reinterpret_cast<std::uintptr_t>(room.data()) + 31) & ~std::uintptr_t{31});
    const bool avx = HasAvx();
    // The number of sections picks the unrolled loop: RunAvx<1>, RunAvx<2>, ...
    (void)((sections.size() == M + 1 &&
            (avx ? RunAvx<M + 1>(sections.data(), padding, n, source, sink, out, edges)
                 : RunBaseline<M + 1>(sections.data(), padding, n, source, sink, out, edges),
             true)) ||
           ...);
}

// An empty vector with room for `n` values, its pages not yet taken, huge ones asked for: a fresh page
// costs a fault and a clearing of its memory, and the helper below takes a huge page in the time of a
// few small ones (its best runs measured twice as fast overall). The first run after a load can wait
// longer while the system gathers free huge pages; the helper takes that wait off the filtering.
void MakeRoom(std::vector<double>& v, std::size_t n) {
    v.clear();
    if (v.capacity() < n) {
        std::vector<double>().swap(v);
        v.reserve(n);
    }
#ifdef MADV_HUGEPAGE
    constexpr std::uintptr_t hugePage = std::uintptr_t{2} << 20;
    const auto begin = reinterpret_cast<std::uintptr_t>(v.data());
    const std::uintptr_t hugeBegin = (begin + hugePage - 1) & ~(hugePage - 1);
    const std::uintptr_t hugeEnd = (begin + n * sizeof(double)) & ~(hugePage - 1);
    if (hugeEnd > hugeBegin)
        ::madvise(reinterpret_cast<void*>(hugeBegin), hugeEnd - hugeBegin, MADV_HUGEPAGE);
#endif
}

// The result of a long recording is hundreds of megabytes of fresh memory, and taking its pages from
// the system (a fault and a page cleared for each) cost as much as the filtering. A second thread
// takes them in large runs, front to back in the order the forward pass writes the three axes, while
// the first filters; where the filter catches up it takes its pages itself, as without the helper.
class PageTaker {
public:
    PageTaker(std::array<std::vector<double>, 3>& out, std::size_t n) {
        if (n * sizeof(double) < MinBytes || std::thread::hardware_concurrency() < 2) {
            for (std::vector<double>& axis : out)
                Prefault(axis.data(), n * sizeof(double));
            return;
        }
        for (std::size_t a = 0; a < 3; ++a)
            begin_[a] = out[a].data();
        thread_ = std::thread([this, n] {
            const std::size_t step = Run / sizeof(double);
            for (std::size_t i = 0; i < n && !stop_.load(std::memory_order_relaxed); i += step)
                for (double* axis : begin_)
                    Prefault(axis + i, std::min(step, n - i) * sizeof(double));
        });
    }
    ~PageTaker() {
        if (thread_.joinable()) {
            stop_ = true;
            thread_.join();
        }
    }

private:
    static constexpr std::size_t Run = std::size_t{4} << 20;
    static constexpr std::size_t MinBytes = std::size_t{16} << 20;
    double* begin_[3] = {};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

} // namespace

void detail::UseBaselineLanes(bool baseline) {
    baselineOnly = baseline;
}

void FiltFiltAxesInPlace(std::span<const Biquad> sections, std::size_t padding,
                         std::array<std::vector<double>, 3>& axes) {
    const std::size_t n = axes[0].size();
    if (axes[1].size() != n || axes[2].size() != n)
        throw EAnalysisError("The three axes must hold equally many samples");
    if (n == 0)
        return;
    if (sections.empty() || sections.size() > MaxFusedSections) {
        for (std::vector<double>& axis : axes)
            FiltFiltInPlace(sections, padding, axis);
        return;
    }
    ArrayLanes lanes{{axes[0].data(), axes[1].data(), axes[2].data()}};
    RunFor(sections, std::min(padding, n - 1), n, lanes, lanes, lanes,
           std::make_index_sequence<MaxFusedSections>());
}

std::optional<double> FilterEvenColumns(const FilterSpec& filter, const TableColumns& columns,
                                        std::array<std::vector<double>, 3>& out) {
    const std::size_t n = columns.Time.Size();
    if (n < 2)
        return std::nullopt;
    // EvenGridFor's mean step and rate, computed as it computes them.
    const double span = columns.Time[n - 1] - columns.Time[0];
    if (!(span > 0) || !std::isfinite(span))
        return std::nullopt;
    const double mean = span / static_cast<double>(n - 1);
    const double rate = 1 / mean;
    std::vector<Biquad> sections;
    try {
        sections = filter.Sections(rate);
    } catch (const EAnalysisError&) {
        return std::nullopt; // the caller's general road says why, or resamples at another rate
    }
    if (sections.empty() || sections.size() > MaxFusedSections)
        return std::nullopt;
    for (std::vector<double>& axis : out)
        MakeRoom(axis, n);
    const PageTaker pages(out, n);
    ColumnLanes source{&columns, mean};
    const AppendLanes append{{&out[0], &out[1], &out[2]}};
    const ArrayLanes lanes{{out[0].data(), out[1].data(), out[2].data()}};
    RunFor(sections, std::min(filter.Padding(), n - 1), n, source, append, lanes,
           std::make_index_sequence<MaxFusedSections>());
    if (!source.Even)
        return std::nullopt;
    return rate;
}

} // namespace analysis
