#include "VibrationChart.h"

#include "ChartElements.h"
#include "TableSeries.h"

#include <QDesktopServices>
#include <QPainter>
#include <QToolTip>
#include <QVBoxLayout>
#include <cmath>

TVibrationChartFrm* VibrationChartFrm = nullptr;

namespace {

// How close (pixels) the mouse must come to the cursor line to grab it.
constexpr int CursorGrabDistance = 3;
// Space after the largest X value on the bottom axis.
constexpr int BottomAxisEndSpace = 5;
// Left and right chart margins, per cent of the width.
constexpr int SideMarginPercent = 2;
// The axis lines stand this far outside the plotting area, so that a cursor on the first or last
// key is a line of its own and not hidden in an axis line of the same colour.
constexpr int AxisLineOffset = 3;
// Free pixels between the bottom axis's tick labels and the credit link below them.
constexpr int LinkGap = 2;

const char* const CursorLayer = "cursor";

void SetupAxisColours(QCPAxis* axis) {
    const QColor white(Qt::white);
    axis->setBasePen(QPen(white));
    axis->setTickPen(QPen(white));
    axis->setSubTickPen(QPen(white));
    axis->setTickLabelColor(white);
}

} // namespace

// ---------------------------------------------------------------------------------------------------
TDataChart::TDataChart(QWidget* parent) : QCustomPlot(parent) {
    OpenUrl = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    setMouseTracking(true);
    setInteractions(QCP::Interactions());
    setBackground(QBrush(Qt::black));
    axisRect()->setBackground(QBrush(Qt::black));

    // Title: one line, "Untitled" at start.
    plotLayout()->insertRow(0);
    QFont titleFont("Tahoma");
    titleFont.setPixelSize(13);
    Title = new QCPTextElement(this, "Untitled", titleFont);
    Title->setTextColor(QColor(128, 255, 255));
    plotLayout()->addElement(0, 0, Title);

    // Bottom axis: white, no grid, its title in a box.
    SetupAxisColours(xAxis);
    xAxis->grid()->setVisible(false);
    xAxis->grid()->setSubGridVisible(false);
    xAxis->setLabelPadding(4);
    xAxis->setPadding(4);
    BottomTitle = new TAxisTitleBox(this, xAxis);
    BottomTitle->SetText("Time Domain (Sec)");

    // Left axis: fixed -3..+3 g, white, no minor or inner ticks, silver dash-dot-dot grid.
    SetupAxisColours(yAxis);
    yAxis->setRange(-3, 3);
    yAxis->setSubTicks(false);
    yAxis->setTickLengthIn(0);
    yAxis->setTickLengthOut(4);
    QPen grid(QColor(192, 192, 192), 1, Qt::DashDotDotLine, Qt::FlatCap);
    yAxis->grid()->setPen(grid);
    yAxis->grid()->setZeroLinePen(grid);
    yAxis->grid()->setVisible(true);

    // The cursor lives on its own buffered layer so that moving it repaints nothing else.
    addLayer(CursorLayer, layer("axes"), QCustomPlot::limAbove);
    layer(CursorLayer)->setMode(QCPLayer::lmBuffered);
    ChartTool2 = new TCursorLine(this);
    ChartTool2->setLayer(CursorLayer);
    ChartTool2->setPen(QPen(Qt::white, 2));
    ChartTool2->setSelectable(false);
    ChartTool2->point1->setTypeX(QCPItemPosition::ptPlotCoords);
    ChartTool2->point1->setTypeY(QCPItemPosition::ptAxisRectRatio);
    ChartTool2->point2->setTypeX(QCPItemPosition::ptPlotCoords);
    ChartTool2->point2->setTypeY(QCPItemPosition::ptAxisRectRatio);
    ChartTool2->point1->setCoords(0, 0);
    ChartTool2->point2->setCoords(0, 1);

    // Legend: the stock one stays hidden; ours draws check boxes and a shadow.
    legend->setVisible(false);
    auto* shadowLegend = new TShadowLegend;
    ChartLegend = shadowLegend;
    axisRect()->insetLayout()->addElement(ChartLegend, Qt::AlignTop | Qt::AlignRight);
    ChartLegend->setLayer("legend");
    ChartLegend->setBrush(QBrush(Qt::black));
    ChartLegend->setBorderPen(QPen(QColor(128, 128, 128)));
    ChartLegend->setTextColor(Qt::white);
    QFont legendFont = font();
    ChartLegend->setFont(legendFont);
    ChartLegend->setIconSize(16, 8);
    ChartLegend->setFillOrder(QCPLayoutGrid::foColumnsFirst);
    ChartLegend->setVisible(true);

    LinkTool1 = new TLinkText(this, "Powered By Ondexa Inc.");
    xAxis->setOffset(AxisLineOffset);
    yAxis->setOffset(AxisLineOffset);
    ReserveRoomForLink();

    // The bottom axis follows the data, with a few pixels of room after the largest value.
    connect(this, &QCustomPlot::beforeReplot, this, [this] {
        std::vector<const TTableSeries*> series;
        for (int i = 0; i < plottableCount(); ++i)
            if (auto* s = qobject_cast<TTableSeries*>(plottable(i)))
                series.push_back(s);
        TTableSeries::BuildAll(series);
        bool any = false;
        QCPRange keys;
        for (int i = 0; i < plottableCount(); ++i) {
            QCPAbstractPlottable* p = plottable(i);
            if (!p->visible())
                continue;
            bool found = false;
            const QCPRange r = p->getKeyRange(found);
            if (!found)
                continue;
            if (!any)
                keys = r;
            else
                keys.expand(r);
            any = true;
        }
        if (!any)
            return;
        // Lay out first: the room is measured in pixels of the axis as it will be drawn.
        updateLayout();
        const int pixels = axisRect()->width();
        double upper = keys.upper;
        if (keys.upper > keys.lower && pixels > BottomAxisEndSpace)
            upper += (keys.upper - keys.lower) * BottomAxisEndSpace / (pixels - BottomAxisEndSpace);
        if (upper <= keys.lower)
            upper = keys.lower + 1;
        xAxis->setRange(keys.lower, upper);
    });
}

