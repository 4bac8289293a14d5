// The backup journal: rollback and commit, refused paths, and recovery after a process is killed at
// every step of an update (the child process dies by SIGKILL, so nothing of it gets to clean up).
#include "UpdateTransaction.h"

#include "ExpectRaises.h"
#include "InstallTestSupport.h"

#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <iostream>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace installtest;

namespace {

struct FileSpec {
    const char* name;
    const char* bytes;
    mode_t mode;
};

// The application before and after the update: one file replaced with a mode change, one replaced
// keeping its mode, one new file in a subfolder that exists, one untouched.
const FileSpec kOld[] = {{"app", "#!/bin/sh\necho old\n", 0755},
                         {"data.txt", "old data\0with a NUL", 0644},
                         {"keep.txt", "untouched", 0600}};
const FileSpec kNew[] = {{"app", "#!/bin/sh\necho new\n", 0755},
                         {"data.txt", "new data, longer than the old one", 0600},
                         {"sub/added\n%0A.txt", "added by the update", 0644}};

void makeOldFolder(const fs::path& app) {
    fs::create_directories(app / "sub");
    for (const auto& f : kOld)
        writeFile(app / f.name, f.bytes, f.mode);
}

Snapshot newState() {
    ScratchDir t;
    makeOldFolder(t.path());
    for (const auto& f : kNew)
        writeFile(t.path() / f.name, f.bytes, f.mode);
    return snapshot(t.path());
}

// What the extraction does for one file: a verified temporary file renamed over the target, with the
// transaction told first (and, for a new file, afterwards as well).
void replaceLikeExtraction(UpdateTransaction& tx, const fs::path& app, const fs::path& scratch,
                           const FileSpec& f, const std::function<void(const char*)>& point) {
    const fs::path target = app / f.name;
    const bool existed = fs::exists(target);
    tx.KeepReplaced(target);
    const fs::path temp = scratch / "entry.tmp";
    writeFile(temp, f.bytes, f.mode);
    point("temp written");
    ASSERT_EQ(::rename(temp.c_str(), target.c_str()), 0);
    point("renamed");
    if (!existed)
        tx.NoteCreated(target);
}

enum class Ending { Commit, Rollback };

// Runs the whole update in a child that kills itself at the killAt-th step (0: never). Returns the
// step names the child reached, in order, and whether it was killed.
std::pair<std::vector<std::string>, bool> runChild(const fs::path& app, const fs::path& scratch,
                                                   Ending ending, int killAt) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        int count = 0;
        auto point = [&](const char* name) {
            const std::string line = std::string(name) + "\n";
            if (::write(fds[1], line.data(), line.size()) < 0)
                ::_exit(3);
            if (++count == killAt)
                ::raise(SIGKILL);
        };
        UpdateTransaction::StepHook = point;
        try {
            UpdateTransaction tx;
            tx.Begin(app);
            for (const auto& f : kNew)
                replaceLikeExtraction(tx, app, scratch, f, point);
            point(ending == Ending::Commit ? "commit" : "rollback");
            if (ending == Ending::Commit)
                tx.Commit();
            else
                tx.Rollback();
        } catch (...) {
            ::_exit(2);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    std::vector<std::string> steps;
    for (size_t pos = 0, end; (end = text.find('\n', pos)) != std::string::npos; pos = end + 1)
        steps.push_back(text.substr(pos, end - pos));
    const bool killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    EXPECT_TRUE(killed || (WIFEXITED(status) && WEXITSTATUS(status) == 0)) << "child status " << status;
    return {steps, killed};
}

bool contains(const std::vector<std::string>& v, const std::string& s) {
    return std::find(v.begin(), v.end(), s) != v.end();
}

} // namespace

