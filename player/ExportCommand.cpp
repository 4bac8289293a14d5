/*
 * Runs the export without a window: it picks Qt's offscreen platform, builds the application,
 * loads the data file into a local table and hands RunChartExport two hooks. One hook binds the
 * hidden chart to that table and titles it for the video; the other keeps the latest progress,
 * redraws the stderr line and tells the export whether to go on. Signals only raise a flag that
 * this hook reads, and each failure becomes an exit status.
 */
#include "ExportCommand.h"

#include "ChartBinding.h"
#include "ExportRun.h"
#include "MediaHandles.h"
#include "MemTable.h"
#include "VibrationChart.h"

#include <QApplication>
#include <QElapsedTimer>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>

namespace {

// The progress line is redrawn at most this often (milliseconds), and once at the end.
constexpr qint64 ProgressLineMs = 500;

// Set by Ctrl+C (SIGINT) or SIGTERM: the export stops at the next frame and removes its output.
std::atomic<bool> StopAsked{false};

// Only an atomic store happens here; the stop is acted on at the next progress call, outside the
// signal.
extern "C" void AskStop(int) {
    StopAsked = true;
}

void PrintProgressLine(const TExportProgress& progress, bool last) {
    if (progress.FramesExpected > 0) {
        // With 250 of 1000 frames done this prints 25%; the cap holds the figure at 100 if more
        // frames come than were expected.
        const auto percent = std::min<int64_t>(100, progress.FramesDone * 100 / progress.FramesExpected);
        std::fprintf(stderr, "\rExporting: %lld of %lld frames (%lld%%)",
                     static_cast<long long>(progress.FramesDone),
                     static_cast<long long>(progress.FramesExpected), static_cast<long long>(percent));
    } else {
        std::fprintf(stderr, "\rExporting: %lld frames", static_cast<long long>(progress.FramesDone));
    }
    if (last)
        std::fputc('\n', stderr);
    std::fflush(stderr);
}

} // namespace

int RunExportCommand(int argc, char** argv, const TExportOptions& options) {
    // Must precede the QApplication, which picks its platform when it is built.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication application(argc, argv);
    QuietMediaLog();
    std::signal(SIGINT, AskStop);
    std::signal(SIGTERM, AskStop);
    try {
        TMemTable table;
        table.Name = "MemTab";
        table.LoadFile(options.DataFile);
        QElapsedTimer clock;
        clock.start();
        TExportProgress last;
        TExportHooks hooks;
        hooks.Setup = [&](TVibrationChartFrm& chart) {
            chart.SetTitle(ChartTitleForVideo(options.VideoFile));
            BindChartToTable(chart, table);
        };
        hooks.Progress = [&](const TExportProgress& progress) {
            last = progress;
            // The clock starts before the export, so the first line waits 500 ms; frames in
            // between only update `last`.
            if (clock.elapsed() >= ProgressLineMs) {
                clock.restart();
                PrintProgressLine(progress, false);
            }
            return !StopAsked.load();
        };
        RunChartExport(options, hooks);
        // Ends the line with the last reported counts, since the throttle may have skipped them.
        PrintProgressLine(last, true);
        return 0;
    } catch (const EExportCancelled& cancelled) {
        // The leading newline leaves the \r-redrawn progress line behind.
        std::fprintf(stderr, "\nseismara: %s\n", cancelled.what());
        return 130;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "\nseismara: %s\n", error.what());
        return 1;
    }
}
