/*
 * Builds the updater's frameless window and turns the procedure's calls and the HTTP and
 * extraction reports into what the window shows. The constructor lays out the controls, and
 * FormCreate sets the rounded mask and a caption made from the executable's product version.
 * Timer1 fires once, a second after construction, to start the procedure from the event loop.
 * Button handlers forward to the procedure (Install, CancelAndClose). Most Http1 and UnZip1
 * handlers update the status label and progress bar and then pump events, so the window repaints
 * and takes clicks while the work holds the thread. Byte strings pass through DisplayText, which
 * falls back to the ANSI code page when they are not valid UTF-8.
 */
#include "PatchwellMain.h"

#include "Artwork.h"
#include "CodePages.h"
#include "CommandLine.h"
#include "HttpClient.h"
#include "MiscRefs.h"
#include "MiscRefsGui.h"
#include "UnZip.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLocale>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRegion>
#include <QScreen>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <climits>

namespace {

const QColor kFormColour(231, 244, 248); // 16315367 as a Windows colour value
constexpr int kClientWidth = 532;
constexpr int kClientHeight = 281;

// Descriptors are plain text; notes written in UTF-8 show as such, anything else as "ANSI".
QString DisplayText(const std::string& bytes) {
    // The text is decoded as UTF-8 first. Any replacement character means the bytes were not valid
    // UTF-8 (or held U+FFFD themselves), and then the whole string is converted from the ANSI code
    // page, so the two encodings are never mixed.
    QString text = QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
    if (text.contains(QChar::ReplacementCharacter)) {
        std::string utf8 = codepage::AnsiToUtf8(bytes);
        text = QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
    }
    return text;
}

void ProcessMessages() {
    // Runs the pending events once, so repaints and clicks, Cancel included, are handled while a
    // long step keeps the thread busy.
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

QRegion RoundedRegion(const QRect& rect, int ellipseWidth, int ellipseHeight) {
    QPainterPath path;
    // The ellipse sizes are diameters; halving them gives the corner radii that addRoundedRect
    // takes. Flattening to a polygon yields a region that setMask can use.
    path.addRoundedRect(QRectF(rect), ellipseWidth / 2.0, ellipseHeight / 2.0);
    return QRegion(path.toFillPolygon().toPolygon());
}

// The extraction component's message boxes (an unknown compression method, ...) as the platform's.
int ShowUnZipMessage(const std::string& text, const std::string& caption, unsigned flags) {
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    // The high nibble of flags picks the icon and the low nibble picks the buttons; an
    // unrecognised icon code shows no icon.
    switch (flags & 0xF0u) {
    case mb::IconError:
        icon = QMessageBox::Critical;
        break;
    case mb::IconQuestion:
        icon = QMessageBox::Question;
        break;
    case mb::IconWarning:
        icon = QMessageBox::Warning;
        break;
    default:
        break;
    }
    // Only a yes/no box asks a question. Any other button code shows just OK and reports IdOk,
    // however the box was closed.
    bool yesNo = (flags & 0x0Fu) == mb::YesNo;
    QMessageBox box(icon, DisplayText(caption), DisplayText(text),
                    yesNo ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok,
                    QApplication::activeWindow());
    int answer = box.exec();
    return yesNo ? (answer == QMessageBox::Yes ? mb::IdYes : mb::IdNo) : mb::IdOk;
}

} // namespace

std::string CaptionForProductVersion(const std::string& productVersion) {
    return "Patchwell V" + LeftText(productVersion, 1) + "." + RightText(productVersion, 2);
}

QString PercentText(int position, int maximum) {
    // A zero maximum shows 0 instead of dividing by zero. For example, 512 of 2048 gives 25.00 %,
    // written with the locale's decimal separator.
    double percent = maximum != 0 ? static_cast<double>(position) / maximum * 100.0 : 0.0;
    return QLocale().toString(percent, 'f', 2) + QStringLiteral(" %");
}

TBannerImage::TBannerImage(TPatchwellMainFrm* form) : QLabel(form), m_Form(form) {}

void TBannerImage::mousePressEvent(QMouseEvent* event) {
    m_Form->Image2MouseDown(event);
}

void TBannerImage::mouseMoveEvent(QMouseEvent* event) {
    if (m_Form->m_Dragging)
        m_Form->move(event->globalPosition().toPoint() - m_Form->m_DragOffset);
}

void TBannerImage::mouseReleaseEvent(QMouseEvent* event) {
    // On a release, buttons() holds the buttons still pressed, so the drag ends only when the last
    // one comes up.
    if (event->buttons() == Qt::NoButton)
        m_Form->m_Dragging = false;
}

void InstallUnZipHooks() {
    UnZipMessageBoxHook = &ShowUnZipMessage;
}

TPatchwellMainFrm::TPatchwellMainFrm(QWidget* parent)
    : QWidget(parent, Qt::FramelessWindowHint), m_Procedure(*this), Http1(&m_Procedure.Http()),
      UnZip1(&m_Procedure.UnZip()) {
    setFixedSize(kClientWidth, kClientHeight);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, kFormColour);
    setPalette(palette);
    setAutoFillBackground(true);
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(11);
    setFont(font);
    setWindowIcon(QIcon(TitleIcon()));

