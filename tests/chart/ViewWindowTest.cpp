// Which stretch of the time axis a view shows, and when samples are drawn as lines.
#include "ViewWindow.h"

#include <gtest/gtest.h>

namespace {

TEST(ViewWindowTest, WholeFollowAndZoom) {
    TViewWindow view;
    const TKeySpan whole{0, 3600};
    EXPECT_EQ(view.Mode(), TViewWindow::TMode::WholeRecording);
    EXPECT_EQ(view.Visible(whole, 17.37).Lo, 0);
    EXPECT_EQ(view.Visible(whole, 17.37).Hi, 3600);

    for (double half : {1.0, 5.0, 30.0, 300.0}) {
        view.FollowCursor(half);
        const TKeySpan s = view.Visible(whole, 17.37);
        EXPECT_DOUBLE_EQ(s.Lo, 17.37 - half);
        EXPECT_DOUBLE_EQ(s.Hi, 17.37 + half);
    }
    view.FollowCursor(-1); // keeps the last valid width
    EXPECT_EQ(view.FollowHalfWidth(), 300);

    // Zooming in by half around 100 of [0, 400]: 100 keeps its place a quarter of the way in.
    view.ZoomAround({0, 400}, 100, 0.5);
    EXPECT_EQ(view.Mode(), TViewWindow::TMode::Zoomed);
    TKeySpan z = view.Visible(whole, 17.37);
    EXPECT_DOUBLE_EQ(z.Lo, 50);
    EXPECT_DOUBLE_EQ(z.Hi, 250);
    // Out again by the inverse factor restores the span; the cursor does not move a zoomed view.
    view.ZoomAround(z, 100, 2);
    z = view.Visible(whole, 999);
    EXPECT_DOUBLE_EQ(z.Lo, 0);
    EXPECT_DOUBLE_EQ(z.Hi, 400);
    // Nonsense leaves the view as it was; the width never falls below what doubles resolve.
    view.ZoomAround(z, 100, 0);
    view.ZoomAround({5, 5}, 5, 0.5);
    EXPECT_DOUBLE_EQ(view.Visible(whole, 0).Hi, 400);
    for (int i = 0; i < 200; ++i)
        view.ZoomAround(view.Visible(whole, 0), 123.456, 0.5);
    EXPECT_GT(view.Visible(whole, 0).Width(), 0);
    EXPECT_NEAR(view.Visible(whole, 0).Lo, 123.456, 1e-5);

    view.ShowWholeRecording();
    EXPECT_EQ(view.Visible(whole, 17.37).Hi, 3600);
}

// Zooming out stops at the recording plus a twentieth of its length on either side.
TEST(ViewWindowTest, ZoomOutStopsAtTheRecordingAndAMargin) {
    const TKeySpan recording{10, 210}; // 200 s: 10 s of margin each side
    struct TCase {
        const char* What;
        TKeySpan Shown;
        double Anchor, Factor;
        double Lo, Hi;
    };
    const TCase cases[] = {
        {"out within the limit", {100, 120}, 110, 2, 90, 130},
        {"out past both ends stops at the limit", {20, 200}, 110, 4, 0, 220},
        {"already beyond stays at the limit", {-500, 900}, 0, 1.25, 0, 220},
        {"out past the start moves inside", {10, 60}, 60, 2, 0, 100},
        {"out past the end moves inside", {180, 210}, 180, 2, 160, 220},
        {"in is never limited", {-400, 600}, 100, 0.5, -150, 350},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        TViewWindow view;
        view.ZoomAround(c.Shown, c.Anchor, c.Factor, recording);
        const TKeySpan z = view.Visible(recording, 0);
        EXPECT_DOUBLE_EQ(z.Lo, c.Lo);
        EXPECT_DOUBLE_EQ(z.Hi, c.Hi);
    }
}

TEST(ViewWindowTest, LinesBelowTwoSamplesPerColumn) {
    struct TCase {
        std::size_t Samples;
        int Columns;
        bool Lines;
    };
    for (const TCase& c : {TCase{0, 800, true}, TCase{1600, 800, true}, TCase{1601, 800, false},
                           TCase{10000, 1600, false}, TCase{2, 0, true}, TCase{3, 0, false}}) {
        EXPECT_EQ(DrawsAsLines(c.Samples, c.Columns), c.Lines) << c.Samples << " over " << c.Columns;
    }
}

} // namespace
