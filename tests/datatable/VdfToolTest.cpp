// vdftool as users run it: from-csv, dump, info, errors and help.
#include "ScratchDir.h"
#include "StreamBuilder.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The tool's exit code, or -1 if it did not exit normally (for instance when killed by a signal),
// together with everything it printed to each stream.
struct ToolRun {
    int status;
    std::string out, err;
};

class VdfTool : public ::testing::Test {
protected:
    std::string path(const std::string& name) const { return (dir_ / name).string(); }
    void write(const std::string& name, const std::string& content) const {
        std::ofstream(path(name), std::ios::binary) << content;
    }
    std::string read(const std::string& name) const {
        std::ifstream in(path(name), std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    // Runs the tool through the shell, sending stdout and stderr to files in the scratch
    // directory, and then reads both. The arguments are passed unquoted to the shell.
    ToolRun run(const std::string& args) const {
        const std::string cmd =
            std::string(VDFTOOL_PATH) + " " + args + " >" + path("out.txt") + " 2>" + path("err.txt");
        const int rc = std::system(cmd.c_str());
        return {WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, read("out.txt"), read("err.txt")};
    }

    // A scratch directory for each test object, so every test has its own files for out.txt,
    // err.txt and its inputs.
    ScratchDir dir_{"vdftool"};
};

} // namespace

TEST_F(VdfTool, FromCsvWritesTheFormatsExampleBytes) {
    // One column, Sec, with the records 0 and 0.5. This is the same table as the writer's example,
    // so from-csv must produce exactly the example stream.
    write("ex.csv", "Sec\r\n0\r\n0.5\r\n");
    const ToolRun r = run("from-csv " + path("ex.csv") + " " + path("ex.vdf"));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string bytes = read("ex.vdf");
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.end()), kExampleStream);
}

TEST_F(VdfTool, CsvRoundTrip) {
    // Quoted names, empty cells as nulls, numbers back in their shortest exact form.
    const std::string csv = "Sec,\"Acc, X\",\"Say \"\"g\"\"\"\r\n"
                            "0.1,1e-300,-0\r\n"
                            "123456789.125,,3\r\n"
                            "0.30000000000000004,2.5,\r\n";
    write("in.csv", csv);
    ASSERT_EQ(run("from-csv " + path("in.csv") + " " + path("t.vdf")).status, 0);
    const ToolRun dump = run("dump " + path("t.vdf"));
    ASSERT_EQ(dump.status, 0) << dump.err;
    // The dump must match the input CSV byte for byte. That means CRLF line ends, the same quoting
    // and the same number text.
    EXPECT_EQ(dump.out, csv);
    const ToolRun info = run("info " + path("t.vdf"));
    EXPECT_EQ(info.out, "Stream version: 251\nFields: 3\n  Sec\tFloat\t0\tData\n  Acc, X\tFloat\t0\tData\n"
                        "  Say \"g\"\tFloat\t0\tData\nRecords: 3\n");
}

TEST_F(VdfTool, DumpShowsEachTypeAsTextAndSkipsDeletedRecords) {
    StreamBuilder b;
    b.Header(251).Begin().Def(251, "I", "Integer").Def(251, "B", "Boolean").Def(251, "C", "Currency");
    // The type header's ordinals 3, 5, 7 and 1 follow the order of the four definitions.
    b.Def(251, "S", "String", 10).End().Begin().End().TypeHeader({3, 5, 7, 1}).Begin();
    // A flag comes before each field. By the expected output, false is followed by the value and
    // true stands alone as an empty cell.
    b.Begin()
        .Int(0)
        .Bool(false)
        .Int(-5)
        .Bool(false)
        .Bool(true)
        .Bool(false)
        .Ext(1.5)
        .Bool(false)
        .Str("a,b")
        .End();
    // Status 3 marks a record the dump has to leave out. It has no line in the output.
    b.Begin().Int(3).Bool(false).Int(9).Bool(true).Bool(true).Bool(true).End();
    b.Begin().Int(0).Bool(true).Bool(false).Bool(false).Bool(false).Ext(-0.0001).Bool(true).End();
    b.End();
    write("t.vdf", std::string(b.bytes.begin(), b.bytes.end()));
    const ToolRun r = run("dump " + path("t.vdf"));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "I,B,C,S\r\n-5,true,1.5,\"a,b\"\r\n,false,-0.0001,\r\n");
}

TEST_F(VdfTool, FailuresPrintOneLineAndExitOne) {
    write("bad.csv", "Sec,AccXg\n1,abc\n");
    write("dup.csv", "Sec,sec\n");
    write("wide.csv", "Sec\n1,2\n");
    // junk.vdf stops right after the header and its version, so the load runs out of bytes.
    // notes.vdf is not a stream at all. Each gives a different reason in brackets.
    write("junk.vdf", "TPF0\x03\xFB");
    write("notes.vdf", "Sec,AccXg\n");
    struct Case {
        std::string args, err;
    };
    const Case cases[] = {
        {"dump " + path("missing.vdf"),
         "vdftool: Cannot open file \"" + path("missing.vdf") + "\". No such file or directory\n"},
        {"info " + path("junk.vdf"),
         "vdftool: MemTab: Cannot perform this operation on a closed dataset (not a data file: Stream read "
         "error)\n"},
        {"dump " + path("notes.vdf"),
         "vdftool: MemTab: Cannot perform this operation on a closed dataset (not a data file: Invalid "
         "stream format)\n"},
        {"from-csv " + path("bad.csv") + " " + path("o.vdf"),
         "vdftool: 'abc' is not a valid floating point value\n"},
        {"from-csv " + path("dup.csv") + " " + path("o.vdf"),
         "vdftool: A component named sec already exists\n"},
        {"from-csv " + path("wide.csv") + " " + path("o.vdf"),
         "vdftool: Row 2 has 2 cells; the header has 1\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const ToolRun r = run(c.args);
        // Every failure must exit with status 1 and print exactly one line to stderr, prefixed
        // "vdftool: ".
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
    }
    const ToolRun help = run("--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("usage: vdftool info FILE"), std::string::npos);
    // An unknown command fails, while --help succeeds and prints the usage.
    EXPECT_EQ(run("frobnicate").status, 1);
}
