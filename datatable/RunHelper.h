// A second thread that shares the work on runs of records with the reading thread, kept for a whole
// record section: a thread started for each run waits for a free core each time, which on a busy
// machine cost more than the run itself. Between runs it stays ready for a moment, then sleeps.
#pragma once

#include <atomic>
#include <functional>
#include <thread>

namespace detail {

class TRunHelper {
public:
    TRunHelper() = default;
    ~TRunHelper();
    TRunHelper(const TRunHelper&) = delete;
    TRunHelper& operator=(const TRunHelper&) = delete;

    // Offers job to the helper thread (started on first use); false when there is none to be had,
    // and then the caller does the work alone. Each Post is followed by Finish.
    bool Post(const std::function<void()>& job);
    // After the caller's own share: takes the job back when the helper has not started it, else waits
    // until the helper is done with it. Returns whether the helper ran it.
    bool Finish();

private:
    enum : int { kIdle, kPosted, kTaken, kDone, kQuit };
    void loop();
    // Waits until state_ is one of a and b: spinning for a moment, then sleeping.
    int awaitState(int a, int b);

    std::thread thread_;
    bool unavailable_ = false;
    std::atomic<int> state_{kIdle};
    const std::function<void()>* job_ = nullptr;
};

} // namespace detail
