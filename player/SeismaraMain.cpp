#include "SeismaraMain.h"

#include "AlignmentSession.h"
#include "ChartDataMenu.h"
#include "DataFileNames.h"
#include "DialogFilter.h"
#include "Exceptions.h"
#include "ExportFromWindow.h"
#include "LongTimeText.h"
#include "MediaTrackBar.h"
#include "MiscRefsGui.h"
#include "OverlayStacking.h"
#include "PictureButtons.h"
#include "SpinEdit.h"
#include "VibrationChart.h"
#include "VideoWindow.h"

#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLocale>
#include <QMimeData>
#include <QPushButton>
#include <QShortcut>
#include <QSlider>
#include <QTime>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

TSeismaraMainFrm* SeismaraMainFrm = nullptr;

const char* const TSeismaraMainFrm::OD1Filter =
    "Video Files (*.avi;*.mpg;*.mpeg;*.mp4;*.mts)|*.avi;*.mpg;*.mpeg;*.mp4;*.mts|Any Files (*.*)|*.*";
const char* const TSeismaraMainFrm::OD1MoreVideos =
    "Other Video Files (*.mov;*.mkv;*.webm;*.m4v)|*.mov;*.mkv;*.webm;*.m4v";
const char* const TSeismaraMainFrm::OD2Filter = "Ondexa Vibration Data File (*.vdf)|*.vdf";
const char* const TSeismaraMainFrm::OD2Title = "Open Data File";

namespace {

// The design's font, or where it is missing one of the same width: the captions are laid out at fixed
// places and a wider face runs them into the next control.
QFont DesignFont() {
    QFont font;
    font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Liberation Sans"),
                      QStringLiteral("Arial"), QStringLiteral("Nimbus Sans"),
                      QStringLiteral("DejaVu Sans Condensed")});
    return font;
}

QFont FormFont() {
    QFont font = DesignFont();
    font.setPixelSize(11);
    return font;
}

QLabel* MakeLabel(QWidget* parent, const char* caption, int left, int top) {
    auto* label = new QLabel(QString::fromUtf8(caption), parent);
    label->move(left, top);
    label->adjustSize();
    return label;
}

// The offset box's designed width, the gap between it and "Sec", and the room left before the play
// button when the box grows.
constexpr int kSpinEditWidth = 41;
constexpr int kOffsetGap = 7;
constexpr int kSecGap = 2;

// The time labels' designed place: TimeLab at 504, "/" 3 pixels after it, TotalTimeLab 11 after
// that; "Transparency" 12 after TotalTimeLab and its bar 72 further on.
constexpr int kTimeLabLeft = 504;
constexpr int kTimeLabWidth = 71;
constexpr int kLabel4Left = 672;
constexpr int kTrackBar1Left = 744;
constexpr int kTrackBar1Width = 150;
constexpr int kTrackBar1MinWidth = 60;

QToolButton* MakeSpeedButton(QWidget* parent, const QPixmap& picture, QRect place) {
    auto* button = new QToolButton(parent);
    button->setGeometry(place);
    button->setAutoRaise(true);
    button->setFocusPolicy(Qt::NoFocus);
    button->setIcon(QIcon(picture));
    button->setIconSize(QSize(16, 16));
    return button;
}

// Runs Body with Override answering in place of a dialog, then puts the previous override back.
template <typename Body>
void WithDialogAnswer(std::function<std::string()>& Override, const std::string& Path, Body body) {
    auto saved = std::move(Override);
    Override = [Path] { return Path; };
    struct Restore {
        std::function<std::string()>& target;
        std::function<std::string()>& saved;
        ~Restore() { target = std::move(saved); }
    } restore{Override, saved};
    body();
}

std::string RunOpenDialog(QWidget* parent, const QString& title, const std::string& filter,
                          const std::string& current, const QString& folder = QString()) {
    QFileDialog dialog(parent, title, folder, ConvertDialogFilter(filter.c_str()));
    dialog.setFileMode(QFileDialog::ExistingFile);
    if (!current.empty())
        dialog.selectFile(QString::fromStdString(current));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().first().toStdString();
}

} // namespace

