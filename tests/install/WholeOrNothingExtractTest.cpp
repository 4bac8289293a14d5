// A real extraction run (packages made by Info-ZIP zip) inside the backup journal: whatever stops
// the run, the application folder ends all old or all new.
#include "WholeOrNothingExtract.h"

#include "InstallTestSupport.h"
#include "PackageContents.h"
#include "UnZip.h"
#include "UpdateTransaction.h"

#include <csignal>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace installtest;

namespace {

// Compressible but long enough for several output blocks (progress events in the middle of it).
std::string bigText(const std::string& tag, int lines) {
    std::string s;
    for (int i = 0; i < lines; ++i)
        s += tag + " line " + std::to_string(i * 7919 % 100003) + "\n";
    return s;
}

struct FileSpec {
    std::string name, bytes;
    mode_t mode;
};

const std::vector<FileSpec>& oldFiles() {
    static const std::vector<FileSpec> files{{"app", "#!/bin/sh\necho old\n", 0755},
                                             {"big.bin", bigText("old", 3000), 0644},
                                             {"data.txt", "old data", 0644},
                                             {"keep.txt", "not in the package", 0600}};
    return files;
}

// In package order.
const std::vector<FileSpec>& newFiles() {
    static const std::vector<FileSpec> files{{"app", "#!/bin/sh\necho new\n", 0755},
                                             {"big.bin", bigText("new", 12000), 0644},
                                             {"data.txt", "new data", 0600},
                                             {"added.txt", "added", 0644}};
    return files;
}

class WholeOrNothingTest : public ::testing::Test {
protected:
    void SetUp() override {
        app = dir.path() / "app folder";
        fs::create_directories(app);
        fs::create_directories(dir.path() / "src");
        std::string names;
        for (const auto& f : newFiles()) {
            writeFile(dir.path() / "src" / f.name, f.bytes, f.mode);
            names += " " + f.name;
        }
        package = dir.path() / "package.zip";
        ASSERT_EQ(run("cd " + shellQuote((dir.path() / "src").string()) + " && zip -q -X " +
                      shellQuote(package.string()) + names),
                  0);
        resetFolder();
        oldState = snapshot(app);
        for (const auto& f : newFiles())
            writeFile(app / f.name, f.bytes, f.mode);
        newState = snapshot(app);
        resetFolder();
    }

    void resetFolder() {
        std::error_code ec;
        fs::permissions(app / "data.txt", fs::perms::owner_write, fs::perm_options::add, ec);
        fs::remove_all(app);
        fs::create_directories(app);
        for (const auto& f : oldFiles())
            writeFile(app / f.name, f.bytes, f.mode);
    }

    // The updater's settings.
    void configure(TUnZip& unzip) {
        unzip.ZipName = package.string();
        unzip.DestDir = app.string();
        unzip.RootDir = app.string();
        unzip.DoAll = true;
        unzip.RecreateDirs = false;
        unzip.RetainAttributes = true;
        unzip.OverwriteMode = TUZOverwriteMode::Always;
    }

    // Makes the deflate data of one entry start with a reserved block type.
    void corruptEntry(const std::string& name) {
        std::string zip = readFile(package);
        for (size_t p = zip.find("PK\3\4"); p != std::string::npos; p = zip.find("PK\3\4", p + 1)) {
            auto u16 = [&](size_t at) {
                return size_t(uint8_t(zip[at])) | size_t(uint8_t(zip[at + 1])) << 8;
            };
            if (zip.compare(p + 30, u16(p + 26), name) != 0)
                continue;
            ASSERT_EQ(u16(p + 8), 8u) << "entry is not deflated";
            zip[p + 30 + u16(p + 26) + u16(p + 28)] = '\xFF';
            writeFile(package, zip);
            return;
        }
        FAIL() << "entry not found";
    }

    ScratchDir dir;
    fs::path app, package;
    Snapshot oldState, newState;
};

} // namespace

