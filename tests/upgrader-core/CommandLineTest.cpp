/*
 * Table-driven tests of the updater's command-line handling. ParseArguments must accept exactly
 * four arguments, read the last two as integers keeping their low eight bits, and split the second
 * at its last "/" into folder and file name. ArgumentsFromArgv must drop the program name, strip
 * quotes and skip empty arguments. SplitDescriptorLines must break text at LF, CR or CRLF.
 */
#include "CommandLine.h"
#include "DescriptorText.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// The expected folder, name and flags are only compared when runs is true, so rejected cases leave
// them empty or zero.
struct ArgsCase {
    const char* label;
    std::vector<std::string> args;
    bool runs;
    std::string folder, fileName;
    uint8_t autoStart, restart;
};

// Worked values: "256" keeps only its low eight bits, so 0, and "257" gives 1. "$FF" reads as hex
// 255, and "-1" also ends up as 0xFF. "1x" is refused outright rather than read as 1.
TEST(ParseArguments, CountsIntegersAndTheLowEightBits) {
    const ArgsCase cases[] = {
        {"four", {"http://h/d.txt", "/opt/app/app", "1", "0"}, true, "/opt/app/", "app", 1, 0},
        {"three", {"http://h/d.txt", "/opt/app/app", "1"}, false, "", "", 0, 0},
        {"five", {"http://h/d.txt", "/opt/app/app", "1", "1", "x"}, false, "", "", 0, 0},
        {"1x ends", {"u", "/a/app", "1x", "0"}, false, "", "", 0, 0},
        {"bad fourth", {"u", "/a/app", "0", ""}, false, "", "", 0, 0},
        {"256 is off", {"u", "/a/app", "256", "257"}, true, "/a/", "app", 0, 1},
        {"hex and sign", {"u", "app", "$FF", "-1"}, true, "", "app", 0xFF, 0xFF},
        {"blanks in path", {"u", "/tmp/My Apps/the app", "0", "1"}, true, "/tmp/My Apps/", "the app", 0, 1},
        // On Linux only "/" separates folders: ":" and "\\" are ordinary characters of a name.
        {"colon in a folder", {"u", "/opt/tool:x/app", "0", "0"}, true, "/opt/tool:x/", "app", 0, 0},
        {"backslash in a name", {"u", "/opt/a\\b:c", "0", "0"}, true, "/opt/", "a\\b:c", 0, 0},
        {"no slash", {"u", "C:app.exe", "0", "0"}, true, "", "C:app.exe", 0, 0},
        {"trailing separator", {"u", "/a/b/", "0", "0"}, true, "/a/b/", "", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto parsed = ParseArguments(c.args);
        // ASSERT ends the test at the first wrong acceptance, so the field checks below never read
        // an empty result.
        ASSERT_EQ(parsed.has_value(), c.runs);
        if (!parsed)
            continue;
        EXPECT_EQ(parsed->DescriptorUrl, c.args[0]);
        EXPECT_EQ(parsed->AppFolder, c.folder);
        EXPECT_EQ(parsed->AppFileName, c.fileName);
        EXPECT_EQ(parsed->AutoStart, c.autoStart);
        EXPECT_EQ(parsed->RestartApp, c.restart);
    }
}

TEST(ArgumentsFromArgv, QuotesAreNeverPartOfAnArgumentAndEmptyOnesAreSkipped) {
    const char* argv[] = {"patchwell", "http://h/d", "\"/tmp/a b/app\"", "", "\"\"", "1", "0"};
    auto args = ArgumentsFromArgv(7, argv);
    ASSERT_EQ(args, (std::vector<std::string>{"http://h/d", "/tmp/a b/app", "1", "0"}));
}

TEST(SplitDescriptorLines, AcceptsEveryLineEnd) {
    const struct {
        std::string text;
        std::vector<std::string> lines;
    } cases[] = {
        {"", {}},
        {"pkg=http://h/p.zip", {"pkg=http://h/p.zip"}},
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\nb\rc\r\nd", {"a", "b", "c", "d"}},
        {"a\r\n\r\nb\n\n", {"a", "", "b", ""}},
        {"\n", {""}},
        {"a\n\rb", {"a", "", "b"}}, // LF then a lone CR: two line ends
    };
    // A line end closes a line without opening another. So "\n" gives one empty line and
    // "a\r\nb\r\n" gives no trailing empty one.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(SplitDescriptorLines(c.text), c.lines);
    }
}

} // namespace
