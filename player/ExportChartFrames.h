// The chart as exported frames show it: a hidden copy of the chart window, laid out at the chart's
// size over the picture (OverlayLayout) and drawn by the window's own code at the picture's scale.
// The full chart is drawn once per view; while the view stands still a cursor move redraws only the
// cursor's layer, and only the columns it left and entered are taken into the frames' colours again.
#pragma once

#include "ChartBlend.h"
#include "MediaHandles.h"
#include "OverlayLayout.h"

#include <QImage>
#include <functional>
#include <memory>

class TVibrationChartFrm;

class TExportChartFrames {
public:
    // `setup` binds and sets up the hidden chart (data, title, view, shown series) before its first
    // draw; `alpha` is the chart's opacity over the picture (0-255).
    TExportChartFrames(const TOverlayLayout& layout, TYuvColour colour, int alpha,
                       const std::function<void(TVibrationChartFrm&)>& setup);
    ~TExportChartFrames();
    TExportChartFrames(const TExportChartFrames&) = delete;
    TExportChartFrames& operator=(const TExportChartFrames&) = delete;

    // Moves the cursor to x seconds as the window would, and brings the chart's picture up to date.
    void ShowCursorAt(double x);
    // Mixes the chart into a frame's 8-bit 4:2:0 planes at its place.
    void BlendInto(const TYuvPicture& picture) const;
    // Writes the chart at its place into an RGBA frame of the picture's size, with the chart's alpha.
    void WriteChartOnly(AVFrame* rgba) const;

    // The chart's pixels as last brought up to date (premultiplied ARGB, the chart's rectangle).
    const QImage& Image() const { return m_Image; }
    // How many times the whole chart and how many times only some columns were taken again.
    int FullUpdates() const { return m_FullUpdates; }
    int ColumnUpdates() const { return m_ColumnUpdates; }

private:
    void Compose(int x0, int x1);
    double CursorPixel() const;

    TOverlayLayout m_Layout;
    int m_Alpha;
    std::unique_ptr<TVibrationChartFrm> m_Chart;
    QImage m_Image;
    // Set for pictures smaller than the reference: the chart at its window size, before shrinking.
    bool m_Shrink = false;
    QImage m_WindowSize;
    TChartBlend m_Blend;
    bool m_FullDirty = true;
    int m_FullUpdates = 0, m_ColumnUpdates = 0;
};
