// Where the chart lies over an exported picture. On screen the chart window is 262 pixels high, as
// wide as the maximized main window, its bottom 15 pixels above the bottom of the video area; the
// video area of a maximized window on a 1080-line screen is 1018 lines (1080 less the 25-line
// position bar and the 37-line panel). An exported picture keeps those proportions: the chart spans
// its full width, 262/1018 of its height, and is drawn at that scale (fonts and lines grow with the
// picture), so a 1080p export looks like the window on a full-HD screen.
#pragma once

struct TOverlayLayout {
    // The chart's rectangle in picture pixels; top and height are even so that 4:2:0 chroma rows
    // belong wholly to the chart or wholly to the picture.
    int Left = 0, Top = 0, Width = 0, Height = 0;
    // Picture pixels per chart pixel; the chart is laid out at Width / Scale x 262 chart pixels.
    double Scale = 1;
    int ChartWidth = 0, ChartHeight = 0;
};

inline constexpr int ChartWindowHeight = 262;
inline constexpr int ReferenceVideoAreaHeight = 1018;
inline constexpr int ChartBottomGap = 15;

TOverlayLayout OverlayLayoutFor(int pictureWidth, int pictureHeight);
