#include "UpdateProcedure.h"

#include "CommandLine.h"
#include "DescriptorText.h"
#include "FetchUrlBytes.h"
#include "HttpClient.h"
#include "MiscRefs.h"
#include "NetRefs.h"
#include "PackageContents.h"
#include "PackageFile.h"
#include "PackageSignature.h"
#include "PosixIo.h"
#include "ReleaseGate.h"
#include "TransferLimits.h"
#include "UnZip.h"
#include "WholeOrNothingExtract.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string TrimBlanks(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

bool StartsWithNoCase(const std::string& text, const std::string& prefix) {
    if (text.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i])
            return false;
    return true;
}

// The descriptor, or why it did not come: the fetch is bounded in size and time, follows redirects by
// the package's rule and keeps the window answering (onIdle false: Cancel ended it). A transfer that
// broke off after some text of a 2xx answer keeps that text, as the plain fetch always has. Any other
// status is a failed fetch: an error page is not a descriptor (its first line would become the
// package address).
TUrlTextResult FetchDescriptor(const std::string& url, std::function<bool()> onIdle) {
    TUrlTextBounds bounds;
    bounds.MaxBytes = kMaxDescriptorBytes;
    bounds.Deadline = DescriptorDeadline();
    bounds.OnIdle = std::move(onIdle);
    TUrlTextResult result = FetchUrlTextWithCause(url, bounds);
    const bool success = result.HttpStatus >= 200 && result.HttpStatus <= 299;
    if (result.TooLarge)
        result.FailureCause = kDescriptorTooLargeText;
    else if (success && !result.Text.empty() && !result.PastDeadline)
        result.FailureCause.clear();
    else if (!result.Failed() && !success && !result.Cancelled) {
        // "HTTP/1.1 404 Not Found" is shown as "HTTP 404 Not Found".
        const size_t space = result.StatusLine.find(' ');
        result.FailureCause = "HTTP " + (space == std::string::npos ? std::to_string(result.HttpStatus)
                                                                    : result.StatusLine.substr(space + 1));
    }
    return result;
}

// The package and validator of a run that was killed while it unpacked: the folder is back to the old
// version, and the next update downloads afresh. Only a package file of the running user that no other
// Patchwell holds goes (as a run would have made it); anything else at that name is left alone.
void RemoveInterruptedPackage(const std::string& packageFile) {
    const posixio::UniqueFd fd = posixio::openFd(packageFile, O_RDWR | O_NOFOLLOW | O_NONBLOCK);
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
        ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
        return;
    std::remove(packageFile.c_str());
    const std::string validator = THttpClient::ValidatorFileFor(packageFile).string();
    if (::lstat(validator.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid())
        std::remove(validator.c_str());
}

// What the user is told about a restore that could not finish (empty when there is none).
std::string UnfinishedRestoreText(std::string cause) {
    if (cause.empty())
        return cause;
    while (!cause.empty() && cause.back() == '.')
        cause.pop_back();
    return cause + ". The restore will be tried again at the next start";
}

} // namespace

TUpdateProcedure::TUpdateProcedure(TUpdateProcedureView& view)
    : m_View(view), m_Http(std::make_unique<THttpClient>()), m_UnZip(std::make_unique<TUnZip>()),
      m_Release(std::make_unique<TReleaseGate>()) {
    m_Http->OnStatus = [this](const std::string& text) { m_View.DownloadStatus(text); };
    m_Http->OnWorkBegin = [this](int64_t max) {
        m_DownloadAnnounced = max;
        m_DownloadReceived = 0;
        m_View.DownloadBegin(max);
    };
    m_Http->OnWork = [this](int64_t count) {
        m_DownloadReceived = count;
        m_View.DownloadProgress(count);
    };
    m_Http->OnWorkEnd = [this] {
        // A body that ended before its announced length is not a completed download.
        const int64_t expected = m_Http->ExpectedSize(), received = m_Http->ReceivedSize();
        if (expected > 0 && received < expected)
            m_View.SetStatusText("Download cut short: only " + std::to_string(received) + " of " +
                                 std::to_string(expected) + " bytes arrived");
        else
            m_View.DownloadEnd();
    };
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
    try {
        StartSteps();
    } catch (...) {
        m_FailureSeen = true;
        throw;
    }
}

