#include "VibrationChart.h"

#include "ChartAnalysis.h"
#include "ChartElements.h"
#include "TableSeries.h"

#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenu>
#include <QPainter>
#include <QSettings>
#include <QToolTip>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QWindow>
#include <algorithm>
#include <cmath>
#include <limits>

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
// Each wheel notch under Ctrl shows this share of the time span (in), or its inverse (out).
constexpr double WheelZoomPerNotch = 0.8;
// Room above and below the data when the left axis fits the data in view, a share of its range.
constexpr double FitYMargin = 0.05;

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
    CursorValues = new QCPItemText(this);
    CursorValues->setLayer(CursorLayer);
    CursorValues->setClipToAxisRect(true);
    CursorValues->position->setType(QCPItemPosition::ptAxisRectRatio);
    CursorValues->position->setCoords(0.01, 0.02);
    CursorValues->setPositionAlignment(Qt::AlignLeft | Qt::AlignTop);
    CursorValues->setColor(Qt::white);
    CursorValues->setBrush(QBrush(Qt::black));
    CursorValues->setPadding(QMargins(3, 1, 3, 1));
    CursorValues->setVisible(false);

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
        QCPRange keys;
        if (!ShownKeyRange(keys))
            return;
        // Lay out first: the room is measured in pixels of the axis as it will be drawn.
        updateLayout();
        const int pixels = axisRect()->width();
        double upper = keys.upper;
        if (keys.upper > keys.lower && pixels > BottomAxisEndSpace)
            upper += (keys.upper - keys.lower) * BottomAxisEndSpace / (pixels - BottomAxisEndSpace);
        if (upper <= keys.lower)
            upper = keys.lower + 1;
        if (View.Mode() == TViewWindow::TMode::WholeRecording) {
            xAxis->setRange(keys.lower, upper);
        } else if (SeriesHeld()) {
            // A held picture has nothing beyond the stretch it was taken of.
            xAxis->setRange(HeldSpan);
        } else {
            const TKeySpan shown = View.Visible({keys.lower, upper}, ChartTool2->point1->coords().x());
            xAxis->setRange(shown.Lo, shown.Hi);
        }
        if (FitVisibleY)
            FitValueAxis();
    });
}

bool TDataChart::ShownKeyRange(QCPRange& keys) {
    bool any = false;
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
    return any;
}

