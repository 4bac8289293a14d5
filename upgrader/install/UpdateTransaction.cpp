#include "UpdateTransaction.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using posixio::fsyncPath;
using posixio::openFd;
using posixio::readFull;
using posixio::UniqueFd;
using posixio::writeAll;
using JournalRecord = UpdateTransaction::JournalRecord;

std::function<void(const char* step)> UpdateTransaction::StepHook;
bool UpdateTransaction::UseHardLinks = true;

namespace {

constexpr const char* kJournalName = "journal";
constexpr const char* kJournalHeader = "patchwell-backup-journal 1";
// Beside a held backup's journal: the user was told that it could not be restored.
constexpr const char* kReportedName = "reported";

void step(const char* name) {
    if (UpdateTransaction::StepHook)
        UpdateTransaction::StepHook(name);
}

std::string quoted(const fs::path& p) {
    std::string text(1, '"');
    text += p.string();
    text += '"';
    return text;
}

[[noreturn]] void fail(const std::string& what, int error) {
    throw EUpdateTransactionError(what + ". " + std::strerror(error));
}

// Journal lines carry paths; '%', CR and LF are escaped so a name can't break a line.
std::string escapePath(const std::string& path) {
    std::string out;
    for (char c : path) {
        if (c == '%')
            out += "%25";
        else if (c == '\n')
            out += "%0A";
        else if (c == '\r')
            out += "%0D";
        else
            out += c;
    }
    return out;
}

bool unescapePath(const std::string& text, std::string& out) {
    out.clear();
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        const std::string code = text.substr(i + 1, 2);
        if (code == "25")
            out += '%';
        else if (code == "0A")
            out += '\n';
        else if (code == "0D")
            out += '\r';
        else
            return false;
        i += 2;
    }
    return true;
}

// A journal path must name something strictly inside the folder and outside the backup: a damaged or
// planted journal must not make the recovery touch anything else.
bool isSafeRelative(const std::string& relative) {
    if (relative.empty() || relative.front() == '/')
        return false;
    const fs::path p(relative);
    bool first = true;
    for (const auto& part : p) {
        const std::string s = part.string();
        if (s.empty() || s == "." || s == ".." || (first && UpdateTransaction::IsBackupName(s)))
            return false;
        first = false;
    }
    return true;
}

std::string recordLine(const JournalRecord& r) {
    if (r.created)
        return "C " + escapePath(r.relative) + "\n";
    return "K " + std::to_string(r.index) + " " + escapePath(r.relative) + "\n";
}

// Reads the complete lines of a journal. A last line without its line end was cut by a crash before
// its fsync returned, so the step it announces never started: it is ignored.
std::vector<JournalRecord> readJournal(const fs::path& file) {
    std::vector<JournalRecord> records;
    const UniqueFd fd = openFd(file, O_RDONLY);
    if (!fd) {
        if (errno == ENOENT)
            return records; // killed before the journal existed: nothing was changed yet
        fail("Cannot read the update journal " + quoted(file), errno);
    }
    std::string text;
    char buffer[8192];
    for (;;) {
        const ssize_t n = readFull(fd.get(), buffer, sizeof buffer);
        if (n < 0)
            fail("Cannot read the update journal " + quoted(file), errno);
        text.append(buffer, static_cast<size_t>(n));
        if (static_cast<size_t>(n) < sizeof buffer)
            break;
    }
    size_t pos = 0;
    bool header = true;
    while (true) {
        const size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            break;
        const std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        if (header) {
            if (line != kJournalHeader)
                throw EUpdateTransactionError("The update journal " + quoted(file) + " is not readable");
            header = false;
            continue;
        }
        JournalRecord r;
        std::string path;
        bool ok = false;
        if (line.size() > 2 && line.compare(0, 2, "C ") == 0) {
            r.created = true;
            ok = unescapePath(line.substr(2), r.relative);
        } else if (line.size() > 2 && line.compare(0, 2, "K ") == 0) {
            const size_t blank = line.find(' ', 2);
            const std::string number = line.substr(2, blank == std::string::npos ? 0 : blank - 2);
            if (blank != std::string::npos && !number.empty() && number.size() < 10 &&
                number.find_first_not_of("0123456789") == std::string::npos) {
                r.index = std::stoi(number);
                ok = unescapePath(line.substr(blank + 1), r.relative);
            }
        }
        if (!ok || !isSafeRelative(r.relative))
            throw EUpdateTransactionError("The update journal " + quoted(file) + " is not readable");
        records.push_back(std::move(r));
    }
    return records;
}

