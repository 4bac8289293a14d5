// Seismara's program entry: seismara [--exact-cursor] [--camera-data] [VIDEO] [DATA], or --align ..., or
// --export ...
#include "AlignCommand.h"
#include "ExportCommand.h"
#include "MiscRefsGui.h"
#include "SeismaraCommandLine.h"
#include "SeismaraMain.h"
#include "SessionPlatform.h"
#include "VibrationChart.h"

#include <QSettings>
#include <QTimer>
#include <QWindow>
#include <cstdlib>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    // --help, --version and --align answer before the GUI starts, so they work without a display.
    QStringList rawArguments;
    for (int i = 0; i < argc; ++i)
        rawArguments << QString::fromLocal8Bit(argv[i]);
    if (const SeismaraCommandLine early = ParseSeismaraCommandLine(rawArguments);
        early.Action == SeismaraCommandLine::TAction::ShowHelp ||
        early.Action == SeismaraCommandLine::TAction::ShowVersion)
        return PrintSeismaraCommandLineAnswer(early);
    else if (early.Action == SeismaraCommandLine::TAction::Align)
        return RunAlignCommand(early);
    // A mistake on an --align line is told without a display too (Qt's options mean nothing there).
    else if (early.Action == SeismaraCommandLine::TAction::Fail &&
             rawArguments.contains(QStringLiteral("--align")))
        return PrintSeismaraCommandLineAnswer(early);
    else if (early.Action == SeismaraCommandLine::TAction::Export)
        // Before any window or display: the export draws on the offscreen platform.
        return RunExportCommand(argc, argv, early.Export);
    else if (early.Action == SeismaraCommandLine::TAction::Fail && rawArguments.contains("--export"))
        return PrintSeismaraCommandLineAnswer(early);

    if (const auto platform = PreferredPlatform([](const char* name) { return std::getenv(name); },
                                                std::vector<std::string>(argv + 1, argv + argc)))
        setenv("QT_QPA_PLATFORM", platform->c_str(), 1);
    TApplication application(argc, argv);
    // Parsed again now that the application has taken out Qt's own options.
    const SeismaraCommandLine commandLine = ParseSeismaraCommandLine(QCoreApplication::arguments());
    if (commandLine.Action != SeismaraCommandLine::TAction::Run)
        return PrintSeismaraCommandLineAnswer(commandLine);
    application.SetTitle("Ondexa Seismara");
    // Where settings are kept (~/.config/Ondexa/Seismara.conf).
    QCoreApplication::setOrganizationName(QStringLiteral("Ondexa"));
    QCoreApplication::setApplicationName(QStringLiteral("Seismara"));

    TSeismaraMainFrm mainForm;
    SeismaraMainFrm = &mainForm;
    // Created second and hidden; the main window's first show places and shows it.
    VibrationChartFrm = new TVibrationChartFrm();
    // Closing the main window alone ends the program.
    VibrationChartFrm->setAttribute(Qt::WA_QuitOnClose, false);
    // The overlay belongs to the main window: as its transient tool window, window managers keep it
    // above the main window in every state, full screen included (a full-screen window otherwise goes
    // above windows that merely stay on top), and it stays out of the task bar.
    VibrationChartFrm->setWindowFlag(Qt::Tool, true);
    mainForm.winId();
    VibrationChartFrm->winId();
    VibrationChartFrm->windowHandle()->setTransientParent(mainForm.windowHandle());

    // Exact cursor: asked for on the command line, or chosen from the chart's menu in an earlier run.
    mainForm.SetExactCursor(commandLine.ExactCursor ||
                            QSettings().value(QStringLiteral("Chart/ExactCursor"), false).toBool());

    const TSeismaraMainFrm::TFileArguments files =
        TSeismaraMainFrm::SortFileArguments(commandLine.FileArguments);

    // Shown only inside the message loop, so both windows exist before the first show.
    const bool cameraData = commandLine.CameraData;
    QTimer::singleShot(0, &mainForm, [&mainForm, files, cameraData] {
        mainForm.showMaximized();
        if (!files.Video.empty() || !files.Data.empty() || !files.Rejected.empty())
            QTimer::singleShot(0, &mainForm, [&mainForm, files, cameraData] {
                mainForm.OpenFiles(files);
                // --camera-data: the video's own track, the road of the chart menu's entry.
                if (cameraData) {
                    try {
                        mainForm.UseCameraData();
                    } catch (const std::exception& error) {
                        ShowException(error);
                    }
                }
            });
    });
    const int result = application.exec();
    mainForm.FormDestroy();
    delete VibrationChartFrm;
    VibrationChartFrm = nullptr;
    return result;
}