void TUpdateProcedure::StartSteps() {
    // A run that was killed half-way is undone before anything else touches the folder. A restore
    // that cannot finish is told once, in a box that ends the step (only Cancel), so the user can mend
    // the file before anything else is written; later starts retry it, say so in the notes and go on:
    // a complete new update is its own whole-or-nothing run, and the repair the user wants.
    const UpdateTransaction::RecoveryResult recovery = RecoverInterruptedUpdate(FolderOfApp());
    if (!recovery.Refused.empty()) {
        // A backup the safety net does not trust stays as it is, and the user is told; nothing else
        // happens until it is gone.
        m_FailureSeen = true;
        m_View.ShowError(recovery.Refused);
        return;
    }
    if (recovery.InterruptedRunRestored)
        RemoveInterruptedPackage(PackageFileName());
    const std::string unfinished = UnfinishedRestoreText(recovery.Unfinished);
    if (!unfinished.empty() && !recovery.Reported) {
        m_FailureSeen = true;
        m_View.ShowError(unfinished);
        UpdateTransaction::MarkReported(recovery.Held); // should it fail, the box comes again
        return;
    }
    std::vector<std::string> lines = m_View.NoteLines();
    if (lines.empty())
        lines.emplace_back();
    lines.front() += " Done";
    lines.push_back("Connect to " + DescriptorUrl);
    m_View.SetNoteLines(lines);
    m_View.Repaint();

    // The window keeps answering while the descriptor comes; Cancel or the close button end the fetch.
    const TUrlTextResult descriptor = FetchDescriptor(DescriptorUrl, [this] {
        m_View.ProcessMessages();
        return !m_CancelRequested;
    });
    if (descriptor.Cancelled || m_CancelRequested)
        return; // the Cancel path already ran
    if (descriptor.Failed()) {
        // Not the same as an empty descriptor: the user learns why there is no update, and the
        // program ends as failed.
        m_FailureSeen = true;
        m_View.ShowError(descriptor.TooLarge ? descriptor.FailureCause
                                             : "Cannot fetch the update descriptor " + DescriptorUrl + ": " +
                                                   descriptor.FailureCause);
        m_View.CloseWindow();
        return;
    }
    if (descriptor.Text.empty()) {
        m_Done = true;
        m_View.CloseWindow(); // nothing was downloaded: nothing to clean up
        return;
    }

    lines = SplitDescriptorLines(descriptor.Text);
    m_View.SetNoteLines(lines);
    if (lines.size() > 5)
        m_View.ShowNotesScrollBar();
    // Blanks around the address ("url = http://...") are not part of it.
    PackageUrl = TrimBlanks(TextAfter(lines.empty() ? std::string() : lines.front(), "="));
    if (!lines.empty())
        lines.erase(lines.begin());
    if (lines.empty())
        lines.emplace_back("Press \"Upgrade\" button to start updating !");
    if (recovery.Restored)
        lines.emplace_back("The previous version was restored after an interrupted update.");
    if (!unfinished.empty())
        lines.emplace_back(unfinished + ".");
    if (lines.size() > 5)
        m_View.ShowNotesScrollBar();
    m_View.SetNoteLines(lines);
    if (!CheckReleaseRecord())
        return;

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
    try {
        InstallSteps(leave.enable);
    } catch (...) {
        m_FailureSeen = true;
        throw;
    }
}

bool TUpdateProcedure::CheckReleaseRecord() {
    const auto keys = TReleaseGate::KeysFor(FolderOfApp(), AppFileName);
    if (!keys)
        return true;
    const TReleaseDecision decision = m_Release->Check(DescriptorUrl, *keys, FolderOfApp(), AppFileName);
    switch (decision.Verdict) {
    case TReleaseVerdict::Install:
        // The descriptor is not signed; the record is, and names the package.
        PackageUrl = m_Release->Record().PackageUrl;
        return true;
    case TReleaseVerdict::UpToDate:
        AddNote(decision.Message);
        m_Done = true;
        if (AutoStart)
            m_View.CloseWindow();
        return false;
    case TReleaseVerdict::Refuse:
        break;
    }
    m_FailureSeen = true;
    AddNote(decision.Message);
    m_View.ShowError(decision.Message);
    m_View.CloseWindow();
    return false;
}

bool TUpdateProcedure::FetchChangedEntries() {
    m_DownloadAnnounced = 0;
    m_DownloadReceived = 0;
    bool begun = false;
    // The entries are put together in this run's own package file (made afresh, never through
    // whatever stood at its name); its descriptor's path reaches exactly that file.
    m_Package->Open(false);
    const std::string heldFile = "/proc/self/fd/" + std::to_string(m_Package->Fd());
    // The file stays open until the fetch has ended, whatever Cancel does meanwhile.
    m_Downloading = true;
    struct Leave {
        bool& downloading;
        ~Leave() { downloading = false; }
    } leave{m_Downloading};
    const auto result = m_Release->FetchChanged(FolderOfApp(), m_Package->Path(), heldFile,
                                                [&](uint64_t fetched, uint64_t planned) {
                                                    // Progress counts the bytes really fetched, against what
                                                    // the changed entries need.
                                                    if (!begun) {
                                                        begun = true;
                                                        m_View.DownloadBegin(static_cast<int64_t>(planned));
                                                    }
                                                    m_View.DownloadProgress(static_cast<int64_t>(fetched));
                                                    m_View.ProcessMessages();
                                                    return !m_CancelRequested;
                                                });
    if (begun)
        m_View.DownloadEnd();
    if (result == TReleaseGate::TDeltaResult::Cancelled)
        m_Package->Remove();
    return result == TReleaseGate::TDeltaResult::Ready;
}