// Whether the target still is the file that was kept: the very file (a hard link to it), or a file
// with the same type, mode and bytes (a copy of it). Such a target was never replaced.
bool stillTheKeptFile(const fs::path& target, const struct stat& targetSt, const fs::path& kept,
                      const struct stat& keptSt) {
    if (targetSt.st_dev == keptSt.st_dev && targetSt.st_ino == keptSt.st_ino)
        return true;
    if (!S_ISREG(targetSt.st_mode) || !S_ISREG(keptSt.st_mode) || targetSt.st_mode != keptSt.st_mode ||
        targetSt.st_size != keptSt.st_size)
        return false;
    const UniqueFd a = openFd(target, O_RDONLY | O_NOFOLLOW);
    const UniqueFd b = openFd(kept, O_RDONLY | O_NOFOLLOW);
    if (!a || !b)
        return false;
    std::vector<char> x(65536), y(65536);
    for (;;) {
        const ssize_t n = readFull(a.get(), x.data(), x.size());
        const ssize_t m = readFull(b.get(), y.data(), y.size());
        if (n < 0 || n != m || std::memcmp(x.data(), y.data(), static_cast<size_t>(n)) != 0)
            return false;
        if (n == 0)
            return true;
    }
}

// Undoes the records, newest first. Only what the run changed is touched: a target that still is the
// kept file needs no restore (so a file the run could never replace, an immutable one for instance,
// can't make the undo fail). Each undo is idempotent, so a restore that was itself killed is simply
// run again: a kept file that is no longer in the backup was already put back (or the kill came
// before it was kept, when the target was still the old file).
void undoRecords(const fs::path& appFolder, const fs::path& backup,
                 const std::vector<JournalRecord>& records) {
    std::string firstError;
    std::set<fs::path> parents;
    for (auto it = records.rbegin(); it != records.rend(); ++it) {
        const fs::path target = appFolder / it->relative;
        parents.insert(target.parent_path());
        if (it->created) {
            struct stat st {};
            if (::lstat(target.c_str(), &st) != 0)
                continue;
            // A folder is only removed when empty: anything inside it was not ours to delete.
            const int rc = S_ISDIR(st.st_mode) ? ::rmdir(target.c_str()) : ::unlink(target.c_str());
            if (rc != 0 && errno != ENOENT && !S_ISDIR(st.st_mode) && firstError.empty())
                firstError = "Cannot remove " + quoted(target) + ". " + std::strerror(errno);
        } else {
            const fs::path kept = backup / std::to_string(it->index);
            struct stat keptSt {
            }, targetSt{};
            if (::lstat(kept.c_str(), &keptSt) != 0)
                continue; // already put back
            if (::lstat(target.c_str(), &targetSt) == 0 && stillTheKeptFile(target, targetSt, kept, keptSt)) {
                ::unlink(kept.c_str());
                continue;
            }
            if (::rename(kept.c_str(), target.c_str()) != 0 && errno != ENOENT && firstError.empty())
                firstError = "Cannot restore " + quoted(target) + ". " + std::strerror(errno);
        }
        step("restored");
    }
    // The restores must be on disk before the backup that holds the old files goes (a folder the run
    // created and the undo removed has nothing left to write).
    for (const auto& p : parents)
        if (!fsyncPath(p) && errno != ENOENT && firstError.empty())
            firstError =
                "Cannot write the restored files to disk in " + quoted(p) + ". " + std::strerror(errno);
    if (!firstError.empty())
        throw EUpdateTransactionError(firstError);
}

// Whether a name is a retired backup's: the plain retired name, or it with a "-N" suffix.
bool isRetiredName(const std::string& name) {
    const std::string base = UpdateTransaction::kRetiredFolderName;
    return name == base || name.rfind(base + "-", 0) == 0;
}