TSeismaraMainFrm::TSeismaraMainFrm(QWidget* parent) : QWidget(parent) {
    setWindowTitle(QStringLiteral("Seismara V1.00"));
    setFont(FormFont());
    setAcceptDrops(true);
    // Restored bounds 397, 104, 928 x 608 outside, that is a 912 x 570 client area.
    move(397, 104);
    resize(912, 570);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    VideoWindow = new TVideoWindow(this);
    TrackBar = new TMediaTrackBar(this);
    TrackBar->setFixedHeight(25);
    Panel1 = new QWidget(this);
    Panel1->setFixedHeight(37);
    layout->addWidget(VideoWindow, 1);
    layout->addWidget(TrackBar);
    layout->addWidget(Panel1);

    Button2 = new QPushButton(QStringLiteral("Open Video File"), Panel1);
    Button2->setGeometry(16, 6, 97, 25);
    Button3 = new QPushButton(QStringLiteral("Open Data File"), Panel1);
    Button3->setGeometry(120, 6, 97, 25);
    Label2 = MakeLabel(Panel1, "Indicatrix Offset", 224, 12);
    SpinEdit1 = new TSpinEdit(Panel1);
    SpinEdit1->setGeometry(304, 7, 41, 22);
    Label3 = MakeLabel(Panel1, "Sec", 352, 12);
    SpeedButton1 = MakeSpeedButton(Panel1, PlayPicture(), QRect(392, 3, 30, 30));
    SpeedButton2 = MakeSpeedButton(Panel1, PausePicture(), QRect(424, 3, 30, 30));
    SpeedButton3 = MakeSpeedButton(Panel1, StopPicture(), QRect(456, 3, 30, 30));

    QFont timeFont = DesignFont();
    timeFont.setPointSize(12);
    timeFont.setBold(true);
    QPalette timePalette = palette();
    timePalette.setColor(QPalette::WindowText, Qt::blue);
    auto timeLabel = [&](const char* caption, QRect place) {
        auto* label = new QLabel(QString::fromUtf8(caption), Panel1);
        label->setFont(timeFont);
        label->setPalette(timePalette);
        if (place.width() > 0)
            label->setGeometry(place);
        else {
            label->move(place.topLeft());
            label->adjustSize();
        }
        return label;
    };
    TimeLab = timeLabel("00:00:00", QRect(504, 8, 71, 20));
    Label1 = timeLabel("/", QRect(578, 8, 0, 0));
    TotalTimeLab = timeLabel("00:00:00", QRect(589, 8, 71, 20));
    Label4 = MakeLabel(Panel1, "Transparency", 672, 12);
    TrackBar1 = new QSlider(Qt::Horizontal, Panel1);
    TrackBar1->setGeometry(744, 8, 150, 21);
    TrackBar1->setRange(0, 255);
    TrackBar1->setValue(100);

    setTabOrder(Button2, Button3);
    setTabOrder(Button3, SpinEdit1);
    setTabOrder(SpinEdit1, TrackBar1);

    MP.SetVideoWindow(VideoWindow);
    TrackBar->SetFilterGraph(&MP);

    connect(Button2, &QPushButton::clicked, this, [this] { Button2Click(); });
    connect(Button3, &QPushButton::clicked, this, [this] { Button3Click(); });
    connect(SpeedButton1, &QToolButton::clicked, this, [this] { SpeedButton1Click(); });
    connect(SpeedButton2, &QToolButton::clicked, this, [this] { SpeedButton2Click(); });
    connect(SpeedButton3, &QToolButton::clicked, this, [this] { SpeedButton3Click(); });
    connect(VideoWindow, &TVideoWindow::DblClick, this, [this] { VideoWindowDblClick(); });
    connect(TrackBar, &TMediaTrackBar::valueChanged, this, [this] { TrackBarChange(TrackBar); });
    connect(TrackBar, &TMediaTrackBar::OnTimer, this, &TSeismaraMainFrm::TrackBarTimer);
    connect(TrackBar, &TMediaTrackBar::OnSeek, this, &TSeismaraMainFrm::TrackBarSeek);
    connect(TrackBar1, &QSlider::valueChanged, this, [this] { TrackBar1Change(TrackBar1); });
    connect(&MP, &TFilterGraph::PositionReported, this, &TSeismaraMainFrm::VideoPositionReported);
    // The frame keys work in every window of the program, the chart's too (it has the focus after a
    // click on it, and in full screen); typing in a text box keeps its own keys.
    m_FrameForward = new QShortcut(QKeySequence(Qt::Key_Period), this);
    m_FrameBack = new QShortcut(QKeySequence(Qt::Key_Comma), this);
    m_FrameForward->setContext(Qt::ApplicationShortcut);
    m_FrameBack->setContext(Qt::ApplicationShortcut);
    m_FrameForward->setEnabled(false);
    m_FrameBack->setEnabled(false);
    connect(m_FrameForward, &QShortcut::activated, this, [this] { FrameStep(true); });
    connect(m_FrameBack, &QShortcut::activated, this, [this] { FrameStep(false); });

    MemTab.Name = "MemTab";
    m_Alignment = new TAlignmentSession(*this);
}