    // Created in this order, so later controls lie on top of earlier ones.
    CreateTitleBar();
    CreateBody();
    CreateButtons();

    // Timer1Timer stops the timer before starting the procedure, so the procedure starts once,
    // after the constructor has returned and the event loop runs.
    Timer1 = new QTimer(this);
    Timer1->setInterval(1000);
    connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });

    // The window is centred on the primary screen's available area; without a screen it stays
    // where Qt places it.
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());

    // FormCreate needs the controls made above, since it writes into Memo1 and Label2.
    FormCreate();
    Timer1->start();
}

// The picture and status line, the top banner with its icon, minimise and close buttons and caption.
void TPatchwellMainFrm::CreateTitleBar() {
    Image1 = new QLabel(this);
    Image1->setGeometry(24, 56, 86, 86);
    Image1->setPixmap(LogoPicture());

    Label1 = new QLabel(QStringLiteral("..."), this);
    Label1->move(34, 160);
    Label1->adjustSize();

    Image2 = new TBannerImage(this);
    Image2->setGeometry(0, 0, kClientWidth, 50);
    Image2->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Image2->setPixmap(TopBanner());

    Image4 = new QLabel(this);
    Image4->setGeometry(20, 13, 24, 24);
    Image4->setPixmap(TitleIcon());
    Image4->setAttribute(Qt::WA_TranslucentBackground);

    // The buttons are flat, icon-only and never take focus, so clicking minimise or close leaves
    // the keyboard focus where it was.
    const auto glyphButton = [this](QRect geometry, const QPixmap& glyph, QSize glyphSize) {
        auto* button = new QToolButton(this);
        button->setGeometry(geometry);
        button->setAutoRaise(true);
        button->setIcon(QIcon(glyph));
        button->setIconSize(glyphSize);
        button->setFocusPolicy(Qt::NoFocus);
        return button;
    };
    SpeedButton2 = glyphButton({430, 14, 30, 20}, MinimiseGlyph(), {29, 18});
    connect(SpeedButton2, &QToolButton::clicked, this, [this] { SpeedButton2Click(); });
    SpeedButton1 = glyphButton({459, 14, 49, 20}, CloseGlyph(), {48, 18});
    // The close glyph does the same as Cancel.
    connect(SpeedButton1, &QToolButton::clicked, this, [this] { Button1Click(); });

    Label2 = new QLabel(QStringLiteral("..."), this);
    Label2->move(56, 16);
    QFont bold = font();
    bold.setBold(true);
    Label2->setFont(bold);
    QPalette white = Label2->palette();
    white.setColor(QPalette::WindowText, Qt::white);
    Label2->setPalette(white);
    Label2->setAttribute(Qt::WA_TranslucentBackground);
    Label2->adjustSize();
}

// The bottom banner, the notes and the progress bar.
void TPatchwellMainFrm::CreateBody() {
    Image3 = new QLabel(this);
    Image3->setGeometry(0, kClientHeight - 40, kClientWidth, 40);
    Image3->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Image3->setPixmap(BottomBanner());

    Memo1 = new QPlainTextEdit(this);
    Memo1->setGeometry(120, 56, 385, 89);
    Memo1->setFrameShape(QFrame::NoFrame);
    Memo1->setReadOnly(true);
    Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QPalette memoPalette = Memo1->palette();
    memoPalette.setColor(QPalette::Base, kFormColour);
    Memo1->setPalette(memoPalette);

    ProgressBar1 = new QProgressBar(this);
    ProgressBar1->setGeometry(32, 184, 473, 25);
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);
    ProgressBar1->setTextVisible(false);
}

