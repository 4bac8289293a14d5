#include "TableSeries.h"

#include "MemTable.h"
#include "ViewWindow.h"

#include <QGuiApplication>
#include <algorithm>
#include <cmath>

namespace {

// Keeps far-off values within what the raster engine handles; clipping hides the difference.
constexpr double PixelClampMargin = 10000.0;

// A busy mouse pointer while a fill walks a large table.
class TBusyCursor {
public:
    explicit TBusyCursor(bool on) : m_On(on && qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        if (m_On)
            QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    }
    ~TBusyCursor() {
        if (m_On)
            QGuiApplication::restoreOverrideCursor();
    }
    TBusyCursor(const TBusyCursor&) = delete;
    TBusyCursor& operator=(const TBusyCursor&) = delete;

private:
    bool m_On;
};

} // namespace

// Hears the table's change notices: a load or refresh replaces records and frees field objects, so
// everything derived from them is dropped and rebuilt at the next draw.
class TTableSeries::TView : public TMemTableView {
public:
    explicit TView(TTableSeries& series) : m_Series(series) {}
    void DataChanged(TCustomMemTable&) override { m_Series.Invalidate(); }
    void ActiveChanged(TCustomMemTable&) override { m_Series.Invalidate(); }

private:
    TTableSeries& m_Series;
};

TTableSeries::TTableSeries(QCPAxis* keyAxis, QCPAxis* valueAxis)
    : QCPAbstractPlottable(keyAxis, valueAxis), m_View(std::make_unique<TView>(*this)) {
    setAntialiased(false);
}

TTableSeries::~TTableSeries() {
    if (TMemTable* table = m_Index.Table())
        table->DetachView(m_View.get());
}

void TTableSeries::SetDataSource(TMemTable* table) {
    if (m_Index.Table() != table) {
        if (m_Index.Table())
            m_Index.Table()->DetachView(m_View.get());
        m_Index.SetTable(table);
        if (table)
            table->AttachView(m_View.get());
    }
    Invalidate();
    Fill();
}

void TTableSeries::SetXValueSource(const std::string& fieldName) {
    m_Index.SetXSource(fieldName);
    Invalidate();
    Fill();
}

void TTableSeries::SetYValueSource(const std::string& fieldName) {
    m_Index.SetYSource(fieldName);
    Invalidate();
    Fill();
}

void TTableSeries::Fill() {
    if (!m_Index.Table())
        return;
    Invalidate();
    // The names are checked now, so a missing field fails the caller; the walk over the records is
    // made once, at the next use, however many settings change before it.
    m_Index.CheckSources();
}

void TTableSeries::Invalidate() {
    m_Index.Invalidate();
    if (QCustomPlot* plot = parentPlot())
        plot->replot(QCustomPlot::rpQueuedReplot);
}

void TTableSeries::BuildAll(const std::vector<const TTableSeries*>& list) {
    std::vector<const TSeriesIndex*> indexes;
    std::size_t work = 0;
    for (const TTableSeries* s : list) {
        indexes.push_back(&s->m_Index);
        work += s->m_Index.PendingRecords();
    }
    TBusyCursor busy(work > 3000000);
    TSeriesIndex::BuildAll(indexes);
}

double TTableSeries::selectTest(const QPointF&, bool, QVariant*) const {
    return -1;
}

QCPRange TTableSeries::getKeyRange(bool& foundRange, QCP::SignDomain) const {
    double lo = 0, hi = 0;
    foundRange = m_Index.KeyRange(lo, hi);
    return foundRange ? QCPRange(lo, hi) : QCPRange();
}

QCPRange TTableSeries::getValueRange(bool& foundRange, QCP::SignDomain, const QCPRange&) const {
    double lo = 0, hi = 0;
    foundRange = m_Index.ValueRange(lo, hi);
    return foundRange ? QCPRange(lo, hi) : QCPRange();
}

void TTableSeries::draw(QCPPainter* painter) {
    ++m_DrawCount;
    QCPAxis* keyAxis = mKeyAxis.data();
    QCPAxis* valueAxis = mValueAxis.data();
    if (!keyAxis || !valueAxis)
        return;
    const std::size_t count = m_Index.PointCount();
    if (count == 0)
        return;
    const QRect rect = clipRect();
    const double top = rect.top() - PixelClampMargin, bottom = rect.bottom() + PixelClampMargin;
    auto pixelY = [&](double v) { return std::clamp(valueAxis->coordToPixel(v), top, bottom); };
    const int columns = std::max(1, rect.width());
    const double k0 = keyAxis->pixelToCoord(rect.left());
    const double k1 = keyAxis->pixelToCoord(rect.left() + columns);
    const double keyLo = std::min(k0, k1), keyHi = std::max(k0, k1);

    QPolygonF line;
    std::size_t from = m_Index.LowerBound(keyLo);
    std::size_t to = m_Index.LowerBound(keyHi);
    if (DrawsAsLines(to - from, columns)) {
        // Few points: draw them as they are, with one point beyond each edge so lines reach the border.
        if (from > 0)
            --from;
        if (to < count)
            ++to;
        line.reserve(static_cast<qsizetype>(to - from));
        for (std::size_t i = from; i < to; ++i) {
            const double x = m_Index.PointX(i), y = m_Index.PointY(i);
            if (std::isnan(x) || std::isnan(y))
                continue;
            line.append(QPointF(std::clamp(keyAxis->coordToPixel(x), rect.left() - PixelClampMargin,
                                           rect.right() + PixelClampMargin),
                                pixelY(y)));
        }
    } else {
        // Many points: per pixel column its first, lowest, highest and last value; consecutive columns
        // join first-to-last, so the outline matches what drawing every point would cover.
        const auto env = m_Index.Envelope(keyLo, keyHi, columns);
        line.reserve(static_cast<qsizetype>(env.size()) * 4);
        for (int c = 0; c < columns; ++c) {
            const TSeriesIndex::TColumn& col = env[static_cast<std::size_t>(c)];
            if (!col.HasPoints)
                continue;
            const double x = rect.left() + c + 0.5;
            if (!std::isnan(col.First))
                line.append(QPointF(x, pixelY(col.First)));
            line.append(QPointF(x, pixelY(col.Min)));
            line.append(QPointF(x, pixelY(col.Max)));
            if (!std::isnan(col.Last))
                line.append(QPointF(x, pixelY(col.Last)));
        }
    }
    if (line.isEmpty())
        return;
    applyDefaultAntialiasingHint(painter);
    painter->setPen(mPen);
    painter->setBrush(Qt::NoBrush);
    painter->drawPolyline(line);
}

void TTableSeries::drawLegendIcon(QCPPainter* painter, const QRectF& rect) const {
    applyDefaultAntialiasingHint(painter);
    painter->setPen(QPen(mPen.color(), 2));
    painter->drawLine(QLineF(rect.left(), rect.center().y(), rect.right(), rect.center().y()));
}