void TUpdateProcedure::CheckTransport() const {
    // A package fetched in the clear after a descriptor that came over TLS could be swapped on the
    // way; only a publisher signature makes that safe.
    if (StartsWithNoCase(DescriptorUrl, "https://") && StartsWithNoCase(PackageUrl, "http://") &&
        !PublisherKeyPresent(FolderOfApp(), AppFileName))
        throw Exception("The package address " + PackageUrl +
                        " is not secure (http://) while the descriptor came over https://; refused");
}

bool TUpdateProcedure::DownloadPackage(bool& enableUpgrade) {
    // The publisher key opts in to the transfer's additions: a package behind redirects (the
    // signature pins its content), and a download that goes on where a cut or killed one stopped.
    const bool publisherKey = PublisherKeyPresent(FolderOfApp(), AppFileName);
    m_Package->Open(publisherKey); // failure: Upgrade stays disabled, only Cancel remains
    enableUpgrade = true;
    m_DownloadAnnounced = 0;
    m_DownloadReceived = 0;
    m_Http->HandleRedirects = publisherKey;
    // The most the file may hold, so a server that sends without end fills no disk: the signed size
    // of a release record, else the download limit and the free space.
    int64_t limit = 0;
    std::string tooLargeText;
    if (m_Release->Active()) {
        limit = static_cast<int64_t>(m_Release->Record().PackageSize);
        tooLargeText = "The package holds more bytes than the release record's " +
                       std::to_string(m_Release->Record().PackageSize);
    } else {
        struct stat held {};
        const uint64_t kept =
            ::fstat(m_Package->Fd(), &held) == 0 ? static_cast<uint64_t>(held.st_size) : uint64_t{0};
        const TPackageSizeLimit sizeLimit = PackageSizeLimit(FolderOfApp(), kept);
        limit = static_cast<int64_t>(std::min<uint64_t>(sizeLimit.Bytes, INT64_MAX));
        tooLargeText = PackageTooLargeText(sizeLimit);
    }
    m_Http->MaxFileSize = limit;
    struct Leave {
        THttpClient& http;
        bool& downloading;
        ~Leave() {
            http.MaxFileSize = -1;
            downloading = false;
        }
    } leave{*m_Http, m_Downloading};
    m_Downloading = true;
    try {
        if (publisherKey)
            m_Http->GetResumable(PackageUrl, m_Package->Fd(), m_Package->ValidatorPath());
        else
            m_Http->Get(PackageUrl, m_Package->Fd());
    } catch (const EHttpTooLarge&) {
        m_Package->Remove();
        throw Exception(tooLargeText);
    } catch (const EHttpAborted&) {
        // Cancel was pressed during the download: the window is closing; leave no partial file.
        m_Package->Remove();
        return false;
    } catch (const Exception&) {
        AddNote("Cannot download " + PackageUrl);
        throw;
    }
    // A resumable download cut short is not handed to the extraction: Upgrade (or the next start)
    // goes on from the bytes kept.
    if (publisherKey && m_Http->ExpectedSize() >= 0 && m_Http->ReceivedSize() < m_Http->ExpectedSize())
        throw Exception("Only " + std::to_string(m_Http->ReceivedSize()) + " of " +
                        std::to_string(m_Http->ExpectedSize()) +
                        " bytes of the package arrived; Upgrade goes on with the download");
    return true;
}

SignatureCheck TUpdateProcedure::CheckSignature() const {
    return CheckPackageSignature(FolderOfApp(), AppFileName, m_Package->Path(),
                                 FetchUrlBytes(PackageUrl + ".sig", 1 << 20, TRedirects::Follow));
}

