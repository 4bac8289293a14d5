/*
 * Tests for ParseSeismaraCommandLine. Each case goes through Parse, which adds the program name
 * and the path of the executable. It then checks which Action the parser picks and the file,
 * cursor and text fields it returns. Plain runs, help, version and unknown options are covered.
 */
#include "SeismaraCommandLine.h"

#include <gtest/gtest.h>

namespace {

using TAction = SeismaraCommandLine::TAction;

// The list is taken by value, so adding "seismara" as the first argument leaves the caller's list
// as it was.
SeismaraCommandLine Parse(QStringList arguments) {
    arguments.prepend("seismara");
    return ParseSeismaraCommandLine(arguments, SEISMARA_PATH);
}

// An empty video or data string means no file of that kind was expected.
struct RunCase {
    const char* label;
    QStringList arguments;
    std::string video, data;
    bool exactCursor;
};

// The cases pick file kinds by extension with letter case ignored, keep the first file of each
// kind, and treat arguments after "--" as files.
TEST(SeismaraCommandLine, FilesAndExactCursor) {
    const RunCase cases[] = {
        {"nothing", {}, "", "", false},
        {"video then data", {"a.mp4", "b.vdf"}, "a.mp4", "b.vdf", false},
        {"data first, any letter case", {"b.VDF", "a.mts"}, "a.mts", "b.VDF", false},
        {"first of each kind counts", {"b.vdf", "a.avi", "c.mpg", "d.vdf"}, "a.avi", "b.vdf", false},
        {"data alone", {"b.vdf"}, "", "b.vdf", false},
        {"exact cursor anywhere", {"a.mp4", "--exact-cursor"}, "a.mp4", "", true},
        {"a file that looks like an option", {"--", "-take 2.mp4"}, "-take 2.mp4", "", false},
    };
    for (const RunCase& c : cases) {
        SCOPED_TRACE(c.label);
        const SeismaraCommandLine line = Parse(c.arguments);
        EXPECT_EQ(line.Action, TAction::Run);
        EXPECT_EQ(line.VideoFile, c.video);
        EXPECT_EQ(line.DataFile, c.data);
        EXPECT_EQ(line.ExactCursor, c.exactCursor);
    }
}

TEST(SeismaraCommandLine, HelpListsTheOptionsAndArguments) {
    for (const char* option : {"--help", "-h", "-?"}) {
        SCOPED_TRACE(option);
        const SeismaraCommandLine line = Parse({option});
        ASSERT_EQ(line.Action, TAction::ShowHelp);
        // rfind at position 0 returns 0 only when the text begins with the usage line.
        EXPECT_EQ(line.Text.rfind("Usage: seismara [options] [VIDEO] [DATA]\n", 0), 0u) << line.Text;
        for (const char* listed : {"--version", "--exact-cursor", "--camera-data", "DATA", ".csv", ".wav"})
            EXPECT_NE(line.Text.find(listed), std::string::npos) << listed;
    }
}

TEST(SeismaraCommandLine, VersionComesFromTheExecutablesVersionBlock) {
    EXPECT_EQ(Parse({"--version"}).Text, "Seismara 1.0.0.0\n");
    // Asked beside a mistake, the version still answers.
    EXPECT_EQ(Parse({"--bogus", "-v"}).Action, TAction::ShowVersion);
    // This test program carries no version block.
    EXPECT_EQ(ParseSeismaraCommandLine({"seismara", "--version"}, "/proc/self/exe").Text, "Seismara\n");
}

// The message names the option without its dashes: "--bogus" is reported as 'bogus'.
TEST(SeismaraCommandLine, UnknownOptionsFail) {
    const SeismaraCommandLine line = Parse({"--bogus", "a.mp4"});
    EXPECT_EQ(line.Action, TAction::Fail);
    EXPECT_EQ(line.Text, "seismara: Unknown option 'bogus'.\nTry 'seismara --help'.\n");
    // A word after one dash is one option, not a row of letters that would include -v.
    EXPECT_EQ(Parse({"-reverse"}).Action, TAction::Fail);
}

} // namespace