TEST_F(WholeOrNothingTest, ACompleteRunIsCommitted) {
    TUnZip unzip;
    configure(unzip);
    int percentEvents = 0;
    unzip.OnTotalPercentDone = [&](TUnZip*, int) { ++percentEvents; };
    EXPECT_EQ(ExtractWholeOrNothing(unzip, app), 4);
    EXPECT_EQ(snapshot(app), newState);
    EXPECT_GT(percentEvents, 1);      // the caller's own handler still runs
    EXPECT_FALSE(unzip.OnStartUnZip); // and the journal's handlers are gone again
}

TEST_F(WholeOrNothingTest, ARunThatFailsOrFallsShortLeavesTheFolderAllOld) {
    const fs::path intact = dir.path() / "intact.zip";
    fs::copy_file(package, intact);
    struct Case {
        const char* label;
        std::function<void()> prepare;
        bool throws; // else the run falls short and returns 0
    };
    const Case cases[] = {
        // The run raises after the first entry was replaced.
        {"second entry's deflate data corrupt", [&] { corruptEntry("big.bin"); }, true},
        // Skipped entries; the entries around them were written and are taken back.
        {"read-only target", [&] { ::chmod((app / "data.txt").c_str(), 0444); }, false},
        {"folder in the way",
         [&] {
             fs::remove(app / "data.txt");
             fs::create_directory(app / "data.txt");
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fs::copy_file(intact, package, fs::copy_options::overwrite_existing);
        resetFolder();
        c.prepare();
        const Snapshot before = snapshot(app);
        TUnZip unzip;
        configure(unzip);
        if (c.throws)
            EXPECT_THROW(ExtractWholeOrNothing(unzip, app), EZCompressionError);
        else
            EXPECT_EQ(ExtractWholeOrNothing(unzip, app), 0);
        EXPECT_EQ(snapshot(app), before);
    }
}

// The disk runs out under the big entry (a file-size limit on the extracting process).
TEST_F(WholeOrNothingTest, AFullDiskLeavesTheFolderAllOld) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::signal(SIGXFSZ, SIG_IGN); // writes past the limit fail with EFBIG instead of killing
        const rlimit limit{64 * 1024, 64 * 1024};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        try {
            TUnZip unzip;
            configure(unzip);
            ::_exit(ExtractWholeOrNothing(unzip, app) == 0 ? 10 : 11);
        } catch (const Exception&) {
            ::_exit(12);
        }
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_TRUE(WEXITSTATUS(status) == 10 || WEXITSTATUS(status) == 12) << WEXITSTATUS(status);
    EXPECT_EQ(snapshot(app), oldState);
}

// Kill the extracting process at every journal step and every progress event (a temporary file
// half written); the next start restores the folder and removes the temporary file.
TEST_F(WholeOrNothingTest, KilledAnywhereTheNextStartRestoresAllOldOrFindsAllNew) {
    for (int killAt = 1;; ++killAt) {
        SCOPED_TRACE("killed at step " + std::to_string(killAt));
        resetFolder();
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(fds[0]);
            int count = 0;
            auto point = [&](const char* name) {
                if (::write(fds[1], name, std::strlen(name)) < 0 || ::write(fds[1], "\n", 1) < 0)
                    ::_exit(3);
                if (++count == killAt)
                    ::raise(SIGKILL);
            };
            UpdateTransaction::StepHook = point;
            try {
                TUnZip unzip;
                configure(unzip);
                unzip.OnTotalPercentDone = [&](TUnZip*, int) { point("progress"); };
                ::_exit(ExtractWholeOrNothing(unzip, app) == 4 ? 0 : 2);
            } catch (...) {
                ::_exit(2);
            }
        }
        ::close(fds[1]);
        std::string steps;
        char buffer[4096];
        for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
            steps.append(buffer, static_cast<size_t>(n));
        ::close(fds[0]);
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (WIFEXITED(status)) {
            ASSERT_EQ(WEXITSTATUS(status), 0);
            EXPECT_EQ(snapshot(app), newState);
            break;
        }
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
        const bool retired = steps.find("retired") != std::string::npos;
        EXPECT_EQ(RecoverInterruptedUpdate(app).Restored, !retired);
        EXPECT_EQ(snapshot(app), retired ? newState : oldState);
        ASSERT_LT(killAt, 500);
    }
}

