// One export from start to end, for the command line and the window alike: the video is read, the
// chart drawn into every frame (or alone, with its alpha) and the result written.
#pragma once

#include "ExportOptions.h"
#include "ExportPipeline.h"

#include <functional>

class TVibrationChartFrm;

struct TExportHooks {
    // Binds the export's own chart to the data and gives it the look to export (title, view, shown
    // series); the follow window of the options is applied after it.
    std::function<void(TVibrationChartFrm&)> Setup;
    // Called after every frame; false cancels.
    std::function<bool(const TExportProgress&)> Progress;
    // Runs a step on the thread that owns the chart's widgets and returns when it is done (its
    // exception is thrown here). Unset: the calling thread owns them (the command line). The window
    // runs the export on a thread of its own, and only the chart's making, its per-frame update and
    // its end go to the window's thread; blending and everything else stay on the export's threads.
    std::function<void(const std::function<void()>& step)> OnChartThread;
};

// Throws EExportError (EExportCancelled on a cancel) with nothing left behind.
void RunChartExport(const TExportOptions& options, const TExportHooks& hooks);
