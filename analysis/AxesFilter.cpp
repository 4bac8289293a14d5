#include "AxesFilter.h"

#include "AnalysisError.h"
#include "EvenSampling.h"
#include "FreshPages.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <latch>
#include <thread>

namespace analysis {

namespace {

// X, Y, Z and a lane that carries zeros: one AVX register, or two SSE2 registers on a processor
// without AVX (the same code built twice, chosen at run time; the build targets baseline x86-64).
// No fused multiply-add: each lane rounds as FiltFiltInPlace's scalar code does (the library is built
// with contraction off).
typedef double Lanes __attribute__((vector_size(32)));
// Lanes are passed by value only to functions inlined into the AVX or the baseline entry points, so
// the baseline build's note that such a call would pass them differently is moot.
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

    // Rows [from, n) through the cascade into `out` (the loop's state in locals, which the compiler
    // keeps in registers).
    template <class Cascade>
    ALWAYS_INLINE void Forward(Cascade& cascade, const ArrayLanes& out, std::size_t from,
                               std::size_t n) const {
        const ArrayLanes in = *this, sink = out;
        Cascade c = cascade;
        for (std::size_t i = from; i < n; ++i)
            sink.Store(i, c.Step(in.Peek(i)));
        cascade = c;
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

    template <class Cascade>
    ALWAYS_INLINE void Forward(Cascade& cascade, const ArrayLanes& out, std::size_t from, std::size_t n) {
        const TDoubleColumn t = Columns->Time, x = Columns->Axes[0], y = Columns->Axes[1],
                            z = Columns->Axes[2];
        const ArrayLanes sink = out;
        const double mean = MeanStep, tolerance = EvenStepTolerance * MeanStep;
        Cascade c = cascade;
        bool even = Even;
        double previous = t[from > 0 ? from - 1 : 0];
        if (from == 0 && n > 0) { // the first row has no step before it
            sink.Store(0, c.Step(Lanes{x[0], y[0], z[0], 0.0}));
            from = 1;
        }
        for (std::size_t i = from; i < n; ++i) {
            const double now = t[i];
            even &= std::abs((now - previous) - mean) <= tolerance;
            previous = now;
            sink.Store(i, c.Step(Lanes{x[i], y[i], z[i], 0.0}));
        }
        cascade = c;
        Even = even;
    }
};

// The states of a cascade's sections, lane by lane.
template <std::size_t M>
struct CascadeState {
    Lanes Z1[M], Z2[M];
};

// The sections' coefficients in every lane, and their states.
template <std::size_t M>
struct Cascade : CascadeState<M> {
    using CascadeState<M>::Z1;
    using CascadeState<M>::Z2;
    Lanes B0[M], B1[M], B2[M], A1[M], A2[M];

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

    // Every section in the steady state of a constant input x: where a pass is taken up part way,
    // a guess of the state there, which Correct then mends.
    ALWAYS_INLINE void SetSteady(const Biquad* sections, Lanes x) {
        for (int lane = 0; lane < 4; ++lane) {
            const std::vector<detail::SectionState> states =
                detail::SteadyStates(std::span<const Biquad>(sections, M), x[lane]);
            for (std::size_t k = 0; k < M; ++k) {
                Z1[k][lane] = states[k].Z1;
                Z2[k][lane] = states[k].Z2;
            }
        }
    }
};

// The cascade is linear: run from a guessed state instead of the true one, its outputs differ by
// what it gives with no input from the difference of the two states. That difference dies away
// (the filter is stable); once every state is below `Floor` it no longer changes a value, and Apply
// stops.
template <std::size_t M>
struct Correction {
    Cascade<M> Run;
    double Floor = 0;

    ALWAYS_INLINE Correction(const Biquad* sections, const CascadeState<M>& truth,
                             const CascadeState<M>& guess)
        : Run(sections) {
        Lanes largest{};
        for (std::size_t k = 0; k < M; ++k) {
            Run.Z1[k] = truth.Z1[k] - guess.Z1[k];
            Run.Z2[k] = truth.Z2[k] - guess.Z2[k];
            largest = Max(largest, Max(Abs(truth.Z1[k]), Abs(truth.Z2[k])));
            largest = Max(largest, Max(Abs(guess.Z1[k]), Abs(guess.Z2[k])));
        }
        // 2^-64 of the states' size: well under the last digit of any value the pass gives.
        Floor = std::max({largest[0], largest[1], largest[2]}) * 0x1p-64;
    }

