// The second thread for runs of records: a posted job runs on it once or, taken back, not at all,
// and what it wrote is there when Finish returns.
#include "RunHelper.h"

#include <gtest/gtest.h>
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
    EXPECT_GT(taken, 0); // the helper does come
}