TSeismaraMainFrm::~TSeismaraMainFrm() {
    // A running export reads this window's table: it stops (its partial output removed) first.
    delete m_WindowExport;
    if (!m_Destroyed) {
        // The destroy handler's failure has no one left to be shown to.
        try {
            FormDestroy();
        } catch (const std::exception&) {
        }
    }
    // The chart's series read this window's table: they must not outlive it bound.
    if (VibrationChartFrm)
        UnbindChartSeries();
    if (SeismaraMainFrm == this)
        SeismaraMainFrm = nullptr;
}

std::string TSeismaraMainFrm::OD1DialogFilter() {
    // The listed containers first, then the other common ones, then any file.
    const std::string listed = OD1Filter;
    const std::size_t end = listed.find('|', listed.find('|') + 1);
    return listed.substr(0, end) + "|" + OD1MoreVideos + listed.substr(end);
}

QString TSeismaraMainFrm::OD2StartFolder() const {
    if (OD1FileName.empty())
        return {};
    return QFileInfo(QString::fromStdString(OD1FileName)).absolutePath();
}

bool TSeismaraMainFrm::ExecuteOD1() {
    const std::string path =
        OD1Override ? OD1Override() : RunOpenDialog(this, QString(), OD1DialogFilter(), OD1FileName);
    if (path.empty())
        return false;
    OD1FileName = path;
    return true;
}

std::string TSeismaraMainFrm::ExecuteOD2() {
    // Data files are usually kept beside their video: once a video is open the dialog starts in its
    // folder, the last data file chosen there preselected. The .vdf filter first, then the kinds the
    // import reads.
    std::string path;
    if (OD2Override) {
        path = OD2Override();
    } else {
        const QString folder = OD2StartFolder();
        const bool lastHere =
            folder.isEmpty() || QFileInfo(QString::fromStdString(OD2FileName)).absolutePath() == folder;
        const std::string filters = std::string(OD2Filter) + "|" + ImportDialogFilters;
        path = RunOpenDialog(this, QString::fromUtf8(OD2Title), filters.c_str(),
                             lastHere ? OD2FileName : std::string(), folder);
    }
    if (!path.empty())
        OD2FileName = path;
    return path;
}