bool TDataChart::SeriesHeld() const {
    return std::any_of(mPlottables.begin(), mPlottables.end(), [](QCPAbstractPlottable* p) {
        auto* s = qobject_cast<TTableSeries*>(p);
        return s && s->Held();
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

void TDataChart::FitValueAxis() {
    // The smallest and largest value of the shown series within the keys in view, from the index.
    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    const QCPRange keys = xAxis->range();
    for (int i = 0; i < plottableCount(); ++i) {
        auto* s = qobject_cast<TTableSeries*>(plottable(i));
        if (!s || !s->visible())
            continue;
        double a = 0, b = 0;
        if (!s->ValueRangeBetween(keys.lower, keys.upper, a, b))
            continue;
        lo = std::min(lo, a);
        hi = std::max(hi, b);
    }
    if (!(lo <= hi))
        return;
    const double room = hi > lo ? (hi - lo) * FitYMargin : 0.5;
    yAxis->setRange(lo - room, hi + room);
}

void TDataChart::resizeEvent(QResizeEvent* event) {
    const int side = width() * SideMarginPercent / 100;
    plotLayout()->setMargins(QMargins(side, 0, side, 0));
    QCustomPlot::resizeEvent(event);
}

namespace {

// Lowered outer bevel: dark on the top and left edges, light on the bottom and right.
void DrawBevel(QPainter& p, const QRect& rect) {
    const QRect r = rect.adjusted(0, 0, -1, -1);
    p.setPen(QColor(128, 128, 128));
    p.drawLine(r.topLeft(), r.topRight());
    p.drawLine(r.topLeft(), r.bottomLeft());
    p.setPen(QColor(255, 255, 255));
    p.drawLine(r.bottomLeft(), r.bottomRight());
    p.drawLine(r.topRight(), r.bottomRight());
}

} // namespace

void TDataChart::paintEvent(QPaintEvent* event) {
    QCustomPlot::paintEvent(event);
    QPainter p(this);
    DrawBevel(p, rect());
}

void TDataChart::DrawReplotted(QCPPainter* painter) {
    // What QCustomPlot's paint does, without its check of the screen's pixel ratio.
    if (mBackgroundBrush.style() != Qt::NoBrush)
        painter->fillRect(mViewport, mBackgroundBrush);
    drawBackground(painter);
    for (const QSharedPointer<QCPAbstractPaintBuffer>& buffer : mPaintBuffers)
        buffer->draw(painter);
    DrawBevel(*painter, rect());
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

void TDataChart::contextMenuEvent(QContextMenuEvent* event) {
    if (!ContextMenu) {
        QCustomPlot::contextMenuEvent(event);
        return;
    }
    ContextMenu->popup(event->globalPos());
    event->accept();
}

void TDataChart::wheelEvent(QWheelEvent* event) {
    // Ctrl + wheel zooms the time axis around the mouse; the plain wheel does what it always did.
    if (!(event->modifiers() & Qt::ControlModifier) || event->angleDelta().y() == 0) {
        QCustomPlot::wheelEvent(event);
        return;
    }
    const double notches = event->angleDelta().y() / 120.0;
    const QCPRange shown = xAxis->range();
    const double anchor = xAxis->pixelToCoord(event->position().x());
    const double factor = std::pow(WheelZoomPerNotch, notches);
    // Zooming out stops a little beyond the recording: further out there is nothing to see.
    QCPRange keys;
    if (ShownKeyRange(keys))
        View.ZoomAround({shown.lower, shown.upper}, anchor, factor, {keys.lower, keys.upper});
    else
        View.ZoomAround({shown.lower, shown.upper}, anchor, factor);
    replot();
    event->accept();
}

void TDataChart::mousePressEvent(QMouseEvent* event) {
    m_Clicked = false;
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
        m_Clicked = axisRect()->rect().contains(event->pos()) &&
                    !(ChartLegend->visible() && ChartLegend->outerRect().contains(event->pos()));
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
        emit CursorReleased(ChartTool2->point1->coords().x());
        return;
    }
    const bool clicked = m_Clicked && event->button() == Qt::LeftButton;
    m_Clicked = false;
    QCustomPlot::mouseReleaseEvent(event);
    if (clicked)
        emit CursorReleased(xAxis->pixelToCoord(event->pos().x()));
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
    AskPngPath = [this] {
        return QFileDialog::getSaveFileName(this, "Save chart as PNG", QString(), "PNG image (*.png)");
    };
    BuildContextMenu();
    m_Analysis = new TChartAnalysis(this);
    m_Analysis->AddMenuEntries(m_Menu);
    // Where the user lets go of the cursor is news only in exact mode; otherwise drags and clicks
    // change nothing the player hears of.
    connect(DBChart2, &TDataChart::CursorReleased, this, [this](double x) {
        if (!m_ExactCursor)
            return;
        SetCursorX(x);
        emit CursorSeekRequested(x);
    });
    DBChart2->replot();
}

void TVibrationChartFrm::BuildContextMenu() {
    m_Menu = new QMenu(this);
    DBChart2->ContextMenu = m_Menu;
    m_ExactAction = m_Menu->addAction("Exact cursor");
    m_ExactAction->setCheckable(true);
    connect(m_ExactAction, &QAction::triggered, this, [this](bool on) {
        SetExactCursor(on);
        QSettings().setValue("Chart/ExactCursor", on);
        emit ExactCursorChanged(on);
    });

    m_Menu->addSeparator();
    auto* views = new QActionGroup(this);
    m_WholeAction = m_Menu->addAction("Whole recording");
    m_WholeAction->setCheckable(true);
    m_WholeAction->setChecked(true);
    views->addAction(m_WholeAction);
    connect(m_WholeAction, &QAction::triggered, this, [this] { ShowWholeRecording(); });
    struct TFollow {
        const char* Text;
        double HalfWidth;
    };
    static const TFollow follows[] = {{"Follow cursor \u00b11 s", 1},
                                      {"Follow cursor \u00b15 s", 5},
                                      {"Follow cursor \u00b130 s", 30},
                                      {"Follow cursor \u00b15 min", 300}};
    for (const TFollow& f : follows) {
        QAction* a = m_Menu->addAction(QString::fromUtf8(f.Text));
        a->setCheckable(true);
        a->setData(f.HalfWidth);
        views->addAction(a);
        connect(a, &QAction::triggered, this, [this, a] { FollowCursor(a->data().toDouble()); });
    }

    m_Menu->addSeparator();
    auto* ranges = new QActionGroup(this);
    m_FixedYAction = m_Menu->addAction(QString::fromUtf8("Y range \u22123..+3 g"));
    m_FitYAction = m_Menu->addAction("Fit visible data");
    for (QAction* a : {m_FixedYAction, m_FitYAction}) {
        a->setCheckable(true);
        ranges->addAction(a);
    }
    m_FixedYAction->setChecked(true);
    connect(m_FixedYAction, &QAction::triggered, this, [this] { SetFitVisibleData(false); });
    connect(m_FitYAction, &QAction::triggered, this, [this] { SetFitVisibleData(true); });

    m_Menu->addSeparator();
    m_ValuesAction = m_Menu->addAction("Values at cursor");
    m_ValuesAction->setCheckable(true);
    connect(m_ValuesAction, &QAction::triggered, this, [this](bool on) { SetValuesAtCursor(on); });
    QAction* save = m_Menu->addAction(QString::fromUtf8("Save chart as PNG\u2026"));
    connect(save, &QAction::triggered, this, [this] {
        QString path = AskPngPath ? AskPngPath() : QString();
        if (path.isEmpty())
            return;
        // A name typed without an extension is given ".png", so the desktop knows the file.
        if (QFileInfo(path).suffix().isEmpty())
            path += ".png";
        SaveChartPng(path);
    });
    connect(m_Menu->addAction(QString::fromUtf8("Export video with chart\u2026")), &QAction::triggered, this,
            [this] { emit ExportRequested(false); });
    connect(m_Menu->addAction(QString::fromUtf8("Export chart only\u2026")), &QAction::triggered, this,
            [this] { emit ExportRequested(true); });
}

void TVibrationChartFrm::SetExactCursor(bool on) {
    m_ExactCursor = on;
    m_ExactAction->setChecked(on);
}

void TVibrationChartFrm::ShowWholeRecording() {
    DBChart2->View.ShowWholeRecording();
    m_WholeAction->setChecked(true);
    DBChart2->replot();
}

void TVibrationChartFrm::FollowCursor(double halfWidth) {
    DBChart2->View.FollowCursor(halfWidth);
    for (QAction* a : m_WholeAction->actionGroup()->actions())
        if (a != m_WholeAction && a->data().toDouble() == halfWidth)
            a->setChecked(true);
    DBChart2->replot();
}

void TVibrationChartFrm::SetFitVisibleData(bool on) {
    DBChart2->FitVisibleY = on;
    (on ? m_FitYAction : m_FixedYAction)->setChecked(true);
    if (!on)
        DBChart2->yAxis->setRange(-3, 3);
    DBChart2->replot();
}

bool TVibrationChartFrm::ValuesAtCursor() const {
    return DBChart2->CursorValues->visible();
}

void TVibrationChartFrm::SetValuesAtCursor(bool on) {
    m_ValuesAction->setChecked(on);
    DBChart2->CursorValues->setVisible(on);
    UpdateCursorValues();
    DBChart2->layer(CursorLayer)->replot();
}

QString TVibrationChartFrm::CursorValuesText() const {
    return DBChart2->CursorValues->text();
}

void TVibrationChartFrm::UpdateCursorValues() {
    if (!DBChart2->CursorValues->visible())
        return;
    // The sample nearest the cursor, per series; its time from the first series that has one.
    const double x = CursorX();
    QString time = "-", values;
    // Every series the chart draws, |a| included when it is shown.
    for (int i = 0; i < DBChart2->plottableCount(); ++i) {
        const auto* s = qobject_cast<const TTableSeries*>(DBChart2->plottable(i));
        if (!s)
            continue;
        double at = 0, y = 0;
        QString value = "-";
        if (s->NearestSample(x, at, y)) {
            if (time == "-")
                time = QString::number(at, 'f', 3);
            value = QString::number(y, 'f', 3);
        }
        values += QString("   %1 = %2 g").arg(s->name(), value);
    }
    DBChart2->CursorValues->setText(QString("t = %1 s").arg(time) + values);
}

bool TVibrationChartFrm::SaveChartPng(const QString& path) {
    return DBChart2->savePng(path, DBChart2->width(), DBChart2->height());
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
    UpdateCursorValues();
    // A view that follows the cursor moves with it; otherwise only the cursor's layer is drawn.
    if (DBChart2->View.Mode() == TViewWindow::TMode::FollowCursor)
        DBChart2->replot();
    else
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
    ApplyInputPassThrough();
}

void TVibrationChartFrm::ApplyInputPassThrough() {
    // A fully transparent chart is out of sight: clicks go through it to the video below. The native
    // window's flag changes in place (QWidget::setWindowFlags would recreate and hide the window).
    QWindow* window = windowHandle();
    const bool through = m_AlphaBlendValue == 0;
    if (window && window->flags().testFlag(Qt::WindowTransparentForInput) != through)
        window->setFlag(Qt::WindowTransparentForInput, through);
}

void TVibrationChartFrm::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The native window may be new: it takes the pass-through from the alpha set before.
    ApplyInputPassThrough();
}

bool TVibrationChartFrm::SeriesActive(int index) const {
    return Series(index)->visible();
}

void TVibrationChartFrm::SetSeriesActive(int index, bool active) {
    Series(index)->setVisible(active);
    DBChart2->replot();
}

void TVibrationChartFrm::HoldPicture() {
    if (!DBChart2->SeriesHeld())
        DBChart2->HeldSpan = DBChart2->xAxis->range();
    for (TTableSeries* s : m_Series)
        s->Hold();
}

void TVibrationChartFrm::RefreshChart() {
    for (TTableSeries* s : m_Series)
        s->Fill();
    DBChart2->replot();
    UpdateCursorValues();
}
