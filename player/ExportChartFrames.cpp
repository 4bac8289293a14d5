#include "ExportChartFrames.h"

#include "ChartElements.h"
#include "FrameAccess.h"
#include "TableSeries.h"
#include "VibrationChart.h"

#include <QCoreApplication>
#include <QResizeEvent>
#include <algorithm>
#include <cmath>

extern "C" {
#include <libavutil/frame.h>
}

namespace {

// Chart pixels on either side of the cursor's centre that its line may cover (its pen is 2 wide;
// one more for the rounding of the line's place).
constexpr double CursorReach = 3;

} // namespace

TExportChartFrames::TExportChartFrames(const TOverlayLayout& layout, TYuvColour colour, int alpha,
                                       const std::function<void(TVibrationChartFrm&)>& setup)
    : m_Layout(layout), m_Alpha(std::clamp(alpha, 0, 255)), m_Chart(std::make_unique<TVibrationChartFrm>()) {
    TDataChart* chart = m_Chart->DBChart2;
    if (setup)
        setup(*m_Chart);
    for (int i = 0; i < chart->plottableCount(); ++i)
        if (auto* series = qobject_cast<TTableSeries*>(chart->plottable(i)))
            series->KeepHairline = true;
    // The chart is never shown: its size reaches it by the resize event a shown window would get,
    // and its layers are drawn at the picture's scale.
    const QSize size(layout.ChartWidth, layout.ChartHeight);
    const QSize old = chart->size();
    chart->setGeometry(QRect(QPoint(0, 0), size));
    QResizeEvent resized(size, old);
    QCoreApplication::sendEvent(chart, &resized);
    // Lines and text drawn below their own pixel size fade away; a picture smaller than the reference
    // gets the chart drawn at its window size and shrunk smoothly, as a screenshot would be.
    m_Shrink = layout.Scale < 1;
    chart->setBufferDevicePixelRatio(m_Shrink ? 1.0 : layout.Scale);
    QObject::connect(chart, &QCustomPlot::afterReplot, chart, [this] { m_FullDirty = true; });
    chart->replot();

    m_Image = QImage(layout.Width, layout.Height, QImage::Format_ARGB32_Premultiplied);
    m_Image.fill(Qt::black);
    m_Image.setDevicePixelRatio(m_Shrink ? 1.0 : layout.Scale);
    if (m_Shrink)
        m_WindowSize = QImage(size, QImage::Format_ARGB32_Premultiplied);
    m_Blend.Reset(layout.Width, layout.Height, colour, m_Alpha);
}

TExportChartFrames::~TExportChartFrames() = default;

double TExportChartFrames::CursorPixel() const {
    const TDataChart* chart = m_Chart->DBChart2;
    return chart->xAxis->coordToPixel(chart->ChartTool2->point1->coords().x());
}

void TExportChartFrames::ShowCursorAt(double x) {
    TDataChart* chart = m_Chart->DBChart2;
    const double before = CursorPixel();
    const int draws = chart->ChartTool2->DrawCount();
    m_Chart->SetCursorX(x);
    if (m_FullDirty || m_Chart->ValuesAtCursor()) {
        // A new view (the first, or one that follows the cursor), or the values readout that changes
        // with the cursor: the whole chart.
        if (m_FullDirty || chart->ChartTool2->DrawCount() != draws) {
            m_FullDirty = false;
            ++m_FullUpdates;
            Compose(0, m_Layout.Width);
        }
        return;
    }
    if (chart->ChartTool2->DrawCount() == draws)
        return;
    // Only the cursor's layer was drawn: the columns it left and the columns it entered.
    ++m_ColumnUpdates;
    for (const double at : {before, CursorPixel()}) {
        if (!std::isfinite(at))
            continue;
        const double lo = std::clamp((at - CursorReach) * m_Layout.Scale - 1, -1.0, double(m_Layout.Width));
        const double hi = std::clamp((at + CursorReach) * m_Layout.Scale + 2, -1.0, double(m_Layout.Width));
        Compose(static_cast<int>(std::floor(lo)), static_cast<int>(std::ceil(hi)));
    }
}

void TExportChartFrames::Compose(int x0, int x1) {
    if (m_Shrink) {
        {
            QCPPainter painter(&m_WindowSize);
            m_WindowSize.fill(Qt::black);
            m_Chart->DBChart2->DrawReplotted(&painter);
        }
        m_Image =
            m_WindowSize
                .scaled(m_Layout.Width, m_Layout.Height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                .convertToFormat(QImage::Format_ARGB32_Premultiplied);
        x0 = 0;
        x1 = m_Layout.Width;
        m_Blend.ConvertColumns(reinterpret_cast<const uint32_t*>(m_Image.constBits()),
                               static_cast<int>(m_Image.bytesPerLine() / 4), x0, x1);
        return;
    }
    x0 = std::max(0, x0 & ~1);
    x1 = std::min(m_Layout.Width, (x1 + 1) & ~1);
    if (x0 >= x1)
        return;
    {
        QCPPainter painter(&m_Image);
        const double s = m_Layout.Scale;
        const QRectF columns(x0 / s, 0, (x1 - x0) / s, m_Layout.Height / s);
        painter.setClipRect(columns);
        // Where the chart's rounded size falls a pixel short of the picture's, the chart's black.
        painter.fillRect(columns, Qt::black);
        m_Chart->DBChart2->DrawReplotted(&painter);
    }
    m_Blend.ConvertColumns(reinterpret_cast<const uint32_t*>(m_Image.constBits()),
                           static_cast<int>(m_Image.bytesPerLine() / 4), x0, x1);
}

void TExportChartFrames::BlendInto(const TYuvPicture& picture) const {
    m_Blend.BlendInto(picture, m_Layout.Left, m_Layout.Top);
}

void TExportChartFrames::WriteChartOnly(AVFrame* rgba) const {
    const int rows = std::min(m_Layout.Height, rgba->height - m_Layout.Top);
    const int cols = std::min(m_Layout.Width, rgba->width - m_Layout.Left);
    for (int y = 0; y < rows; ++y) {
        const auto* src = reinterpret_cast<const QRgb*>(m_Image.constScanLine(y));
        uint8_t* dst = RgbaRow(rgba, m_Layout.Top + y) + static_cast<std::ptrdiff_t>(m_Layout.Left) * 4;
        for (int x = 0; x < cols; ++x) {
            // Straight colours, the chart's coverage times its alpha.
            const QRgb p = qUnpremultiply(src[x]);
            dst[4 * x + 0] = static_cast<uint8_t>(qRed(p));
            dst[4 * x + 1] = static_cast<uint8_t>(qGreen(p));
            dst[4 * x + 2] = static_cast<uint8_t>(qBlue(p));
            dst[4 * x + 3] = static_cast<uint8_t>((qAlpha(p) * m_Alpha + 127) / 255);
        }
    }
}