// A tree package (manifest with layout "tree"): stored folders kept, a listed file removed, a
// read-only target replaced, the manifest kept as the installed version; and when the run falls
// short, the removed file is back and the folders the run created are gone.
TEST(WholeOrNothingTree, InstallsTheTreeExactlyOrNothingAtAll) {
    ScratchDir dir;
    const fs::path app = dir.path() / "app", src = dir.path() / "src", package = dir.path() / "tree.zip";
    const auto makeOld = [&] {
        fs::remove_all(app);
        fs::create_directories(app / "plugins");
        writeFile(app / "app", "old app", 0755);
        writeFile(app / "plugins/libcsv.so", "csv 1.0", 0755);
        writeFile(app / "README.old", "old readme", 0644);
        writeFile(app / "licence.txt", "old licence", 0444);
    };
    fs::create_directories(src / "plugins");
    fs::create_directories(src / "translations/de");
    fs::create_directories(src / "translations/fr");
    fs::create_directories(src / ".patchwell");
    writeFile(src / "app", "new app", 0755);
    writeFile(src / "plugins/libcsv.so", "csv 2.0", 0755);
    writeFile(src / "translations/de/messages.txt", "Hallo", 0644);
    writeFile(src / "translations/fr/messages.txt", "Bonjour", 0644);
    writeFile(src / "licence.txt", "new licence", 0444);
    writeFile(src / ".patchwell/manifest.json",
              R"({"format": 1, "version": "2.0.0", "layout": "tree", "remove": ["README.old", "gone.txt"]})");
    ASSERT_EQ(
        run("cd " + shellQuote(src.string()) + " && zip -q -r -X " + shellQuote(package.string()) + " ."), 0);
    const Snapshot expected = snapshot(src);

    const TPackageContents contents = InspectPackage(package);
    ASSERT_TRUE(contents.Manifest);
    auto extract = [&] {
        TUnZip unzip;
        unzip.ZipName = package.string();
        unzip.DestDir = app.string();
        unzip.RootDir = app.string();
        unzip.DoAll = true;
        unzip.RecreateDirs = true;
        unzip.RetainAttributes = true;
        unzip.OverwriteMode = TUZOverwriteMode::Always;
        return ExtractWholeOrNothing(unzip, app, &*contents.Manifest);
    };

    makeOld();
    fs::create_directories(app / "translations/fr/messages.txt"); // a folder where the package has a file
    const Snapshot before = snapshot(app);
    EXPECT_EQ(extract(), 0);
    EXPECT_EQ(snapshot(app), before);

    makeOld();
    EXPECT_GT(extract(), 0);
    EXPECT_EQ(snapshot(app), expected);
}

// A flat package with a manifest: files land in the folder itself as always, the manifest where it
// is kept as the installed version.
TEST(WholeOrNothingTree, AFlatManifestPackageKeepsItsManifest) {
    ScratchDir dir;
    const fs::path app = dir.path() / "app", src = dir.path() / "src", package = dir.path() / "flat.zip";
    fs::create_directories(app);
    fs::create_directories(src / "sub");
    fs::create_directories(src / ".patchwell");
    writeFile(src / "sub/file.txt", "new", 0644);
    writeFile(src / ".patchwell/manifest.json", R"({"format": 1, "version": "1.5"})");
    ASSERT_EQ(
        run("cd " + shellQuote(src.string()) + " && zip -q -r -X " + shellQuote(package.string()) + " ."), 0);
    const TPackageContents contents = InspectPackage(package);
    ASSERT_TRUE(contents.Manifest);
    TUnZip unzip;
    unzip.ZipName = package.string();
    unzip.DestDir = app.string();
    unzip.RootDir = app.string();
    unzip.DoAll = true;
    unzip.OverwriteMode = TUZOverwriteMode::Always;
    EXPECT_EQ(ExtractWholeOrNothing(unzip, app, &*contents.Manifest), 2);
    EXPECT_EQ(snapshot(app),
              (Snapshot{{".patchwell", "<dir>|493"},
                        {".patchwell/manifest.json", "{\"format\": 1, \"version\": \"1.5\"}|420"},
                        {"file.txt", "new|420"}}));
}

