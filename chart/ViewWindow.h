// Which stretch of the time axis a chart shows: the whole recording, a window that follows the
// cursor, or a stretch zoomed by the user; and the choice between drawing real samples as lines and
// drawing the per-column min/max envelope. Plain arithmetic, no drawing.
#pragma once

#include <cstddef>

// A key (time) interval, lo <= hi.
struct TKeySpan {
    double Lo = 0, Hi = 0;
    double Width() const { return Hi - Lo; }
};

class TViewWindow {
public:
    enum class TMode { WholeRecording, FollowCursor, Zoomed };

    TMode Mode() const { return m_Mode; }
    // The specified view: the whole key range of the data.
    void ShowWholeRecording() { m_Mode = TMode::WholeRecording; }
    // A window of cursor ± halfWidth (halfWidth > 0) that moves with the cursor.
    void FollowCursor(double halfWidth);
    double FollowHalfWidth() const { return m_HalfWidth; }
    // Zooms the span now shown by `factor` (< 1 zooms in) around `anchor`, which keeps its place on
    // the screen. The result stays fixed until the next zoom or mode change.
    void ZoomAround(const TKeySpan& shown, double anchor, double factor);
    // The same, but zooming out stops at the recording plus ZoomOutMargin of its length on either
    // side, and a zoom out that would pass one end of that stretch is moved back inside it.
    void ZoomAround(const TKeySpan& shown, double anchor, double factor, const TKeySpan& recording);

    // The span to show for data covering `whole` and the cursor at `cursor`.
    TKeySpan Visible(const TKeySpan& whole, double cursor) const;

private:
    TMode m_Mode = TMode::WholeRecording;
    double m_HalfWidth = 5;
    TKeySpan m_Zoomed;
};

// How far beyond the recording a zoom out may show, a share of the recording's length on each side.
inline constexpr double ZoomOutMargin = 0.05;

// Real samples are drawn as lines while a view holds fewer than this many samples per pixel column.
inline constexpr double LinesBelowSamplesPerColumn = 2.0;
// Whether `samples` samples across `columns` pixel columns are drawn as lines (else as the envelope).
bool DrawsAsLines(std::size_t samples, int columns);
