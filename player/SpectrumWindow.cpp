#include "SpectrumWindow.h"

#include "EvenSampling.h"
#include "SeriesSamples.h"
#include "SpanSelection.h"
#include "Spectrum.h"
#include "TableSeries.h"
#include "VibrationChart.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <bit>
#include <cmath>
#include <numeric>
#include <qcustomplot.h>

namespace {

// Welch segments: about eight of them over the stretch (half overlap), a power of two between these
// bounds; fewer samples than the smallest make one segment of their own length.
constexpr std::size_t SmallestSegment = 64;
constexpr std::size_t LargestSegment = 65536;
// Labelled peaks per line, how far below the line's strongest a peak may lie to be labelled, and how
// far above the line's median it must stand (the bumps of a noise floor are no peaks worth naming).
constexpr std::size_t PeaksPerLine = 3;
constexpr double PeakFloor = 0.01;
constexpr double PeakOverMedian = 5;

std::size_t SegmentFor(std::size_t samples) {
    if (samples < SmallestSegment)
        return samples;
    return std::clamp<std::size_t>(std::bit_floor(samples / 4), SmallestSegment, LargestSegment);
}

// Bins that stand above both neighbours, strongest first, at most `count`, none far below the top or
// within the noise floor.
std::vector<std::size_t> MainPeaks(const std::vector<double>& v, std::size_t count) {
    std::vector<std::size_t> peaks;
    for (std::size_t k = 1; k + 1 < v.size(); ++k)
        if (v[k] > v[k - 1] && v[k] >= v[k + 1])
            peaks.push_back(k);
    std::sort(peaks.begin(), peaks.end(), [&](std::size_t a, std::size_t b) { return v[a] > v[b]; });
    if (!peaks.empty()) {
        std::vector<double> sorted(v);
        std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2),
                         sorted.end());
        const double floor =
            std::max(v[peaks.front()] * PeakFloor, sorted[sorted.size() / 2] * PeakOverMedian);
        peaks.erase(std::remove_if(peaks.begin(), peaks.end(), [&](std::size_t k) { return v[k] < floor; }),
                    peaks.end());
    }
    if (peaks.size() > count)
        peaks.resize(count);
    return peaks;
}

} // namespace

TSpectrumWindow::TSpectrumWindow(TVibrationChartFrm* chart, TSpanSelection* selection)
    : QWidget(chart, Qt::Tool), m_Chart(chart), m_Selection(selection) {
    setWindowTitle("Spectrum");
    resize(640, 400);
    Plot = new QCustomPlot(this);
    Plot->setBackground(QBrush(Qt::black));
    for (QCPAxis* axis : {Plot->xAxis, Plot->yAxis}) {
        axis->setScaleType(QCPAxis::stLogarithmic);
        axis->setTicker(QSharedPointer<QCPAxisTickerLog>(new QCPAxisTickerLog));
        axis->setBasePen(QPen(Qt::white));
        axis->setTickPen(QPen(Qt::white));
        axis->setSubTickPen(QPen(Qt::white));
        axis->setTickLabelColor(Qt::white);
        axis->setLabelColor(Qt::white);
        axis->grid()->setPen(QPen(QColor(80, 80, 80), 1, Qt::DotLine));
    }
    Plot->xAxis->setLabel("Hz");
    Plot->legend->setVisible(true);
    Plot->legend->setBrush(QBrush(Qt::black));
    Plot->legend->setTextColor(Qt::white);
    // Low on the left, where spectra of vibration seldom peak; the peaks' labels stay free.
    Plot->axisRect()->insetLayout()->setInsetAlignment(0, Qt::AlignBottom | Qt::AlignLeft);
    ScaleBox = new QComboBox(this);
    ScaleBox->addItems({"Amplitude (g)", QString::fromUtf8("PSD (g\u00b2/Hz)")});
    SpanLabel = new QLabel(this);
    ViewButton = new QPushButton("Use the view", this);
    auto* top = new QHBoxLayout;
    top->addWidget(ScaleBox);
    top->addWidget(SpanLabel, 1);
    top->addWidget(ViewButton);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(Plot, 1);
    connect(ScaleBox, &QComboBox::currentIndexChanged, this,
            [this](int i) { SetScale(i == 0 ? TScale::Amplitude : TScale::Density); });
    connect(ViewButton, &QPushButton::clicked, this, [this] { m_Selection->Clear(); });
    connect(m_Selection, &TSpanSelection::Changed, this, [this] { ScheduleUpdate(); });
    // The view changes (zoom, whole recording, a window that follows the cursor), a new load, a
    // filter: each draws the chart again with a new range or new values.
    connect(chart->DBChart2->xAxis, qOverload<const QCPRange&>(&QCPAxis::rangeChanged), this,
            [this] { ScheduleUpdate(); });
}

