// TUnZip: properties, archive state and the reading of the archive directory.
#include "UnZip.h"

#include "BufferedFileStream.h"
#include "CodePages.h"
#include "Exceptions.h"
#include "LittleEndian.h"
#include "ZipFormat.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <sys/stat.h>
#include <thread>
#include <vector>

// Process-wide fallbacks, used only when the instance has no handler of its own: the message box,
// the message pump, and the file and folder pickers used by SetZipName and SetDestDir.
std::function<int(const std::string&, const std::string&, unsigned)> UnZipMessageBoxHook;
std::function<void()> UnZipProcessMessagesHook;
std::function<bool(std::string&, const std::string&, const std::string&, const std::string&)>
    UnZipOpenFileDialogHook;
std::function<bool(std::string&, const std::string&)> UnZipSelectFolderHook;

namespace {

using unzip::detail::get16;
using unzip::detail::get32;
using unzip::detail::get64;

using namespace unzip::format;

// The suffix must be written in lower case, because only s is lowered.
bool endsWithNoCase(const std::string& s, const char* suffix) {
    const size_t n = std::strlen(suffix);
    if (s.size() < n)
        return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(s[s.size() - n + i])) != suffix[i])
            return false;
    return true;
}

// Modification time in nanoseconds, or 0 when fstat fails. readDirectoryIfNeeded compares it with
// the time recorded at the last read to notice a changed archive.
int64_t fileTimeNs(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return 0;
    return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

std::string stripOneSeparator(std::string s) {
    // The size > 1 test keeps "/" from becoming empty.
    if (s.size() > 1 && (s.back() == '/' || s.back() == '\\'))
        s.pop_back();
    return s;
}

} // namespace

// The master list owns its entries, keeps position order and refuses duplicates, so two central
// records at one disk and offset surface as an EListError in Sort.
TUnZip::TUnZip() : entries_(std::make_unique<TSortedEntryList>(TZipSortMode::ByNone, dupError, true)) {}

TUnZip::~TUnZip() = default;

// Copies settings and event handlers only. The entries, the open stream and the end record stay as
// they were. DestDir and RootDir are written directly, so no separator is stripped and
// RelativePathList is taken from o as it stands.
void TUnZip::Assign(const TUnZip& o) {
    if (this == &o)
        return;
    ZipName = o.ZipName.get();
    DestDir.value_ = o.DestDir.get();
    RootDir.value_ = o.RootDir.get();
    RelativePathList = o.RelativePathList;
    SortMode = o.SortMode.get();
    RecreateDirs = o.RecreateDirs;
    OverwriteMode = o.OverwriteMode;
    FilesList = o.FilesList;
    DoAll = o.DoAll;
    IncompleteZipMode = o.IncompleteZipMode;
    KeepZipOpen = o.KeepZipOpen;
    DoProcessMessages = o.DoProcessMessages;
    RetainAttributes = o.RetainAttributes;
    ReplaceReadOnly = o.ReplaceReadOnly;
    CreateSymbolicLinks = o.CreateSymbolicLinks;
    FlushFilesOnClose = o.FlushFilesOnClose;
    BlockMode = o.BlockMode;
    OEMConvert = o.OEMConvert;
    Password = o.Password;
    OnStartUnZipInfo = o.OnStartUnZipInfo;
    OnFilePercentDone = o.OnFilePercentDone;
    OnTotalPercentDone = o.OnTotalPercentDone;
    OnStartUnZip = o.OnStartUnZip;
    OnEndUnZip = o.OnEndUnZip;
    OnPromptForOverwrite = o.OnPromptForOverwrite;
    OnSkippingFile = o.OnSkippingFile;
    OnBadPassword = o.OnBadPassword;
    OnBadCRC = o.OnBadCRC;
    OnInCompleteZip = o.OnInCompleteZip;
    OnUnZipComplete = o.OnUnZipComplete;
    OnHandleMessage = o.OnHandleMessage;
    OnProcessMessages = o.OnProcessMessages;
    OnBeforeReplace = o.OnBeforeReplace;
    OnAfterCreate = o.OnAfterCreate;
    OnSkipReason = o.OnSkipReason;
}