    ALWAYS_INLINE static Lanes Abs(Lanes v) { return v < 0 ? -v : v; }
    ALWAYS_INLINE static Lanes Max(Lanes a, Lanes b) { return a > b ? a : b; }

    ALWAYS_INLINE bool Spent() {
        Lanes largest{};
        for (std::size_t k = 0; k < M; ++k)
            largest = Max(largest, Max(Abs(Run.Z1[k]), Abs(Run.Z2[k])));
        return std::max({largest[0], largest[1], largest[2]}) <= Floor;
    }

    // Adds the difference to out[i] for i = first, first + step, ... (step +1 or -1), `count` of
    // them at most; returns how many it reached before the difference died away.
    ALWAYS_INLINE std::size_t Apply(const ArrayLanes& out, std::size_t first, std::ptrdiff_t step,
                                    std::size_t count) {
        std::size_t done = 0;
        std::size_t i = first;
        while (done < count) {
            if (done % 64 == 0 && Spent())
                break;
            out.Store(i, out.Peek(i) + Run.Step(Lanes{}));
            i += static_cast<std::size_t>(step);
            ++done;
        }
        return done;
    }
    // The same on consecutive lanes of the edges.
    ALWAYS_INLINE void Apply(Lanes* values, std::size_t count) {
        for (std::size_t j = 0; j < count; ++j) {
            if (j % 64 == 0 && Spent())
                return;
            values[j] += Run.Step(Lanes{});
        }
    }
};

// Samples [to, from) of `out` backward through the cascade, in place.
template <std::size_t M>
ALWAYS_INLINE void BackwardLoop(const ArrayLanes& out, Cascade<M>& cascade, std::size_t from,
                                std::size_t to) {
    const ArrayLanes result = out;
    Cascade<M> c = cascade;
    for (std::size_t i = from; i-- > to;)
        result.Store(i, c.Step(result.Peek(i)));
    cascade = c;
}

// The two loops a pass spends its time in, each a function of its own, built for AVX and for
// baseline x86-64 (the processor chooses). On their own, the compiler keeps the cascade in
// registers; inlined into a larger function, it spilled states to memory and a loop took twice as
// long.
template <std::size_t M, class Source>
struct Loops {
    void (*Forward)(Source& in, Cascade<M>& c, const ArrayLanes& out, std::size_t from, std::size_t to);
    void (*Backward)(const ArrayLanes& out, Cascade<M>& c, std::size_t from, std::size_t to);
};

template <std::size_t M, class Source>
[[gnu::noinline, gnu::target("avx")]] void ForwardAvx(Source& in, Cascade<M>& c, const ArrayLanes& out,
                                                      std::size_t from, std::size_t to) {
    in.Forward(c, out, from, to);
}
template <std::size_t M, class Source>
[[gnu::noinline]] void ForwardBaseline(Source& in, Cascade<M>& c, const ArrayLanes& out, std::size_t from,
                                       std::size_t to) {
    in.Forward(c, out, from, to);
}
template <std::size_t M>
[[gnu::noinline, gnu::target("avx")]] void BackwardAvx(const ArrayLanes& out, Cascade<M>& c, std::size_t from,
                                                       std::size_t to) {
    BackwardLoop(out, c, from, to);
}
template <std::size_t M>
[[gnu::noinline]] void BackwardBaseline(const ArrayLanes& out, Cascade<M>& c, std::size_t from,
                                        std::size_t to) {
    BackwardLoop(out, c, from, to);
}

bool baselineOnly = false;
std::size_t splitMinimum = std::size_t{1} << 20;

bool HasAvx() {
    static const bool avx = __builtin_cpu_supports("avx");
    return avx && !baselineOnly;
}

template <std::size_t M, class Source>
Loops<M, Source> LoopsHere() {
    if (HasAvx())
        return {ForwardAvx<M, Source>, BackwardAvx<M>};
    return {ForwardBaseline<M, Source>, BackwardBaseline<M>};
}

// What a filtfilt run works on: `N` samples of `In` filtered into `Out` with `Padding` values of
// odd extension at each end, made from the source's ends before anything is written (in place, the
// output overwrites the source). `Before` and `After` hold the extensions.
template <std::size_t M, class Source>
struct Job {
    const Biquad* Sections;
    std::size_t Padding, N;
    Source* In;
    ArrayLanes Out;
    Lanes* Before;
    Lanes* After;
    Loops<M, Source> Loop;