void TSeismaraMainFrm::FormShow() {
    PlaceChartForm();
    if (VibrationChartFrm) {
        if (!m_OverlayStacking) {
            m_OverlayStacking = new TOverlayStacking(this, VibrationChartFrm, this);
            // The chart's menu switches the exact cursor; in exact mode the chart asks for seeks.
            connect(VibrationChartFrm, &TVibrationChartFrm::ExactCursorChanged, this,
                    &TSeismaraMainFrm::SetExactCursor);
            connect(VibrationChartFrm, &TVibrationChartFrm::CursorSeekRequested, this,
                    &TSeismaraMainFrm::ChartCursorSeek);
            AddChartDataMenu(*this, *VibrationChartFrm);
            m_WindowExport = new TWindowExport(this, VibrationChartFrm);
            connect(VibrationChartFrm, &TVibrationChartFrm::ExportRequested, m_WindowExport,
                    [this](bool chartOnly) {
                        chartOnly ? m_WindowExport->ExportChartOnly()
                                  : m_WindowExport->ExportVideoWithChart();
                    });
        }
        VibrationChartFrm->show();
    }
}

void TSeismaraMainFrm::FormResize() {
    PlaceChartForm();
}

void TSeismaraMainFrm::FormDestroy() {
    m_Destroyed = true;
    MP.Stop();
    MP.ClearGraph();
}

void TSeismaraMainFrm::PlaceChartForm() {
    if (!VibrationChartFrm)
        return;
    // The top follows the main window's height alone: with the window maximized this lays the chart
    // over the lower part of the video, just above the position bar.
    const QRect frame = frameGeometry();
    // The chart window has no frame: its outer height is its client height (262), which also holds
    // before the window system has reported any frame.
    const int chartHeight = VibrationChartFrm->height();
    const int top = frame.height() - Panel1->height() - chartHeight - TrackBar->height() - 15;
    VibrationChartFrm->move(frame.left(), top);
    VibrationChartFrm->resize(frame.width(), VibrationChartFrm->height());
}

void TSeismaraMainFrm::Button2Click() {
    if (!ExecuteOD1())
        return;
    if (!MP.Active())
        MP.SetActive(true);
    MP.ClearGraph();
    RenderVideo(false);
    // The labels belong to the new video at once, not at its first reading.
    int64_t duration = 0;
    ShowTimeLabels(0, MP.GetDuration(duration) ? static_cast<uint32_t>(duration / 10000) : 0);
    m_VideoHns = 0;
    if (m_ExactCursor)
        PlaceExactCursor();
    m_Alignment->SetFiles(OD1FileName, m_Alignment->Data());
}

void TSeismaraMainFrm::SpeedButton1Click() {
    PlaceChartForm();
    if (VibrationChartFrm) {
        VibrationChartFrm->show();
        VibrationChartFrm->raise();
    }
    // Play at the end starts the video again from its beginning.
    if (MP.AtEnd())
        MP.SetCurrentPosition(0);
    MP.Play();
}

void TSeismaraMainFrm::SpeedButton2Click() {
    MP.Pause();
}

void TSeismaraMainFrm::SpeedButton3Click() {
    MP.Stop();
    m_VideoHns = 0;
    TrackBar->setValue(0);
    ShowPositionLabel(0);
    MP.ClearGraph();
    RenderVideo(true);
    // Reports of the old playback that arrived during the reload are past: the video stands at 0.
    if (m_ExactCursor) {
        m_VideoHns = 0;
        ShowPositionLabel(0);
        PlaceExactCursor();
    }
}

void TSeismaraMainFrm::RenderVideo(bool AgainOnStop) {
    try {
        MP.RenderFile(OD1FileName);
        m_OpenErrorShown.clear();
    } catch (const Exception& error) {
        // Stop loads the current video again, so a file that could not be opened would bring up its
        // error at every stop: it is shown once. A different failure is news and is shown.
        if (AgainOnStop && error.Message == m_OpenErrorShown)
            return;
        m_OpenErrorShown = error.Message;
        throw;
    }
}

void TSeismaraMainFrm::VideoWindowDblClick() {
    VideoWindow->SetFullScreen(!VideoWindow->FullScreen());
}

void TSeismaraMainFrm::TrackBarTimer(QObject* sender, uint32_t CurrentPos, uint32_t StopPos) {
    ShowTimeLabels(CurrentPos, StopPos);
    TrackBarChange(sender);
}

