// Seismara's command line: seismara [--exact-cursor] [--camera-data] [VIDEO] [DATA], or --help, or --version,
// or
// --align VIDEO DATA.vdf [--search SECONDS] (no window: prints the mapping found from the sound), or
// --export OUT VIDEO DATA with its options (ExportCommandLine.h).
#pragma once

#include "ExportOptions.h"

#include <QStringList>
#include <string>
#include <vector>

struct SeismaraCommandLine {
    enum class TAction { Run, ShowHelp, ShowVersion, Fail, Align, Export };
    TAction Action = TAction::Run;
    // The first argument that names a data file (".vdf") and the first that does not; the rest are
    // ignored, as when several files are dropped on the window.
    std::string VideoFile;
    std::string DataFile;
    // Every file argument, in order (the main window sorts them and reports what it cannot open).
    std::vector<std::string> FileArguments;
    bool ExactCursor = false;
    // --camera-data: the video's own accelerometer track is the data (no data file then).
    bool CameraData = false;
    // --align: offsets searched in ±AlignSearchSeconds (--search).
    double AlignSearchSeconds = 60.0;
    // What --export asks for (Action Export); see ExportCommandLine.h.
    TExportOptions Export;
    // The usage for ShowHelp, the version line for ShowVersion, the error for Fail.
    std::string Text;
};

// Arguments start with the program's name. Qt's own options (-platform, -style, ...) must be gone:
// the application object removes them. Before it exists, only ShowHelp, ShowVersion and Align count
// (Align needs no display: it runs before any application object is made).
// The version line comes from the version block of Executable (the running program by default).
SeismaraCommandLine ParseSeismaraCommandLine(const QStringList& Arguments,
                                             const std::string& Executable = "/proc/self/exe");

// Prints the Text of a ShowHelp or ShowVersion to stdout, of a Fail to stderr; returns the exit status
// (0, or 2 for Fail). Nothing for Run and Align.
int PrintSeismaraCommandLineAnswer(const SeismaraCommandLine& CommandLine);