void TUnZip::Loaded() {
    // These values are fixed, and the setters below ignore their argument and write the same ones.
    ThisVersion.value_ = 451;
    ThisBuild.value_ = 1;
    ThisReleaseLevel.value_ = "Release";
}

void TUnZip::SetThisVersion(const int&) {
    ThisVersion.value_ = 451;
}
void TUnZip::SetThisBuild(const int&) {
    ThisBuild.value_ = 1;
}
void TUnZip::SetThisReleaseLevel(const std::string&) {
    ThisReleaseLevel.value_ = "Release";
}

void TUnZip::SetZipName(const std::string& requested) {
    // Names are compared exactly: on Linux two names differing in case are two different files.
    if (requested == ZipName.get())
        return;
    std::string name = requested;
    // A trailing '?' asks the user to pick a file. The dialog starts in the named file's folder if
    // that exists, otherwise at "/". Having no hook, or cancelling, throws EUserCanceled before
    // any state changes.
    if (!name.empty() && name.back() == '?') {
        const std::filesystem::path named =
            std::filesystem::path(name.substr(0, name.size() - 1)).parent_path();
        std::error_code ec;
        const std::string folder =
            !named.empty() && std::filesystem::is_directory(named, ec) ? named.string() : std::string("/");
        std::string chosen;
        if (!UnZipOpenFileDialogHook ||
            !UnZipOpenFileDialogHook(chosen, "Open a Zip File",
                                     "Zip Files (*.ZIP)|*.zip|SFX Files (*.EXE)|*.exe|Jar Files "
                                     "(*.JAR)|*.jar|All Files (*.*)|*.*",
                                     folder))
            throw EUserCanceled("User canceled setting zip file name.");
        name = chosen;
    }
    // A new name discards the entries, the end record and the open stream, so the next access
    // reads the new archive from scratch.
    ZipName.value_ = name;
    freeLists();
    ecd_.Reset();
    zip_.reset();
    archiveIsBad_ = false;
    haveDirTime_ = false;
}

void TUnZip::SetDestDir(const std::string& dir) {
    // "?" opens the folder picker only when a hook is set; without one, "?" is stored as a literal
    // folder name.
    if (dir == "?" && UnZipSelectFolderHook) {
        std::string chosen;
        std::error_code ec;
        const std::string start = std::filesystem::is_directory(DestDir.get(), ec) ? DestDir.get() : "";
        if (!UnZipSelectFolderHook(chosen, start))
            throw EUserCanceled("User canceled Set Desination Directory");
        DestDir.value_ = stripOneSeparator(chosen);
        return;
    }
    DestDir.value_ = stripOneSeparator(dir);
}

void TUnZip::SetRootDir(const std::string& dir) {
    std::string root = dir;
    for (char& c : root)
        if (c == '\\')
            c = '/';
    // Example: "a\\b" becomes "a/b/". The same value then replaces RelativePathList, so
    // TargetFolder strips it from stored folders.
    if (!root.empty() && root.back() != '/')
        root.push_back('/');
    RootDir.value_ = root;
    RelativePathList = {root};
}

void TUnZip::SetSortMode(const TZipSortMode& mode) {
    SortMode.value_ = mode;
    rebuildSortedView();
}

void TUnZip::freeLists() {
    // The view holds pointers into the owned entries, so it is dropped before they are deleted.
    view_.reset();
    if (entries_)
        entries_->Clear();
}

void TUnZip::rebuildSortedView() {
    view_.reset();
    if (SortMode.get() == TZipSortMode::ByNone || !entries_)
        return;
    // A non-owning, dupAccept copy filled by Append and ordered by one Sort. ByNone uses the
    // master list directly, which is already in position order.
    view_ = std::make_unique<TSortedEntryList>(SortMode.get(), dupAccept, false);
    for (int i = 0; i < entries_->Count(); ++i)
        view_->Append(entries_->Items(i));
    view_->Sort();
}

