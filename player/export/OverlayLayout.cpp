/*
 * Scales the chart window's screen geometry to an exported picture. The chart spans the full
 * width; its height and bottom gap are scaled by the picture height over 1018 and rounded to even
 * rows. Zero or negative sizes give the default layout.
 */
#include "OverlayLayout.h"

#include <algorithm>
#include <cmath>

TOverlayLayout OverlayLayoutFor(int pictureWidth, int pictureHeight) {
    TOverlayLayout layout;
    if (pictureWidth <= 0 || pictureHeight <= 0)
        return layout;
    layout.Scale = static_cast<double>(pictureHeight) / ReferenceVideoAreaHeight;
    auto even = [](double v) { return 2 * static_cast<int>(std::lround(v / 2)); };
    // Example for 1920x1080: Scale is about 1.061, Height is 278, gap 16, Top 786 and ChartWidth
    // 1810.
    layout.Height = std::clamp(even(ChartWindowHeight * layout.Scale), 2, pictureHeight & ~1);
    const int gap = even(ChartBottomGap * layout.Scale);
    layout.Top = std::max(0, (pictureHeight - gap - layout.Height) & ~1);
    layout.Left = 0;
    layout.Width = pictureWidth;
    layout.ChartWidth = std::max(1, static_cast<int>(std::lround(pictureWidth / layout.Scale)));
    layout.ChartHeight = ChartWindowHeight;
    return layout;
}