void TDataChart::ReserveRoomForLink() {
    // The link keeps its place above the chart's bottom edge; the plotting area ends high enough for
    // the bottom axis's ticks and tick labels to end above the link's text.
    const int linkTop = LinkTool1->BottomMargin + LinkTool1->TextRect().height();
    int ticks = AxisLineOffset + std::max(0, std::max(xAxis->tickLengthOut(), xAxis->subTickLengthOut()));
    ticks += xAxis->tickLabelPadding() + QFontMetrics(xAxis->tickLabelFont()).height();
    QMargins minimum = axisRect()->minimumMargins();
    minimum.setBottom(linkTop + LinkGap + ticks);
    axisRect()->setMinimumMargins(minimum);
}

void TDataChart::resizeEvent(QResizeEvent* event) {
    const int side = width() * SideMarginPercent / 100;
    plotLayout()->setMargins(QMargins(side, 0, side, 0));
    QCustomPlot::resizeEvent(event);
}

void TDataChart::paintEvent(QPaintEvent* event) {
    QCustomPlot::paintEvent(event);
    // Lowered outer bevel: dark on the top and left edges, light on the bottom and right.
    QPainter p(this);
    const QRect r = rect().adjusted(0, 0, -1, -1);
    p.setPen(QColor(128, 128, 128));
    p.drawLine(r.topLeft(), r.topRight());
    p.drawLine(r.topLeft(), r.bottomLeft());
    p.setPen(QColor(255, 255, 255));
    p.drawLine(r.bottomLeft(), r.bottomRight());
    p.drawLine(r.topRight(), r.bottomRight());
}

namespace {

bool NearCursor(const TDataChart* chart, const QPoint& pos) {
    const QCPAxisRect* ar = chart->axisRect();
    if (pos.y() < ar->top() || pos.y() > ar->bottom())
        return false;
    const double x = chart->xAxis->coordToPixel(chart->ChartTool2->point1->coords().x());
    return std::abs(pos.x() - x) <= CursorGrabDistance;
}

} // namespace

void TDataChart::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        if (LinkTool1->TextRect().contains(event->pos())) {
            // The click opens the maker's address and goes no further.
            if (OpenUrl)
                OpenUrl(QUrl(QString::fromLatin1(OndexaWebAddress)));
            event->accept();
            return;
        }
        if (NearCursor(this, event->pos())) {
            m_Dragging = true;
            event->accept();
            return;
        }
    }
    QCustomPlot::mousePressEvent(event);
}