void TSpectrumWindow::SetScale(TScale scale) {
    m_Scale = scale;
    ScaleBox->setCurrentIndex(scale == TScale::Amplitude ? 0 : 1);
    UpdateSpectrum();
}

void TSpectrumWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    UpdateSpectrum();
}

void TSpectrumWindow::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    m_Selection->Clear();
}

void TSpectrumWindow::ScheduleUpdate() {
    if (!isVisible() || m_UpdateQueued)
        return;
    m_UpdateQueued = true;
    QTimer::singleShot(0, this, [this] {
        m_UpdateQueued = false;
        if (isVisible())
            UpdateSpectrum();
    });
}

void TSpectrumWindow::UpdateSpectrum() {
    TDataChart* c = m_Chart->DBChart2;
    const bool selected = m_Selection->Active();
    m_From = selected ? m_Selection->Lo() : c->xAxis->range().lower;
    m_To = selected ? m_Selection->Hi() : c->xAxis->range().upper;
    ViewButton->setEnabled(selected);
    m_Lines.clear();
    Plot->clearGraphs();
    Plot->clearItems();
    m_Segment = 0;
    double rate = 0;
    for (int i = 0; i < c->plottableCount(); ++i) {
        const auto* s = qobject_cast<const TTableSeries*>(c->plottable(i));
        if (!s || !s->visible())
            continue;
        const TSeriesSamples samples = SeriesSamples(*s, m_From, m_To);
        if (samples.Seconds.size() < 2)
            continue;
        const analysis::EvenGrid grid = analysis::EvenGridFor(samples.Seconds);
        if (grid.Rate == 0)
            continue;
        const std::vector<double> even = analysis::OnGrid(grid, samples.Seconds, samples.Values);
        const std::size_t segment = SegmentFor(even.size());
        const analysis::Spectrum spectrum = m_Scale == TScale::Amplitude
                                                ? analysis::AmplitudeSpectrum(even, grid.Rate, segment)
                                                : analysis::WelchPsd(even, grid.Rate, segment);
        m_Segment = segment;
        rate = grid.Rate;
        TLine line;
        line.Name = s->name();
        for (std::size_t k = 1; k < spectrum.Hz.size(); ++k) {
            line.Hz.push_back(spectrum.Hz[k]);
            line.Values.push_back(spectrum.Values[k]);
        }
        QCPGraph* graph = Plot->addGraph();
        graph->setName(line.Name);
        graph->setPen(QPen(s->pen().color(), 1));
        graph->setData(QVector<double>(line.Hz.begin(), line.Hz.end()),
                       QVector<double>(line.Values.begin(), line.Values.end()), true);
        for (std::size_t k : MainPeaks(line.Values, PeaksPerLine)) {
            line.PeakHz.push_back(line.Hz[k]);
            auto* label = new QCPItemText(Plot);
            label->position->setCoords(line.Hz[k], line.Values[k]);
            label->setPositionAlignment(Qt::AlignHCenter | Qt::AlignBottom);
            label->setText(QString("%1 Hz").arg(line.Hz[k], 0, 'g', 4));
            label->setColor(s->pen().color());
            label->setClipToAxisRect(true);
        }
        m_Lines.push_back(std::move(line));
    }
    // Both axes over what the lines hold, the values' floor cut a few decades below their top.
    double fLo = 0, fHi = 0, vHi = 0;
    for (const TLine& l : m_Lines)
        if (!l.Hz.empty()) {
            fLo = fLo > 0 ? std::min(fLo, l.Hz.front()) : l.Hz.front();
            fHi = std::max(fHi, l.Hz.back());
            for (double v : l.Values)
                vHi = std::max(vHi, v);
        }
    if (fHi > fLo && vHi > 0) {
        Plot->xAxis->setRange(fLo, fHi);
        const double decades = m_Scale == TScale::Amplitude ? 4 : 8;
        // A decade above the top for the peaks' labels.
        Plot->yAxis->setRange(vHi * std::pow(10.0, -decades), vHi * 10);
    }
    Plot->yAxis->setLabel(m_Scale == TScale::Amplitude ? "g" : QString::fromUtf8("g\u00b2/Hz"));
    SpanLabel->setText(m_Lines.empty()
                           ? QString("No samples in %1 .. %2 s").arg(m_From, 0, 'f', 3).arg(m_To, 0, 'f', 3)
                           : QString("%1 .. %2 s%3, %4-sample segments, %5 Hz bins")
                                 .arg(m_From, 0, 'f', 3)
                                 .arg(m_To, 0, 'f', 3)
                                 .arg(selected ? " (selection)" : "")
                                 .arg(m_Segment)
                                 .arg(rate / static_cast<double>(m_Segment), 0, 'g', 3));
    Plot->replot();
}
