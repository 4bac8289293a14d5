/*
 * Captures a series index over a key span into a picture that later answers queries without the
 * index. When DrawsAsLines accepts the span's point count for the column count, the picture holds
 * the raw samples around the span. Otherwise it holds the index's per-column envelope, plus each
 * column's first and last point as samples. Envelope regroups the held columns into a new column
 * count by each column's middle key, and MinMax and NearestSample answer from the columns or the
 * samples. KeyRange and ValueRange return the whole series' ranges taken at capture.
 */
#include "SeriesPicture.h"

#include "ViewWindow.h"

#include <algorithm>
#include <cmath>
#include <limits>

TSeriesPicture TSeriesPicture::Capture(const TSeriesIndex& index, double keyLo, double keyHi, int columns) {
    TSeriesPicture picture;
    const std::size_t count = index.PointCount();
    // An empty index gives a picture with no ranges, no samples and no envelope.
    if (count == 0)
        return picture;
    picture.m_HasKeys = index.KeyRange(picture.m_KeyLo, picture.m_KeyHi);
    picture.m_HasValues = index.ValueRange(picture.m_ValueLo, picture.m_ValueHi);
    columns = std::max(1, columns);
    std::size_t from = index.LowerBound(keyLo);
    std::size_t to = index.LowerBound(keyHi);
    if (DrawsAsLines(to - from, columns)) {
        // Widening by one point on each side lets lines drawn from the samples run past both ends
        // of the span.
        if (from > 0)
            --from;
        if (to < count)
            ++to;
        picture.m_Samples.reserve(to - from);
        for (std::size_t i = from; i < to; ++i) {
            const double x = index.PointX(i), y = index.PointY(i);
            // Samples with a NaN coordinate are dropped; the rest stay in the index's ascending X
            // order.
            if (!std::isnan(x) && !std::isnan(y))
                picture.m_Samples.push_back({x, y});
        }
        return picture;
    }
    picture.m_IsEnvelope = true;
    picture.m_SpanLo = keyLo;
    picture.m_SpanHi = keyHi;
    picture.m_Columns = index.Envelope(keyLo, keyHi, columns);
    for (const TSeriesIndex::TColumn& col : picture.m_Columns) {
        if (!col.HasPoints)
            continue;
        if (!std::isnan(col.First))
            picture.m_Samples.push_back({col.FirstX, col.First});
        // A column whose last point repeats its first, such as a single-point column, adds one
        // sample.
        if (!std::isnan(col.Last) && (col.LastX != col.FirstX || col.Last != col.First))
            picture.m_Samples.push_back({col.LastX, col.Last});
    }
    return picture;
}

std::vector<TSeriesIndex::TColumn> TSeriesPicture::Envelope(double keyLo, double keyHi, int columns) const {
    // A request that matches the capture exactly gets the held columns unchanged.
    if (keyLo == m_SpanLo && keyHi == m_SpanHi && static_cast<std::size_t>(columns) == m_Columns.size())
        return m_Columns;
    std::vector<TSeriesIndex::TColumn> out(columns > 0 ? static_cast<std::size_t>(columns) : 0);
    if (out.empty() || m_Columns.empty() || !(keyLo <= keyHi))
        return out;
    const double heldWidth = (m_SpanHi - m_SpanLo) / static_cast<double>(m_Columns.size());
    const double width = (keyHi - keyLo) / columns;
    for (std::size_t c = 0; c < m_Columns.size(); ++c) {
        const TSeriesIndex::TColumn& col = m_Columns[c];
        // A held column counts at its middle key. For a span 0 to 100 with 10 held columns, column
        // 3 sits at 35; asked for 0 to 50 in 5 columns of width 10, `at` is 3.5, so it goes to
        // column 3.
        const double middle = m_SpanLo + heldWidth * (static_cast<double>(c) + 0.5);
        if (!col.HasPoints || !(middle >= keyLo && middle <= keyHi))
            continue;
        const double at = width > 0 ? (middle - keyLo) / width : 0;
        // The min keeps a middle exactly at keyHi inside the last column.
        TSeriesIndex::TColumn& into = out[std::min(out.size() - 1, static_cast<std::size_t>(at))];
        if (!into.HasPoints) {
            into = col;
            continue;
        }
        // Held columns arrive in key order, so the merged column keeps the first one's First and
        // takes each later one's Last.
        into.Min = std::min(into.Min, col.Min);
        into.Max = std::max(into.Max, col.Max);
        into.Last = col.Last;
        into.LastX = col.LastX;
    }
    return out;
}

bool TSeriesPicture::KeyRange(double& lo, double& hi) const {
    if (!m_HasKeys)
        return false;
    lo = m_KeyLo;
    hi = m_KeyHi;
    return true;
}

bool TSeriesPicture::ValueRange(double& lo, double& hi) const {
    if (!m_HasValues)
        return false;
    lo = m_ValueLo;
    hi = m_ValueHi;
    return true;
}

bool TSeriesPicture::MinMax(double lo, double hi, double& min, double& max) const {
    min = std::numeric_limits<double>::infinity();
    max = -min;
    if (m_IsEnvelope) {
        const double width = (m_SpanHi - m_SpanLo) / static_cast<double>(m_Columns.size());
        for (std::size_t c = 0; c < m_Columns.size(); ++c) {
            const double middle = m_SpanLo + width * (static_cast<double>(c) + 0.5);
            // The same middle-key rule as Envelope decides which columns count.
            if (m_Columns[c].HasPoints && middle >= lo && middle <= hi) {
                min = std::min(min, m_Columns[c].Min);
                max = std::max(max, m_Columns[c].Max);
            }
        }
    } else {
        for (const TSample& s : m_Samples) {
            if (s.X >= lo && s.X <= hi) {
                min = std::min(min, s.Y);
                max = std::max(max, s.Y);
            }
        }
    }
    // min <= max only when some column or sample counted.
    return min <= max;
}

bool TSeriesPicture::NearestSample(double key, TSample& sample) const {
    if (m_Samples.empty() || std::isnan(key))
        return false;
    const auto after = std::lower_bound(m_Samples.begin(), m_Samples.end(), key,
                                        [](const TSample& s, double k) { return s.X < k; });
    if (after == m_Samples.end()) {
        sample = m_Samples.back();
    } else if (after == m_Samples.begin() || after->X - key < key - std::prev(after)->X) {
        sample = *after;
    } else {
        sample = *std::prev(after);
    }
    return true;
}
