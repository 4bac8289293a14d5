// The second thread for runs of records: a posted job runs on it once or, taken back, not at all,
// and what it wrote is there when Finish returns.
#include "RunHelper.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

TEST(RunHelper, APostedJobRunsOnceOrNotAtAllAndItsWritesAreSeenAfterFinish) {
    detail::TRunHelper helper;
    std::vector<int> written(64, 0);
    int runs = 0;
    int taken = 0;
    for (int i = 1; i <= 2000; ++i) {
        int ranHere = 0;
        const std::function<void()> job = [&] {
            ++ranHere;
            for (int& w : written)
                w = i;
        };
        if (!helper.Post(job))
            GTEST_SKIP() << "no second thread on this machine";
        // The caller's own share takes a varying while, so the helper comes before it ends or after.
        volatile int spin = 0;
        for (int k = 0; k < (i % 7) * 2000; ++k)
            spin = spin + 1;
        const bool ran = helper.Finish();
        ASSERT_EQ(ranHere, ran ? 1 : 0) << i;
        if (ran) {
            ++taken;
            for (int w : written)
                ASSERT_EQ(w, i);
        }
        runs += ranHere;
    }
    EXPECT_EQ(runs, taken);

    // The helper does come: a caller that waits for it (however busy the machine) gets the job done
    // by it. In the rounds above it may never have won the race on a loaded machine.
    std::atomic<bool> started{false};
    const std::function<void()> job = [&] {
        started = true;
        for (int& w : written)
            w = -1;
    };
    ASSERT_TRUE(helper.Post(job));
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!started && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::yield();
    ASSERT_TRUE(started) << "the helper thread never took the job";
    EXPECT_TRUE(helper.Finish());
    for (int w : written)
        ASSERT_EQ(w, -1);
}