void TDataChart::mouseMoveEvent(QMouseEvent* event) {
    if (m_Dragging) {
        if (auto* frm = qobject_cast<TVibrationChartFrm*>(window()))
            frm->SetCursorX(xAxis->pixelToCoord(event->pos().x()));
        event->accept();
        return;
    }
    if (LinkTool1->TextRect().contains(event->pos())) {
        setCursor(Qt::PointingHandCursor);
        setToolTip(QString::fromLatin1(OndexaWebAddress));
    } else {
        if (NearCursor(this, event->pos()))
            setCursor(Qt::SizeHorCursor);
        else
            unsetCursor();
        if (!toolTip().isEmpty()) {
            setToolTip(QString());
            QToolTip::hideText();
        }
    }
    QCustomPlot::mouseMoveEvent(event);
}

void TDataChart::mouseReleaseEvent(QMouseEvent* event) {
    if (m_Dragging && event->button() == Qt::LeftButton) {
        m_Dragging = false;
        event->accept();
        return;
    }
    QCustomPlot::mouseReleaseEvent(event);
}

// ---------------------------------------------------------------------------------------------------
TVibrationChartFrm::TVibrationChartFrm(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
    setObjectName("VibrationChartFrm");
    setWindowTitle("VibrationChartFrm");
    QFont f("MS Sans Serif");
    f.setPixelSize(11);
    setFont(f);
    // The height stays 262 for the whole run; the main window sets the place and the width.
    setMinimumHeight(262);
    setMaximumHeight(262);
    resize(912, 262);
    SetAlphaBlendValue(100);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    DBChart2 = new TDataChart(this);
    DBChart2->setObjectName("DBChart2");
    layout->addWidget(DBChart2);

    struct TSeriesLook {
        const char* Title;
        QColor Colour;
        const char* YSource;
    };
    static const TSeriesLook looks[SeriesCount] = {
        {"X", QColor(255, 255, 128), "AccXg"},
        {"Y", QColor(0, 255, 0), "AccYg"},
        {"Z", QColor(255, 0, 0), "AccZg"},
    };
    for (int i = 0; i < SeriesCount; ++i) {
        auto* s = new TTableSeries(DBChart2->xAxis, DBChart2->yAxis);
        s->setName(looks[i].Title);
        s->setPen(QPen(looks[i].Colour, 1));
        s->SetYValueSource(looks[i].YSource);
        DBChart2->ChartLegend->addItem(new TCheckLegendItem(DBChart2->ChartLegend, s));
        m_Series[static_cast<std::size_t>(i)] = s;
    }
    DBChart2->replot();
}

TVibrationChartFrm::~TVibrationChartFrm() {
    if (VibrationChartFrm == this)
        VibrationChartFrm = nullptr;
}

void TVibrationChartFrm::SetCursorX(double x) {
    if (x == CursorX())
        return;
    DBChart2->ChartTool2->point1->setCoords(x, 0);
    DBChart2->ChartTool2->point2->setCoords(x, 1);
    DBChart2->layer(CursorLayer)->replot();
}

double TVibrationChartFrm::CursorX() const {
    return DBChart2->ChartTool2->point1->coords().x();
}

void TVibrationChartFrm::SetTitle(const std::string& text) {
    DBChart2->Title->setText(QString::fromStdString(text));
    DBChart2->replot(QCustomPlot::rpQueuedReplot);
}

std::string TVibrationChartFrm::Title() const {
    return DBChart2->Title->text().toStdString();
}

void TVibrationChartFrm::SetBottomAxisTitle(const std::string& text) {
    DBChart2->BottomTitle->SetText(QString::fromStdString(text));
    DBChart2->replot(QCustomPlot::rpQueuedReplot);
}

std::string TVibrationChartFrm::BottomAxisTitle() const {
    return DBChart2->BottomTitle->Text().toStdString();
}

void TVibrationChartFrm::SetAlphaBlendValue(int value) {
    m_AlphaBlendValue = value;
    setWindowOpacity(value / 255.0);
}

bool TVibrationChartFrm::SeriesActive(int index) const {
    return Series(index)->visible();
}

void TVibrationChartFrm::SetSeriesActive(int index, bool active) {
    Series(index)->setVisible(active);
    DBChart2->replot();
}

void TVibrationChartFrm::RefreshChart() {
    for (TTableSeries* s : m_Series)
        s->Fill();
    DBChart2->replot();
}