// The number of a held backup's name, or -1 for any other name.
long heldNumber(const std::string& name) {
    const std::string prefix = UpdateTransaction::kHeldFolderPrefix;
    if (name.size() <= prefix.size() || name.size() > prefix.size() + 9 || name.rfind(prefix, 0) != 0 ||
        name.find_first_not_of("0123456789", prefix.size()) != std::string::npos)
        return -1;
    return std::stol(name.substr(prefix.size()));
}

// The held backups directly inside a folder, oldest (lowest number) first.
std::vector<std::string> heldBackupsIn(const fs::path& folder) {
    std::vector<std::pair<long, std::string>> held;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        if (const long n = heldNumber(name); n >= 0)
            held.emplace_back(n, name);
    }
    std::sort(held.begin(), held.end());
    std::vector<std::string> names;
    for (auto& h : held)
        names.push_back(std::move(h.second));
    return names;
}

bool pathExists(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
}

// Removes what retired backups are left (best effort: a failure only leaves garbage).
void removeRetired(const fs::path& appFolder) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(appFolder, ec))
        if (isRetiredName(entry.path().filename().string())) {
            std::error_code ignored;
            fs::remove_all(entry.path(), ignored);
        }
}

// Renames a backup out of the way (the moment its run is over), then deletes it. A former retired
// backup that could not be deleted does not stand in the way: the next free "-N" name is taken.
void retireBackup(const fs::path& appFolder, const fs::path& backup) {
    fs::path retired = appFolder / UpdateTransaction::kRetiredFolderName;
    std::error_code ec;
    fs::remove_all(retired, ec);
    for (int n = 2; pathExists(retired); ++n)
        retired = appFolder / (std::string(UpdateTransaction::kRetiredFolderName) + "-" + std::to_string(n));
    if (::rename(backup.c_str(), retired.c_str()) != 0)
        fail("Cannot remove the update backup " + quoted(backup), errno);
    // Best effort only: the run is already over. Should the rename not reach the disk, a crash
    // brings the backup back and the next start restores the old version as a whole.
    (void)fsyncPath(appFolder);
    step("retired");
    fs::remove_all(retired, ec); // a failure only leaves garbage that the next start removes
    step("removed");
}

// Holds a backup that could not be restored under the next held number, so that a new run can
// begin; returns where it now is (where it was, should even the rename fail).
fs::path holdBackup(const fs::path& appFolder, const fs::path& backup) {
    const std::vector<std::string> held = heldBackupsIn(appFolder);
    const long next = held.empty() ? 1 : heldNumber(held.back()) + 1;
    const fs::path target = appFolder / (UpdateTransaction::kHeldFolderPrefix + std::to_string(next));
    if (::rename(backup.c_str(), target.c_str()) != 0)
        return backup;
    (void)fsyncPath(appFolder);
    step("held");
    return target;
}

// Moves the held backups of the folder into a run's backup folder (adopt) or back out (release).
// They keep their names, so their order stays; durable before the run goes on.
void moveHeld(const fs::path& from, const fs::path& to) {
    const std::vector<std::string> held = heldBackupsIn(from);
    if (held.empty())
        return;
    for (const auto& name : held) {
        if (pathExists(to / name))
            throw EUpdateTransactionError("Cannot move the held update backup " + quoted(from / name) + ": " +
                                          quoted(to / name) + " exists");
        if (::rename((from / name).c_str(), (to / name).c_str()) != 0)
            fail("Cannot move the held update backup " + quoted(from / name), errno);
    }
    if (!fsyncPath(from) || !fsyncPath(to))
        fail("Cannot move the held update backups to " + quoted(to), errno);
    step("moved held");
}

// Removes the temporary files a killed writer left beside its targets.
void removeStrayTemps(const fs::path& appFolder, const std::vector<JournalRecord>& records,
                      const std::string& prefix) {
    if (prefix.empty())
        return;
    std::set<fs::path> folders{appFolder};
    for (const auto& r : records)
        folders.insert((appFolder / r.relative).parent_path());
    for (const auto& folder : folders) {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(folder, ec)) {
            const std::string name = entry.path().filename().string();
            if (name.compare(0, prefix.size(), prefix) == 0 && entry.is_regular_file(ec) &&
                !entry.is_symlink(ec))
                fs::remove(entry.path(), ec);
        }
    }
}

