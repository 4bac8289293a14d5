/*
 * Keeps the chart's view mode and the spans it needs. Following the cursor stores a half-width,
 * and zooming stores a fixed span computed from the span now shown; Visible then picks the span
 * for the current mode. The four-argument ZoomAround runs the plain zoom first, then, only when
 * zooming out, holds the result within the recording plus its margins.
 */
#include "ViewWindow.h"

#include <algorithm>
#include <cmath>

namespace {

// The narrowest span a zoom reaches; below it the key arithmetic of a long recording runs out of
// digits before the pixels do.
constexpr double MinimumZoomWidth = 1e-6;

} // namespace

void TViewWindow::FollowCursor(double halfWidth) {
    m_Mode = TMode::FollowCursor;
    // A half-width that is not positive, NaN included, keeps the previous one, but the mode still
    // switches.
    m_HalfWidth = halfWidth > 0 ? halfWidth : m_HalfWidth;
}

void TViewWindow::ZoomAround(const TKeySpan& shown, double anchor, double factor) {
    // The negated comparisons also reject NaN; a rejected zoom leaves both the mode and the zoomed
    // span untouched.
    if (!(factor > 0) || !std::isfinite(factor) || !(shown.Hi > shown.Lo) || !std::isfinite(anchor))
        return;
    anchor = std::clamp(anchor, shown.Lo, shown.Hi);
    // Each side scales its own distance from the anchor, so the anchor keeps its share of the
    // width: shown [0,10], anchor 2, factor 0.5 gives [1,6].
    double lo = anchor - (anchor - shown.Lo) * factor;
    double hi = anchor + (shown.Hi - anchor) * factor;
    // A result narrower than the minimum is widened to exactly MinimumZoomWidth, with the anchor
    // at the same share of it as before.
    if (hi - lo < MinimumZoomWidth) {
        const double share = (anchor - shown.Lo) / shown.Width();
        lo = anchor - MinimumZoomWidth * share;
        hi = lo + MinimumZoomWidth;
    }
    m_Mode = TMode::Zoomed;
    m_Zoomed = {lo, hi};
}

void TViewWindow::ZoomAround(const TKeySpan& shown, double anchor, double factor, const TKeySpan& recording) {
    ZoomAround(shown, anchor, factor);
    // Clamping applies only after a zoom that took effect, with a factor above 1, against a
    // recording of positive length.
    if (m_Mode != TMode::Zoomed || !(recording.Hi > recording.Lo) || !(factor > 1))
        return;
    const double margin = recording.Width() * ZoomOutMargin;
    const TKeySpan limit{recording.Lo - margin, recording.Hi + margin};
    // Recording [0,100] gives limit [-5,105]; a zoomed span [90,120] of width 30 is shifted back
    // to [75,105].
    if (m_Zoomed.Width() >= limit.Width())
        m_Zoomed = limit;
    else if (m_Zoomed.Lo < limit.Lo)
        m_Zoomed = {limit.Lo, limit.Lo + m_Zoomed.Width()};
    else if (m_Zoomed.Hi > limit.Hi)
        m_Zoomed = {limit.Hi - m_Zoomed.Width(), limit.Hi};
}

TKeySpan TViewWindow::Visible(const TKeySpan& whole, double cursor) const {
    switch (m_Mode) {
    case TMode::FollowCursor:
        return {cursor - m_HalfWidth, cursor + m_HalfWidth};
    case TMode::Zoomed:
        return m_Zoomed;
    case TMode::WholeRecording:
        break;
    }
    return whole;
}

// Columns below 1 count as one; 200 columns draw up to 400 samples as lines.
bool DrawsAsLines(std::size_t samples, int columns) {
    return static_cast<double>(samples) <= LinesBelowSamplesPerColumn * std::max(1, columns);
}
