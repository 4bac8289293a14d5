/*
 * Turns the arguments into one command-line result: an action (help, version, failure, export,
 * align or run) with the text to print or the files and switches to use. The checks run in a fixed
 * order: help, version, parse errors, export options, --search, the file arguments, --camera-data
 * and --align. Each check that decides the action returns at once. PrintSeismaraCommandLineAnswer
 * then prints any text, returns 0 or 2 as the exit code, and leaves run, align and export to the
 * caller.
 */
#include "SeismaraCommandLine.h"

#include "DataFileNames.h"
#include "ExportCommandLine.h"
#include "MiscRefs.h"
#include "SeismaraMain.h"

#include <QCommandLineParser>
#include <cstdio>

namespace {

std::string VersionLine(const std::string& Executable) {
    TFileVersionInfo info;
    ReadFileVersionInfo(Executable, info);
    // Without a product name the line falls back to "Seismara"; without a file version it is the
    // name alone.
    std::string line = info.ProductName.empty() ? "Seismara" : info.ProductName;
    if (!info.FileVersion.empty())
        line += " " + info.FileVersion;
    return line + "\n";
}

} // namespace

SeismaraCommandLine ParseSeismaraCommandLine(const QStringList& Arguments, const std::string& Executable) {
    QCommandLineParser parser;
    // "-reverse" (a Qt option) must not read as "-r -e -v ...", which would ask for the version.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setApplicationDescription("Plays a video with its vibration measurement drawn in step over it.");
    // Not addHelpOption(): its --help-all promises Qt's options, which only QCommandLineParser::process()
    // prints, and that needs the application object.
    const QCommandLineOption help({"h", "?", "help"}, "Displays help on command-line options.");
    parser.addOption(help);
    // The version option's result is kept so it can be tested below beside help.
    const QCommandLineOption version = parser.addVersionOption();
    const QCommandLineOption exactCursor(
        "exact-cursor", "Put the chart cursor at the exact video position instead of whole seconds.");
    parser.addOption(exactCursor);
    const QCommandLineOption cameraData(
        "camera-data", "Use the accelerometer track the camera recorded inside VIDEO as the data.");
    parser.addOption(cameraData);
    const QCommandLineOption align(
        "align", "Find the offset and clock rate of DATA.vdf against VIDEO from the video's "
                 "sound, print them and exit (no window).");
    parser.addOption(align);
    const QCommandLineOption search(
        "search", "With --align: search offsets within +/- SECONDS (60 by default).", "SECONDS");
    parser.addOption(search);
    parser.addPositionalArgument("VIDEO", "The video file to open (AVI, MPG, MPEG, MP4 or MTS).", "[VIDEO]");
    parser.addPositionalArgument("DATA",
                                 "The vibration data file to open: a .vdf file, a logger export "
                                 "(.csv, .tsv, .txt) or a recording (.wav, .w64, .flac).",
                                 "[DATA]");
    const TExportCommandLineOptions exportOptions;
    // The export options join the same parser, so one parse checks them together with the player's
    // own options.
    exportOptions.AddTo(parser);

    SeismaraCommandLine result;
    // The parse result is kept but checked only after help and version.
    const bool parsed = parser.parse(Arguments);
    // Asked for help or the version, the user gets it even beside a mistake.
    if (parser.isSet(help)) {
        result.Action = SeismaraCommandLine::TAction::ShowHelp;
        // Without an application object the parser cannot know the program's name.
        result.Text = parser.helpText().replace("<executable_name>", "seismara").toStdString();
        return result;
    }
    if (parser.isSet(version)) {
        result.Action = SeismaraCommandLine::TAction::ShowVersion;
        result.Text = VersionLine(Executable);
        return result;
    }
    if (!parsed) {
        result.Action = SeismaraCommandLine::TAction::Fail;
        result.Text = "seismara: " + parser.errorText().toStdString() + "\nTry 'seismara --help'.\n";
        return result;
    }
    result.ExactCursor = parser.isSet(exactCursor);
    // --export wins over every check below: the export options' own Read validates and fills the
    // export settings and decides success.
    if (parser.isSet(exportOptions.Export)) {
        std::string error;
        if (!exportOptions.Read(parser, result.ExactCursor, result.Export, error)) {
            result.Action = SeismaraCommandLine::TAction::Fail;
            result.Text = "seismara: " + error + "\nTry 'seismara --help'.\n";
            return result;
        }
        result.Action = SeismaraCommandLine::TAction::Export;
        return result;
    }
    if (parser.isSet(search)) {
        bool number = false;
        result.AlignSearchSeconds = parser.value(search).toDouble(&number);
        // The negated comparison also rejects NaN; the value must lie above 0 and at most 1e6.
        if (!number || !(result.AlignSearchSeconds > 0) || result.AlignSearchSeconds > 1e6) {
            result.Action = SeismaraCommandLine::TAction::Fail;
            result.Text = "seismara: --search needs a number of seconds above 0.\nTry 'seismara --help'.\n";
            return result;
        }
    }
    for (const QString& argument : parser.positionalArguments()) {
        const std::string path = argument.toStdString();
        result.FileArguments.push_back(path);
        // Every path goes into FileArguments, but only the first data-file name becomes DataFile
        // and the first other name becomes VideoFile: "a.mp4 b.vdf c.mp4" gives video a.mp4 and
        // data b.vdf.
        std::string& slot = IsDataFileName(path) ? result.DataFile : result.VideoFile;
        if (slot.empty())
            slot = path;
    }
    result.CameraData = parser.isSet(cameraData);
    if (result.CameraData && (result.VideoFile.empty() || !result.DataFile.empty())) {
        result.Action = SeismaraCommandLine::TAction::Fail;
        result.Text = "seismara: --camera-data reads the data from the video: give a video and no data "
                      "file.\nTry 'seismara --help'.\n";
        return result;
    }
    if (parser.isSet(align)) {
        result.Action = SeismaraCommandLine::TAction::Align;
        // Align needs exactly two files: a video and a .vdf file, so a third argument or a
        // non-.vdf data file fails.
        if (result.VideoFile.empty() || !IsVdfFileName(result.DataFile) || result.FileArguments.size() != 2) {
            result.Action = SeismaraCommandLine::TAction::Fail;
            result.Text = "seismara: --align needs a video and a .vdf data file.\nTry 'seismara --help'.\n";
        }
    }
    return result;
}

int PrintSeismaraCommandLineAnswer(const SeismaraCommandLine& CommandLine) {
    switch (CommandLine.Action) {
    case SeismaraCommandLine::TAction::ShowHelp:
    case SeismaraCommandLine::TAction::ShowVersion:
        std::fputs(CommandLine.Text.c_str(), stdout);
        return 0;
    case SeismaraCommandLine::TAction::Fail:
        std::fputs(CommandLine.Text.c_str(), stderr);
        // Usage failures go to stderr with exit code 2; help and version go to stdout with 0.
        return 2;
    case SeismaraCommandLine::TAction::Run:
    case SeismaraCommandLine::TAction::Align:
    case SeismaraCommandLine::TAction::Export:
        // These actions print nothing here; the caller carries them out.
        break;
    }
    return 0;
}