// The safety net's own files can't be planted: an entry whose place in the folder holds a "." or ".."
// part, is or lies in a backup folder, or lies in ".patchwell/" beside the manifest is refused.
TEST(PackageEntries, TheSafetyNetsOwnFilesAreRefused) {
    struct Case {
        const char* folder;
        const char* file;
        bool tree;
        bool refused;
    };
    const Case cases[] = {
        {"./.patchwell-backup.held-7/", "journal", true, true},
        {"./.patchwell-backup.held-7/", "", true, true},
        {".patchwell-backup.held-7/0/", "", true, true},
        {".patchwell-backup/", "journal", true, true},
        {"/.patchwell-backup.done/", "x", true, true},
        {"C:/.patchwell-backup/", "x", true, true},
        {"a/./", "b", true, true},
        {"a/../", "b", true, true},
        {".patchwell/", "release.json", true, true},
        {".patchwell/", "manifest.json", true, false}, // the manifest itself
        {".patchwell/", "", true, false},              // and its folder
        {"", ".patchwell-backup", false, true},        // a flat package's file lands at the top
        {"sub/", ".patchwell-backup.held-1", false, true},
        {"", ".patchwell", false, true},
        {"./", "app", false, false}, // flat: only the file name counts
        {"plugins/.patchwell-backup/", "x", true, false},
        {"plugins/", ".patchwell", true, false},
        {"lib//", "libacme.so", true, false},
    };
    for (const auto& c : cases) {
        TZipEntryInfo entry;
        entry.Folder = c.folder;
        entry.FileName = c.file;
        SCOPED_TRACE(std::string(c.folder) + c.file + (c.tree ? " (tree)" : " (flat)"));
        EXPECT_EQ(!WhyEntryRefused(entry, c.tree).empty(), c.refused) << WhyEntryRefused(entry, c.tree);
    }
}

// A link in the folder where the manifest is kept: the manifest is not written through it, the run
// falls short and the folder and what lies outside are as they were.
TEST(WholeOrNothingTree, AManifestFolderThatIsALinkIsNotFollowed) {
    ScratchDir dir;
    const fs::path app = dir.path() / "app", src = dir.path() / "src", package = dir.path() / "flat.zip";
    fs::create_directories(app);
    fs::create_directories(dir.path() / "victim");
    writeFile(dir.path() / "victim" / "kept", "the victim's");
    writeFile(app / "file.txt", "old");
    fs::create_directory_symlink("../victim", app / ".patchwell");
    fs::create_directories(src / ".patchwell");
    writeFile(src / "file.txt", "new", 0644);
    writeFile(src / ".patchwell/manifest.json", R"({"format": 1, "version": "1.5"})");
    ASSERT_EQ(
        run("cd " + shellQuote(src.string()) + " && zip -q -r -X " + shellQuote(package.string()) + " ."), 0);
    const Snapshot before = snapshot(dir.path());
    const TPackageContents contents = InspectPackage(package);
    ASSERT_TRUE(contents.Manifest);
    TUnZip unzip;
    unzip.ZipName = package.string();
    unzip.DestDir = app.string();
    unzip.RootDir = app.string();
    unzip.DoAll = true;
    unzip.OverwriteMode = TUZOverwriteMode::Always;
    std::vector<std::string> reasons;
    unzip.OnSkipReason = [&](TUnZip*, const std::string& name, const std::string& why) {
        reasons.push_back(name + ": " + why);
    };
    EXPECT_EQ(ExtractWholeOrNothing(unzip, app, &*contents.Manifest), 0);
    EXPECT_EQ(snapshot(dir.path()), before);
    ASSERT_EQ(reasons.size(), 1u);
    EXPECT_NE(reasons[0].find("a symbolic link lies in the path"), std::string::npos) << reasons[0];
}