void TSeismaraMainFrm::TrackBarSeek(QObject*, uint32_t CurrentPos, uint32_t StopPos) {
    ShowTimeLabels(CurrentPos, StopPos);
}

QString TSeismaraMainFrm::TimeText(uint32_t Milliseconds) const {
    return m_ExactCursor ? LongTimeTextMs(Milliseconds) : LongTimeText(Milliseconds);
}

void TSeismaraMainFrm::ShowTimeLabels(uint32_t CurrentPos, uint32_t StopPos) {
    TimeLab->setText(TimeText(CurrentPos));
    TotalTimeLab->setText(TimeText(StopPos));
    LayOutTimeLabels();
}

void TSeismaraMainFrm::ShowPositionLabel(uint32_t CurrentPos) {
    TimeLab->setText(TimeText(CurrentPos));
    LayOutTimeLabels();
}

void TSeismaraMainFrm::SetExactCursor(bool On) {
    if (On == m_ExactCursor)
        return;
    m_ExactCursor = On;
    if (VibrationChartFrm && VibrationChartFrm->ExactCursor() != On)
        VibrationChartFrm->SetExactCursor(On);
    SpinEdit1->SetDecimalMode(On);
    LayOutOffsetBox();
    m_FrameForward->setEnabled(On);
    m_FrameBack->setEnabled(On);
    // The frame on screen reports each change of position; the once-a-second readings go on as well.
    MP.SetPositionReports(On);
    int64_t position = 0, duration = 0;
    if (MP.GetCurrentPosition(position))
        m_VideoHns = position;
    if (MP.GetDuration(duration))
        ShowTimeLabels(static_cast<uint32_t>(m_VideoHns / 10000), static_cast<uint32_t>(duration / 10000));
    if (On)
        PlaceExactCursor();
    else
        TrackBarChange(TrackBar);
    m_Alignment->ExactModeChanged();
}

void TSeismaraMainFrm::VideoPositionReported(int64_t Hns) {
    if (!m_ExactCursor)
        return;
    m_VideoHns = Hns;
    ShowPositionLabel(static_cast<uint32_t>(Hns / 10000));
    if (TrackBar->isSliderDown())
        return;
    // No readings come while the video is paused: the bar follows the frame shown after a seek from
    // the chart or a frame step.
    int64_t duration = 0;
    if (!TrackBar->TimerActive() && MP.GetDuration(duration))
        TrackBar->ShowPosition(duration, Hns);
    PlaceExactCursor();
}

void TSeismaraMainFrm::PlaceExactCursor() {
    // Milliseconds, as the player reports the position, plus the offset in decimal seconds.
    const double seconds = static_cast<double>(m_VideoHns / 10000) / 1000.0;
    if (VibrationChartFrm)
        VibrationChartFrm->SetCursorX(CursorMapping().dataTime(seconds));
}

alignment::TimeMapping TSeismaraMainFrm::CursorMapping() const {
    return m_Alignment->Mapping();
}

void TSeismaraMainFrm::AlignmentChanged() {
    if (m_ExactCursor)
        PlaceExactCursor();
}

void TSeismaraMainFrm::ChartCursorSeek(double ChartSeconds) {
    // After "Mark this frame" the click names the event in the data; it does not seek.
    if (m_ExactCursor && m_Alignment->TakeChartClick(ChartSeconds))
        return;
    const double target =
        m_ExactCursor ? CursorMapping().videoTime(ChartSeconds) : ChartSeconds - SpinEdit1->Value();
    const auto hns = static_cast<int64_t>(std::llround(std::max(0.0, target) * 1e7));
    if (!MP.SetCurrentPosition(hns))
        return;
    int64_t duration = 0;
    if (MP.GetDuration(duration))
        ShowTimeLabels(static_cast<uint32_t>(hns / 10000), static_cast<uint32_t>(duration / 10000));
}