    void MakeEdges() const {
        const Lanes first = In->Peek(0), last = In->Peek(N - 1);
        for (std::size_t i = 0; i < Padding; ++i) {
            Before[i] = 2 * first - In->Peek(Padding - i);
            After[i] = 2 * last - In->Peek(N - 2 - i);
        }
    }

    // The forward pass from its start (the extension before, or the first sample) up to sample m.
    void ForwardHead(Cascade<M>& c, std::size_t m) const {
        std::size_t i = 0;
        if (Padding > 0) {
            c.Start(Sections, Before[0]);
            for (std::size_t j = 1; j < Padding; ++j)
                c.Step(Before[j]);
        } else {
            // The first row starts the cascade; a source that checks the rows has no step to check there.
            Out.Store(0, c.Start(Sections, In->Peek(0)));
            i = 1;
        }
        Loop.Forward(*In, c, Out, i, m);
    }

    // The forward pass over the extension after.
    void ForwardAfter(Cascade<M>& c) const {
        for (std::size_t j = 0; j < Padding; ++j)
            After[j] = c.Step(After[j]);
    }

    // The backward pass from its start (the end of the extension after, or the last sample) down to
    // sample m; the backward pass over the extension before would change no sample and is left out.
    void BackwardTail(Cascade<M>& c, std::size_t m) const {
        std::size_t i = N;
        if (Padding > 0) {
            c.Start(Sections, After[Padding - 1]);
            for (std::size_t j = Padding - 1; j-- > 0;)
                c.Step(After[j]);
        } else {
            --i;
            Out.Store(i, c.Start(Sections, Out.Peek(i)));
        }
        Loop.Backward(Out, c, i, m);
    }
};

// filtfilt on one thread: the forward pass over the extension before, the samples and the extension
// after, then the backward pass from the end of the extension after.
template <std::size_t M, class Source>
void Run(const Job<M, Source>& job) {
    job.MakeEdges();
    Cascade<M> forward(job.Sections);
    job.ForwardHead(forward, job.N);
    job.ForwardAfter(forward);
    Cascade<M> backward(job.Sections);
    job.BackwardTail(backward, 0);
}

// filtfilt on two threads, the samples split at Middle. Each pass is bound by its latency (every
// output waits for the one before), so the second half of each pass starts from a guessed state
// beside the first half and is mended once the true state there is known:
//   first thread:  forward [0, m), its end state handed over; backward [m-1 .. 0] from a guess,
//                  mended with the second thread's backward state at m;
//   second thread: forward [m, n) and the extension after from a guess, mended with the first
//                  thread's state; backward from the end down to m, its state handed over.
// The mending runs only until the difference dies away, a few time constants of the filter.
template <std::size_t M, class Source>
struct Split {
    Job<M, Source> Work;
    Source Second; // the second thread's own reader of the source (a checking one keeps its verdict)
    std::size_t Middle;
    CascadeState<M> ForwardAtMiddle, BackwardAtMiddle;
    std::latch ForwardHandedOver{1}, BackwardHandedOver{1};

    void FirstHalf() {
        const std::size_t m = Middle;
        Cascade<M> forward(Work.Sections);
        Work.ForwardHead(forward, m);
        ForwardAtMiddle = forward;
        ForwardHandedOver.count_down();

        Cascade<M> backward(Work.Sections);
        backward.SetSteady(Work.Sections, Work.Out.Peek(m - 1));
        const CascadeState<M> guess = backward;
        Work.Loop.Backward(Work.Out, backward, m, 0);
        BackwardHandedOver.wait();
        Correction<M>(Work.Sections, BackwardAtMiddle, guess).Apply(Work.Out, m - 1, -1, m);
    }