// Kill the updating process after every step in turn; the next start must find the folder all old,
// or all new once the commit had retired the backup, and never anything in between.
TEST(UpdateTransaction, KilledAtAnyStepRecoversToAllOldOrAllNew) {
    for (const bool links : {true, false})
        for (Ending ending : {Ending::Commit, Ending::Rollback}) {
            UpdateTransaction::UseHardLinks = links; // inherited by the child
            SCOPED_TRACE(links ? "kept as hard links" : "kept as copies");
            for (int killAt = 1;; ++killAt) {
                SCOPED_TRACE(std::string(ending == Ending::Commit ? "commit" : "rollback") +
                             ", killed at step " + std::to_string(killAt));
                ScratchDir dir;
                const fs::path app = dir.path() / "app folder";
                const fs::path scratch = dir.path() / "scratch";
                fs::create_directories(scratch);
                makeOldFolder(app);
                const Snapshot before = snapshot(app);
                const auto [steps, killed] = runChild(app, scratch, ending, killAt);
                // Once the backup is retired the run is over, whichever way it ended.
                const bool retired = contains(steps, "retired");
                const bool committed = contains(steps, "commit") && retired;
                if (!killed) {
                    // Ran to its end: the backup is gone and the folder is in its final state.
                    EXPECT_EQ(snapshot(app), ending == Ending::Commit ? newState() : before);
                    EXPECT_FALSE(UpdateTransaction::RecoverLeftover(app));
                    break;
                }
                SCOPED_TRACE("last step: " + steps.back());
                const bool recovered = UpdateTransaction::RecoverLeftover(app);
                EXPECT_EQ(recovered, !retired);
                EXPECT_EQ(snapshot(app), committed ? newState() : before);
                // A second start finds nothing more to do.
                EXPECT_FALSE(UpdateTransaction::RecoverLeftover(app));
                ASSERT_LT(killAt, 200) << "the update never ended";
            }
        }
    UpdateTransaction::UseHardLinks = true;
}

TEST(UpdateTransaction, KeepsTheFirstVersionWhenAFileIsReplacedTwice) {
    ScratchDir dir;
    const fs::path app = dir.path() / "app";
    fs::create_directories(app);
    writeFile(app / "f", "original", 0640);
    UpdateTransaction tx;
    tx.Begin(app);
    auto noPoint = [](const char*) {};
    replaceLikeExtraction(tx, app, dir.path(), {"f", "second", 0644}, noPoint);
    replaceLikeExtraction(tx, app, dir.path(), {"f", "third", 0600}, noPoint);
    replaceLikeExtraction(tx, app, dir.path(), {"n", "new", 0644}, noPoint);
    replaceLikeExtraction(tx, app, dir.path(), {"n", "new again", 0644}, noPoint);
    tx.Rollback();
    EXPECT_EQ(snapshot(app), (Snapshot{{"f", "original|416"}}));
}

TEST(UpdateTransaction, RefusesTargetsOutsideTheFolderOrInsideTheBackup) {
    ScratchDir dir;
    const fs::path app = dir.path() / "app";
    fs::create_directories(app / "sub");
    writeFile(dir.path() / "outside", "outside");
    writeFile(app / "inside", "inside");
    const Snapshot before = snapshot(dir.path());
    UpdateTransaction tx;
    tx.Begin(app);
    for (const fs::path& target :
         {app / ".." / "outside", dir.path() / "outside", fs::path("/etc/passwd"),
          app / ".patchwell-backup" / "journal", app / "sub" / ".." / ".." / "outside", app}) {
        SCOPED_TRACE(target.string());
        EXPECT_THROW(tx.KeepReplaced(target), EUpdateTransactionError);
        EXPECT_THROW(tx.NoteCreated(target), EUpdateTransactionError);
    }
    // A path through a symbolic link to the folder names the same file.
    fs::create_directory_symlink(app, dir.path() / "link");
    EXPECT_NO_THROW(tx.KeepReplaced(dir.path() / "link" / "inside"));
    tx.Rollback();
    fs::remove(dir.path() / "link");
    EXPECT_EQ(snapshot(dir.path()), before);
}

TEST(UpdateTransaction, AnOpenRunOwnsTheFolder) {
    ScratchDir dir;
    const fs::path app = dir.path() / "app";
    fs::create_directories(app);
    writeFile(app / "f", "old");
    UpdateTransaction first;
    first.Begin(app);
    first.KeepReplaced(app / "f");
    writeFile(app / "f", "new");
    // Neither a second run nor a start-up recovery may take a live run's backup for a leftover.
    UpdateTransaction second;
    EXPECT_RAISES(second.Begin(app), EUpdateTransactionError,
                  "Another update of \"" + fs::canonical(app).string() + "\" is in progress");
    EXPECT_FALSE(UpdateTransaction::RecoverLeftover(app));
    EXPECT_EQ(readFile(app / "f"), "new");
    first.Commit();
    EXPECT_FALSE(fs::exists(app / ".patchwell-backup"));
    second.Begin(app); // the folder is free again
}

