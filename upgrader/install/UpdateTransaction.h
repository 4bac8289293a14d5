// A whole-or-nothing update of an application folder.
//
// The extraction replaces each file atomically; this keeps the whole run atomic. Before a target is
// replaced its current file is kept in a hidden backup folder inside the application folder (a hard
// link when the file system allows it, else a copy), and every file the run creates is noted. A
// journal in the backup folder records each step durably (fsync) *before* the step happens, so the
// folder can always be brought back to its old state:
//   - Commit()   the update is complete: the backup goes;
//   - Rollback() every kept file goes back (atomic rename), every created file is removed, then the
//                backup goes;
//   - RecoverLeftover() at the next start does the same as Rollback for a run that was killed
//                (crash, kill -9, power loss) and left its backup behind.
// The backup is retired by renaming it to a second name first, so a kill while it is being deleted
// never turns a finished update back into a partial restore.
//
// A restore that cannot finish (a file that cannot be put back) must not lock the updater out: its
// backup is held aside under a numbered name, retried at every later recovery (newest first, since a
// newer run's changes lie on top of an older one's), and never deleted while it may still be needed.
// A new run adopts the held backups into its own backup folder, so the one rename that commits it
// also retires them (restoring them afterwards would revert the newer files), while a rollback or a
// recovery of that run hands them back out, held as before.
//
// Only one run per application folder at a time: the run holds an exclusive lock on the folder
// (flock), which the system releases when the process dies, so a live run's backup is never taken
// for a leftover.
//
// What the safety net trusts: the application folder, and the user running it. A backup folder or
// journal owned by anyone else, or a journal written for another folder, is refused as it stands
// (left alone, not restored: the caller says so). Every step of a restore is taken from the folder's
// descriptor one path part at a time without following a symbolic link, so no journal path and no
// link in the folder can lead it outside; a journal record whose path runs through a link, or whose
// kept copy is not a file, makes the restore unfinished. Only the held backups the journal records
// as adopted are handed back out.
#pragma once

#include "Exceptions.h"
#include "PosixIo.h"
#include "UpdateJournal.h"

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

// A step of the backup journal failed (backup not possible, journal not writable, restore failed).
class EUpdateTransactionError : public Exception {
public:
    using Exception::Exception;
    const char* ClassName() const noexcept override { return "EUpdateTransactionError"; }
};

// A backup the safety net does not trust (another user's, or another folder's): left as it is.
class EUpdateBackupRefused : public EUpdateTransactionError {
public:
    using EUpdateTransactionError::EUpdateTransactionError;
    const char* ClassName() const noexcept override { return "EUpdateBackupRefused"; }
};

class UpdateTransaction {
public:
    // The backup folder, and the name it takes while it is being deleted (a "-N" follows when a
    // former one could not be removed).
    static constexpr const char* kBackupFolderName = ".patchwell-backup";
    static constexpr const char* kRetiredFolderName = ".patchwell-backup.done";
    // A backup whose restore could not finish, held for a later attempt: this prefix and a number
    // that grows with each one held.
    static constexpr const char* kHeldFolderPrefix = ".patchwell-backup.held-";

    // Whether a name at the top of the application folder is one of the updater's backup folders.
    static bool IsBackupName(const std::string& name);
    // The number of a held backup's name, or -1 for any other name.
    static long HeldNumber(const std::string& name);

    UpdateTransaction() = default;
    // An open transaction that was neither committed nor rolled back is rolled back (errors are
    // swallowed; a backup that could not be restored stays for RecoverLeftover).
    ~UpdateTransaction();
    UpdateTransaction(const UpdateTransaction&) = delete;
    UpdateTransaction& operator=(const UpdateTransaction&) = delete;

    // Locks the folder, restores a leftover backup if one is there, creates a fresh backup folder
    // with its journal and adopts the held backups into it. EUpdateTransactionError when another run
    // holds the folder, the backup can't be created, or the leftover can't be restored (it is then
    // held, so the next Begin goes on).
    void Begin(const std::filesystem::path& appFolder);

    // Call before target is replaced or created. An existing target is kept (first call per path
    // only); a missing one is noted as created by the run. The target must lie inside the folder,
    // outside the backup. Throws EUpdateTransactionError; the target is then to be left alone.
    void KeepReplaced(const std::filesystem::path& target);
    // Notes a file the run created where none existed (after the fact; calling KeepReplaced before
    // the creation closes the window in which a kill would leave the new file unknown).
    void NoteCreated(const std::filesystem::path& target);

    // Makes the replaced files durable and removes the backup, and with it the held ones it adopted.
    void Commit();
    // Puts every kept file back, removes created files, hands the adopted held backups back out and
    // removes the backup. On failure it throws and holds the backup (and the lock is released) for
    // a later recovery.
    void Rollback();

    // Whether target names a file KeepReplaced would accept (inside the folder, outside the backup).
    bool Covers(const std::filesystem::path& target) const;

    bool Active() const { return lockFd_.valid(); }
    const std::filesystem::path& AppFolder() const { return appFolder_; }

    // What a recovery found.
    struct RecoveryResult {
        bool Restored = false; // a backup was found and put back whole
        // Why a restore could not finish ("Cannot restore ..."); empty when the folder is intact.
        std::string Unfinished;
        std::filesystem::path Held; // the held backup that could not be restored
        bool Reported = false;      // MarkReported was called for it before
        // Why a backup was refused and left as it is (not this user's, or made for another folder);
        // empty when none was.
        std::string Refused;
        // The backup a killed run left behind (not a held one) was put back whole.
        bool InterruptedRunRestored = false;
    };

    // Restores the backup a killed run left in appFolder, then retries the held backups, newest
    // first, stopping at the first that still cannot be restored (it stays held; an older one must
    // not be put back under it) or that is refused (Refused; it stays as it is). Removes half-deleted retired
    // backups. Leaves the folder alone when another live run holds it. With strayTempPrefix, files of that
    // name prefix that a killed run's writer left in the folders it touched are removed as well.
    static RecoveryResult Recover(const std::filesystem::path& appFolder,
                                  const std::string& strayTempPrefix = {});
    // Recover, raising EUpdateTransactionError when a restore could not finish; true when a backup
    // was put back.
    static bool RecoverLeftover(const std::filesystem::path& appFolder,
                                const std::string& strayTempPrefix = {});
    // Notes beside a held backup's journal that the user was told it could not be restored, so later
    // recoveries that meet it again need not say so in a box. False when the note could not be made.
    static bool MarkReported(const std::filesystem::path& heldBackup);

    // Called with a step name between the durable steps (journal written, file kept, file restored,
    // backup retired, ...). Unset in the program; tests use it to stop a process at each step.
    static std::function<void(const char* step)> StepHook;
    // Hard links are tried first; off, every kept file is copied, as on file systems without links.
    static bool UseHardLinks;

    using JournalRecord = ::JournalRecord;

private:
    std::string relativeTarget(const std::filesystem::path& target) const;
    void appendLine(const std::string& line);
    void appendRecord(const JournalRecord& record);
    void keepFile(int parentFd, const std::string& name, const std::filesystem::path& shown, int index);
    void adoptHeld();
    void closeAll();

    std::filesystem::path appFolder_; // canonical
    posixio::UniqueFd lockFd_;        // the folder, flock'ed while the run is open
    posixio::UniqueFd journalFd_;
    posixio::UniqueFd backupDirFd_;
    int nextIndex_ = 0;
    std::set<std::string> known_;
    std::vector<JournalRecord> records_;
    std::vector<std::string> held_; // the held backups this run adopted
};