void TUnZip::clearArchiveState() {
    zip_.reset();
    freeLists();
    ecd_.Reset();
    archiveIsBad_ = false;
    haveDirTime_ = false;
    // Unlike SetZipName, this also forgets the archive's name.
    ZipName.value_.clear();
}

int TUnZip::Count() const {
    return entries_ ? entries_->Count() : 0;
}

const TZipEntryInfo& TUnZip::Entry(int index) {
    // Indices follow SortMode whenever a view exists. An index out of range raises EListError from
    // Items.
    if (view_)
        return *view_->Items(index);
    return *entries_->Items(index);
}

void TUnZip::CloseZip() {
    if (!KeepZipOpen)
        zip_.reset();
}

int TUnZip::Percent(int64_t done, int64_t total) {
    // Example: 1 of 8 is 12.5, which rounds to 12; 3 of 8 is 37.5, which rounds to 38. A done
    // value above total is capped at 100.
    if (total <= 0)
        return 0;
    const long double exact = static_cast<long double>(done) * 100.0L / static_cast<long double>(total);
    // nearbyint honours the default rounding mode: to nearest, halves to the even neighbour.
    const long double rounded = std::nearbyint(exact);
    if (rounded >= 100.0L)
        return 100;
    return static_cast<int>(rounded);
}

void TUnZip::pumpMessages() {
    // The instance handler takes precedence over the global hook. Cancel is checked after every
    // pump, and while Pause is set the loop wakes once a second to pump again.
    auto once = [this] {
        if (OnProcessMessages)
            OnProcessMessages();
        else if (UnZipProcessMessagesHook)
            UnZipProcessMessagesHook();
    };
    once();
    if (Cancel)
        throw EUserCanceled("User Aborted Operation");
    while (Pause) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        once();
        if (Cancel)
            throw EUserCanceled("User Aborted Operation");
    }
}

int TUnZip::messageBox(int id, const std::string& text, const std::string& caption, unsigned flags) {
    const bool yesNo = (flags & 0xF) == mb::YesNo;
    if (OnHandleMessage) {
        // Without any handler, a Yes/No question is answered No and anything else Ok.
        // OnHandleMessage starts from that default and may overwrite ret.
        int ret = yesNo ? mb::IdNo : mb::IdOk;
        OnHandleMessage(this, id, text, caption, flags, ret);
        return ret;
    }
    if (UnZipMessageBoxHook)
        return UnZipMessageBoxHook(text, caption, flags);
    std::cerr << caption << ": " << text << (yesNo ? " (answered No)" : "") << '\n';
    return yesNo ? mb::IdNo : mb::IdOk;
}

std::string TUnZip::ZipComment() {
    openZip();
    // The comment length and position come from the last end-record search. The text is read once
    // and cached; a short read shortens it.
    if (ecd_.CommentLength == 0)
        return {};
    if (ecd_.Comment.empty()) {
        std::string comment(ecd_.CommentLength, '\0');
        zip_->SetPosition(ecd_.CommentPosition);
        comment.resize(zip_->Read(comment.data(), comment.size()));
        ecd_.Comment = comment;
    }
    return ecd_.Comment;
}

// ---------------------------------------------------------------------------------------------
// Directory reading

// The archive's buffer: its reads take the local headers and the data of small entries together,
// several entries at a time.
constexpr size_t kArchiveBuffer = 65536;

void TUnZip::openZip() {
    // Opened lazily and shared with readers but not writers. KeepZipOpen decides whether CloseZip
    // drops it again.
    if (!zip_)
        zip_ = std::make_shared<TBufferedFileStream>(
            ZipName.get(), TBufferedFileStream::fmOpenRead | TBufferedFileStream::fmShareDenyWrite,
            kArchiveBuffer);
}

void TUnZip::ReadZipDirectory() {
    openZip();
    readDirectoryIfNeeded();
}