// Undoes one backup's journal (it stays where it is). EUpdateTransactionError when the restore could
// not finish; the stray temporary files go whichever way it ends.
void restoreBackup(const fs::path& appFolder, const fs::path& backup, const std::string& strayTempPrefix) {
    std::vector<JournalRecord> records;
    std::string error;
    try {
        struct stat st {};
        if (::lstat(backup.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
            throw EUpdateTransactionError("The update backup " + quoted(backup) + " is not a folder");
        records = readJournal(backup / kJournalName);
        undoRecords(appFolder, backup, records);
    } catch (const EUpdateTransactionError& e) {
        error = e.Message;
    }
    removeStrayTemps(appFolder, records, strayTempPrefix);
    if (!error.empty())
        throw EUpdateTransactionError(error);
}

// The caller holds the folder's lock. A run's leftover backup first; then, with retryHeld, the held
// ones, newest first.
UpdateTransaction::RecoveryResult recoverLocked(const fs::path& appFolder, bool retryHeld,
                                                const std::string& strayTempPrefix = {}) {
    UpdateTransaction::RecoveryResult result;
    removeRetired(appFolder);
    const fs::path backup = appFolder / UpdateTransaction::kBackupFolderName;
    if (pathExists(backup)) {
        try {
            restoreBackup(appFolder, backup, strayTempPrefix);
        } catch (const EUpdateTransactionError& e) {
            // The held backups it adopted are older than it: held again, below it.
            if (fs::is_directory(backup))
                moveHeld(backup, appFolder);
            result.Unfinished = e.Message;
            result.Held = holdBackup(appFolder, backup);
            return result;
        }
        if (fs::is_directory(backup))
            moveHeld(backup, appFolder);
        retireBackup(appFolder, backup);
        result.Restored = true;
    }
    if (!retryHeld)
        return result;
    const std::vector<std::string> held = heldBackupsIn(appFolder);
    for (auto it = held.rbegin(); it != held.rend(); ++it) {
        const fs::path h = appFolder / *it;
        try {
            restoreBackup(appFolder, h, strayTempPrefix);
        } catch (const EUpdateTransactionError& e) {
            result.Unfinished = e.Message;
            result.Held = h;
            result.Reported = pathExists(h / kReportedName);
            return result;
        }
        retireBackup(appFolder, h);
        result.Restored = true;
    }
    return result;
}

// The folder, locked; invalid when another live run holds it.
UniqueFd lockFolder(const fs::path& appFolder) {
    UniqueFd fd = openFd(appFolder, O_RDONLY | O_DIRECTORY);
    if (!fd)
        fail("Cannot open the folder " + quoted(appFolder), errno);
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK)
            return UniqueFd();
        fail("Cannot lock the folder " + quoted(appFolder), errno);
    }
    return fd;
}

fs::path canonicalFolder(const fs::path& folder) {
    std::error_code ec;
    fs::path p = fs::canonical(folder, ec);
    if (ec || !fs::is_directory(p, ec))
        throw EUpdateTransactionError("The folder " + quoted(folder) + " does not exist");
    return p;
}

} // namespace

UpdateTransaction::~UpdateTransaction() {
    if (!Active())
        return;
    try {
        Rollback();
    } catch (...) {
        closeAll();
    }
}

void UpdateTransaction::Begin(const fs::path& appFolder) {
    if (Active())
        throw EUpdateTransactionError("An update of " + quoted(appFolder_) + " is already open");
    const fs::path folder = canonicalFolder(appFolder);
    UniqueFd lock = lockFolder(folder);
    if (!lock)
        throw EUpdateTransactionError("Another update of " + quoted(folder) + " is in progress");
    lockFd_ = std::move(lock);
    appFolder_ = folder;
    try {
        const RecoveryResult leftover = recoverLocked(folder, false);
        if (!leftover.Unfinished.empty())
            throw EUpdateTransactionError(leftover.Unfinished); // held now: the next Begin goes on
        const fs::path backup = folder / kBackupFolderName;
        if (::mkdir(backup.c_str(), 0700) != 0)
            fail("Cannot create the update backup " + quoted(backup), errno);
        backupDirFd_ = openFd(backup, O_RDONLY | O_DIRECTORY);
        if (!backupDirFd_)
            fail("Cannot open the update backup " + quoted(backup), errno);
        journalFd_.reset(::openat(backupDirFd_.get(), kJournalName,
                                  O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0600));
        if (!journalFd_)
            fail("Cannot create the update journal in " + quoted(backup), errno);
        const std::string header = std::string(kJournalHeader) + "\n";
        if (!writeAll(journalFd_.get(), header.data(), header.size()) || ::fsync(journalFd_.get()) != 0 ||
            ::fsync(backupDirFd_.get()) != 0 || !fsyncPath(folder))
            fail("Cannot write the update journal in " + quoted(backup), errno);
        // From here on the rename that commits this run retires them too.
        moveHeld(folder, backup);
        step("begun");
    } catch (...) {
        // Whatever was created is an empty backup: harmless, and the next start removes it.
        closeAll();
        throw;
    }
}