    void SecondHalf() {
        const std::size_t m = Middle, n = Work.N;
        Cascade<M> forward(Work.Sections);
        forward.SetSteady(Work.Sections, Second.Peek(m));
        const CascadeState<M> guess = forward;
        Work.Loop.Forward(Second, forward, Work.Out, m, n);
        Work.ForwardAfter(forward);
        ForwardHandedOver.wait();
        Correction<M> mend(Work.Sections, ForwardAtMiddle, guess);
        if (mend.Apply(Work.Out, m, 1, n - m) == n - m)
            mend.Apply(Work.After, Work.Padding);

        Cascade<M> backward(Work.Sections);
        Work.BackwardTail(backward, m);
        BackwardAtMiddle = backward;
        BackwardHandedOver.count_down();
    }
};

bool TwoThreads(std::size_t n) {
    return n >= splitMinimum && n >= 4 && std::thread::hardware_concurrency() >= 2;
}

template <std::size_t M, class Source>
void RunSplit(const Job<M, Source>& job) {
    Split<M, Source> split{job, *job.In, job.N / 2, {}, {}};
    job.MakeEdges();
    std::thread second([&split] { split.SecondHalf(); });
    split.FirstHalf();
    second.join();
    if constexpr (requires { job.In->Even; })
        job.In->Even = job.In->Even && split.Second.Even;
}

template <std::size_t M, class Source>
void RunWith(std::span<const Biquad> sections, std::size_t padding, std::size_t n, Source& source,
             const ArrayLanes& out, Lanes* edges) {
    const Job<M, Source> job{sections.data(),       padding, n, &source, out, edges, edges + padding,
                             LoopsHere<M, Source>()};
    if (TwoThreads(n))
        RunSplit(job);
    else
        Run(job);
}

template <class Source, std::size_t... M>
void RunFor(std::span<const Biquad> sections, std::size_t padding, std::size_t n, Source& source,
            const ArrayLanes& out, std::index_sequence<M...>) {
    // The edges' room, aligned for Lanes by hand (std::allocator does not align such vectors).
    std::vector<double> room(4 * 2 * padding + 4);
    Lanes* const edges =
        reinterpret_cast<Lanes*>((reinterpret_cast<std::uintptr_t>(room.data()) + 31) & ~std::uintptr_t{31});
    // The number of sections picks the unrolled loop: RunWith<1>, RunWith<2>, ...
    (void)((sections.size() == M + 1 && (RunWith<M + 1>(sections, padding, n, source, out, edges), true)) ||
           ...);
}

// Three vectors of `n` values each for the result, their pages taken before anything is written:
// a fresh page costs a fault and a clearing of its memory, which on hundreds of megabytes cost as
// much as the filtering. Huge pages are asked for (FreshPages: where they come fast); the two halves
// are taken by two threads where the filtering will run on two.
void MakeRoom(std::array<std::vector<double>, 3>& out, std::size_t n) {
    for (std::vector<double>& v : out) {
        v.clear();
        if (v.capacity() < n) {
            std::vector<double>().swap(v);
            v.reserve(n);
        }
        fresh_pages::AskHugePages(v.data(), n * sizeof(double));
    }
    const auto take = [&out](std::size_t from, std::size_t to) {
        for (std::vector<double>& v : out)
            fresh_pages::Populate(v.data() + from, (to - from) * sizeof(double));
    };
    if (TwoThreads(n)) {
        std::thread second(take, n / 2, n);
        take(0, n / 2);
        second.join();
    } else {
        take(0, n);
    }
    // Zeros over pages already taken: a small part of the filtering's time.
    for (std::vector<double>& v : out)
        v.resize(n);
}

} // namespace

void detail::UseBaselineLanes(bool baseline) {
    baselineOnly = baseline;
}

void detail::SplitFrom(std::size_t samples) {
    splitMinimum = samples;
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
    RunFor(sections, std::min(padding, n - 1), n, lanes, lanes, std::make_index_sequence<MaxFusedSections>());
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
    MakeRoom(out, n);
    ColumnLanes source{&columns, mean};
    const ArrayLanes lanes{{out[0].data(), out[1].data(), out[2].data()}};
    RunFor(sections, std::min(filter.Padding(), n - 1), n, source, lanes,
           std::make_index_sequence<MaxFusedSections>());
    if (!source.Even)
        return std::nullopt;
    return rate;
}

} // namespace analysis