void TUnZip::readDirectoryIfNeeded() {
    // The directory is read again when it has never been read successfully or the archive's
    // modification time has changed.
    if (!haveDirTime_ || fileTimeNs(zip_->Handle()) != dirTimeNs_)
        readArchiveDirectory();
}

void TUnZip::readArchiveDirectory() {
    dirTimeNs_ = fileTimeNs(zip_->Handle());
    haveDirTime_ = false;
    freeLists();
    ecd_.Reset();
    archiveIsBad_ = false;
    fromSidecar_ = false;
    dirStream_ = zip_.get();

    // An end record that claims this disk comes before the central directory's disk is treated as
    // not found.
    bool found = findEndRecord(*zip_);
    if (found && ecd_.EffectiveThisDisk() < ecd_.EffectiveCentralDirDisk())
        found = false;
    std::unique_ptr<TBufferedFileStream> sidecar;
    if (!found) {
        // A sidecar file beside the archive may carry its central directory.
        const std::string sidecarName =
            std::filesystem::path(ZipName.get()).replace_extension(".zfc").string();
        std::error_code ec;
        if (std::filesystem::is_regular_file(sidecarName, ec)) {
            try {
                // A sidecar that cannot be opened or has no end record is dropped silently, and
                // the missing-end-record handling below takes over.
                sidecar = std::make_unique<TBufferedFileStream>(
                    sidecarName, TBufferedFileStream::fmOpenRead | TBufferedFileStream::fmShareExclusive,
                    8192);
                if (findEndRecord(*sidecar)) {
                    fromSidecar_ = true;
                    dirStream_ = sidecar.get();
                    found = true;
                } else {
                    sidecar.reset();
                    ecd_.Reset();
                }
            } catch (const Exception&) {
                sidecar.reset();
                ecd_.Reset();
            }
        }
    }
    // Declared after sidecar, so on any exit, thrown or not, dirStream_ points back at the archive
    // before the sidecar stream is destroyed.
    struct Restore {
        TUnZip* self;
        ~Restore() {
            self->dirStream_ = self->zip_.get();
            self->fromSidecar_ = false;
        }
    } restore{this};
    if (!found)
        handleMissingEndRecord();
    if (ecd_.EffectiveThisDisk() != 0) {
        // Archives split over several files or media are not read by this component.
        zip_.reset();
        throw EIncompleteZip("Incomplete Zip File");
    }
    walkCentralDirectory();
    rebuildSortedView();
    // Set only on success, so a throw above makes the next access read the directory again.
    haveDirTime_ = true;
}

bool TUnZip::findEndRecord(TBufferedFileStream& s) {
    ecd_.Reset();
    const uint64_t size = s.Size();
    if (size < kEndRecordSize)
        return size == 0;
    const size_t window = static_cast<size_t>(std::min<uint64_t>(kEndRecordSearchWindow, size));
    std::vector<uint8_t> buf(window);
    const uint64_t base = size - window;
    s.SetPosition(base);
    if (s.Read(buf.data(), window) != window)
        return false;
    // The search runs backwards from the last start that leaves a whole record in the buffer, so
    // the record nearest the file's end wins. Testing for 'P' first skips most bytes cheaply.
    for (size_t i = window - kEndRecordSize + 1; i-- > 0;) {
        if (buf[i] != 'P' || get32(&buf[i]) != kEndRecordSignature)
            continue;
        const uint8_t* r = &buf[i];
        ecd_.ThisDisk = get16(r + 4);
        ecd_.CentralDirDisk = get16(r + 6);
        ecd_.EntriesThisDisk = get16(r + 8);
        ecd_.TotalEntries = get16(r + 10);
        ecd_.CentralDirSize = get32(r + 12);
        ecd_.CentralDirOffset = get32(r + 16);
        ecd_.CommentLength = get16(r + 20);
        ecd_.CommentPosition = base + i + kEndRecordSize;
        // A Zip64 locator is looked for immediately before the end record. Its end record is
        // parsed only when its offset lies inside the file and a full record can be read; the
        // locator is kept even when that read fails.
        if (i >= kZip64LocatorSize && get32(&buf[i - kZip64LocatorSize]) == kZip64LocatorSignature) {
            const uint8_t* l = &buf[i - kZip64LocatorSize];
            auto loc = std::make_unique<TZip64Locator>();
            loc->EndRecordDisk = get32(l + 4);
            loc->EndRecordOffset = get64(l + 8);
            loc->TotalDisks = get32(l + 16);
            uint8_t z[kZip64EndRecordSize];
            if (loc->EndRecordOffset < size && (s.SetPosition(loc->EndRecordOffset), true) &&
                s.Read(z, kZip64EndRecordSize) == kZip64EndRecordSize) {
                auto end = std::make_unique<TZip64EndRecord>();
                end->Signature = get32(z);
                end->RecordSize = get64(z + 4);
                end->VersionMadeBy = get16(z + 12);
                end->VersionNeeded = get16(z + 14);
                end->ThisDisk = get32(z + 16);
                end->CentralDirDisk = get32(z + 20);
                end->EntriesThisDisk = get64(z + 24);
                end->TotalEntries = get64(z + 32);
                end->CentralDirSize = get64(z + 40);
                end->CentralDirOffset = get64(z + 48);
                ecd_.Zip64End = std::move(end);
            }
            ecd_.Zip64Locator = std::move(loc);
        }
        return true;
    }
    return false;
}