std::string UpdateTransaction::relativeTarget(const fs::path& target) const {
    const fs::path absolute = fs::absolute(target).lexically_normal();
    std::error_code ec;
    // Resolve the folder the target sits in the same way as the application folder, so a caller that
    // reaches the folder through a symbolic link names the same files.
    fs::path parent = fs::weakly_canonical(absolute.parent_path(), ec);
    if (ec)
        parent = absolute.parent_path();
    const std::string relative =
        (parent / absolute.filename()).lexically_relative(appFolder_).generic_string();
    if (absolute.filename().empty() || !isSafeRelative(relative))
        throw EUpdateTransactionError("The file " + quoted(target) + " is outside the application folder " +
                                      quoted(appFolder_));
    return relative;
}

bool UpdateTransaction::Covers(const fs::path& target) const {
    if (!Active())
        return false;
    try {
        relativeTarget(target);
        return true;
    } catch (const EUpdateTransactionError&) {
        return false;
    }
}

void UpdateTransaction::appendRecord(const JournalRecord& record) {
    const std::string line = recordLine(record);
    if (!writeAll(journalFd_.get(), line.data(), line.size()) || ::fsync(journalFd_.get()) != 0)
        fail("Cannot write the update journal in " + quoted(appFolder_ / kBackupFolderName), errno);
    records_.push_back(record);
    known_.insert(record.relative);
    step("journaled");
}

