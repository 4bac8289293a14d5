// What one chart series draws of a stretch of the time axis, in data coordinates and apart from the
// table: its samples there when they are few enough to draw as lines, else its per-pixel-column
// envelope. A chart draws every frame from a fresh picture; while the table under it is being
// replaced it keeps the last one and draws that at whatever size the window takes, until it is
// filled from good data again. A picture holds a few thousand points however long the recording.
#pragma once

#include "SeriesIndex.h"

#include <cstddef>
#include <vector>

class TSeriesPicture {
public:
    struct TSample {
        double X = 0, Y = 0;
    };

    // What `index` shows across `columns` pixel columns over [keyLo, keyHi]: its samples there (with
    // one beyond each edge, so lines reach the border; NaN left out) when they draw as lines, else
    // its envelope. An empty index gives an empty picture.
    static TSeriesPicture Capture(const TSeriesIndex& index, double keyLo, double keyHi, int columns);

    bool Empty() const { return m_Samples.empty() && m_Columns.empty(); }
    bool IsEnvelope() const { return m_IsEnvelope; }
    // Lines: the samples, in X order. Envelope: each column's first and last sample.
    const std::vector<TSample>& Samples() const { return m_Samples; }
    // The envelope across `columns` columns over [keyLo, keyHi]: the captured columns themselves for
    // the captured span and count; otherwise each captured column joins the column its middle falls
    // in, and columns that meet merge.
    std::vector<TSeriesIndex::TColumn> Envelope(double keyLo, double keyHi, int columns) const;

    // The whole series' key and value ranges when it was captured; false when it had none.
    bool KeyRange(double& lo, double& hi) const;
    bool ValueRange(double& lo, double& hi) const;
    // Smallest and largest value drawn between keys lo and hi; false when none is drawn there.
    bool MinMax(double lo, double hi, double& min, double& max) const;
    // The kept sample nearest to `key` (the earlier one on a tie); false when there is none.
    bool NearestSample(double key, TSample& sample) const;

private:
    bool m_IsEnvelope = false;
    std::vector<TSample> m_Samples;
    double m_SpanLo = 0, m_SpanHi = 0;
    std::vector<TSeriesIndex::TColumn> m_Columns;
    bool m_HasKeys = false, m_HasValues = false;
    double m_KeyLo = 0, m_KeyHi = 0, m_ValueLo = 0, m_ValueHi = 0;
};