void TPatchwellMainFrm::CreateButtons() {
    Button2 = new QPushButton(QStringLiteral("Upgrade !"), this);
    Button2->setGeometry(256, 227, 110, 25);
    Button2->hide();
    connect(Button2, &QPushButton::clicked, this, [this] { Button2Click(); });

    Button1 = new QPushButton(QStringLiteral("Cancel"), this);
    Button1->setGeometry(384, 227, 110, 25);
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });

    setTabOrder(Memo1, ProgressBar1);
    setTabOrder(ProgressBar1, Button2);
    setTabOrder(Button2, Button1);
}

TPatchwellMainFrm::~TPatchwellMainFrm() = default;

void TPatchwellMainFrm::FormCreate() {
    // The mask leaves 10 pixels at the left, right and bottom and 5 at the top, with corners of
    // radius 5. For the 532 by 281 window it spans x 10 to 521 and y 5 to 270.
    setMask(RoundedRegion(QRect(QPoint(10, 5), QPoint(width() - 10 - 1, height() - 10 - 1)), 10, 10));
    update();

    Memo1->appendPlainText(QStringLiteral("Initializing ..."));

    TFileVersionInfo info;
    ReadFileVersionInfo(QCoreApplication::applicationFilePath().toStdString(), info);
    std::string caption = CaptionForProductVersion(info.ProductVersion);
    setWindowTitle(QString::fromStdString(caption));

    Label2->setText(QString::fromStdString(caption));
    Label2->adjustSize();
    // The caption becomes the application's title only when the application object is a
    // TApplication; otherwise only the window title and the banner show it.
    if (auto* app = qobject_cast<TApplication*>(QCoreApplication::instance()))
        app->SetTitle(caption);
}

void TPatchwellMainFrm::Image2MouseDown(QMouseEvent* event) {
    // No caption bar: any button on the banner moves the window, following the pointer.
    m_Dragging = true;
    m_DragOffset = event->globalPosition().toPoint() - pos();
}

void TPatchwellMainFrm::SpeedButton2Click() {
    showMinimized();
}

std::vector<std::string> TPatchwellMainFrm::MemoLines() const {
    std::vector<std::string> lines;
    QString text = Memo1->toPlainText();
    // An empty memo yields no lines. Without this check, split would return one empty line.
    if (text.isEmpty())
        return lines;
    for (const QString& line : text.split(QLatin1Char('\n')))
        lines.push_back(line.toStdString());
    return lines;
}

void TPatchwellMainFrm::Timer1Timer() {
    Timer1->stop();
    m_Procedure.Start();
}

void TPatchwellMainFrm::Button2Click() {
    m_Procedure.Install();
}

bool TPatchwellMainFrm::ExtractPackage(const std::string& ZipFile, const std::string& Folder) {
    return m_Procedure.ExtractPackage(ZipFile, Folder);
}

void TPatchwellMainFrm::Button1Click() {
    m_Procedure.CancelAndClose();
}

void TPatchwellMainFrm::closeEvent(QCloseEvent* event) {
    // Closed by the window manager (not by our own paths): the same clean-up as Cancel.
    if (!m_Closing) {
        // CloseWindow sets m_Closing before its close(), so a close that the procedure asked for
        // does not run Cancel again. The event is accepted either way.
        m_Closing = true;
        m_Procedure.Cancel();
    }
    event->accept();
}

void TPatchwellMainFrm::SetNoteLines(const std::vector<std::string>& lines) {
    QStringList list;
    // Each line is decoded on its own, so a note that mixes UTF-8 and ANSI lines shows all of them
    // readably.
    for (const auto& line : lines)
        list << DisplayText(line);
    Memo1->setPlainText(list.join(QLatin1Char('\n')));
}

void TPatchwellMainFrm::AddNoteLine(const std::string& line) {
    Memo1->appendPlainText(DisplayText(line));
}

void TPatchwellMainFrm::ShowNotesScrollBar() {
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
}

void TPatchwellMainFrm::ShowUpgradeButton() {
    Button2->show();
}

void TPatchwellMainFrm::EnableUpgradeButton(bool enabled) {
    Button2->setEnabled(enabled);
}

void TPatchwellMainFrm::SetStatusText(const std::string& text) {
    Label1->setText(DisplayText(text));
    Label1->adjustSize();
}