TEST(UpdateTransaction, DestroyingAnOpenRunRollsItBack) {
    ScratchDir dir;
    const fs::path app = dir.path() / "app";
    fs::create_directories(app);
    writeFile(app / "f", "old", 0755);
    const Snapshot before = snapshot(app);
    {
        UpdateTransaction tx;
        tx.Begin(app);
        replaceLikeExtraction(tx, app, dir.path(), {"f", "new", 0644}, [](const char*) {});
        replaceLikeExtraction(tx, app, dir.path(), {"g", "created", 0644}, [](const char*) {});
        // Names that could break a journal line.
        replaceLikeExtraction(tx, app, dir.path(), {"line\nbreak%0A", "created", 0644}, [](const char*) {});
    }
    EXPECT_EQ(snapshot(app), before);
}

// Journals as a crash or a third party may leave them.
TEST(UpdateTransaction, RecoveryReadsOnlyCompleteSafeJournalLines) {
    struct Case {
        const char* label;
        std::string journal;
        bool throws;
        Snapshot after;
    };
    // "{head}" stands for the header and the folder line of a journal written for the folder.
    const std::string header = "{head}";
    const Case cases[] = {
        {"no journal yet", "", false, {{"f", "new|420"}, {"c", "created|420"}}},
        {"torn header", "patchwell-back", false, {{"f", "new|420"}, {"c", "created|420"}}},
        {"kept file restored, torn last line ignored",
         header + "K 0 f\nC c",
         false,
         {{"f", "old|420"}, {"c", "created|420"}}},
        {"created file removed", header + "K 0 f\nC c\n", false, {{"f", "old|420"}}},
        {"path leaving the folder",
         header + "K 0 ../victim\n",
         true,
         {{"f", "new|420"}, {"c", "created|420"}}},
        {"absolute path", header + "C /tmp/x\n", true, {{"f", "new|420"}, {"c", "created|420"}}},
        {"path into the backup",
         header + "C .patchwell-backup/journal\n",
         true,
         {{"f", "new|420"}, {"c", "created|420"}}},
        {"unknown record", header + "X f\n", true, {{"f", "new|420"}, {"c", "created|420"}}},
        {"other format", "something else\n", true, {{"f", "new|420"}, {"c", "created|420"}}},
        {"records without the folder line",
         "patchwell-backup-journal 1\nK 0 f\n",
         true,
         {{"f", "new|420"}, {"c", "created|420"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ScratchDir dir;
        const fs::path app = dir.path() / "app";
        const fs::path backup = app / ".patchwell-backup";
        fs::create_directories(backup);
        writeFile(app / "f", "new");
        writeFile(app / "c", "created");
        writeFile(backup / "0", "old");
        writeFile(dir.path() / "victim", "victim");
        if (!c.journal.empty()) {
            std::string journal = c.journal;
            if (journal.rfind(header, 0) == 0)
                journal.replace(0, header.size(), journalHead(app));
            writeFile(backup / "journal", journal);
        }
        if (c.throws) {
            EXPECT_THROW(UpdateTransaction::RecoverLeftover(app), EUpdateTransactionError);
            EXPECT_TRUE(fs::exists(app / ".patchwell-backup.held-1" / "0")); // held for a later attempt
            fs::remove_all(app / ".patchwell-backup.held-1");
        } else {
            EXPECT_TRUE(UpdateTransaction::RecoverLeftover(app));
        }
        EXPECT_EQ(snapshot(app), c.after);
        EXPECT_EQ(readFile(dir.path() / "victim"), "victim");
    }
}

TEST(UpdateTransaction, RecoveryRemovesAHalfDeletedRetiredBackup) {
    ScratchDir dir;
    const fs::path app = dir.path() / "app";
    fs::create_directories(app / ".patchwell-backup.done");
    writeFile(app / ".patchwell-backup.done" / "journal", journalHead(app) + "C f\n");
    writeFile(app / "f", "new");
    EXPECT_FALSE(UpdateTransaction::RecoverLeftover(app));
    EXPECT_EQ(snapshot(app), (Snapshot{{"f", "new|420"}}));
}

// A rollback touches only what the run changed: a kept file whose target was never replaced stays the
// very same file, and a target the run could not replace (immutable) can't make the undo fail and
// lock every later update out.
TEST(UpdateTransaction, RollbackLeavesFilesTheRunNeverReplaced) {
    for (const bool hardLinks : {true, false}) {
        SCOPED_TRACE(hardLinks ? "hard links" : "copies");
        UpdateTransaction::UseHardLinks = hardLinks;
        ScratchDir dir;
        const fs::path app = dir.path() / "app";
        fs::create_directories(app);
        writeFile(app / "untouched", "old", 0644);
        writeFile(app / "replaced", "old", 0644);
        const Snapshot before = snapshot(app);
        struct stat st {};
        ASSERT_EQ(::stat((app / "untouched").c_str(), &st), 0);
        UpdateTransaction tx;
        tx.Begin(app);
        tx.KeepReplaced(app / "untouched");
        replaceLikeExtraction(tx, app, dir.path(), {"replaced", "new", 0644}, [](const char*) {});
        tx.Rollback();
        struct stat after {};
        ASSERT_EQ(::stat((app / "untouched").c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, st.st_ino);
        EXPECT_EQ(snapshot(app), before);
    }
    UpdateTransaction::UseHardLinks = true;

    ScratchDir dir;
    const fs::path app = dir.path() / "app";
    fs::create_directories(app);
    writeFile(app / "immutable", "old", 0644);
    if (run("chattr +i " + shellQuote((app / "immutable").string()) + " 2>/dev/null") != 0)
        GTEST_SKIP() << "chattr +i is not possible here";
    struct Unfreeze {
        fs::path file;
        ~Unfreeze() { run("chattr -i " + shellQuote(file.string())); }
    } unfreeze{app / "immutable"};
    for (int attempt = 0; attempt < 2; ++attempt) {
        UpdateTransaction tx;
        tx.Begin(app); // the second time: no leftover backup that cannot be restored
        tx.KeepReplaced(app / "immutable");
        EXPECT_NO_THROW(tx.Rollback());
        EXPECT_FALSE(fs::exists(app / ".patchwell-backup"));
    }
    EXPECT_EQ(readFile(app / "immutable"), "old");
}

namespace {

// Replaces `name` in a run and then puts a folder where the file must go back, so the rollback cannot
// finish; returns the rollback's message. The same obstacle stops a root process as any other.
std::string leaveAnUnrestorableFile(const fs::path& app, const fs::path& scratch, const std::string& name) {
    UpdateTransaction tx;
    tx.Begin(app);
    replaceLikeExtraction(tx, app, scratch, {name.c_str(), "new", 0644}, [](const char*) {});
    replaceLikeExtraction(tx, app, scratch, {"created.txt", "created", 0644}, [](const char*) {});
    fs::remove(app / name);
    fs::create_directories(app / name / "inside");
    const std::string message = ErrorOf([&] { tx.Rollback(); });
    EXPECT_FALSE(tx.Active());
    return message;
}

const char* const kHeld = ".patchwell-backup.held-1";

} // namespace

// A restore that cannot finish holds its backup aside: the next run can begin, every recovery retries
// it, and once the obstacle is gone the retry puts the old file back and the backup goes.
TEST(UpdateTransaction, AnUnfinishedRestoreIsHeldAndRetriedUntilItFinishes) {
    ScratchDir dir;
    const fs::path app = dir.path() / "app";
    fs::create_directories(app);
    writeFile(app / "data.txt", "old", 0640);
    writeFile(app / "keep.txt", "untouched", 0600);
    const Snapshot before = snapshot(app);
    const fs::path canonical = fs::canonical(app);
    const std::string cause = "Cannot restore \"" + (canonical / "data.txt").string() + "\". Is a directory";

    EXPECT_EQ(leaveAnUnrestorableFile(app, dir.path(), "data.txt"), "EUpdateTransactionError: " + cause);
    EXPECT_FALSE(fs::exists(app / "created.txt")); // the rest of the undo went through
    EXPECT_FALSE(fs::exists(app / ".patchwell-backup"));
    EXPECT_EQ(readFile(app / kHeld / "0"), "old");

    for (const bool reported : {false, true}) {
        SCOPED_TRACE(reported ? "after it was reported" : "first retry");
        const UpdateTransaction::RecoveryResult r = UpdateTransaction::Recover(app);
        EXPECT_FALSE(r.Restored);
        EXPECT_EQ(r.Unfinished, cause);
        EXPECT_EQ(r.Held, canonical / kHeld);
        EXPECT_EQ(r.Reported, reported);
        EXPECT_TRUE(UpdateTransaction::MarkReported(r.Held));
        EXPECT_RAISES(UpdateTransaction::RecoverLeftover(app), EUpdateTransactionError, cause);
    }
    // An unfinished restore does not stop the next run.
    {
        UpdateTransaction tx;
        EXPECT_NO_THROW(tx.Begin(app));
    }
    EXPECT_EQ(readFile(app / kHeld / "0"), "old");

    fs::remove_all(app / "data.txt"); // the user mends it
    const UpdateTransaction::RecoveryResult r = UpdateTransaction::Recover(app);
    EXPECT_TRUE(r.Restored);
    EXPECT_EQ(r.Unfinished, "");
    EXPECT_EQ(snapshot(app), before);
}

// The held backup is the way back to the version before the failed run. A new run that rolls back
// leaves it held (twice over when its own rollback cannot finish either: the newer one is retried
// first); a new run that commits retires it, since restoring it then would revert the newer files.
TEST(UpdateTransaction, ANewRunRetiresTheHeldBackupOnlyWhenItCommits) {
    ScratchDir dir;
    const fs::path app = dir.path() / "app";
    fs::create_directories(app);
    writeFile(app / "data.txt", "old", 0644);
    writeFile(app / "lib.so", "old lib", 0644);
    writeFile(app / "other.so", "old other", 0644);
    leaveAnUnrestorableFile(app, dir.path(), "data.txt");
    const Snapshot held = snapshot(app);
    auto noPoint = [](const char*) {};

    {
        UpdateTransaction tx;
        tx.Begin(app);
        replaceLikeExtraction(tx, app, dir.path(), {"lib.so", "new lib", 0644}, noPoint);
        tx.Rollback();
    }
    EXPECT_EQ(snapshot(app), held);

    // A second rollback that cannot finish: held above the first, and retried before it.
    leaveAnUnrestorableFile(app, dir.path(), "other.so");
    EXPECT_EQ(readFile(app / ".patchwell-backup.held-2" / "0"), "old other");
    EXPECT_EQ(readFile(app / kHeld / "0"), "old");
    fs::remove_all(app / "other.so");
    UpdateTransaction::RecoveryResult r = UpdateTransaction::Recover(app);
    EXPECT_TRUE(r.Restored);
    EXPECT_EQ(r.Held, fs::canonical(app) / kHeld);
    EXPECT_EQ(readFile(app / "other.so"), "old other");
    EXPECT_EQ(snapshot(app), held);

    {
        UpdateTransaction tx;
        tx.Begin(app);
        replaceLikeExtraction(tx, app, dir.path(), {"lib.so", "new lib", 0644}, noPoint);
        tx.Commit();
    }
    EXPECT_EQ(snapshot(app), (Snapshot{{"data.txt", "<dir>|493"},
                                       {"data.txt/inside", "<dir>|493"},
                                       {"lib.so", "new lib|420"},
                                       {"other.so", "old other|420"}}));
    r = UpdateTransaction::Recover(app);
    EXPECT_FALSE(r.Restored);
    EXPECT_EQ(r.Unfinished, "");
}

// Kill a run that adopted a held backup after every step in turn: the next start finds the folder all
// old with the backup still held (and still failing), or all new with it retired, never restored over
// the new files.
TEST(UpdateTransaction, KilledAtAnyStepAHeldBackupStaysUnlessTheRunCommitted) {
    for (Ending ending : {Ending::Commit, Ending::Rollback})
        for (int killAt = 1;; ++killAt) {
            SCOPED_TRACE(std::string(ending == Ending::Commit ? "commit" : "rollback") + ", killed at step " +
                         std::to_string(killAt));
            ScratchDir dir;
            const fs::path app = dir.path() / "app folder";
            const fs::path scratch = dir.path() / "scratch";
            fs::create_directories(scratch);
            makeOldFolder(app);
            leaveAnUnrestorableFile(app, scratch, "keep.txt");
            const Snapshot before = snapshot(app);
            Snapshot after = before;
            for (auto it = after.begin(); it != after.end();)
                it = it->first.rfind(".patchwell-backup", 0) == 0 ? after.erase(it) : std::next(it);
            for (const auto& [name, bytes] : newState())
                if (name != "keep.txt")
                    after[name] = bytes;

            const auto [steps, killed] = runChild(app, scratch, ending, killAt);
            const bool committed = contains(steps, "commit") && contains(steps, "retired");
            const UpdateTransaction::RecoveryResult r = UpdateTransaction::Recover(app);
            EXPECT_EQ(snapshot(app), committed ? after : before);
            EXPECT_EQ(r.Unfinished.empty(), committed);
            if (!killed)
                break;
            ASSERT_LT(killAt, 200) << "the update never ended";
        }
}

// A retired backup that cannot be deleted (here: a file in it that even root may not remove) must not
// stop later runs from committing or rolling back, nor a recovery from finishing.
TEST(UpdateTransaction, AnUndeletableRetiredBackupBlocksNothing) {
    ScratchDir dir;
    const fs::path app = dir.path() / "app";
    const fs::path stuck = app / ".patchwell-backup.done" / "stuck";
    fs::create_directories(stuck.parent_path());
    writeFile(app / "f", "old", 0644);
    writeFile(stuck, "stuck");
    struct Release {
        fs::path file;
        bool root = ::geteuid() == 0;
        ~Release() {
            if (root)
                run("chattr -i " + shellQuote(file.string()) + " 2>/dev/null");
            else
                fs::permissions(file.parent_path(), fs::perms::owner_all);
        }
    } release{stuck};
    if (release.root
            ? run("chattr +i " + shellQuote(stuck.string()) + " 2>/dev/null") != 0
            : (fs::permissions(stuck.parent_path(), fs::perms::owner_read | fs::perms::owner_exec), false))
        GTEST_SKIP() << "chattr +i is not possible here";
    std::error_code ec;
    fs::remove_all(stuck.parent_path(), ec);
    if (!ec)
        GTEST_SKIP() << "the retired backup could be removed after all";

    auto noPoint = [](const char*) {};
    for (Ending ending : {Ending::Rollback, Ending::Commit}) {
        UpdateTransaction tx;
        tx.Begin(app);
        replaceLikeExtraction(tx, app, dir.path(), {"f", "new", 0644}, noPoint);
        EXPECT_NO_THROW(ending == Ending::Commit ? tx.Commit() : tx.Rollback());
        EXPECT_EQ(readFile(app / "f"), ending == Ending::Commit ? "new" : "old");
    }
    fs::create_directories(app / ".patchwell-backup");
    writeFile(app / ".patchwell-backup" / "journal", journalHead(app) + "C g\n");
    writeFile(app / "g", "created by a killed run");
    EXPECT_TRUE(UpdateTransaction::RecoverLeftover(app));
    EXPECT_FALSE(fs::exists(app / "g"));
    EXPECT_FALSE(fs::exists(app / ".patchwell-backup"));
}

// Backups planted in the folder, by a package or by another user who owns the folder, with the
// folder's own identity in the journal where that helps the attack: the recovery reaches nothing
// outside the folder (no link followed, a kept copy that is a folder never moved), and leaves another
// user's or another folder's backup as it stands.
TEST(UpdateTransaction, PlantedBackupsReachNothingOutsideTheFolder) {
    enum class Owner { Runner, OtherBackup, OtherJournal };
    enum class Outcome { Unfinished, Refused, Restored };
    struct Case {
        const char* label;
        std::string backup;  // the planted backup folder's name
        std::string journal; // "{head}": this folder's journal head
        bool keptFolder;     // backup file 0 is a folder, as a package's folder entry would make it
        Owner owner;
        Outcome outcome;
    };
    const std::string held = ".patchwell-backup.held-7";
    const Case cases[] = {
        {"a package's held backup, through a link", held, "{head}C data/important\nK 0 data/newdir\n", true,
         Owner::Runner, Outcome::Unfinished},
        {"a killed run's backup, through a link", ".patchwell-backup",
         "{head}C data/important\nK 0 data/newdir\n", true, Owner::Runner, Outcome::Unfinished},
        {"a kept copy that is a folder", held, "{head}K 0 newdir\n", true, Owner::Runner,
         Outcome::Unfinished},
        {"another folder's journal", ".patchwell-backup", "patchwell-backup-journal 1\nF 1 2\nC file\n",
         false, Owner::Runner, Outcome::Refused},
        {"another user's backup", ".patchwell-backup", "{head}C file\nK 0 data/planted\n", false,
         Owner::OtherBackup, Outcome::Refused},
        {"another user's held backup", held, "{head}C file\n", false, Owner::OtherBackup, Outcome::Refused},
        {"another user's journal in the runner's backup", ".patchwell-backup", "{head}C file\n", false,
         Owner::OtherJournal, Outcome::Refused},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        if (c.owner != Owner::Runner && ::geteuid() != 0) {
            std::cout << "skipped without root: " << c.label << "\n";
            continue;
        }
        ScratchDir dir;
        const fs::path app = dir.path() / "app";
        const fs::path victim = dir.path() / "victim";
        fs::create_directories(app);
        fs::create_directories(victim);
        writeFile(victim / "important", "the victim's");
        writeFile(app / "file", "the application's");
        fs::create_directory_symlink("../victim", app / "data");
        const fs::path backup = app / c.backup;
        fs::create_directories(backup);
        std::string journal = c.journal;
        if (journal.rfind("{head}", 0) == 0)
            journal.replace(0, 6, journalHead(app));
        writeFile(backup / "journal", journal);
        if (c.keptFolder)
            fs::create_directories(backup / "0");
        else
            writeFile(backup / "0", "planted");
        constexpr uid_t kOther = 4242;
        if (c.owner == Owner::OtherBackup) {
            for (const auto& p : {backup, backup / "journal", backup / "0"})
                ASSERT_EQ(::lchown(p.c_str(), kOther, kOther), 0);
        }
        if (c.owner == Owner::OtherJournal) {
            ASSERT_EQ(::lchown((backup / "journal").c_str(), kOther, kOther), 0);
        }
        const Snapshot appBefore = snapshot(app), outsideBefore = snapshot(victim);

        const UpdateTransaction::RecoveryResult r = UpdateTransaction::Recover(app);
        EXPECT_EQ(snapshot(victim), outsideBefore);
        EXPECT_EQ(r.Refused.empty(), c.outcome != Outcome::Refused) << r.Refused;
        EXPECT_EQ(r.Unfinished.empty(), c.outcome != Outcome::Unfinished) << r.Unfinished;
        EXPECT_FALSE(r.Restored);
        Snapshot appAfter = snapshot(app);
        if (c.outcome == Outcome::Unfinished && c.backup == ".patchwell-backup") {
            // Held for a later attempt, untouched otherwise.
            Snapshot expected;
            for (const auto& [name, bytes] : appBefore)
                expected[name.rfind(c.backup, 0) == 0
                             ? ".patchwell-backup.held-1" + name.substr(c.backup.size())
                             : name] = bytes;
            EXPECT_EQ(appAfter, expected);
        } else {
            EXPECT_EQ(appAfter, appBefore);
        }
        // The message says why. A new run is refused alike by a leftover; another user's held backup
        // it neither adopts nor retires.
        if (c.outcome == Outcome::Refused) {
            EXPECT_NE(r.Refused.find("it is not restored"), std::string::npos) << r.Refused;
            UpdateTransaction tx;
            if (c.backup == ".patchwell-backup") {
                EXPECT_THROW(tx.Begin(app), EUpdateBackupRefused);
            } else {
                tx.Begin(app);
                tx.Commit();
            }
            EXPECT_EQ(snapshot(app), appBefore);
        }
    }
}

// Only the held backups a run's journal records as adopted go back out of its backup: one planted in
// the backup folder goes with it and is never restored.
TEST(UpdateTransaction, OnlyTheHeldBackupsTheJournalAdoptedAreHandedBack) {
    ScratchDir dir;
    const fs::path app = dir.path() / "app";
    fs::create_directories(app);
    writeFile(app / "file", "the application's");
    writeFile(app / "g", "created by the killed run");
    const fs::path backup = app / ".patchwell-backup";
    fs::create_directories(backup / ".patchwell-backup.held-9");
    writeFile(backup / "journal", journalHead(app) + "C g\n");
    writeFile(backup / ".patchwell-backup.held-9" / "journal", journalHead(app) + "C file\n");
    const UpdateTransaction::RecoveryResult r = UpdateTransaction::Recover(app);
    EXPECT_TRUE(r.Restored);
    EXPECT_TRUE(r.InterruptedRunRestored);
    EXPECT_EQ(snapshot(app), (Snapshot{{"file", "the application's|420"}}));
}
