#include "PatchwellMain.h"

#include "Artwork.h"
#include "CodePages.h"
#include "CommandLine.h"
#include "DescriptorText.h"
#include "FetchUrlBytes.h"
#include "HttpClient.h"
#include "MiscRefs.h"
#include "MiscRefsGui.h"
#include "NetRefs.h"
#include "PackageSignature.h"
#include "UnZip.h"
#include "UpdateTransaction.h"
#include "WholeOrNothingExtract.h"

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
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

const QColor kFormColour(231, 244, 248); // 16315367 as a Windows colour value
constexpr int kClientWidth = 532;
constexpr int kClientHeight = 281;

// Descriptors are plain text; notes written in UTF-8 show as such, anything else as "ANSI".
QString DisplayText(const std::string& bytes) {
    QString text = QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
    if (text.contains(QChar::ReplacementCharacter)) {
        std::string utf8 = codepage::AnsiToUtf8(bytes);
        text = QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
    }
    return text;
}

void ProcessMessages() {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

QRegion RoundedRegion(const QRect& rect, int ellipseWidth, int ellipseHeight) {
    QPainterPath path;
    path.addRoundedRect(QRectF(rect), ellipseWidth / 2.0, ellipseHeight / 2.0);
    return QRegion(path.toFillPolygon().toPolygon());
}

// The extraction component's message boxes (an unknown compression method, ...) as the platform's.
int ShowUnZipMessage(const std::string& text, const std::string& caption, unsigned flags) {
    QMessageBox::Icon icon = QMessageBox::NoIcon;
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
    bool yesNo = (flags & 0x0Fu) == mb::YesNo;
    QMessageBox box(icon, DisplayText(caption), DisplayText(text),
                    yesNo ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok,
                    QApplication::activeWindow());
    int answer = box.exec();
    return yesNo ? (answer == QMessageBox::Yes ? mb::IdYes : mb::IdNo) : mb::IdOk;
}

// The package file, open for writing and locked against other writers for the download.
class TPackageFile {
public:
    explicit TPackageFile(const std::string& path) {
        m_Fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        int error = errno;
        if (m_Fd >= 0 && ::flock(m_Fd, LOCK_EX | LOCK_NB) != 0) {
            error = errno;
            ::close(m_Fd);
            m_Fd = -1;
        }
        if (m_Fd < 0)
            throw EFCreateError("Cannot create file \"" + path + "\". " + std::strerror(error));
    }
    ~TPackageFile() { Close(); }
    TPackageFile(const TPackageFile&) = delete;
    TPackageFile& operator=(const TPackageFile&) = delete;
    int Fd() const { return m_Fd; }
    void Close() {
        if (m_Fd >= 0)
            ::close(m_Fd);
        m_Fd = -1;
    }

private:
    int m_Fd = -1;
};

} // namespace

std::string CaptionForProductVersion(const std::string& productVersion) {
    return "Patchwell V" + LeftText(productVersion, 1) + "." + RightText(productVersion, 2);
}

QString PercentText(int position, int maximum) {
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
    if (event->buttons() == Qt::NoButton)
        m_Form->m_Dragging = false;
}

