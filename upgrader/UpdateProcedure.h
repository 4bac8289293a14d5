// Patchwell's update procedure: undoing an interrupted update, the descriptor, the download into the
// locked package file, the publisher signature, the whole-or-nothing extraction with its retry
// question, the restart and the Cancel path. Plain C++: the window is a thin view over it, so the
// procedure runs (and is tested) without any widget.
#pragma once

#include "PackageManifest.h"
#include "PackageSignature.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class THttpClient;
class TPackageFile;
class TReleaseGate;
class TUnZip;

// What the procedure needs from its window.
class TUpdateProcedureView {
public:
    virtual ~TUpdateProcedureView() = default;

    // The notes (release notes and the procedure's own lines), one entry per line.
    virtual std::vector<std::string> NoteLines() const = 0;
    virtual void SetNoteLines(const std::vector<std::string>& lines) = 0;
    virtual void AddNoteLine(const std::string& line) = 0;
    virtual void ShowNotesScrollBar() = 0;
    // Draws the window now, before the descriptor fetch.
    virtual void Repaint() = 0;

    virtual void ShowUpgradeButton() = 0;
    virtual void EnableUpgradeButton(bool enabled) = 0;
    virtual void SetStatusText(const std::string& text) = 0;
    // The progress bar on the extraction's scale: maximum 100, position 0.
    virtual void ResetProgress() = 0;

    // "Extract package file error, ... Do you want to try again?": true for Yes.
    virtual bool ConfirmRetry() = 0;
    // Waits, keeping the window responsive.
    virtual void Delay(int milliseconds) = 0;
    virtual void ProcessMessages() = 0;
    // The shell's "open" of the application's file.
    virtual void LaunchApplication(const std::string& path) = 0;
    // Closes the window, which ends the program.
    virtual void CloseWindow() = 0;
    // The application's error box (for failures that end the procedure without leaving a handler).
    virtual void ShowError(const std::string& message) = 0;

    // Reports of the download and the extraction.
    virtual void DownloadStatus(const std::string& text) = 0;
    virtual void DownloadBegin(int64_t maximum) = 0;
    virtual void DownloadProgress(int64_t count) = 0;
    virtual void DownloadEnd() = 0;
    virtual void ExtractionProgress(int percent) = 0;
};

// How the program ends: 0 installed or nothing to do, 1 after a failure, 2 cancelled by the user.
enum class TUpdateExitStatus { Done = 0, Failed = 1, Cancelled = 2 };

class TUpdateProcedure {
public:
    explicit TUpdateProcedure(TUpdateProcedureView& view);
    ~TUpdateProcedure();
    TUpdateProcedure(const TUpdateProcedure&) = delete;
    TUpdateProcedure& operator=(const TUpdateProcedure&) = delete;

    // The start step: restores an interrupted update, fetches the descriptor, shows its notes and
    // the Upgrade button, and installs at once with AutoStart. An empty descriptor closes the window.
    void Start();
    // Download, signature check, extraction (asking to retry), restart, then the Cancel path.
    // Errors leave as exceptions for the application's error box.
    void Install();
    // One whole-or-nothing extraction run of ZipFile into Folder; true when it extracted anything.
    bool ExtractPackage(const std::string& ZipFile, const std::string& Folder);
    // The Cancel path: stops a download or extraction, deletes the package file, closes the window.
    void CancelAndClose();
    // The Cancel path's clean-up alone (the window is closing by other means).
    void Cancel();

    // The program's exit status once the window has closed.
    TUpdateExitStatus ExitStatus() const;

    THttpClient& Http() { return *m_Http; }
    TUnZip& UnZip() { return *m_UnZip; }

    // The package file beside the application: AppFolder + AppFileName + ".zip".
    static std::string PackageFileName();
    // The application folder for file operations ("." when the path named no folder).
    static std::string FolderOfApp();

private:
    void AddNote(const std::string& line);
    void StartSteps();
    void InstallSteps(bool& enableUpgrade);
    // Downloads PackageUrl into this run's package file; false when Cancel ended it.
    bool DownloadPackage(bool& enableUpgrade);
    // The package file against the publisher key, its signature fetched from PackageUrl + ".sig".
    SignatureCheck CheckSignature() const;
    void CheckTransport() const;
    // The package's manifest (kept for ExtractPackage), checked against the installed version.
    void ReadManifest(const std::string& packageFile);
    // The signed release record, for an application whose key file names it; false when the start
    // ends here (refused, or already up to date).
    bool CheckReleaseRecord();
    // With a release record: only the entries the folder lacks, by range requests, into the package
    // file; true when they are there (no full download needed).
    bool FetchChangedEntries();

    TUpdateProcedureView& m_View;
    std::unique_ptr<THttpClient> m_Http;
    std::unique_ptr<TUnZip> m_UnZip;
    std::unique_ptr<TReleaseGate> m_Release;
    std::unique_ptr<TPackageFile> m_Package; // the package file this run made (or took over) and holds
    std::optional<TPackageManifest> m_Manifest;
    bool m_Installing = false;
    bool m_CancelRequested = false;
    bool m_Extracting = false;
    bool m_Downloading = false;
    bool m_Done = false;             // installed, or nothing to do
    bool m_FailureSeen = false;      // an error was shown, or the user gave up a failed extraction
    int64_t m_DownloadAnnounced = 0; // the package's announced length (0: none)
    int64_t m_DownloadReceived = 0;
};
