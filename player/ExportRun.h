// One export from start to end, for the command line and the window alike: the video is read, the
// chart drawn into every frame (or alone, with its alpha) and the result written.
#pragma once

#include "ExportOptions.h"
#include "ExportPipeline.h"

#include <functional>

class TVibrationChartFrm;

// `setup` binds the export's own chart to the data and gives it the look to export (title, view,
// shown series); the follow window of the options is applied after it. `progress` is called after
// every frame; false cancels. Throws EExportError (EExportCancelled on a cancel) with nothing left
// behind.
void RunChartExport(const TExportOptions& options, const std::function<void(TVibrationChartFrm&)>& setup,
                    const std::function<bool(const TExportProgress&)>& progress);
