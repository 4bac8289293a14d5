#include "UpdateTransaction.h"

#include "NoFollowPath.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using nofollow::OpenFolderAt;
using nofollow::OpenParentAt;
using posixio::openFd;
using posixio::readFull;
using posixio::UniqueFd;
using posixio::writeAll;

std::function<void(const char* step)> UpdateTransaction::StepHook;
bool UpdateTransaction::UseHardLinks = true;

namespace {

constexpr const char* kJournalName = "journal";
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

bool existsAt(int dirFd, const std::string& name) {
    struct stat st {};
    return ::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

bool fsyncFd(int fd) {
    return ::fsync(fd) == 0;
}

// The folder a journal path lies in ("" for the application folder itself).
std::string parentOfRelative(const std::string& relative) {
    const size_t slash = relative.rfind('/');
    return slash == std::string::npos ? std::string() : relative.substr(0, slash);
}

// The folder at `relative` below dirFd ("" for dirFd itself), reached without following a link.
UniqueFd openRelativeFolder(int dirFd, const std::string& relative) {
    nofollow::ParentAt p = OpenParentAt(dirFd, relative.empty() ? std::string("x") : relative + "/x");
    if (!p.fd)
        errno = p.error;
    return std::move(p.fd);
}

// The folder's identity, which every journal of its runs names.
JournalFolder identityOf(int folderFd) {
    struct stat st {};
    if (::fstat(folderFd, &st) != 0)
        fail("Cannot read the application folder", errno);
    return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

// Refuses what the running user does not own: only a backup this user's runs made is restored.
void requireOwnBackup(const struct stat& st, const fs::path& shown) {
    if (st.st_uid != ::geteuid())
        throw EUpdateBackupRefused("The update backup " + quoted(shown) + " belongs to user id " +
                                   std::to_string(st.st_uid) +
                                   ", not to the user running Patchwell (user id " +
                                   std::to_string(::geteuid()) + "); it is not restored");
}

// Reads a backup's journal: a killed run's steps. The journal must be a plain file of the running
// user, written for this folder.
UpdateJournal readJournal(int backupFd, const fs::path& backup, const JournalFolder& folder) {
    const fs::path file = backup / kJournalName;
    UniqueFd fd(::openat(backupFd, kJournalName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) {
        if (errno == ENOENT)
            return {}; // killed before the journal existed: nothing was changed yet
        if (errno == ELOOP)
            throw EUpdateTransactionError("The update journal " + quoted(file) + " is not readable");
        fail("Cannot read the update journal " + quoted(file), errno);
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        fail("Cannot read the update journal " + quoted(file), errno);
    requireOwnBackup(st, backup);
    if (!S_ISREG(st.st_mode))
        throw EUpdateTransactionError("The update journal " + quoted(file) + " is not readable");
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
    std::optional<UpdateJournal> journal = ParseUpdateJournal(text);
    if (!journal)
        throw EUpdateTransactionError("The update journal " + quoted(file) + " is not readable");
    if (journal->folder && *journal->folder != folder)
        throw EUpdateBackupRefused("The update backup " + quoted(backup) +
                                   " was made for another folder; it is not restored");
    return std::move(*journal);
}

// Whether the target still is the file that was kept: the very file (a hard link to it), or a file
// with the same type, mode and bytes (a copy of it). Such a target was never replaced.
bool stillTheKeptFile(int parentFd, const std::string& name, const struct stat& targetSt, int backupFd,
                      const std::string& kept, const struct stat& keptSt) {
    if (targetSt.st_dev == keptSt.st_dev && targetSt.st_ino == keptSt.st_ino)
        return true;
    if (!S_ISREG(targetSt.st_mode) || !S_ISREG(keptSt.st_mode) || targetSt.st_mode != keptSt.st_mode ||
        targetSt.st_size != keptSt.st_size)
        return false;
    const UniqueFd a(::openat(parentFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    const UniqueFd b(::openat(backupFd, kept.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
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

// Undoes the records, newest first, each from the folder's descriptor without following a link. Only
// what the run changed is touched: a target that still is the kept file needs no restore (so a file
// the run could never replace, an immutable one for instance, can't make the undo fail). Each undo is
// idempotent, so a restore that was itself killed is simply run again: a kept file that is no longer
// in the backup was already put back (or the kill came before it was kept, when the target was still
// the old file). A record whose folder is reached through a link, or whose kept copy is not a file,
// is not undone: the restore is then unfinished.
void undoRecords(int folderFd, int backupFd, const fs::path& appFolder,
                 const std::vector<JournalRecord>& records) {
    std::string firstError;
    auto note = [&](const std::string& error) {
        if (firstError.empty())
            firstError = error;
    };
    std::set<std::string> parents;
    for (auto it = records.rbegin(); it != records.rend(); ++it) {
        const fs::path target = appFolder / it->relative;
        nofollow::ParentAt p = OpenParentAt(folderFd, it->relative);
        if (!p.fd) {
            // A created file whose folder is gone, or a file stands in its path: nothing of it is left.
            if (it->created && (p.error == ENOENT || p.error == ENOTDIR))
                continue;
            if (p.error == ELOOP)
                note((it->created ? "Cannot remove " : "Cannot restore ") + quoted(target) +
                     ". A symbolic link stands in its path");
            else
                note((it->created ? "Cannot remove " : "Cannot restore ") + quoted(target) + ". " +
                     std::strerror(p.error));
            continue;
        }
        parents.insert(parentOfRelative(it->relative));
        if (it->created) {
            struct stat st {};
            if (::fstatat(p.fd.get(), p.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            // A folder is only removed when empty: anything inside it was not ours to delete.
            const int rc = S_ISDIR(st.st_mode) ? ::unlinkat(p.fd.get(), p.name.c_str(), AT_REMOVEDIR)
                                               : ::unlinkat(p.fd.get(), p.name.c_str(), 0);
            if (rc != 0 && errno != ENOENT && !S_ISDIR(st.st_mode))
                note("Cannot remove " + quoted(target) + ". " + std::strerror(errno));
        } else {
            const std::string kept = std::to_string(it->index);
            struct stat keptSt {
            }, targetSt{};
            if (::fstatat(backupFd, kept.c_str(), &keptSt, AT_SYMLINK_NOFOLLOW) != 0)
                continue; // already put back
            if (!S_ISREG(keptSt.st_mode) && !S_ISLNK(keptSt.st_mode)) {
                note("Cannot restore " + quoted(target) + ". Its kept copy is not a file");
                continue;
            }
            if (::fstatat(p.fd.get(), p.name.c_str(), &targetSt, AT_SYMLINK_NOFOLLOW) == 0 &&
                stillTheKeptFile(p.fd.get(), p.name, targetSt, backupFd, kept, keptSt)) {
                ::unlinkat(backupFd, kept.c_str(), 0);
                continue;
            }
            if (::renameat(backupFd, kept.c_str(), p.fd.get(), p.name.c_str()) != 0 && errno != ENOENT)
                note("Cannot restore " + quoted(target) + ". " + std::strerror(errno));
        }
        step("restored");
    }
    // The restores must be on disk before the backup that holds the old files goes (a folder the run
    // created and the undo removed has nothing left to write).
    for (const auto& relative : parents) {
        const UniqueFd fd = openRelativeFolder(folderFd, relative);
        if ((!fd && errno != ENOENT) || (fd && !fsyncFd(fd.get())))
            note("Cannot write the restored files to disk in " + quoted(appFolder / relative) + ". " +
                 std::strerror(errno));
    }
    if (!firstError.empty())
        throw EUpdateTransactionError(firstError);
}

// Whether a name is a retired backup's: the plain retired name, or it with a "-N" suffix.
bool isRetiredName(const std::string& name) {
    const std::string base = UpdateTransaction::kRetiredFolderName;
    return name == base || name.rfind(base + "-", 0) == 0;
}

// The held backups directly inside a folder, oldest (lowest number) first.
std::vector<std::string> heldBackupsIn(int dirFd) {
    std::vector<std::pair<long, std::string>> held;
    for (auto& name : nofollow::NamesIn(dirFd))
        if (const long n = UpdateTransaction::HeldNumber(name); n >= 0)
            held.emplace_back(n, std::move(name));
    std::sort(held.begin(), held.end());
    std::vector<std::string> names;
    for (auto& h : held)
        names.push_back(std::move(h.second));
    return names;
}

// Removes what retired backups are left (best effort: a failure only leaves garbage).
void removeRetired(int folderFd) {
    for (const auto& name : nofollow::NamesIn(folderFd))
        if (isRetiredName(name))
            nofollow::RemoveTreeAt(folderFd, name);
}

// Renames a backup out of the way (the moment its run is over), then deletes it. A former retired
// backup that could not be deleted does not stand in the way: the next free "-N" name is taken.
void retireBackup(int folderFd, const fs::path& appFolder, const std::string& backup) {
    std::string retired = UpdateTransaction::kRetiredFolderName;
    nofollow::RemoveTreeAt(folderFd, retired);
    for (int n = 2; existsAt(folderFd, retired); ++n)
        retired = std::string(UpdateTransaction::kRetiredFolderName) + "-" + std::to_string(n);
    if (::renameat(folderFd, backup.c_str(), folderFd, retired.c_str()) != 0)
        fail("Cannot remove the update backup " + quoted(appFolder / backup), errno);
    // Best effort only: the run is already over. Should the rename not reach the disk, a crash
    // brings the backup back and the next start restores the old version as a whole.
    (void)fsyncFd(folderFd);
    step("retired");
    nofollow::RemoveTreeAt(folderFd, retired); // a failure only leaves garbage that the next start removes
    step("removed");
}

// Holds a backup that could not be restored under the next held number, so that a new run can
// begin; returns where it now is (where it was, should even the rename fail).
fs::path holdBackup(int folderFd, const fs::path& appFolder, const std::string& backup) {
    const std::vector<std::string> held = heldBackupsIn(folderFd);
    const long next = held.empty() ? 1 : UpdateTransaction::HeldNumber(held.back()) + 1;
    const std::string target = UpdateTransaction::kHeldFolderPrefix + std::to_string(next);
    if (::renameat(folderFd, backup.c_str(), folderFd, target.c_str()) != 0)
        return appFolder / backup;
    (void)fsyncFd(folderFd);
    step("held");
    return appFolder / target;
}

// Hands the held backups a run adopted (as its journal records them) back out of its backup folder
// into the application folder. They keep their names, so their order stays; durable before the
// caller goes on. One already handed out (a release that was killed) is fine.
void releaseHeld(int backupFd, int folderFd, const fs::path& appFolder, const fs::path& backup,
                 const std::vector<std::string>& names) {
    bool moved = false;
    for (const auto& name : names) {
        if (!existsAt(backupFd, name))
            continue;
        if (existsAt(folderFd, name))
            throw EUpdateTransactionError("Cannot move the held update backup " + quoted(backup / name) +
                                          ": " + quoted(appFolder / name) + " exists");
        if (::renameat(backupFd, name.c_str(), folderFd, name.c_str()) != 0)
            fail("Cannot move the held update backup " + quoted(backup / name), errno);
        moved = true;
    }
    if (!moved)
        return;
    if (!fsyncFd(backupFd) || !fsyncFd(folderFd))
        fail("Cannot move the held update backups to " + quoted(appFolder), errno);
    step("moved held");
}

// Removes the temporary files a killed writer left beside its targets.
void removeStrayTemps(int folderFd, const std::vector<JournalRecord>& records, const std::string& prefix) {
    if (prefix.empty())
        return;
    std::set<std::string> folders{std::string()};
    for (const auto& r : records)
        folders.insert(parentOfRelative(r.relative));
    for (const auto& folder : folders) {
        const UniqueFd fd = openRelativeFolder(folderFd, folder);
        if (!fd)
            continue;
        for (const auto& name : nofollow::NamesIn(fd.get())) {
            struct stat st {};
            if (name.compare(0, prefix.size(), prefix) == 0 &&
                ::fstatat(fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
                ::unlinkat(fd.get(), name.c_str(), 0);
        }
    }
}

// A backup folder of the application folder, opened without following a link: refused
// (EUpdateBackupRefused) when it is another user's, unfinished when it is no folder.
UniqueFd openBackup(int folderFd, const fs::path& appFolder, const std::string& name) {
    const fs::path shown = appFolder / name;
    struct stat st {};
    if (::fstatat(folderFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        fail("Cannot open the update backup " + quoted(shown), errno);
    requireOwnBackup(st, shown);
    UniqueFd fd = OpenFolderAt(folderFd, name);
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISDIR(st.st_mode))
        throw EUpdateTransactionError("The update backup " + quoted(shown) + " is not a folder");
    requireOwnBackup(st, shown);
    return fd;
}

// Undoes one backup's journal (it stays where it is); journal receives what was read of it.
// EUpdateBackupRefused when the backup is not trusted (nothing was touched), EUpdateTransactionError
// when the restore could not finish; the stray temporary files go whichever way it ends.
void restoreBackup(int folderFd, const fs::path& appFolder, const std::string& name,
                   const std::string& strayTempPrefix, UpdateJournal& journal) {
    const UniqueFd backupFd = openBackup(folderFd, appFolder, name);
    journal = readJournal(backupFd.get(), appFolder / name, identityOf(folderFd));
    std::string error;
    try {
        undoRecords(folderFd, backupFd.get(), appFolder, journal.records);
    } catch (const EUpdateTransactionError& e) {
        error = e.Message;
    }
    removeStrayTemps(folderFd, journal.records, strayTempPrefix);
    if (!error.empty())
        throw EUpdateTransactionError(error);
}

// Hands out the held backups a backup's journal adopted (best effort when the backup is not a folder).
void releaseHeldOf(int folderFd, const fs::path& appFolder, const std::string& name,
                   const std::vector<std::string>& held) {
    if (held.empty())
        return;
    const UniqueFd backupFd = OpenFolderAt(folderFd, name);
    if (backupFd)
        releaseHeld(backupFd.get(), folderFd, appFolder, appFolder / name, held);
}

// The caller holds the folder's lock. A run's leftover backup first; then, with retryHeld, the held
// ones, newest first. A refused backup ends the recovery and stays as it is.
UpdateTransaction::RecoveryResult recoverLocked(int folderFd, const fs::path& appFolder, bool retryHeld,
                                                const std::string& strayTempPrefix = {}) {
    UpdateTransaction::RecoveryResult result;
    removeRetired(folderFd);
    const std::string backup = UpdateTransaction::kBackupFolderName;
    if (existsAt(folderFd, backup)) {
        UpdateJournal journal;
        try {
            restoreBackup(folderFd, appFolder, backup, strayTempPrefix, journal);
        } catch (const EUpdateBackupRefused& e) {
            result.Refused = e.Message;
            return result;
        } catch (const EUpdateTransactionError& e) {
            // The held backups it adopted are older than it: held again, below it.
            releaseHeldOf(folderFd, appFolder, backup, journal.held);
            result.Unfinished = e.Message;
            result.Held = holdBackup(folderFd, appFolder, backup);
            return result;
        }
        releaseHeldOf(folderFd, appFolder, backup, journal.held);
        retireBackup(folderFd, appFolder, backup);
        result.Restored = true;
        result.InterruptedRunRestored = true;
    }
    if (!retryHeld)
        return result;
    const std::vector<std::string> held = heldBackupsIn(folderFd);
    for (auto it = held.rbegin(); it != held.rend(); ++it) {
        UpdateJournal journal;
        try {
            restoreBackup(folderFd, appFolder, *it, strayTempPrefix, journal);
        } catch (const EUpdateBackupRefused& e) {
            result.Refused = e.Message;
            return result;
        } catch (const EUpdateTransactionError& e) {
            result.Unfinished = e.Message;
            result.Held = appFolder / *it;
            const UniqueFd heldFd = OpenFolderAt(folderFd, *it);
            result.Reported = heldFd && existsAt(heldFd.get(), kReportedName);
            return result;
        }
        releaseHeldOf(folderFd, appFolder, *it, journal.held);
        retireBackup(folderFd, appFolder, *it);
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
        const RecoveryResult leftover = recoverLocked(lockFd_.get(), folder, false);
        if (!leftover.Refused.empty())
            throw EUpdateBackupRefused(leftover.Refused);
        if (!leftover.Unfinished.empty())
            throw EUpdateTransactionError(leftover.Unfinished); // held now: the next Begin goes on
        const fs::path backup = folder / kBackupFolderName;
        if (::mkdirat(lockFd_.get(), kBackupFolderName, 0700) != 0)
            fail("Cannot create the update backup " + quoted(backup), errno);
        backupDirFd_ = OpenFolderAt(lockFd_.get(), kBackupFolderName);
        if (!backupDirFd_)
            fail("Cannot open the update backup " + quoted(backup), errno);
        journalFd_.reset(::openat(backupDirFd_.get(), kJournalName,
                                  O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!journalFd_)
            fail("Cannot create the update journal in " + quoted(backup), errno);
        const std::string header = JournalHeaderLines(identityOf(lockFd_.get()));
        if (!writeAll(journalFd_.get(), header.data(), header.size()) || ::fsync(journalFd_.get()) != 0 ||
            ::fsync(backupDirFd_.get()) != 0 || !fsyncFd(lockFd_.get()))
            fail("Cannot write the update journal in " + quoted(backup), errno);
        // From here on the rename that commits this run retires them too.
        adoptHeld();
        step("begun");
    } catch (...) {
        // Whatever was created is an empty backup: harmless, and the next start removes it.
        closeAll();
        throw;
    }
}

void UpdateTransaction::adoptHeld() {
    bool moved = false;
    for (const auto& name : heldBackupsIn(lockFd_.get())) {
        // Only this user's own held backups: another's stays where it is, for the recovery to refuse.
        struct stat st {};
        if (::fstatat(lockFd_.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode) ||
            st.st_uid != ::geteuid())
            continue;
        // Recorded first: a rollback or recovery hands back out exactly the ones the journal names.
        appendLine(JournalHeldLine(name));
        held_.push_back(name);
        if (::renameat(lockFd_.get(), name.c_str(), backupDirFd_.get(), name.c_str()) != 0)
            fail("Cannot move the held update backup " + quoted(appFolder_ / name), errno);
        moved = true;
    }
    if (moved && (!fsyncFd(lockFd_.get()) || !fsyncFd(backupDirFd_.get())))
        fail("Cannot move the held update backups to " + quoted(appFolder_ / kBackupFolderName), errno);
    if (moved)
        step("moved held");
}

std::string UpdateTransaction::relativeTarget(const fs::path& target) const {
    const fs::path absolute = fs::absolute(target).lexically_normal();
    std::error_code ec;
    // Resolve the folder the target sits in the same way as the application folder, so a caller that
    // reaches the folder through a symbolic link names the same files; a link inside the folder that
    // leads out of it leaves the target outside.
    fs::path parent = fs::weakly_canonical(absolute.parent_path(), ec);
    if (ec)
        parent = absolute.parent_path();
    const std::string relative =
        (parent / absolute.filename()).lexically_relative(appFolder_).generic_string();
    if (absolute.filename().empty() || !IsSafeJournalPath(relative))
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

void UpdateTransaction::appendLine(const std::string& line) {
    if (!writeAll(journalFd_.get(), line.data(), line.size()) || ::fsync(journalFd_.get()) != 0)
        fail("Cannot write the update journal in " + quoted(appFolder_ / kBackupFolderName), errno);
}

void UpdateTransaction::appendRecord(const JournalRecord& record) {
    appendLine(JournalRecordLine(record));
    records_.push_back(record);
    known_.insert(record.relative);
    step("journaled");
}

void UpdateTransaction::keepFile(int parentFd, const std::string& source, const fs::path& shown, int index) {
    const std::string name = std::to_string(index);
    // A hard link keeps the very file (bytes, mode, times) at no cost, and the target stays in place
    // until the extraction's rename swaps it.
    if (!UseHardLinks || ::linkat(parentFd, source.c_str(), backupDirFd_.get(), name.c_str(), 0) != 0) {
        // File systems without hard links: a durable copy, published under its final name only when
        // complete.
        const std::string part = name + ".part";
        const UniqueFd in(::openat(parentFd, source.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat st {};
        if (!in || ::fstat(in.get(), &st) != 0)
            fail("Cannot keep a copy of " + quoted(shown), errno);
        const UniqueFd out(::openat(backupDirFd_.get(), part.c_str(),
                                    O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!out)
            fail("Cannot keep a copy of " + quoted(shown), errno);
        std::vector<char> buffer(65536);
        for (;;) {
            const ssize_t n = readFull(in.get(), buffer.data(), buffer.size());
            if (n < 0 || (n > 0 && !writeAll(out.get(), buffer.data(), static_cast<size_t>(n))))
                fail("Cannot keep a copy of " + quoted(shown), errno);
            if (static_cast<size_t>(n) < buffer.size())
                break;
        }
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        if (::fchmod(out.get(), st.st_mode & 07777) != 0 || ::futimens(out.get(), times) != 0 ||
            ::fsync(out.get()) != 0)
            fail("Cannot keep a copy of " + quoted(shown), errno);
        step("copied");
        if (::renameat(backupDirFd_.get(), part.c_str(), backupDirFd_.get(), name.c_str()) != 0)
            fail("Cannot keep a copy of " + quoted(shown), errno);
    }
    if (::fsync(backupDirFd_.get()) != 0)
        fail("Cannot keep a copy of " + quoted(shown), errno);
    step("kept");
}

void UpdateTransaction::KeepReplaced(const fs::path& target) {
    if (!Active())
        throw EUpdateTransactionError("No update is open");
    const std::string relative = relativeTarget(target);
    if (known_.count(relative))
        return;
    const fs::path path = appFolder_ / relative;
    // Reached as the restore will reach it: a link in its path would lead the restore elsewhere.
    const nofollow::ParentAt p = OpenParentAt(lockFd_.get(), relative);
    if (!p.fd && p.error == ELOOP)
        throw EUpdateTransactionError("The file " + quoted(target) + " is outside the application folder " +
                                      quoted(appFolder_));
    struct stat st {};
    if (!p.fd || ::fstatat(p.fd.get(), p.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        // ENOTDIR: a file stands where a folder of the path should be; nothing to keep, and the
        // writer will fail to create the target.
        const int error = p.fd ? errno : p.error;
        if (error != ENOENT && error != ENOTDIR)
            fail("Cannot keep a copy of " + quoted(path), error);
        appendRecord({true, -1, relative});
        return;
    }
    if (S_ISDIR(st.st_mode))
        throw EUpdateTransactionError("Cannot keep a copy of " + quoted(path) + ". It is a folder");
    // Journal first: a kill after this line and before the copy exists finds no copy, which means
    // the target was never replaced.
    const JournalRecord record{false, nextIndex_++, relative};
    appendRecord(record);
    keepFile(p.fd.get(), p.name, path, record.index);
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
    std::set<std::string> parents{std::string()};
    for (const auto& r : records_)
        parents.insert(parentOfRelative(r.relative));
    for (const auto& p : parents) {
        const UniqueFd fd = openRelativeFolder(lockFd_.get(), p);
        if ((!fd && errno != ENOENT) || (fd && !fsyncFd(fd.get())))
            fail("Cannot write the updated files to disk in " + quoted(appFolder_ / p),
                 errno); // still open: rolled back
    }
    step("synced");
    try {
        retireBackup(lockFd_.get(), appFolder_, kBackupFolderName);
    } catch (...) {
        closeAll();
        throw;
    }
    closeAll();
}

void UpdateTransaction::Rollback() {
    if (!Active())
        return;
    try {
        undoRecords(lockFd_.get(), backupDirFd_.get(), appFolder_, records_);
    } catch (...) {
        // Held for a later attempt, the held backups it adopted below it again; a new run can begin.
        try {
            releaseHeld(backupDirFd_.get(), lockFd_.get(), appFolder_, appFolder_ / kBackupFolderName, held_);
            holdBackup(lockFd_.get(), appFolder_, kBackupFolderName);
        } catch (...) {
            // Left as a run's leftover: the next recovery or Begin holds it.
        }
        closeAll();
        throw;
    }
    try {
        releaseHeld(backupDirFd_.get(), lockFd_.get(), appFolder_, appFolder_ / kBackupFolderName, held_);
        retireBackup(lockFd_.get(), appFolder_, kBackupFolderName);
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
    held_.clear();
    nextIndex_ = 0;
}

bool UpdateTransaction::IsBackupName(const std::string& name) {
    return name == kBackupFolderName || name.rfind(std::string(kBackupFolderName) + ".", 0) == 0;
}

long UpdateTransaction::HeldNumber(const std::string& name) {
    const std::string prefix = kHeldFolderPrefix;
    if (name.size() <= prefix.size() || name.size() > prefix.size() + 9 || name.rfind(prefix, 0) != 0 ||
        name.find_first_not_of("0123456789", prefix.size()) != std::string::npos)
        return -1;
    return std::stol(name.substr(prefix.size()));
}

UpdateTransaction::RecoveryResult UpdateTransaction::Recover(const fs::path& appFolder,
                                                             const std::string& strayTempPrefix) {
    std::error_code ec;
    const fs::path folder = fs::canonical(appFolder, ec);
    if (ec)
        return {};
    {
        const UniqueFd fd = openFd(folder, O_RDONLY | O_DIRECTORY);
        if (!fd)
            return {};
        if (!existsAt(fd.get(), kBackupFolderName) && heldBackupsIn(fd.get()).empty()) {
            removeRetired(fd.get());
            return {};
        }
    }
    const UniqueFd lock = lockFolder(folder);
    if (!lock)
        return {}; // a live run owns the backups
    return recoverLocked(lock.get(), folder, true, strayTempPrefix);
}

bool UpdateTransaction::RecoverLeftover(const fs::path& appFolder, const std::string& strayTempPrefix) {
    const RecoveryResult result = Recover(appFolder, strayTempPrefix);
    if (!result.Refused.empty())
        throw EUpdateBackupRefused(result.Refused);
    if (!result.Unfinished.empty())
        throw EUpdateTransactionError(result.Unfinished);
    return result.Restored;
}

bool UpdateTransaction::MarkReported(const fs::path& heldBackup) {
    const UniqueFd folder = openFd(heldBackup.parent_path(), O_RDONLY | O_DIRECTORY);
    const UniqueFd held = folder ? OpenFolderAt(folder.get(), heldBackup.filename().string()) : UniqueFd();
    struct stat st {};
    if (!held || ::fstat(held.get(), &st) != 0 || st.st_uid != ::geteuid())
        return false;
    const UniqueFd fd(::openat(held.get(), kReportedName, O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    return fd && ::fsync(fd.get()) == 0 && fsyncFd(held.get());
}
