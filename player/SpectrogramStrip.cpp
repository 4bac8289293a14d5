#include "SpectrogramStrip.h"

#include "EvenSampling.h"
#include "SeriesSamples.h"
#include "Spectrum.h"
#include "TableSeries.h"
#include "VibrationChart.h"

#include <QTimer>
#include <algorithm>
#include <bit>
#include <cmath>
#include <qcustomplot.h>

namespace {

// The strip's height in pixels (the chart window's height stays as it is; the plotting area gives
// up this much).
constexpr int StripHeight = 44;
// Welch segments per column: a power of two of at most this many samples, of the preferred length
// (about as many frequency rows as the strip has pixels) where the stretch holds enough of them, and
// at least the smallest; fewer samples per pixel column make fewer, wider columns.
constexpr std::size_t LargestSegment = 256;
constexpr std::size_t PreferredSegment = 64;
constexpr std::size_t SmallestSegment = 16;
constexpr std::size_t FewestColumns = 8;
// The colours span this many decibels below the strongest cell.
constexpr double DecibelRange = 60;

} // namespace

// The strip in the chart's layout: a plain layout element (not a second axis rect, which would take
// the plotting area's place as the chart's first axis rect) that draws the columns under the time
// axis of the plotting area.
class TStripElement : public QCPLayoutElement {
public:
    TStripElement(QCustomPlot* plot, const TSpectrogramStrip& strip)
        : QCPLayoutElement(plot), m_Strip(strip) {
        setMinimumSize(0, StripHeight);
        setMaximumSize(QWIDGETSIZE_MAX, StripHeight);
        setMargins(QMargins(0, 2, 0, 2));
        setAutoMargins(QCP::msNone);
    }
    QRect Target() const {
        const QCPAxisRect* plot = mParentPlot->axisRect();
        return QRect(plot->left(), rect().top(), plot->width(), rect().height());
    }

protected:
    void draw(QCPPainter* painter) override {
        const QRect target = Target();
        painter->fillRect(target, Qt::black);
        const TSpectrogramStrip& s = m_Strip;
        if (!s.m_Picture.isNull()) {
            const QCPAxis* x = mParentPlot->xAxis;
            const double left = x->coordToPixel(s.m_First), right = x->coordToPixel(s.m_Last);
            painter->save();
            painter->setClipRect(target);
            painter->drawImage(QRectF(left, target.top(), std::max(1.0, right - left), target.height()),
                               s.m_Picture);
            painter->restore();
        }
        painter->setPen(Qt::white);
        QFont f = mParentPlot->font();
        f.setPixelSize(9);
        painter->setFont(f);
        painter->drawText(target.adjusted(3, 1, -3, -1), Qt::AlignLeft | Qt::AlignTop, s.m_Caption);
    }

private:
    const TSpectrogramStrip& m_Strip;
};

TSpectrogramStrip::TSpectrogramStrip(TVibrationChartFrm* chart) : QObject(chart), m_Chart(chart) {}

QRect TSpectrogramStrip::Rect() const {
    return m_Strip ? m_Strip->Target() : QRect();
}

void TSpectrogramStrip::SetShown(bool on) {
    if (on == Shown())
        return;
    TDataChart* c = m_Chart->DBChart2;
    if (on) {
        m_Strip = new TStripElement(c, *this);
        // Between the title (row 0) and the plotting area.
        c->plotLayout()->insertRow(1);
        c->plotLayout()->addElement(1, 0, m_Strip);
        m_Strip->setLayer("axes");
        connect(c->xAxis, qOverload<const QCPRange&>(&QCPAxis::rangeChanged), this,
                [this] { ScheduleUpdate(); });
        c->replot();
        UpdateStrip();
        return;
    }
    disconnect(c->xAxis, nullptr, this, nullptr);
    c->plotLayout()->remove(m_Strip);
    c->plotLayout()->simplify();
    m_Strip = nullptr;
    m_Columns = m_Rows = 0;
    m_Power.clear();
    m_Picture = QImage();
    c->replot();
}

void TSpectrogramStrip::ScheduleUpdate() {
    if (m_UpdateQueued)
        return;
    m_UpdateQueued = true;
    QTimer::singleShot(0, this, [this] {
        m_UpdateQueued = false;
        if (Shown())
            UpdateStrip();
    });
}

