// The extraction run: order, counts, selection, progress, events, cancel, and the command-line tool.
#include "ZipTestSupport.h"

#include <array>
#include <cstdio>

namespace {

// package stores (-0) three entries in the order two.bin, one.bin, three.bin, holding 70000, 40000
// and 10 bytes, for a total of 110010.
class RunFixture : public ZipTest {
protected:
    void package() {
        write("src/one.bin", std::string(40000, '1'));
        write("src/two.bin", std::string(70000, '2'));
        write("src/three.bin", std::string(10, '3'));
        sh("cd src && zip -q -0 ../p.zip two.bin one.bin three.bin");
    }
};

// Entries come out in local-header order, not name order. The announced byte count is the sum of
// the uncompressed sizes.
TEST_F(RunFixture, ExtractsInLocalHeaderOrderWithClimbingProgress) {
    package();
    TUnZip u;
    setUpdaterSettings(u, "p.zip");
    std::vector<std::string> order;
    std::vector<int> percents;
    int32_t announcedFiles = 0;
    int64_t announcedBytes = 0;
    u.OnStartUnZipInfo = [&](TUnZip*, int32_t n, int64_t bytes, bool&) {
        announcedFiles = n;
        announcedBytes = bytes;
    };
    u.OnStartUnZip = [&](TUnZip*, int, std::string& name, bool&) {
        order.push_back(fs::path(name).filename());
    };
    u.OnTotalPercentDone = [&](TUnZip*, int p) { percents.push_back(p); };
    EXPECT_EQ(u.ExtractFiles(), 3);
    EXPECT_EQ(order, (std::vector<std::string>{"two.bin", "one.bin", "three.bin"}));
    EXPECT_EQ(announcedFiles, 3);
    EXPECT_EQ(announcedBytes, 110010);
    ASSERT_FALSE(percents.empty());
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
    EXPECT_EQ(percents.back(), 100);
    // One event per output block: 3 for two.bin, 2 for one.bin, 1 for three.bin.
    EXPECT_EQ(percents.size(), 6u);
}

TEST_F(RunFixture, SkippedEntryLeavesTheTotalAndLastPercentBelow100) {
    package();
    write("out/three.bin", "keep");
    std::vector<int> percents;
    TUnZip u;
    setUpdaterSettings(u, "p.zip");
    // With Never, the existing out/three.bin is skipped, and its 10 bytes leave the total, so the
    // last percent still reaches 100.
    u.OverwriteMode = TUZOverwriteMode::Never;
    u.OnTotalPercentDone = [&](TUnZip*, int p) { percents.push_back(p); };
    EXPECT_EQ(u.ExtractFiles(), 2);
    EXPECT_EQ(percents.back(), 100); // the skipped entry's size left the total
    fs::remove(dir / "out/one.bin");
    percents.clear();
    u.ZipName = path("p.zip");
    u.OnStartUnZip = [](TUnZip*, int, std::string& name, bool& skip) { skip = name.ends_with("three.bin"); };
    u.OverwriteMode = TUZOverwriteMode::Always;
    EXPECT_EQ(u.ExtractFiles(), 2);
    // Skipping in OnStartUnZip leaves the total as it was: the run ends below 100.
    EXPECT_EQ(percents.back(), TUnZip::Percent(110000, 110010));
}

// zip -r also stores folder entries for d1/ and d1/d2/. Without RecreateDirs only the two files
// count; with it, the two folders count as well.
TEST_F(RunFixture, FoldersCountOnlyWhenRecreated) {
    write("src/d1/d2/f.txt", "f");
    write("src/g.txt", "g");
    sh("cd src && zip -qr ../p.zip d1 g.txt");
    TUnZip u;
    setUpdaterSettings(u, "p.zip");
    EXPECT_EQ(u.ExtractFiles(), 2);
    EXPECT_EQ(listOut(), (std::vector<std::string>{"f.txt", "g.txt"}));

    fs::remove_all(dir / "out");
    u.ZipName = path("p.zip");
    u.RecreateDirs = true;
    EXPECT_EQ(u.ExtractFiles(), 4); // d1/, d1/d2/ and the two files
    EXPECT_EQ(read("out/d1/d2/f.txt"), "f");
}

// A regular file at out/d1 blocks both the folder entry and the file inside it. Each is reported
// as srCreateError, nothing counts, and the blocking file keeps its content.
TEST_F(RunFixture, FolderThatCannotBeCreatedDoesNotCount) {
    write("src/d1/f.txt", "f");
    sh("cd src && zip -qr ../p.zip d1");
    write("out/d1", "a file in the folder's place");
    TUnZip u;
    setUpdaterSettings(u, "p.zip");
    u.RecreateDirs = true;
    std::vector<TSkipReason> reasons;
    u.OnSkippingFile = [&](TUnZip*, TSkipReason r, const std::string&, int, bool&) { reasons.push_back(r); };
    EXPECT_EQ(u.ExtractFiles(), 0); // neither d1/ nor d1/f.txt could be written
    EXPECT_EQ(reasons, (std::vector<TSkipReason>{srCreateError, srCreateError}));
    EXPECT_EQ(skipped.front(), "d1: cannot create the folder");
    EXPECT_EQ(read("out/d1"), "a file in the folder's place");
}

// With DoAll false, an empty list extracts nothing. Matching ignores case, so *.TXT finds a.txt. A
// backslash in a pattern matches the stored slash, and ? matches one character, so b.dat matches
// but cc.dat does not. Several patterns add up, and FilesList is emptied after each run.
TEST_F(RunFixture, SelectionByPatterns) {
    write("src/a.txt", "a");
    write("src/sub/b.dat", "b");
    write("src/sub/cc.dat", "c");
    sh("cd src && zip -qr ../p.zip a.txt sub");
    const struct {
        std::vector<std::string> patterns;
        std::vector<std::string> files;
    } cases[] = {
        {{}, {}},
        {{"*.TXT"}, {"a.txt"}},
        {{"sub\\?.dat"}, {"b.dat"}},
        {{"*.dat", "a*"}, {"a.txt", "b.dat", "cc.dat"}},
    };
    for (const auto& c : cases) {
        fs::remove_all(dir / "out");
        TUnZip u;
        setUpdaterSettings(u, "p.zip");
        u.DoAll = false;
        u.FilesList = c.patterns;
        EXPECT_EQ(u.ExtractFiles(), static_cast<int>(c.files.size()));
        EXPECT_TRUE(u.FilesList.empty());
        fs::create_directories(dir / "out");
        EXPECT_EQ(listOut(), c.files);
    }
}

TEST_F(RunFixture, SecondRunFromAHandler) {
    package();
    TUnZip u;
    setUpdaterSettings(u, "p.zip");
    int inner = -1;
    // Setting -2 before the nested call keeps the inner run's own percent events from starting yet
    // another run. The outer run must still finish every entry with the right bytes.
    u.OnTotalPercentDone = [&](TUnZip* self, int) {
        if (inner == -1) { // during the first block of two.bin, once
            inner = -2;
            inner = self->ExtractFiles();
        }
    };
    EXPECT_EQ(u.ExtractFiles(), 3);
    EXPECT_EQ(inner, 3);
    EXPECT_EQ(read("out/two.bin"), std::string(70000, '2')); // the outer run read on from its own place
    EXPECT_EQ(read("out/one.bin"), std::string(40000, '1'));
    EXPECT_EQ(listOut(), (std::vector<std::string>{"one.bin", "three.bin", "two.bin"}));
}

// A directory at the target path makes the write fail, and nothing counts. A second ExtractFiles
// on the same object, once the path is clear, extracts normally.
TEST_F(RunFixture, BlockedTargetThenRetryReusesTheDirectory) {
    write("src/only.txt", "x");
    sh("cd src && zip -q ../p.zip only.txt");
    fs::create_directories(dir / "out/only.txt"); // in the way, like a file held by another program
    TUnZip u;
    setUpdaterSettings(u, "p.zip");
    EXPECT_EQ(u.ExtractFiles(), 0);
    fs::remove(dir / "out/only.txt");
    EXPECT_EQ(u.ExtractFiles(), 1);
    EXPECT_EQ(read("out/only.txt"), "x");
}

TEST_F(RunFixture, CancelFromAHandlerEndsTheRunCleanly) {
    package();
    write("out/two.bin", "old");
    TUnZip u;
    setUpdaterSettings(u, "p.zip");
    int pumped = 0, completed = -1;
    u.OnProcessMessages = [&] { ++pumped; };
    // Cancelling at the first percent event raises EUserCanceled. OnUnZipComplete still gets 0,
    // the old two.bin keeps its content, no other file appears, and Cancel is cleared afterwards.
    u.OnTotalPercentDone = [&](TUnZip* s, int) { s->Cancel = true; };
    u.OnUnZipComplete = [&](TUnZip*, int n) { completed = n; };
    EXPECT_RAISES(u.ExtractFiles(), EUserCanceled, "User Aborted Operation");
    EXPECT_GT(pumped, 0);
    EXPECT_EQ(completed, 0);
    EXPECT_EQ(read("out/two.bin"), "old");
    EXPECT_EQ(listOut(), std::vector<std::string>{"two.bin"});
    EXPECT_FALSE(u.Cancel);
}

TEST_F(RunFixture, ReplaceAndCreateEvents) {
    package();
    write("out/one.bin", "old");
    std::vector<std::string> events;
    TUnZip u;
    setUpdaterSettings(u, "p.zip");
    // OnBeforeReplace must fire while the old content is still in place, which is why the handler
    // reads the file. New files get OnAfterCreate instead.
    u.OnBeforeReplace = [&](TUnZip*, const std::string& target) {
        events.push_back("replace " + fs::path(target).filename().string() + " " + read("out/one.bin"));
    };
    u.OnAfterCreate = [&](TUnZip*, const std::string& target) {
        events.push_back("create " + fs::path(target).filename().string());
    };
    EXPECT_EQ(u.ExtractFiles(), 3);
    EXPECT_EQ(events,
              (std::vector<std::string>{"create two.bin", "replace one.bin old", "create three.bin"}));
}

TEST_F(RunFixture, DestinationQuestionMarkAndStopNow) {
    package();
    TUnZip u;
    setUpdaterSettings(u, "p.zip");
    // A destination of "?" extracts nothing, and so does setting stop in OnStartUnZipInfo.
    u.DestDir = std::string("?");
    EXPECT_EQ(u.ExtractFiles(), 0);
    u.DestDir = path("out");
    u.OnStartUnZipInfo = [](TUnZip*, int32_t, int64_t, bool& stop) { stop = true; };
    EXPECT_EQ(u.ExtractFiles(), 0);
    EXPECT_TRUE(listOut().empty());
}

// The command-line tool: count on stdout, skips and exceptions on stderr.
std::pair<int, std::string> runTool(const std::string& args) {
    // 2>&1 merges the tool's stderr into the captured text. Output is read in 256-byte pieces
    // until end of file, and the result pairs the exit status with all of the text.
    const std::string cmd =
        std::string(ONDEXA_BINARY_DIR) + "/tools/patchwell-unzip/patchwell-unzip " + args + " 2>&1";
    std::array<char, 256> buf{};
    std::string out;
    FILE* p = ::popen(cmd.c_str(), "r");
    while (p && fgets(buf.data(), buf.size(), p))
        out += buf.data();
    const int status = p ? ::pclose(p) : -1;
    return {WEXITSTATUS(status), out};
}

// Expected exit codes: 0 on success, with skip lines and then the count; 1 when an exception is
// printed as its class and message; 2 for an unknown overwrite mode. The lambda wraps both paths
// in single quotes for the shell.
TEST_F(RunFixture, CommandLineTool) {
    package();
    write("notzip.zip", "not an archive at all, just text long enough");
    fs::create_directories(dir / "out/one.bin");
    const std::string outDir = path("out");
    auto quoted = [](std::string a, const std::string& b) {
        return std::string("'").append(a).append("' '").append(b).append("'");
    };
    auto [rc, out] = runTool(quoted(path("p.zip"), outDir));
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(out, "skipped: " + path("out") + "/one.bin: a folder of that name is in the way\n2\n");
    std::tie(rc, out) = runTool(quoted(path("notzip.zip"), outDir));
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(out, "EIncompleteZip: Incomplete Zip File\n");
    std::tie(rc, out) = runTool("--overwrite sometimes a b");
    EXPECT_EQ(rc, 2);
}

} // namespace