void TSeismaraMainFrm::FrameStep(bool Forward) {
    // The offset box takes "." and "," as text.
    if (!m_ExactCursor || SpinEdit1->hasFocus())
        return;
    MP.FrameStep(Forward);
}

void TSeismaraMainFrm::LayOutOffsetBox() {
    // A decimal offset ("-12.25") needs more than the designed 41 pixels: in exact mode the box takes
    // the room up to the play button, "Sec" moving along with it. Whole seconds keep the design.
    int width = kSpinEditWidth;
    if (m_ExactCursor) {
        const int room = SpeedButton1->x() - kSecGap - Label3->width() - kOffsetGap - SpinEdit1->x();
        // An offset such as "-12.25" (sign, two digits, two decimals) always shows whole.
        width = std::max({kSpinEditWidth, room, SpinEdit1->WidthToShow(QStringLiteral("-12.25"))});
    }
    SpinEdit1->resize(width, SpinEdit1->height());
    Label3->move(SpinEdit1->x() + width + kOffsetGap, Label3->y());
}

void TSeismaraMainFrm::LayOutTimeLabels() {
    // A locale's long time format can be wider than the designed 71 pixels ("12:00:03 AM"): the two
    // labels grow to their text and the controls after them move right; the transparency bar gives
    // up width before it leaves the panel. Texts that fit keep the designed layout exactly.
    const QFontMetrics metrics(TimeLab->font());
    auto widthFor = [&](const QLabel* label) {
        return std::max(kTimeLabWidth, metrics.horizontalAdvance(label->text()) + 4);
    };
    const int timeWidth = widthFor(TimeLab);
    const int totalWidth = widthFor(TotalTimeLab);
    const int shift = timeWidth - kTimeLabWidth + totalWidth - kTimeLabWidth;
    TimeLab->resize(timeWidth, TimeLab->height());
    Label1->move(kTimeLabLeft + timeWidth + 3, Label1->y());
    TotalTimeLab->setGeometry(Label1->x() + 11, TotalTimeLab->y(), totalWidth, TotalTimeLab->height());
    Label4->move(kLabel4Left + shift, Label4->y());
    int barWidth = kTrackBar1Width;
    if (shift > 0)
        barWidth =
            std::clamp(Panel1->width() - 8 - (kTrackBar1Left + shift), kTrackBar1MinWidth, kTrackBar1Width);
    TrackBar1->setGeometry(kTrackBar1Left + shift, TrackBar1->y(), barWidth, TrackBar1->height());
}

void TSeismaraMainFrm::TrackBarChange(QObject*) {
    // In exact mode the cursor follows the video, or the thumb while the user drags it.
    if (m_ExactCursor && !TrackBar->isSliderDown()) {
        PlaceExactCursor();
        return;
    }
    // Added as 32-bit integers; like the box itself, the sum wraps rather than stopping at the limits.
    const int32_t x = static_cast<int32_t>(static_cast<uint32_t>(SpinEdit1->Value()) +
                                           static_cast<uint32_t>(TrackBar->value()));
    if (VibrationChartFrm)
        VibrationChartFrm->SetCursorX(static_cast<double>(x));
}

void TSeismaraMainFrm::TrackBar1Change(QObject*) {
    if (VibrationChartFrm)
        VibrationChartFrm->SetAlphaBlendValue(TrackBar1->value());
}

void TSeismaraMainFrm::OpenVideoFile(const std::string& Path) {
    WithDialogAnswer(OD1Override, Path, [this] { Button2Click(); });
}

void TSeismaraMainFrm::OpenDataFile(const std::string& Path) {
    WithDialogAnswer(OD2Override, Path, [this] { Button3Click(); });
}

void TSeismaraMainFrm::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!event->spontaneous())
        FormShow();
}

