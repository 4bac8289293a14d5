// TUnZip: the ZIP extraction component. Assign ZipName, DestDir (and the other settings), call
// ExtractFiles(); it returns how many entries were extracted. Failures that end a run are
// exceptions of the EUnZipException family (common/Exceptions.h), EZCompressionError, or a plain
// Exception carrying the system's message when the archive can't be opened.
//
// Text is UTF-8. Paths use '/'; a stored name's '\' is a separator too.
//
// Safety rules of this implementation:
//  - every entry is written to a temporary file in its target folder and renamed over the target only
//    after its CRC-32 (and AES authentication) passed; a failed or interrupted entry leaves the old
//    target as it was;
//  - no entry writes outside DestDir ("..", absolute stored folders, Unicode-path names carrying a
//    path, symbolic links in the way): such an entry is skipped with srCreateError and a reason given
//    to OnSkipReason;
//  - a read-only target (no write permission bits) is skipped with srCreateError, not replaced;
//  - attributes: a Unix mode (high 16 bits of the external attributes of an entry made on a Unix
//    host) is applied as its permission bits (set-id bits dropped); DOS read-only clears the write
//    bits; without a Unix mode a replaced file keeps its permission bits;
//  - a symbolic-link entry is written as a plain file holding the link text, unless
//    CreateSymbolicLinks is set (see there);
//  - an entry whose method is not supported never counts as extracted unless it is empty.
#pragma once

#include "SortedEntryList.h"
#include "ZipEntryInfo.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class TBufferedFileStream;
class TUnZip;

// Name prefix of the temporary files an extraction writes beside each target (renamed over it once
// verified). A recovery after a crash looks for leftovers by this prefix.
inline constexpr const char* UnZipTempPrefix = ".pwunzip-";

enum TIncompleteZipMode : uint8_t { izAssumeMulti, izAssumeBad, izAssumeNotAZip };
enum class TUZOverwriteMode : uint8_t { Prompt, Always, Never, ifNewer, ifOlder };
enum TBlockMode : uint8_t { bmStandard, bmClassic };
enum TSkipReason : uint8_t {
    srBadPassword,
    srNoOverwrite,
    srFileOpenError,
    srCreateError,
    srExcludeList,
    srArchiveBitNotSet,
    srNoFileToFreshen,
    srSkippedInStartZip
};

// Message box style flags and results, with the values the component's events have always used.
namespace mb {
constexpr unsigned OK = 0x0, YesNo = 0x4, IconError = 0x10, IconQuestion = 0x20, IconWarning = 0x30;
constexpr int IdOk = 1, IdYes = 6, IdNo = 7;
} // namespace mb

// Application-wide fallbacks, used when a component's own handler is not assigned.
// A message box: returns the button chosen (mb::IdOk, mb::IdYes, mb::IdNo). Unset: one line on
// stderr, and No for a Yes/No question.
extern std::function<int(const std::string& text, const std::string& caption, unsigned flags)>
    UnZipMessageBoxHook;
// Processes the application's pending events (a GUI sets it to QCoreApplication::processEvents).
extern std::function<void()> UnZipProcessMessagesHook;
// File and folder choosers for a ZipName ending with '?' and a DestDir of "?". They return false
// when the user cancels. Unset: behaves as a cancel.
extern std::function<bool(std::string& path, const std::string& title, const std::string& filter,
                          const std::string& startFolder)>
    UnZipOpenFileDialogHook;
extern std::function<bool(std::string& folder, const std::string& startFolder)> UnZipSelectFolderHook;

// A published property: reads as its value, assignment goes through the component's setter.
template <class T>
class TUnZipProperty {
public:
    using Setter = void (TUnZip::*)(const T&);
    TUnZipProperty(TUnZip* owner, Setter setter, T initial)
        : owner_(owner), setter_(setter), value_(std::move(initial)) {}
    TUnZipProperty(const TUnZipProperty&) = delete;
    TUnZipProperty& operator=(const T& value) {
        (owner_->*setter_)(value);
        return *this;
    }
    TUnZipProperty& operator=(const TUnZipProperty& other) { return *this = other.value_; }
    operator const T&() const { return value_; }
    const T& operator()() const { return value_; }
    const T& get() const { return value_; }

private:
    friend class TUnZip;
    TUnZip* owner_;
    Setter setter_;
    T value_;
};