void UpdateTransaction::keepFile(const fs::path& source, int index) {
    const std::string name = std::to_string(index);
    // A hard link keeps the very file (bytes, mode, times) at no cost, and the target stays in place
    // until the extraction's rename swaps it.
    if (!UseHardLinks || ::linkat(AT_FDCWD, source.c_str(), backupDirFd_.get(), name.c_str(), 0) != 0) {
        // File systems without hard links: a durable copy, published under its final name only when
        // complete.
        const std::string part = name + ".part";
        const UniqueFd in = openFd(source, O_RDONLY | O_NOFOLLOW);
        struct stat st {};
        if (!in || ::fstat(in.get(), &st) != 0)
            fail("Cannot keep a copy of " + quoted(source), errno);
        const UniqueFd out(
            ::openat(backupDirFd_.get(), part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        if (!out)
            fail("Cannot keep a copy of " + quoted(source), errno);
        std::vector<char> buffer(65536);
        for (;;) {
            const ssize_t n = readFull(in.get(), buffer.data(), buffer.size());
            if (n < 0 || (n > 0 && !writeAll(out.get(), buffer.data(), static_cast<size_t>(n))))
                fail("Cannot keep a copy of " + quoted(source), errno);
            if (static_cast<size_t>(n) < buffer.size())
                break;
        }
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        if (::fchmod(out.get(), st.st_mode & 07777) != 0 || ::futimens(out.get(), times) != 0 ||
            ::fsync(out.get()) != 0)
            fail("Cannot keep a copy of " + quoted(source), errno);
        step("copied");
        if (::renameat(backupDirFd_.get(), part.c_str(), backupDirFd_.get(), name.c_str()) != 0)
            fail("Cannot keep a copy of " + quoted(source), errno);
    }
    if (::fsync(backupDirFd_.get()) != 0)
        fail("Cannot keep a copy of " + quoted(source), errno);
    step("kept");
}

void UpdateTransaction::KeepReplaced(const fs::path& target) {
    if (!Active())
        throw EUpdateTransactionError("No update is open");
    const std::string relative = relativeTarget(target);
    if (known_.count(relative))
        return;
    const fs::path path = appFolder_ / relative;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        // ENOTDIR: a file stands where a folder of the path should be; nothing to keep, and the
        // writer will fail to create the target.
        if (errno != ENOENT && errno != ENOTDIR)
            fail("Cannot keep a copy of " + quoted(path), errno);
        appendRecord({true, -1, relative});
        return;
    }
    if (S_ISDIR(st.st_mode))
        throw EUpdateTransactionError("Cannot keep a copy of " + quoted(path) + ". It is a folder");
    // Journal first: a kill after this line and before the copy exists finds no copy, which means
    // the target was never replaced.
    const JournalRecord record{false, nextIndex_++, relative};
    appendRecord(record);
    keepFile(path, record.index);
}

void UpdateTransaction::NoteCreated(const fs::path& target) {
    if (!Active())
        throw EUpdateTransactionError("No update is open");
    const std::string relative = relativeTarget(target);
    if (known_.count(relative))
        return;
    appendRecord({true, -1, relative});
}

void UpdateTransaction::Commit() {
    if (!Active())
        throw EUpdateTransactionError("No update is open");
    // The new files' renames must be on disk before the way back is deleted.
    std::set<fs::path> parents{appFolder_};
    for (const auto& r : records_)
        parents.insert((appFolder_ / r.relative).parent_path());
    for (const auto& p : parents)
        if (!fsyncPath(p) && errno != ENOENT)
            fail("Cannot write the updated files to disk in " + quoted(p), errno); // still open: rolled back
    step("synced");
    try {
        retireBackup(appFolder_, appFolder_ / kBackupFolderName);
    } catch (...) {
        closeAll();
        throw;
    }
    closeAll();
}

void UpdateTransaction::Rollback() {
    if (!Active())
        return;
    const fs::path backup = appFolder_ / kBackupFolderName;
    try {
        undoRecords(appFolder_, backup, records_);
    } catch (...) {
        // Held for a later attempt, the held backups it adopted below it again; a new run can begin.
        try {
            moveHeld(backup, appFolder_);
            holdBackup(appFolder_, backup);
        } catch (...) {
            // Left as a run's leftover: the next recovery or Begin holds it.
        }
        closeAll();
        throw;
    }
    try {
        moveHeld(backup, appFolder_);
        retireBackup(appFolder_, backup);
    } catch (...) {
        closeAll();
        throw;
    }
    closeAll();
}

void UpdateTransaction::closeAll() {
    journalFd_.reset();
    backupDirFd_.reset();
    lockFd_.reset();
    records_.clear();
    known_.clear();
    nextIndex_ = 0;
}

bool UpdateTransaction::IsBackupName(const std::string& name) {
    return name == kBackupFolderName || name.rfind(std::string(kBackupFolderName) + ".", 0) == 0;
}

UpdateTransaction::RecoveryResult UpdateTransaction::Recover(const fs::path& appFolder,
                                                             const std::string& strayTempPrefix) {
    std::error_code ec;
    const fs::path folder = fs::canonical(appFolder, ec);
    if (ec)
        return {};
    if (!pathExists(folder / kBackupFolderName) && heldBackupsIn(folder).empty()) {
        removeRetired(folder);
        return {};
    }
    const UniqueFd lock = lockFolder(folder);
    if (!lock)
        return {}; // a live run owns the backups
    return recoverLocked(folder, true, strayTempPrefix);
}

bool UpdateTransaction::RecoverLeftover(const fs::path& appFolder, const std::string& strayTempPrefix) {
    const RecoveryResult result = Recover(appFolder, strayTempPrefix);
    if (!result.Unfinished.empty())
        throw EUpdateTransactionError(result.Unfinished);
    return result.Restored;
}

bool UpdateTransaction::MarkReported(const fs::path& heldBackup) {
    const UniqueFd fd = openFd(heldBackup / kReportedName, O_WRONLY | O_CREAT, 0600);
    return fd && ::fsync(fd.get()) == 0 && fsyncPath(heldBackup);
}