void TUnZip::handleMissingEndRecord() {
    if (OnInCompleteZip)
        OnInCompleteZip(this, IncompleteZipMode);
    switch (IncompleteZipMode) {
    case izAssumeNotAZip:
        throw ENotAZipFile("Not a valid zip file!");
    case izAssumeMulti:
        throw EIncompleteZip("Incomplete Zip File");
    case izAssumeBad:
        // izAssumeBad tries the local-header scan. If the scan finds nothing, the archive state
        // and its name are cleared before EBadZipFile is thrown.
        if (!scanLocalHeaders()) {
            clearArchiveState();
            throw EBadZipFile("Not a valid zip file!");
        }
        break;
    }
}

// Data put in front of an archive whose offsets were not adjusted (a self-extractor stub) moves
// every offset by the stub's length. When the stated central directory offset misses but the
// directory does sit right before the end record, the difference is that length: the stream is
// moved there and the local header offsets are shifted by it. Without this, entries written with
// data descriptors could only be recovered from their local headers, which lack their sizes.
uint64_t TUnZip::stubLength(TBufferedFileStream& s) {
    const uint64_t stated = s.Position();
    uint8_t sig[4];
    if (s.Read(sig, 4) == 4 && get32(sig) == kCentralHeaderSignature) {
        s.SetPosition(stated);
        return 0;
    }
    s.SetPosition(stated);
    // Where the end record starts. Example: stated 1000, directory size 200, end record at 1700
    // gives actual 1500, a shift of 500.
    const uint64_t endRecord = ecd_.CommentPosition - kEndRecordSize;
    if (endRecord < ecd_.CentralDirSize)
        return 0;
    const uint64_t actual = endRecord - ecd_.CentralDirSize;
    if (actual <= stated)
        return 0;
    s.SetPosition(actual);
    if (s.Read(sig, 4) == 4 && get32(sig) == kCentralHeaderSignature) {
        s.SetPosition(actual);
        return actual - stated;
    }
    s.SetPosition(stated);
    return 0;
}