TPatchwellMainFrm::TPatchwellMainFrm(QWidget* parent) : QWidget(parent, Qt::FramelessWindowHint) {
    setFixedSize(kClientWidth, kClientHeight);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, kFormColour);
    setPalette(palette);
    setAutoFillBackground(true);
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(11);
    setFont(font);
    setWindowIcon(QIcon(TitleIcon()));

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

    SpeedButton2 = new QToolButton(this);
    SpeedButton2->setGeometry(430, 14, 30, 20);
    SpeedButton2->setAutoRaise(true);
    SpeedButton2->setIcon(QIcon(MinimiseGlyph()));
    SpeedButton2->setIconSize(QSize(29, 18));
    SpeedButton2->setFocusPolicy(Qt::NoFocus);
    connect(SpeedButton2, &QToolButton::clicked, this, [this] { SpeedButton2Click(); });

    SpeedButton1 = new QToolButton(this);
    SpeedButton1->setGeometry(459, 14, 49, 20);
    SpeedButton1->setAutoRaise(true);
    SpeedButton1->setIcon(QIcon(CloseGlyph()));
    SpeedButton1->setIconSize(QSize(48, 18));
    SpeedButton1->setFocusPolicy(Qt::NoFocus);
    connect(SpeedButton1, &QToolButton::clicked, this, [this] { Button1Click(); });

    Label2 = new QLabel(QStringLiteral("..."), this);
    Label2->move(56, 16);
    QFont bold = font;
    bold.setBold(true);
    Label2->setFont(bold);
    QPalette white = Label2->palette();
    white.setColor(QPalette::WindowText, Qt::white);
    Label2->setPalette(white);
    Label2->setAttribute(Qt::WA_TranslucentBackground);
    Label2->adjustSize();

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

    Timer1 = new QTimer(this);
    Timer1->setInterval(1000);
    connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });

    Http1 = std::make_unique<THttpClient>();
    Http1->OnStatus = [this](const std::string& text) { Http1Status(text); };
    Http1->OnWorkBegin = [this](int64_t max) { Http1WorkBegin(max); };
    Http1->OnWork = [this](int64_t count) { Http1Work(count); };
    Http1->OnWorkEnd = [this] { Http1WorkEnd(); };
    Http1->OnIdle = &ProcessMessages; // the anti-freeze
    Http1->IdleIntervalMs = 100;

    UnZip1 = std::make_unique<TUnZip>();
    UnZip1->OverwriteMode = TUZOverwriteMode::Always;
    UnZip1->OnTotalPercentDone = [this](TUnZip*, int percent) { UnZip1TotalPercentDone(percent); };
    UnZip1->OnProcessMessages = &ProcessMessages;
    if (!UnZipMessageBoxHook)
        UnZipMessageBoxHook = &ShowUnZipMessage;
    // A refused entry (path outside the folder, read-only file, ...) is named in the notes with the
    // reason, so the user sees why the count fell short.
    UnZip1->OnSkipReason = [this](TUnZip*, const std::string& name, const std::string& reason) {
        std::string shown = name.rfind(AppFolder, 0) == 0 ? name.substr(AppFolder.size()) : name;
        Memo1->appendPlainText(DisplayText("Skipped " + shown + ": " + reason));
        if (Memo1->document()->blockCount() > 5)
            Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    };

    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());

    FormCreate();
    Timer1->start();
}

TPatchwellMainFrm::~TPatchwellMainFrm() = default;