void TUpdateProcedure::InstallSteps(bool& enableUpgrade) {
    CheckTransport();
    const std::string packageFile = PackageFileName();
    if (!m_Package || m_Package->Path() != packageFile)
        m_Package = std::make_unique<TPackageFile>(packageFile);
    const bool partial = m_Release->Active() && FetchChangedEntries();
    if (m_CancelRequested)
        return;
    if (partial)
        enableUpgrade = true;
    else if (!DownloadPackage(enableUpgrade) || m_CancelRequested)
        return;

    if (partial) {
        // Every fetched entry was checked against the record as the package was put together.
    } else if (m_Release->Active()) {
        // The signed record pins the package: its size and SHA-256, read piece by piece. A package
        // that differs is not kept for a resumed download.
        const std::string problem = CheckPackageAgainstRecord(packageFile, m_Release->Record());
        if (!problem.empty()) {
            m_Package->Remove();
            throw Exception(problem);
        }
    } else if (PublisherKeyPresent(FolderOfApp(), AppFileName)) {
        // An application that ships its publisher's key takes only packages signed with it.
        SignatureCheck check = CheckSignature();
        if (!check.Ok && m_Http->KeptBytesUsed() > 0) {
            // Bytes kept from an earlier download may be what is wrong; resumed again they would stay
            // wrong for ever (a server answers a full-length kept file with 416 every time). They are
            // discarded and the package is fetched afresh, once.
            m_Package->Empty();
            if (!DownloadPackage(enableUpgrade) || m_CancelRequested)
                return;
            check = CheckSignature();
        }
        if (!check.Ok) {
            m_Package->Empty(); // the next attempt starts afresh
            throw Exception(check.Message);
        }
    }

    m_View.SetStatusText("Extracting pakcage file ...");
    m_View.ResetProgress();

    bool succeeded = false;
    for (;;) {
        try {
            ReadManifest(packageFile);
            succeeded = ExtractPackage(packageFile, AppFolder);
        } catch (const EUserCanceled&) {
            if (m_CancelRequested)
                return; // the Cancel path already ran
            throw;
        } catch (Exception& e) {
            // A server that closed the connection early leaves a package that is merely cut: say so.
            if (m_DownloadAnnounced > 0 && m_DownloadReceived < m_DownloadAnnounced)
                e.Message = "Only " + std::to_string(m_DownloadReceived) + " of " +
                            std::to_string(m_DownloadAnnounced) + " bytes of the package arrived. " +
                            e.Message;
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
        m_Done = true;
        if (!m_Release->KeepInstalled(FolderOfApp()))
            AddNote("The installed release could not be kept in " + std::string(kInstalledReleaseName) +
                    "; the next update cannot tell which of its files are stale.");
        m_View.Delay(500);
        if (m_CancelRequested)
            return;
        if (RestartApp)
            m_View.LaunchApplication(AppFolder + AppFileName);
    } else {
        m_FailureSeen = true;
    }
    CancelAndClose();
}

TUpdateExitStatus TUpdateProcedure::ExitStatus() const {
    if (m_Done)
        return TUpdateExitStatus::Done;
    return m_FailureSeen ? TUpdateExitStatus::Failed : TUpdateExitStatus::Cancelled;
}

void TUpdateProcedure::ReadManifest(const std::string& packageFile) {
    m_Manifest.reset();
    TPackageContents contents = InspectPackage(packageFile);
    // Refused before anything is written: a package of unknown version must neither go over an
    // installed version nor replace the manifest that records it.
    // (A package whose directory can't be read fails in the extraction with the archive's own error.)
    if (contents.DirectoryRead)
        RequirePackageVersion(contents.Manifest ? &*contents.Manifest : nullptr, AppFolder);
    if (!contents.Manifest)
        return; // a package as always: flat, link entries written as files holding the link text
    // Refused before anything is written: an old signed package must not replace a newer version.
    CheckPackageVersion(*contents.Manifest, InstalledVersion(AppFolder, AppFileName));
    m_Manifest = std::move(contents.Manifest);
    // What the installed release put here and this one no longer ships goes in the same update.
    for (std::string& stale : m_Release->StaleFiles())
        if (std::find(m_Manifest->Remove.begin(), m_Manifest->Remove.end(), stale) ==
            m_Manifest->Remove.end())
            m_Manifest->Remove.push_back(std::move(stale));
}

bool TUpdateProcedure::ExtractPackage(const std::string& ZipFile, const std::string& Folder) {
    m_UnZip->ZipName = ZipFile;
    m_UnZip->DestDir = Folder;
    m_UnZip->RootDir = Folder;
    m_UnZip->DoAll = true;
    // A tree package keeps its stored folders; every other package lands flat in the folder.
    m_UnZip->RecreateDirs = m_Manifest && m_Manifest->TreeLayout;
    m_UnZip->RetainAttributes = true;
    m_Extracting = true;
    struct Done {
        bool& flag;
        ~Done() { flag = false; }
    } done{m_Extracting};
    // Whole or nothing: a run that fails or skips an entry puts every file back as it was.
    return ExtractWholeOrNothing(*m_UnZip, Folder.empty() ? std::string(".") : Folder,
                                 m_Manifest ? &*m_Manifest : nullptr) > 0;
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
    // Only the package file this run made and holds goes (another Patchwell's download stays); while
    // a download still writes into it, the download's own ending removes it.
    if (m_Package && !m_Downloading)
        m_Package->Remove();
}

void TUpdateProcedure::CancelAndClose() {
    Cancel();
    m_View.CloseWindow();
}
