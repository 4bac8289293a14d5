#include "UpdateProcedure.h"

#include "CommandLine.h"
#include "DescriptorText.h"
#include "FetchUrlBytes.h"
#include "HttpClient.h"
#include "MiscRefs.h"
#include "NetRefs.h"
#include "PackageSignature.h"
#include "UnZip.h"
#include "WholeOrNothingExtract.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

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

TUpdateProcedure::TUpdateProcedure(TUpdateProcedureView& view)
    : m_View(view), m_Http(std::make_unique<THttpClient>()), m_UnZip(std::make_unique<TUnZip>()) {
    m_Http->OnStatus = [this](const std::string& text) { m_View.DownloadStatus(text); };
    m_Http->OnWorkBegin = [this](int64_t max) { m_View.DownloadBegin(max); };
    m_Http->OnWork = [this](int64_t count) { m_View.DownloadProgress(count); };
    m_Http->OnWorkEnd = [this] { m_View.DownloadEnd(); };
    m_Http->OnIdle = [this] { m_View.ProcessMessages(); }; // the anti-freeze
    m_Http->IdleIntervalMs = 100;

    m_UnZip->OverwriteMode = TUZOverwriteMode::Always;
    m_UnZip->OnTotalPercentDone = [this](TUnZip*, int percent) { m_View.ExtractionProgress(percent); };
    m_UnZip->OnProcessMessages = [this] { m_View.ProcessMessages(); };
    // A refused entry (path outside the folder, read-only file, ...) is named in the notes with the
    // reason, so the user sees why the count fell short.
    m_UnZip->OnSkipReason = [this](TUnZip*, const std::string& name, const std::string& reason) {
        std::string shown = name.rfind(AppFolder, 0) == 0 ? name.substr(AppFolder.size()) : name;
        AddNote("Skipped " + shown + ": " + reason);
    };
}

TUpdateProcedure::~TUpdateProcedure() = default;

std::string TUpdateProcedure::FolderOfApp() {
    return AppFolder.empty() ? std::string(".") : AppFolder;
}

std::string TUpdateProcedure::PackageFileName() {
    return AppFolder + AppFileName + ".zip";
}

void TUpdateProcedure::AddNote(const std::string& line) {
    m_View.AddNoteLine(line);
    if (m_View.NoteLines().size() > 5)
        m_View.ShowNotesScrollBar();
}

void TUpdateProcedure::Start() {
    // A run that was killed half-way is undone before anything else touches the folder; a restore
    // that fails ends the step here (error box, only Cancel), so nothing updates a mixed folder.
    const bool recovered = RecoverInterruptedUpdate(FolderOfApp());
    std::vector<std::string> lines = m_View.NoteLines();
    if (lines.empty())
        lines.emplace_back();
    lines.front() += " Done";
    lines.push_back("Connect to " + DescriptorUrl);
    m_View.SetNoteLines(lines);
    m_View.Repaint();

    std::string text = FetchUrlText(DescriptorUrl);
    if (text.empty()) {
        m_View.CloseWindow(); // nothing was downloaded: nothing to clean up
        return;
    }

    lines = SplitDescriptorLines(text);
    m_View.SetNoteLines(lines);
    if (lines.size() > 5)
        m_View.ShowNotesScrollBar();
    PackageUrl = TextAfter(lines.empty() ? std::string() : lines.front(), "=");
    if (!lines.empty())
        lines.erase(lines.begin());
    if (lines.empty())
        lines.emplace_back("Press \"Upgrade\" button to start updating !");
    if (recovered) {
        lines.emplace_back("The previous version was restored after an interrupted update.");
        if (lines.size() > 5)
            m_View.ShowNotesScrollBar();
    }
    m_View.SetNoteLines(lines);

    m_View.ShowUpgradeButton();
    if (AutoStart)
        Install();
}

void TUpdateProcedure::Install() {
    // A second Upgrade while the first one runs would write the same package file under it.
    if (m_Installing)
        return;
    m_Installing = true;
    m_View.EnableUpgradeButton(false);
    struct Leave {
        TUpdateProcedure* procedure;
        bool enable = false;
        ~Leave() {
            procedure->m_Installing = false;
            if (enable)
                procedure->m_View.EnableUpgradeButton(true);
        }
    } leave{this};

    const std::string packageFile = PackageFileName();
    {
        TPackageFile file(packageFile); // failure: Upgrade stays disabled, only Cancel remains
        leave.enable = true;
        try {
            m_Http->Get(PackageUrl, file.Fd());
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

    m_View.SetStatusText("Extracting pakcage file ...");
    m_View.ResetProgress();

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
        if (!m_View.ConfirmRetry())
            break;
    }
    if (m_CancelRequested)
        return;

    m_View.SetStatusText("Extract completed!");
    if (succeeded) {
        m_View.Delay(500);
        if (m_CancelRequested)
            return;
        if (RestartApp)
            m_View.LaunchApplication(AppFolder + AppFileName);
    }
    CancelAndClose();
}

bool TUpdateProcedure::ExtractPackage(const std::string& ZipFile, const std::string& Folder) {
    m_UnZip->ZipName = ZipFile;
    m_UnZip->DestDir = Folder;
    m_UnZip->RootDir = Folder;
    m_UnZip->DoAll = true;
    m_UnZip->RecreateDirs = false;
    m_UnZip->RetainAttributes = true;
    m_Extracting = true;
    struct Done {
        bool& flag;
        ~Done() { flag = false; }
    } done{m_Extracting};
    // Whole or nothing: a run that fails or skips an entry puts every file back as it was.
    return ExtractWholeOrNothing(*m_UnZip, Folder.empty() ? std::string(".") : Folder) > 0;
}

void TUpdateProcedure::Cancel() {
    m_CancelRequested = true;
    try {
        m_Http->Disconnect();
    } catch (...) {
    }
    // An extraction in progress stops at its next event pumping.
    if (m_Extracting)
        m_UnZip->Cancel = true;
    std::remove(PackageFileName().c_str());
}

void TUpdateProcedure::CancelAndClose() {
    Cancel();
    m_View.CloseWindow();
}
