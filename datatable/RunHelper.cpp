/*
 * Hands jobs to one long-lived helper thread through a single atomic state. Post stores the job
 * pointer and sets Posted. The helper's loop claims it by moving Posted to Taken, runs it and sets
 * Done. Finish either takes back an unclaimed job (Posted to Idle) or waits for Done, then resets
 * to Idle. Every wait spins with a pause instruction or yield until kSpin has passed, then blocks
 * on the atomic.
 */
#include "RunHelper.h"

#include <chrono>
#include <system_error>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace detail {

namespace {

// How long a waiting thread stays on its core before it sleeps: longer than the reading thread
// takes between two runs, far shorter than a run.
constexpr auto kSpin = std::chrono::microseconds(2000);

void relax() {
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#else
    std::this_thread::yield();
#endif
}

} // namespace

TRunHelper::~TRunHelper() {
    if (!thread_.joinable())
        return;
    const int s = state_.load(std::memory_order_acquire);
    // A job still posted or running is settled first, so the helper never sees Quit in place of a
    // pending job.
    if (s == kPosted || s == kTaken)
        (void)Finish();
    state_.store(kQuit, std::memory_order_release);
    state_.notify_one();
    thread_.join();
}

int TRunHelper::awaitState(int a, int b) {
    const auto until = std::chrono::steady_clock::now() + kSpin;
    for (unsigned i = 1;; ++i) {
        const int s = state_.load(std::memory_order_acquire);
        if (s == a || s == b)
            return s;
        // The clock is read only every 64 rounds to keep it out of the spin. After kSpin, wait(s)
        // blocks until state_ differs from s, and the loop checks again.
        if (i % 64 == 0 && std::chrono::steady_clock::now() > until) {
            state_.wait(s, std::memory_order_acquire);
            continue;
        }
        relax();
    }
}

bool TRunHelper::Post(const std::function<void()>& job) {
    if (!thread_.joinable()) {
        // A single-core machine, or an earlier failed thread start, means no helper: the caller
        // works alone from then on.
        if (unavailable_ || std::thread::hardware_concurrency() == 1)
            return false;
        try {
            thread_ = std::thread([this] { loop(); });
        } catch (const std::system_error&) {
            unavailable_ = true;
            return false;
        }
    }
    // job_ points at the caller's function, which must stay alive until Finish returns. The
    // release store of kPosted makes job_ visible to the helper's acquire load.
    job_ = &job;
    state_.store(kPosted, std::memory_order_release);
    state_.notify_one();
    return true;
}

bool TRunHelper::Finish() {
    int expected = kPosted;
    // This exchange races the helper's Posted-to-Taken exchange, and only one of them can succeed,
    // so exactly one side runs the job.
    if (state_.compare_exchange_strong(expected, kIdle, std::memory_order_acq_rel))
        return false;
    awaitState(kDone, kDone);
    state_.store(kIdle, std::memory_order_relaxed);
    return true;
}

void TRunHelper::loop() {
    for (;;) {
        int s = awaitState(kPosted, kQuit);
        if (s == kQuit)
            return;
        // Fails when Finish took the job back in the meantime; the helper then goes back to
        // waiting.
        if (state_.compare_exchange_strong(s, kTaken, std::memory_order_acq_rel)) {
            (*job_)();
            state_.store(kDone, std::memory_order_release);
            state_.notify_one();
        }
    }
}

} // namespace detail