class TUnZip {
public:
    TUnZip();
    virtual ~TUnZip();
    TUnZip(const TUnZip&) = delete;
    TUnZip& operator=(const TUnZip&) = delete;

    // Copies the properties and event handlers of another component (not its archive state).
    void Assign(const TUnZip& other);
    // Stores the version properties again.
    void Loaded();

    // ---- Published properties ----
    TUnZipProperty<int> ThisVersion{this, &TUnZip::SetThisVersion, 451};
    TUnZipProperty<int> ThisBuild{this, &TUnZip::SetThisBuild, 1};
    TUnZipProperty<std::string> ThisReleaseLevel{this, &TUnZip::SetThisReleaseLevel, "Release"};
    // Assigning the current name again keeps the directory read; another name frees the lists and
    // closes the archive. Names are compared exactly, case included: on Linux two names that differ
    // only in case are two files. A name ending with '?' asks for the file.
    TUnZipProperty<std::string> ZipName{this, &TUnZip::SetZipName, ""};
    // One trailing separator is removed. "?" asks for the folder. Empty means the current folder.
    TUnZipProperty<std::string> DestDir{this, &TUnZip::SetDestDir, ""};
    // Stored with a trailing '/'; also becomes the only line of RelativePathList.
    TUnZipProperty<std::string> RootDir{this, &TUnZip::SetRootDir, ""};
    std::vector<std::string> RelativePathList;
    TUnZipProperty<TZipSortMode> SortMode{this, &TUnZip::SetSortMode, TZipSortMode::ByNone};
    bool RecreateDirs = false;
    TUZOverwriteMode OverwriteMode = TUZOverwriteMode::Prompt;
    std::vector<std::string> FilesList; // patterns with '*' and '?', used when DoAll is false
    bool DoAll = false;
    TIncompleteZipMode IncompleteZipMode = izAssumeMulti;
    bool KeepZipOpen = false;
    bool DoProcessMessages = true;
    bool RetainAttributes = true;
    bool ReplaceReadOnly = false; // not used: read-only targets are skipped
    // Off: a symbolic-link entry (Unix mode S_IFLNK from a Unix host) is written as a plain file
    // holding the link text. On: it is created as a link when its text is relative and resolves
    // inside DestDir (following the links already there); any other link entry is skipped with
    // srCreateError and a reason given to OnSkipReason, so a whole-or-nothing caller refuses the
    // archive.
    bool CreateSymbolicLinks = false;
    bool FlushFilesOnClose = false;
    TBlockMode BlockMode = bmStandard;
    TOEMConvert OEMConvert = oemFlexible;
    std::string Password; // 8-bit password for encrypted entries

    // Requests read by the run after each pumping of the application's events.
    bool Cancel = false; // stop the run with EUserCanceled "User Aborted Operation"
    bool Pause = false;  // sleep 1000 ms between pumpings while set

    // ---- Events ----
    std::function<void(TUnZip* Sender, int32_t NumFiles, int64_t TotalBytes, bool& StopNow)> OnStartUnZipInfo;
    std::function<void(TUnZip* Sender, int Percent)> OnFilePercentDone;
    std::function<void(TUnZip* Sender, int Percent)> OnTotalPercentDone;
    std::function<void(TUnZip* Sender, int FileIndex, std::string& FName, bool& Skip)> OnStartUnZip;
    std::function<void(TUnZip* Sender, int FileIndex, const std::string& FName)> OnEndUnZip;
    std::function<void(TUnZip* Sender, bool& OverWriteIt, int FileIndex, std::string& FName)>
        OnPromptForOverwrite;
    std::function<void(TUnZip* Sender, TSkipReason Reason, const std::string& FName, int FileIndex,
                       bool& Retry)>
        OnSkippingFile;
    std::function<void(TUnZip* Sender, int FileIndex, std::string& NewPassword)> OnBadPassword;
    std::function<void(TUnZip* Sender, uint32_t CalcCRC, uint32_t StoredCRC, int FileIndex)> OnBadCRC;
    std::function<void(TUnZip* Sender, TIncompleteZipMode& IncompleteMode)> OnInCompleteZip;
    std::function<void(TUnZip* Sender, int FileCount)> OnUnZipComplete;
    // Instead of a message box: Msg1 the text, Msg2 the caption, Flags the mb:: style; set Return to
    // the button chosen.
    std::function<void(TUnZip* Sender, int MessageID, const std::string& Msg1, const std::string& Msg2,
                       unsigned Flags, int& Return)>
        OnHandleMessage;
    // Pumps the application's events during long work (when DoProcessMessages is set); unset, the
    // application-wide UnZipProcessMessagesHook is used.
    std::function<void()> OnProcessMessages;