void TPatchwellMainFrm::FormCreate() {
    setMask(RoundedRegion(QRect(QPoint(10, 5), QPoint(width() - 10 - 1, height() - 10 - 1)), 10, 10));
    update();

    Memo1->appendPlainText(QStringLiteral("Initializing ..."));

    TFileVersionInfo info;
    ReadFileVersionInfo(QCoreApplication::applicationFilePath().toStdString(), info);
    std::string caption = CaptionForProductVersion(info.ProductVersion);
    setWindowTitle(QString::fromStdString(caption));

    Label2->setText(QString::fromStdString(caption));
    Label2->adjustSize();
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

std::string TPatchwellMainFrm::FolderOfApp() {
    return AppFolder.empty() ? std::string(".") : AppFolder;
}

std::string TPatchwellMainFrm::PackageFileName() {
    return AppFolder + AppFileName + ".zip";
}

std::vector<std::string> TPatchwellMainFrm::MemoLines() const {
    std::vector<std::string> lines;
    QString text = Memo1->toPlainText();
    if (text.isEmpty())
        return lines;
    for (const QString& line : text.split(QLatin1Char('\n')))
        lines.push_back(line.toStdString());
    return lines;
}

void TPatchwellMainFrm::SetMemoLines(const std::vector<std::string>& lines) {
    QStringList list;
    for (const auto& line : lines)
        list << DisplayText(line);
    Memo1->setPlainText(list.join(QLatin1Char('\n')));
}

void TPatchwellMainFrm::Timer1Timer() {
    Timer1->stop();
    // A run that was killed half-way is undone before anything else touches the folder; a restore
    // that fails ends the step here (error box, only Cancel), so nothing updates a mixed folder.
    const bool recovered = RecoverInterruptedUpdate(FolderOfApp());
    std::vector<std::string> lines = MemoLines();
    if (lines.empty())
        lines.emplace_back();
    lines.front() += " Done";
    lines.push_back("Connect to " + DescriptorUrl);
    SetMemoLines(lines);
    repaint();

    std::string text = FetchUrlText(DescriptorUrl);
    if (text.empty()) {
        m_Closing = true; // nothing was downloaded: nothing to clean up
        close();
        return;
    }

    lines = SplitDescriptorLines(text);
    SetMemoLines(lines);
    if (lines.size() > 5)
        Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    PackageUrl = TextAfter(lines.empty() ? std::string() : lines.front(), "=");
    if (!lines.empty())
        lines.erase(lines.begin());
    if (lines.empty())
        lines.emplace_back("Press \"Upgrade\" button to start updating !");
    if (recovered) {
        lines.emplace_back("The previous version was restored after an interrupted update.");
        if (lines.size() > 5)
            Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    }
    SetMemoLines(lines);

    Button2->show();
    if (AutoStart)
        Button2Click();
}

void TPatchwellMainFrm::Button2Click() {
    // A second Upgrade while the first one runs would write the same package file under it.
    if (m_InButton2Click)
        return;
    m_InButton2Click = true;
    Button2->setEnabled(false);
    struct Leave {
        TPatchwellMainFrm* form;
        bool enable = false;
        ~Leave() {
            form->m_InButton2Click = false;
            if (enable)
                form->Button2->setEnabled(true);
        }
    } leave{this};

    const std::string packageFile = PackageFileName();
    {
        TPackageFile file(packageFile); // failure: Upgrade stays disabled, only Cancel remains
        leave.enable = true;
        try {
            Http1->Get(PackageUrl, file.Fd());
        } catch (const EHttpAborted&) {
            // Cancel was pressed during the download: the window is closing; leave no partial file.
            file.Close();
            std::remove(packageFile.c_str());
            return;
        }
    }
    if (m_CancelRequested)
        return;

    // An application that ships its publisher's key takes only packages signed with it.
    if (PublisherKeyPresent(FolderOfApp(), AppFileName)) {
        const SignatureCheck check = CheckPackageSignature(FolderOfApp(), AppFileName, packageFile,
                                                           FetchUrlBytes(PackageUrl + ".sig"));
        if (!check.Ok)
            throw Exception(check.Message);
    }

    Label1->setText(QStringLiteral("Extracting pakcage file ..."));
    Label1->adjustSize();
    ProgressBar1->setMaximum(100);
    ProgressBar1->setValue(0);
    m_ProgressShift = 0;

    bool succeeded = false;
    for (;;) {
        try {
            succeeded = ExtractPackage(packageFile, AppFolder);
        } catch (const EUserCanceled&) {
            if (m_CancelRequested)
                return; // the Cancel path already ran
            throw;
        }
        if (succeeded || m_CancelRequested)
            break;
        if (!ConfirmWarning("Extract package file error, Pls make sure the original application file has "
                            "been closed! Do you want to try again?",
                            "Confirmation"))
            break;
    }
    if (m_CancelRequested)
        return;

    Label1->setText(QStringLiteral("Extract completed!"));
    Label1->adjustSize();
    if (succeeded) {
        DelayMs(500);
        if (m_CancelRequested)
            return;
        if (RestartApp)
            RestartApplication();
    }
    Button1Click();
}

bool TPatchwellMainFrm::ExtractPackage(const std::string& ZipFile, const std::string& Folder) {
    UnZip1->ZipName = ZipFile;
    UnZip1->DestDir = Folder;
    UnZip1->RootDir = Folder;
    UnZip1->DoAll = true;
    UnZip1->RecreateDirs = false;
    UnZip1->RetainAttributes = true;
    m_Extracting = true;
    struct Done {
        bool& flag;
        ~Done() { flag = false; }
    } done{m_Extracting};
    // Whole or nothing: a run that fails or skips an entry puts every file back as it was.
    return ExtractWholeOrNothing(*UnZip1, Folder.empty() ? std::string(".") : Folder) > 0;
}

void TPatchwellMainFrm::RestartApplication() {
    // The shell's "open": run an executable, hand anything else to the desktop's opener.
    QString path = QString::fromStdString(AppFolder + AppFileName);
    QFileInfo info(path);
    if (info.isFile() && info.isExecutable())
        QProcess::startDetached(info.absoluteFilePath(), {});
    else
        QDesktopServices::openUrl(QUrl::fromLocalFile(info.absoluteFilePath()));
}

void TPatchwellMainFrm::CancelCleanup() {
    m_CancelRequested = true;
    try {
        Http1->Disconnect();
    } catch (...) {
    }
    // An extraction in progress stops at its next event pumping.
    if (m_Extracting)
        UnZip1->Cancel = true;
    std::remove(PackageFileName().c_str());
}

void TPatchwellMainFrm::Button1Click() {
    CancelCleanup();
    m_Closing = true;
    close();
}

void TPatchwellMainFrm::closeEvent(QCloseEvent* event) {
    // Closed by the window manager (not by our own paths): the same clean-up as Cancel.
    if (!m_Closing) {
        m_Closing = true;
        CancelCleanup();
    }
    event->accept();
}

void TPatchwellMainFrm::SetProgressMaximum(int64_t maximum) {
    m_ProgressShift = 0;
    while ((maximum >> m_ProgressShift) > INT_MAX)
        ++m_ProgressShift;
    ProgressBar1->setMaximum(static_cast<int>(maximum >> m_ProgressShift));
}

void TPatchwellMainFrm::SetProgressPosition(int64_t position) {
    int64_t scaled = position >> m_ProgressShift;
    // A position outside the range is clamped into it, so the percentage never passes 100.
    ProgressBar1->setValue(
        static_cast<int>(std::clamp<int64_t>(scaled, ProgressBar1->minimum(), ProgressBar1->maximum())));
}

void TPatchwellMainFrm::Http1Status(const std::string& StatusText) {
    Label1->setText(DisplayText(StatusText));
    Label1->adjustSize();
    ProcessMessages();
}

void TPatchwellMainFrm::Http1WorkBegin(int64_t WorkCountMax) {
    m_DownloadMax = WorkCountMax;
    m_DownloadCount = 0;
    SetProgressMaximum(WorkCountMax);
    ProcessMessages();
}

void TPatchwellMainFrm::ShowDownloadProgress() {
    QString amount;
    if (m_DownloadMax > 0)
        amount = PercentText(ProgressBar1->value(), ProgressBar1->maximum());
    else // no announced length: a percentage would divide by zero, the bytes received say more
        amount = QLocale().toString(static_cast<qlonglong>(m_DownloadCount)) + QStringLiteral(" bytes");
    Label1->setText(QStringLiteral("Downloading update package ... ") + amount);
    Label1->adjustSize();
}

void TPatchwellMainFrm::Http1Work(int64_t WorkCount) {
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
    SetProgressPosition(Percent);
    Label1->setText(QStringLiteral("Extracting package file ... ") +
                    PercentText(ProgressBar1->value(), ProgressBar1->maximum()));
    Label1->adjustSize();
    ProcessMessages();
}
