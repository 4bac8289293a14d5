// What an export makes and how: the files, the cursor's rule, the chart's look over the picture and
// the encoder's settings. Filled from the command line or from the window's state.
#pragma once

#include <optional>
#include <string>

struct TExportOptions {
    enum class TKind {
        // The video with the chart blended into its lower part (H.264, the sound copied).
        VideoWithChart,
        // The chart alone over full transparency, as a QuickTime movie of PNG pictures (lossless).
        ChartOnlyMovie,
        // The chart alone as WebM: VP9 with its alpha plane, lossless (browsers and editors read it).
        ChartOnlyWebm,
        // The chart alone, one PNG picture per frame: OUT is a pattern naming the pictures (a name
        // with one %d or %0Nd, e.g. chart-%06d.png), or else a folder to hold 000001.png, ...
        ChartOnlyPngSequence,
    };
    TKind Kind = TKind::VideoWithChart;
    std::string OutputFile;
    std::string VideoFile;
    std::string DataFile;

    // The cursor: frame time plus Offset (exact), or whole seconds of the frame time plus Offset's
    // whole seconds (the default mode, as the player moves it once a second).
    bool ExactCursor = false;
    double Offset = 0;
    // Exact mode: the clock rate of the alignment (data time = video time x (1 + RatePpm x 10^-6)
    // + Offset), as the window's sync points or the sound found it; 0 without one.
    double RatePpm = 0;
    // The chart's alpha over the picture, 0 (invisible) to 255 (opaque); the window starts at 100.
    int Alpha = 100;
    // A window of the cursor +/- FollowHalfWidth seconds instead of the whole recording.
    std::optional<double> FollowHalfWidth;
    // The span of video time exported; the whole video by default.
    std::optional<double> From;
    std::optional<double> To;

    std::string Preset = "veryfast";
    int Crf = 20;
};

// What a chart-only export makes of its output name: ".mov" a QuickTime movie, ".webm" a WebM
// movie (any letter case), anything else a PNG sequence.
TExportOptions::TKind ChartOnlyKindForName(const std::string& name);