    // Fired just before an entry's verified temporary file is renamed over an existing target (the
    // old file is still in place: a caller can keep a copy for an all-or-nothing update), and just
    // after an entry created a file where none existed. An exception thrown by either ends the run;
    // from OnBeforeReplace it leaves the old target as it was.
    std::function<void(TUnZip* Sender, const std::string& TargetPath)> OnBeforeReplace;
    std::function<void(TUnZip* Sender, const std::string& TargetPath)> OnAfterCreate;
    // Why an entry was skipped, in words (path escapes DestDir, read-only target, system error...),
    // fired right before OnSkippingFile and for CRC / method failures.
    std::function<void(TUnZip* Sender, const std::string& FName, const std::string& Reason)> OnSkipReason;

    // ---- Operations ----
    // Extracts the selected entries; returns the number extracted.
    int32_t ExtractFiles();
    // Opens the archive and reads its directory when needed (the first step of every run).
    void ReadZipDirectory();
    // The number of entries read (0 when none was read).
    int Count() const;
    // The entry at an index of the sorted view (EListError when out of range).
    const TZipEntryInfo& Entry(int index);
    // Closes the archive file unless KeepZipOpen is set.
    void CloseZip();
    // The archive comment (read on demand).
    std::string ZipComment();
    const TEndOfCentralDir& EndOfCentralDir() const { return ecd_; }
    bool Busy() const { return busy_; }

    // The percentage rule of the progress events: done * 100 / total rounded half to even,
    // 0 when total <= 0, at most 100.
    static int Percent(int64_t done, int64_t total);

    // Setters behind the properties.
    void SetThisVersion(const int&);
    void SetThisBuild(const int&);
    void SetThisReleaseLevel(const std::string&);
    virtual void SetZipName(const std::string& name);
    void SetDestDir(const std::string& dir);
    void SetRootDir(const std::string& dir);
    void SetSortMode(const TZipSortMode& mode);

private:
    struct Run;
    struct EntryJob;
    void openZip();
    void readDirectoryIfNeeded();
    void readArchiveDirectory();
    bool findEndRecord(TBufferedFileStream& stream);
    void handleMissingEndRecord();
    void walkCentralDirectory();
    uint64_t stubLength(TBufferedFileStream& stream);
    bool scanLocalHeaders();
    void clearArchiveState();
    void freeLists();
    void rebuildSortedView();
    void pumpMessages();
    int messageBox(int id, const std::string& text, const std::string& caption, unsigned flags);
    int32_t runExtraction();
    void extractEntry(int index);
    void skipEntry(TZipEntryInfo& entry, TSkipReason reason, const std::string& fname, int index,
                   const std::string& why);

    // Shared with the entry being extracted: a second run started from an event handler may close or
    // replace the component's archive while the first still reads from it.
    std::shared_ptr<TBufferedFileStream> zip_;
    TBufferedFileStream* dirStream_ = nullptr; // the archive or, while reading, the sidecar
    TEndOfCentralDir ecd_;
    std::unique_ptr<TSortedEntryList> entries_; // owning, ByNone, refuses duplicates
    std::unique_ptr<TSortedEntryList> view_;    // sorted by SortMode (null when ByNone)
    bool archiveIsBad_ = false;
    bool fromSidecar_ = false;
    bool haveDirTime_ = false;
    int64_t dirTimeNs_ = 0;
    bool busy_ = false;
    Run* run_ = nullptr;
};
