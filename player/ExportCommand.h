// `seismara --export ...`: the export without a window. Loads the data, draws on Qt's offscreen
// platform (no display needed), shows a progress line on stderr and returns the exit status (0 done,
// 1 failed, 130 stopped by Ctrl+C or SIGTERM: the message on stderr
// and no output file left).
#pragma once

#include "ExportOptions.h"

int RunExportCommand(int argc, char** argv, const TExportOptions& options);
