/*
 * Draws a memory table's records as a QCustomPlot plottable by way of a TSeriesIndex, capturing a
 * TSeriesPicture of the visible key range whenever it paints. Binding and source changes attach a
 * TView to the table and invalidate the index. Table notices do the same, so all of them end in a
 * queued replot and a rebuild at the next use rather than in immediate work. While m_Held is set,
 * drawing, ranges and lookups read that frozen picture instead of the index, and only Fill clears
 * it.
 */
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
    // qobject_cast yields null under a plain QCoreApplication, so the cursor is left alone there;
    // it is also left alone when on is false.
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
    // Both notices only invalidate: the rebuild waits for the next draw or query, and a held
    // series keeps drawing its picture.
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
    // When bound, Fill invalidates again; this first call also covers unbinding, where Fill
    // returns early.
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

void TTableSeries::SetYValuesProvider(std::function<TSeriesIndex::TYValues()> provider) {
    m_Index.SetYValuesProvider(std::move(provider));
    Invalidate();
}

void TTableSeries::Fill() {
    // The hold ends before the unbound check, so unbinding also drops a frozen picture.
    m_Held.reset();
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
        if (s->Held())
            continue;
        indexes.push_back(&s->m_Index);
        work += s->m_Index.PendingRecords();
    }
    // work counts the records still to walk across the unheld series; the busy cursor shows only
    // above three million.
    TBusyCursor busy(work > 3000000);
    TSeriesIndex::BuildAll(indexes);
}

double TTableSeries::selectTest(const QPointF&, bool, QVariant*) const {
    return -1;
}

QCPRange TTableSeries::getKeyRange(bool& foundRange, QCP::SignDomain) const {
    double lo = 0, hi = 0;
    foundRange = m_Held ? m_Held->KeyRange(lo, hi) : m_Index.KeyRange(lo, hi);
    return foundRange ? QCPRange(lo, hi) : QCPRange();
}

QCPRange TTableSeries::getValueRange(bool& foundRange, QCP::SignDomain, const QCPRange&) const {
    double lo = 0, hi = 0;
    foundRange = m_Held ? m_Held->ValueRange(lo, hi) : m_Index.ValueRange(lo, hi);
    return foundRange ? QCPRange(lo, hi) : QCPRange();
}

bool TTableSeries::ViewColumns(double& keyLo, double& keyHi, int& columns) const {
    QCPAxis* keyAxis = mKeyAxis.data();
    if (!keyAxis || !mValueAxis)
        return false;
    // columns is at least 1, so the envelope has a column even when the rect has collapsed to no
    // width.
    const QRect rect = clipRect();
    columns = std::max(1, rect.width());
    const double k0 = keyAxis->pixelToCoord(rect.left());
    // The right edge is one past the last pixel, so each column covers an equal key slice; min and
    // max put the keys in order for a reversed axis.
    const double k1 = keyAxis->pixelToCoord(rect.left() + columns);
    keyLo = std::min(k0, k1);
    keyHi = std::max(k0, k1);
    return true;
}

void TTableSeries::Hold() {
    if (m_Held)
        return;
    double keyLo = 0, keyHi = 0;
    int columns = 1;
    // Without axes an empty picture is stored; it still counts as a hold until the next Fill.
    m_Held = ViewColumns(keyLo, keyHi, columns) ? TSeriesPicture::Capture(m_Index, keyLo, keyHi, columns)
                                                : TSeriesPicture();
}

bool TTableSeries::NearestSample(double key, double& x, double& y) const {
    if (m_Held) {
        TSeriesPicture::TSample sample;
        if (!m_Held->NearestSample(key, sample))
            return false;
        x = sample.X;
        y = sample.Y;
        return true;
    }
    std::size_t at = 0;
    if (!m_Index.NearestPoint(key, at))
        return false;
    x = m_Index.PointX(at);
    y = m_Index.PointY(at);
    return true;
}

bool TTableSeries::ValueRangeBetween(double lo, double hi, double& min, double& max) const {
    if (m_Held)
        return m_Held->MinMax(lo, hi, min, max);
    const auto span = m_Index.PointsBetween(lo, hi);
    m_Index.MinMax(span.First, span.Last, min, max);
    return min <= max;
}

void TTableSeries::draw(QCPPainter* painter) {
    ++m_DrawCount;
    double keyLo = 0, keyHi = 0;
    int columns = 1;
    if (!ViewColumns(keyLo, keyHi, columns))
        return;
    // Unheld, a picture is captured fresh for the current keys and width on every draw; held, the
    // stored one serves instead.
    const TSeriesPicture fresh =
        m_Held ? TSeriesPicture() : TSeriesPicture::Capture(m_Index, keyLo, keyHi, columns);
    const TSeriesPicture& picture = m_Held ? *m_Held : fresh;
    if (picture.Empty())
        return;
    QCPAxis* keyAxis = mKeyAxis.data();
    QCPAxis* valueAxis = mValueAxis.data();
    const QRect rect = clipRect();
    // Example: a value that maps to pixel 1e9 is drawn at bottom plus 10000, below the clip and
    // out of sight.
    const double top = rect.top() - PixelClampMargin, bottom = rect.bottom() + PixelClampMargin;
    auto pixelY = [&](double v) { return std::clamp(valueAxis->coordToPixel(v), top, bottom); };

    QPolygonF line;
    if (!picture.IsEnvelope()) {
        // Few points: drawn as they are.
        line.reserve(static_cast<qsizetype>(picture.Samples().size()));
        for (const TSeriesPicture::TSample& s : picture.Samples())
            line.append(QPointF(std::clamp(keyAxis->coordToPixel(s.X), rect.left() - PixelClampMargin,
                                           rect.right() + PixelClampMargin),
                                pixelY(s.Y)));
    } else {
        // Many points: per pixel column its first, lowest, highest and last value; consecutive columns
        // join first-to-last, so the outline matches what drawing every point would cover.
        const auto env = picture.Envelope(keyLo, keyHi, columns);
        line.reserve(static_cast<qsizetype>(env.size()) * 4);
        for (int c = 0; c < columns; ++c) {
            const TSeriesIndex::TColumn& col = env[static_cast<std::size_t>(c)];
            if (!col.HasPoints)
                continue;
            // Every point of a column sits at the column's pixel centre, so its first, lowest,
            // highest and last values form one vertical stroke.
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
    QPen pen = mPen;
    const double scale = painter->deviceTransform().m11();
    // The switch happens only for a non-cosmetic pen at most one unit wide and a device scale
    // strictly between 1 and 1.5; mPen itself stays unchanged.
    if (KeepHairline && !pen.isCosmetic() && pen.widthF() <= 1 && scale > 1 && scale < 1.5)
        pen.setCosmetic(true);
    painter->setPen(pen);
    painter->setBrush(Qt::NoBrush);
    painter->drawPolyline(line);
}

void TTableSeries::drawLegendIcon(QCPPainter* painter, const QRectF& rect) const {
    applyDefaultAntialiasingHint(painter);
    // A two-pixel pen in the series' colour is used whatever the series' width, so thin lines stay
    // visible in the legend.
    painter->setPen(QPen(mPen.color(), 2));
    painter->drawLine(QLineF(rect.left(), rect.center().y(), rect.right(), rect.center().y()));
}