void TUnZip::walkCentralDirectory() {
    TBufferedFileStream& s = *dirStream_;
    uint64_t total = ecd_.EffectiveTotalEntries();
    uint64_t shift = 0;
    const uint64_t dirSize = ecd_.EffectiveCentralDirSize();
    if (total > 0 || dirSize > 0) {
        // A sidecar holds the directory at its start. A stub shift is looked for only in a plain,
        // undamaged archive without a Zip64 end record.
        s.SetPosition(fromSidecar_ ? 0 : ecd_.EffectiveCentralDirOffset());
        if (!fromSidecar_ && !archiveIsBad_ && !ecd_.Zip64End)
            shift = stubLength(s);
    }
    const uint64_t dirStart = s.Position();
    // dirEnd saturates instead of wrapping when a damaged size would overflow.
    const uint64_t dirEnd = dirSize > UINT64_MAX - dirStart ? UINT64_MAX : dirStart + dirSize;
    // An end record can count fewer entries than its directory holds; reading only the counted ones
    // would drop files silently. Read on while another central record follows inside the directory's
    // stated size.
    auto anotherRecordInDirectory = [&] {
        if (archiveIsBad_ || s.Position() > dirEnd || dirEnd - s.Position() < kCentralHeaderSize)
            return false;
        const uint64_t at = s.Position();
        uint8_t sig[4];
        const bool more = s.Read(sig, 4) == 4 && get32(sig) == kCentralHeaderSignature;
        s.SetPosition(at);
        return more;
    };
    TZipEntryInfo* previous = nullptr;
    uint64_t i = 0;
    // Damage (an unreadable record, two records naming one local header) turns to the local-header
    // scan; when that succeeds the walk starts again where the scan stopped, matching the central
    // records to the scanned entries.
    auto scanOrFail = [&]() {
        // The scan reads the archive itself, so it is impossible while the directory comes from a
        // sidecar.
        if (&s != zip_.get() || !scanLocalHeaders()) {
            clearArchiveState();
            throw EBadZipFile("Not a valid zip file!");
        }
        total = ecd_.EffectiveTotalEntries();
        previous = nullptr;
        i = 0;
    };
    for (;;) {
        for (;;) {
            if (i >= total) {
                if (!anotherRecordInDirectory())
                    break;
                ++total;
            }
            if (DoProcessMessages)
                pumpMessages();
            auto entry = std::make_unique<TZipEntryInfo>();
            entry->OEMConvert = OEMConvert;
            const uint64_t recordStart = s.Position();
            bool ok = entry->ReadCentralRecord(s);
            // Retries once from the point where the previous record would have ended without its
            // extra field, and then treats that extra length as zero.
            if (!ok && previous && previous->CentralExtraLength > 0 &&
                recordStart >= previous->CentralExtraLength) {
                // The previous record's extra length was wrong: it really ended that much earlier.
                s.SetPosition(recordStart - previous->CentralExtraLength);
                previous->CentralExtraLength = 0;
                entry = std::make_unique<TZipEntryInfo>();
                entry->OEMConvert = OEMConvert;
                ok = entry->ReadCentralRecord(s);
            }
            if (!ok) {
                // Once in the scanned state, an unreadable record ends the walk and keeps whatever
                // the scan found.
                if (archiveIsBad_)
                    return;
                scanOrFail();
                continue;
            }
            // The record's extra field and comment are stepped over after it has been read.
            const uint64_t skip = entry->CentralExtraLength + static_cast<uint64_t>(entry->FileCommentLength);
            if (!archiveIsBad_) {
                // Appended now and ordered once at the end: inserting one by one into a list in
                // reverse order would cost quadratic time on a large hostile directory.
                if (shift)
                    entry->SetLocalHeaderOffset(entry->LocalHeaderOffset() + shift);
                previous = entry.release();
                entries_->Append(previous);
            } else {
                // Central records are matched to scanned entries by position. The scanned local
                // offset and local extra length are kept, and every other field comes from the
                // central record.
                const int found = entries_->Find(*entry);
                if (found >= 0) {
                    TZipEntryInfo* scanned = entries_->Items(found);
                    const uint64_t localOffset = scanned->LocalHeaderOffset();
                    const uint16_t localExtra = scanned->LocalExtraLength;
                    scanned->Assign(*entry);
                    scanned->SetLocalHeaderOffset(localOffset);
                    scanned->LocalExtraLength = localExtra;
                    previous = scanned;
                } else {
                    previous = nullptr;
                }
            }
            s.SetPosition(s.Position() + skip);
            ++i;
        }
        if (archiveIsBad_)
            return;
        try {
            // Under dupError, Sort throws on two records at one position, and that sends the walk
            // to the local-header scan.
            entries_->Sort();
        } catch (const EListError&) {
            scanOrFail();
            continue;
        }
        // A Zip64 end record that counts other entries than were read, while the plain record does not
        // defer to it: one of the two is damaged, and the local headers decide.
        if (ecd_.Zip64End && ecd_.TotalEntries != kZip64Marker16 &&
            ecd_.Zip64End->TotalEntries != static_cast<uint64_t>(entries_->Count())) {
            scanOrFail();
            continue;
        }
        return;
    }
}

