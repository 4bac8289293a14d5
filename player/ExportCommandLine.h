// The export's options on Seismara's command line:
//   seismara --export OUT VIDEO DATA [--exact-cursor [--rate-ppm PPM]] [--offset S] [--alpha 0-255] [--follow
//   SECONDS]
//            [--from S] [--to S] [--preset P] [--crf N] [--chart-only]
// With --chart-only the chart alone with its alpha: OUT ending in ".mov" is a QuickTime movie of PNG
// pictures, ".webm" a WebM movie of VP9 with alpha, a name with %d or %0Nd a PNG picture per frame by
// that pattern, any other OUT a folder of PNG pictures (000001.png, ...).
#pragma once

#include "ExportOptions.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QStringList>
#include <string>

struct TExportCommandLineOptions {
    QCommandLineOption Export{
        "export", "Export VIDEO with the chart of DATA drawn over it to OUT, without a window.", "OUT"};
    QCommandLineOption Offset{"offset",
                              "With --export: the cursor offset in seconds (whole seconds unless "
                              "--exact-cursor).",
                              "S"};
    QCommandLineOption RatePpm{"rate-ppm",
                               "With --export --exact-cursor: the data's clock rate against the video's, as "
                               "--align prints it (data time = video time x (1 + PPM/10^6) + offset).",
                               "PPM"};
    QCommandLineOption Alpha{"alpha", "With --export: the chart's opacity, 0 to 255 (100).", "0-255"};
    QCommandLineOption Follow{
        "follow", "With --export: show the cursor +/- SECONDS instead of the whole recording.", "SECONDS"};
    QCommandLineOption From{"from", "With --export: start at S seconds of the video.", "S"};
    QCommandLineOption To{"to", "With --export: end at S seconds of the video.", "S"};
    QCommandLineOption Preset{"preset", "With --export: the H.264 encoder's preset (veryfast).", "P"};
    QCommandLineOption Crf{"crf", "With --export: the H.264 quality, 0 to 51 (20).", "N"};
    QCommandLineOption ChartOnly{
        "chart-only",
        "With --export: the chart alone with its alpha: OUT.mov (PNG in QuickTime), OUT.webm (VP9), "
        "or PNG pictures (a pattern such as chart-%06d.png, or a folder)."};

    void AddTo(QCommandLineParser& parser) const;
    // Fills `options` from a parsed command line that has --export; false with the reason in `error`.
    bool Read(const QCommandLineParser& parser, bool exactCursor, TExportOptions& options,
              std::string& error) const;
};
