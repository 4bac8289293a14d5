// The export's options on Seismara's command line: what they fill in, and what they refuse.
#include "SeismaraCommandLine.h"

#include <gtest/gtest.h>

namespace {

using TAction = SeismaraCommandLine::TAction;

// Puts the program name first, so the list reads like an argv array.
SeismaraCommandLine Parse(QStringList arguments) {
    arguments.prepend("seismara");
    return ParseSeismaraCommandLine(arguments, "/nonexistent");
}

TEST(ExportCommandLine, FillsTheOptions) {
    const SeismaraCommandLine line =
        Parse({"--export",   "out.mp4", "in.mts",  "d.vdf",    "--exact-cursor", "--offset", "-1.25",
               "--rate-ppm", "250",     "--alpha", "255",      "--follow",       "5",        "--from",
               "2",          "--to",    "7.5",     "--preset", "ultrafast",      "--crf",    "28"});
    // On failure the parser's Text explains why, so it is printed when the action is not Export.
    ASSERT_EQ(line.Action, TAction::Export) << line.Text;
    const TExportOptions& o = line.Export;
    EXPECT_EQ(o.Kind, TExportOptions::TKind::VideoWithChart);
    EXPECT_EQ(o.OutputFile, "out.mp4");
    EXPECT_EQ(o.VideoFile, "in.mts");
    EXPECT_EQ(o.DataFile, "d.vdf");
    EXPECT_TRUE(o.ExactCursor);
    EXPECT_EQ(o.Offset, -1.25);
    EXPECT_EQ(o.RatePpm, 250.0);
    EXPECT_EQ(o.Alpha, 255);
    EXPECT_EQ(o.FollowHalfWidth, 5.0);
    EXPECT_EQ(o.From, 2.0);
    EXPECT_EQ(o.To, 7.5);
    EXPECT_EQ(o.Preset, "ultrafast");
    EXPECT_EQ(o.Crf, 28);

    // With only the three paths: alpha 100, preset veryfast and crf 20, no exact cursor, and
    // follow, from and to all zero.
    const SeismaraCommandLine plain = Parse({"--export", "o.mp4", "v.mp4", "d.vdf"});
    ASSERT_EQ(plain.Action, TAction::Export);
    EXPECT_FALSE(plain.Export.ExactCursor);
    EXPECT_EQ(plain.Export.Alpha, 100);
    EXPECT_EQ(plain.Export.Preset, "veryfast");
    EXPECT_EQ(plain.Export.Crf, 20);
    EXPECT_FALSE(plain.Export.FollowHalfWidth || plain.Export.From || plain.Export.To);

    // With --chart-only, the kind comes from the output name. The .MOV name chooses the movie kind
    // despite its capital letters, .webm chooses WebM, and both "frames" and a %06d PNG pattern
    // choose a PNG sequence.
    EXPECT_EQ(Parse({"--export", "c.MOV", "v.mp4", "d.vdf", "--chart-only"}).Export.Kind,
              TExportOptions::TKind::ChartOnlyMovie);
    EXPECT_EQ(Parse({"--export", "c.webm", "v.mp4", "d.vdf", "--chart-only"}).Export.Kind,
              TExportOptions::TKind::ChartOnlyWebm);
    EXPECT_EQ(Parse({"--export", "frames", "v.mp4", "d.vdf", "--chart-only"}).Export.Kind,
              TExportOptions::TKind::ChartOnlyPngSequence);
    EXPECT_EQ(Parse({"--export", "p/c-%06d.png", "v.mp4", "d.vdf", "--chart-only"}).Export.Kind,
              TExportOptions::TKind::ChartOnlyPngSequence);
}

// Each case must give the Fail action, and the reason must appear somewhere in Text.
TEST(ExportCommandLine, RefusesWhatCannotBeExported) {
    const struct {
        const char* label;
        QStringList arguments;
        const char* reason;
    } cases[] = {
        {"no data", {"--export", "o.mp4", "v.mp4"}, "--export needs OUT, then VIDEO and DATA"},
        {"alpha above 255",
         {"--export", "o.mp4", "v.mp4", "d.vdf", "--alpha", "256"},
         "--alpha takes a whole number"},
        {"alpha not whole",
         {"--export", "o.mp4", "v.mp4", "d.vdf", "--alpha", "1.5"},
         "--alpha takes a whole number"},
        {"offset not a number",
         {"--export", "o.mp4", "v.mp4", "d.vdf", "--offset", "x"},
         "--offset needs a number"},
        {"follow zero", {"--export", "o.mp4", "v.mp4", "d.vdf", "--follow", "0"}, "--follow takes a number"},
        {"span backwards",
         {"--export", "o.mp4", "v.mp4", "d.vdf", "--from", "5", "--to", "2"},
         "--to must come after"},
        {"rate without the exact cursor",
         {"--export", "o.mp4", "v.mp4", "d.vdf", "--rate-ppm", "100"},
         "--rate-ppm needs --exact-cursor"},
        {"crf too high",
         {"--export", "o.mp4", "v.mp4", "d.vdf", "--crf", "52"},
         "--crf takes a whole number"},
    };
    // The limits shown here: alpha 256 and 1.5 are refused while 255 was accepted above, crf 52 is
    // refused while 28 was accepted, follow 0 is refused, --to must be after --from, and
    // --rate-ppm needs --exact-cursor.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const SeismaraCommandLine line = Parse(c.arguments);
        EXPECT_EQ(line.Action, TAction::Fail);
        EXPECT_NE(line.Text.find(c.reason), std::string::npos) << line.Text;
    }
}

} // namespace