void TSpectrogramStrip::UpdateStrip() {
    if (!Shown())
        return;
    TDataChart* c = m_Chart->DBChart2;
    const QCPRange view = c->xAxis->range();
    int columns = std::max(1, c->axisRect()->width());
    std::size_t segment = 0, n = 0;
    double rate = 0, first = 0, last = 0;
    m_Power.clear();
    for (int i = 0; i < c->plottableCount(); ++i) {
        const auto* s = qobject_cast<const TTableSeries*>(c->plottable(i));
        if (!s || !s->visible())
            continue;
        const TSeriesSamples samples = SeriesSamples(*s, view.lower, view.upper);
        if (samples.Seconds.size() < 2 * SmallestSegment)
            continue;
        const analysis::EvenGrid grid = analysis::EvenGridFor(samples.Seconds);
        if (grid.Rate == 0)
            continue;
        const std::vector<double> even = analysis::OnGrid(grid, samples.Seconds, samples.Values);
        if (segment == 0) {
            // The columns and their segment from the first series; the others (same table) match.
            n = even.size();
            std::size_t shortest = PreferredSegment;
            while (shortest > SmallestSegment && n / shortest < FewestColumns)
                shortest /= 2;
            columns =
                static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(columns), n / shortest));
            segment = std::clamp<std::size_t>(std::bit_floor(n / static_cast<std::size_t>(columns)), shortest,
                                              LargestSegment);
            rate = grid.Rate;
            first = samples.Seconds.front();
            last = samples.Seconds.back();
            m_Rows = static_cast<int>(segment / 2 + 1);
            m_Power.assign(static_cast<std::size_t>(columns) * static_cast<std::size_t>(m_Rows), 0.0);
        } else if (even.size() != n) {
            continue;
        }
        for (int col = 0; col < columns; ++col) {
            const std::size_t from = n * static_cast<std::size_t>(col) / static_cast<std::size_t>(columns);
            const std::size_t to = n * static_cast<std::size_t>(col + 1) / static_cast<std::size_t>(columns);
            const analysis::Spectrum psd =
                analysis::WelchPsd(std::span<const double>(even).subspan(from, to - from), rate, segment);
            if (psd.Values.size() != static_cast<std::size_t>(m_Rows))
                continue;
            double* cell = &m_Power[static_cast<std::size_t>(col) * static_cast<std::size_t>(m_Rows)];
            for (int r = 0; r < m_Rows; ++r)
                cell[r] += psd.Values[static_cast<std::size_t>(r)];
        }
    }
    if (segment == 0) {
        m_Columns = m_Rows = 0;
        m_MaxHz = 0;
        m_Picture = QImage();
        m_Caption = "Spectrogram: too few samples in view";
        c->replot(QCustomPlot::rpQueuedReplot);
        return;
    }
    m_Columns = columns;
    m_MaxHz = rate / 2;
    m_First = first;
    m_Last = last;
    const double top = *std::max_element(m_Power.begin(), m_Power.end());
    const double topDb = 10 * std::log10(std::max(top, 1e-300));
    const QCPRange decibels(topDb - DecibelRange, topDb);
    QCPColorGradient gradient(QCPColorGradient::gpThermal);
    m_Picture = QImage(columns, m_Rows, QImage::Format_RGB32);
    for (int col = 0; col < columns; ++col)
        for (int r = 0; r < m_Rows; ++r) {
            const double p = m_Power[static_cast<std::size_t>(col) * static_cast<std::size_t>(m_Rows) +
                                     static_cast<std::size_t>(r)];
            m_Picture.setPixel(col, m_Rows - 1 - r,
                               gradient.color(10 * std::log10(std::max(p, 1e-300)), decibels));
        }
    m_Caption = QString("0 - %1 Hz").arg(m_MaxHz, 0, 'g', 4);
    c->replot(QCustomPlot::rpQueuedReplot);
}

double TSpectrogramStrip::StrongestHz(int column) const {
    if (column < 0 || column >= m_Columns || m_Rows < 2)
        return 0;
    const double* cell = &m_Power[static_cast<std::size_t>(column) * static_cast<std::size_t>(m_Rows)];
    const int best = static_cast<int>(std::max_element(cell, cell + m_Rows) - cell);
    return m_MaxHz * best / (m_Rows - 1);
}