bool TUnZip::scanLocalHeaders() {
    // The scan runs at most once per directory read; a second request reports failure.
    if (archiveIsBad_)
        return false;
    archiveIsBad_ = true;
    freeLists();
    TBufferedFileStream& s = *zip_;
    const uint64_t size = s.Size();
    // Names ending in ".exe" start the scan further in.
    uint64_t pos = endsWithNoCase(ZipName.get(), ".exe") ? 14000 : 0;

    // Find the first local header signature followed by a plausible "version needed" (below 10 in
    // its high byte).
    std::vector<uint8_t> block(65536);
    uint64_t sinceLastPump = 0;
    bool matched = false;
    while (pos + 6 <= size && !matched) {
        s.SetPosition(pos);
        const size_t got = s.Read(block.data(), block.size());
        if (got < 6)
            break;
        size_t i = 0;
        while (i + 6 <= got) {
            // The search length leaves room for the signature and the "version needed" byte, so
            // block[at + 5] stays inside the buffer.
            const void* p = std::memchr(block.data() + i, 'P', got - 5 - i);
            const size_t at =
                p ? static_cast<size_t>(static_cast<const uint8_t*>(p) - block.data()) : got - 5;
            sinceLastPump += at - i;
            // The message pump runs roughly every 10240 bytes searched.
            if (sinceLastPump >= 10240) {
                sinceLastPump = 0;
                if (DoProcessMessages)
                    pumpMessages();
            }
            if (!p) {
                i = got - 5;
                break;
            }
            if (get32(&block[at]) == kLocalHeaderSignature && block[at + 5] < 10) {
                pos += at;
                matched = true;
                break;
            }
            i = at + 1;
        }
        if (!matched) {
            if (got < block.size())
                break;
            // i stops five bytes short of the block's end, so the next block begins there and a
            // signature split between two blocks is still found.
            pos += i;
        }
    }
    if (!matched)
        return false;

    s.SetPosition(pos);
    uint64_t count = 0;
    for (;;) {
        auto entry = std::make_unique<TZipEntryInfo>();
        entry->OEMConvert = OEMConvert;
        if (!entry->ReadLocalHeader(s))
            break;
        uint64_t next = s.Position() + entry->LocalExtraLength;
        const uint64_t data =
            entry->CompressedSize() + ((entry->Flags & kFlagDataDescriptor) ? kDataDescriptorSize : 0);
        // Data running past the end of the file moves next to the end, so the following
        // ReadLocalHeader fails and the chain stops.
        if (data > size || next + data > size) {
            next = size; // the data runs past the end of the file: no header can follow
        } else {
            next += data;
        }
        try {
            entries_->Add(entry.get());
            entry.release();
        } catch (const EListError&) {
            break;
        }
        ++count;
        s.SetPosition(next);
    }
    if (count == 0)
        return false;
    const uint64_t reached = s.Position();
    // A Zip64 end record is made up with the count found and the position reached. The plain
    // fields get the Zip64 markers, so the walk's effective counts come from these values.
    ecd_.Reset();
    auto end = std::make_unique<TZip64EndRecord>();
    end->TotalEntries = end->EntriesThisDisk = count;
    end->CentralDirOffset = reached;
    ecd_.Zip64End = std::move(end);
    ecd_.TotalEntries = kZip64Marker16;
    ecd_.CentralDirOffset = kZip64Marker32;
    return true;
}