void TPatchwellMainFrm::ResetProgress() {
    ProgressBar1->setMaximum(100);
    ProgressBar1->setValue(0);
    m_ProgressShift = 0;
}

bool TPatchwellMainFrm::ConfirmRetry() {
    return ConfirmWarning("Extract package file error, Pls make sure the original application file has "
                          "been closed! Do you want to try again?",
                          "Confirmation");
}

void TPatchwellMainFrm::Delay(int milliseconds) {
    DelayMs(milliseconds);
}

void TPatchwellMainFrm::ProcessMessages() {
    ::ProcessMessages();
}

void TPatchwellMainFrm::LaunchApplication(const std::string& path) {
    // The shell's "open": run an executable, hand anything else to the desktop's opener.
    QFileInfo info(QString::fromStdString(path));
    if (info.isFile() && info.isExecutable())
        QProcess::startDetached(info.absoluteFilePath(), {});
    else
        QDesktopServices::openUrl(QUrl::fromLocalFile(info.absoluteFilePath()));
}

void TPatchwellMainFrm::ShowError(const std::string& message) {
    ShowException(Exception(message));
}

void TPatchwellMainFrm::CloseWindow() {
    m_Closing = true;
    close();
}

void TPatchwellMainFrm::SetProgressMaximum(int64_t maximum) {
    m_ProgressShift = 0;
    // The maximum is shifted right until it fits an int, and positions get the same shift, so the
    // ratio holds. For example, 6442450944 bytes needs a shift of 2 and becomes 1610612736. An
    // unknown length of 0 gives the range 0 to 0, which QProgressBar shows as busy.
    while ((maximum >> m_ProgressShift) > INT_MAX)
        ++m_ProgressShift;
    ProgressBar1->setMaximum(static_cast<int>(maximum >> m_ProgressShift));
}

void TPatchwellMainFrm::SetProgressPosition(int64_t position) {
    // The position uses the shift chosen by the last SetProgressMaximum or ResetProgress, so it
    // lands on the same scale as the maximum.
    int64_t scaled = position >> m_ProgressShift;
    // A position outside the range is clamped into it, so the percentage never passes 100.
    ProgressBar1->setValue(
        static_cast<int>(std::clamp<int64_t>(scaled, ProgressBar1->minimum(), ProgressBar1->maximum())));
}

void TPatchwellMainFrm::Http1Status(const std::string& StatusText) {
    Label1->setText(DisplayText(StatusText));
    Label1->adjustSize();
    // Pumps events so the new text paints now, while the HTTP client holds the thread.
    ProcessMessages();
}

void TPatchwellMainFrm::Http1WorkBegin(int64_t WorkCountMax) {
    // The count restarts at 0 for each body. m_DownloadMax stays 0 when the server announced no
    // length, which ShowDownloadProgress checks.
    m_DownloadMax = WorkCountMax;
    m_DownloadCount = 0;
    SetProgressMaximum(WorkCountMax);
    ProcessMessages();
}

void TPatchwellMainFrm::ShowDownloadProgress() {
    QString amount;
    // The percentage is taken from the bar's own scaled value and maximum, so it matches what the
    // bar shows.
    if (m_DownloadMax > 0)
        amount = PercentText(ProgressBar1->value(), ProgressBar1->maximum());
    else // no announced length: a percentage would divide by zero, the bytes received say more
        amount = QLocale().toString(static_cast<qlonglong>(m_DownloadCount)) + QStringLiteral(" bytes");
    Label1->setText(QStringLiteral("Downloading update package ... ") + amount);
    Label1->adjustSize();
}

void TPatchwellMainFrm::Http1Work(int64_t WorkCount) {
    // The raw count is kept for the byte display used when no length was announced.
    m_DownloadCount = WorkCount;
    SetProgressPosition(WorkCount);
    ShowDownloadProgress();
    ProcessMessages();
}

void TPatchwellMainFrm::Http1WorkEnd() {
    Label1->setText(QStringLiteral("Download completed!"));
    Label1->adjustSize();
}

void TPatchwellMainFrm::UnZip1TotalPercentDone(int Percent) {
    // This assumes the bar's range is 0 to 100 with no shift, as ResetProgress leaves it; Percent
    // is then used directly as the position.
    SetProgressPosition(Percent);
    Label1->setText(QStringLiteral("Extracting package file ... ") +
                    PercentText(ProgressBar1->value(), ProgressBar1->maximum()));
    Label1->adjustSize();
    ProcessMessages();
}