void TSeismaraMainFrm::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    LayOutTimeLabels();
    // While the video covers the screen the chart keeps its place over the window's normal layout.
    // The window's own state says so: the video area's flag alone flips before any video is open.
    if (windowState() & Qt::WindowFullScreen)
        return;
    FormResize();
    // A move that comes with this resize in one geometry change is reported after it: place the chart
    // once more when both are known.
    if (!m_PlacementQueued) {
        m_PlacementQueued = true;
        QTimer::singleShot(0, this, [this] {
            m_PlacementQueued = false;
            if (!(windowState() & Qt::WindowFullScreen))
                PlaceChartForm();
        });
    }
}

void TSeismaraMainFrm::closeEvent(QCloseEvent* event) {
    QWidget::closeEvent(event);
    if (!event->isAccepted())
        return;
    if (VibrationChartFrm)
        VibrationChartFrm->hide();
    // No frame is drawn once the window is gone, and the video output waits a while for each one it
    // hands over (a close took seconds): playback pauses now, so the destroy handler finds it idle.
    // A failure here has no one to be shown to; the destroy handler stops the graph in any case.
    try {
        MP.Pause();
    } catch (const std::exception&) {
    }
}

void TSeismaraMainFrm::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange || !VibrationChartFrm)
        return;
    // Minimizing hides the chart with this window; restoring brings it back in place.
    if (m_OverlayStacking) {
        const bool wasHidden = m_OverlayStacking->HiddenForMinimize();
        m_OverlayStacking->MainWindowStateChanged();
        if (wasHidden && !m_OverlayStacking->HiddenForMinimize() && !(windowState() & Qt::WindowFullScreen))
            PlaceChartForm();
    }
    if (!VibrationChartFrm->isVisible())
        return;
    // Window managers stack a focused full-screen window above windows that merely stay on top. The
    // chart window is the main window's transient: focusing it while the video covers the screen keeps
    // it above the video; leaving full screen gives the focus back.
    VibrationChartFrm->raise();
    if (windowState() & Qt::WindowFullScreen)
        VibrationChartFrm->activateWindow();
    else if (VibrationChartFrm->isActiveWindow())
        activateWindow();
}

void TSeismaraMainFrm::dragEnterEvent(QDragEnterEvent* event) {
    for (const QUrl& url : event->mimeData()->urls()) {
        if (url.isLocalFile()) {
            event->acceptProposedAction();
            return;
        }
    }
}

void TSeismaraMainFrm::dropEvent(QDropEvent* event) {
    std::vector<std::string> paths;
    for (const QUrl& url : event->mimeData()->urls())
        if (url.isLocalFile())
            paths.push_back(url.toLocalFile().toStdString());
    event->acceptProposedAction();
    OpenFiles(SortFileArguments(paths));
}

TSeismaraMainFrm::TFileArguments TSeismaraMainFrm::SortFileArguments(const std::vector<std::string>& Paths) {
    TFileArguments files;
    for (const std::string& path : Paths) {
        const std::string name = QFileInfo(QString::fromStdString(path)).fileName().toStdString();
        if (IsDataFileName(path)) {
            if (files.Data.empty())
                files.Data = path;
            else
                files.Rejected.push_back("Cannot open \"" + name +
                                         "\": only one data file is opened at a time");
        } else if (files.Video.empty()) {
            files.Video = path;
        } else {
            files.Rejected.push_back(
                "Cannot open \"" + name +
                "\" as a data file: it is not a .vdf file, a logger export or a recording");
        }
    }
    return files;
}

void TSeismaraMainFrm::OpenFiles(const TFileArguments& Files) {
    // The video first, so the data's chart title comes from it; each failure is shown on its own.
    if (!Files.Video.empty()) {
        try {
            OpenVideoFile(Files.Video);
        } catch (const std::exception& error) {
            ShowException(error);
        }
    }
    if (!Files.Data.empty()) {
        try {
            OpenDataFile(Files.Data);
        } catch (const std::exception& error) {
            ShowException(error);
        }
    }
    for (const std::string& reason : Files.Rejected)
        ShowException(Exception(reason));
}

bool IsDataFileName(const std::string& Path) {
    return IsVdfFileName(Path) || IsImportFileName(Path);
}
