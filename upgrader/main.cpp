// Patchwell's program entry: DESCRIPTOR_URL APP_EXECUTABLE AUTOSTART RESTART.
//
// Exit status: 0 when the update was installed or there was nothing to do (also for a wrong command
// line, which ends at once), 1 when Patchwell ends after a failure, 2 when the user cancelled.
#include "Artwork.h"
#include "CommandLine.h"
#include "HttpPolicy.h"
#include "MiscRefsGui.h"
#include "PatchwellMain.h"
#include "SessionPlatform.h"

#include <QIcon>
#include <cstdlib>

int main(int argc, char** argv) {
    // Checked before the application object exists, so a wrong command line shows nothing at all.
    auto args = ParseArguments(ArgumentsFromArgv(argc, argv));
    if (!args)
        return 0;
    ApplyProgramArgs(*args);

    // A -platform option can't be given (the command line has exactly four arguments).
    if (const auto platform = PreferredPlatform([](const char* name) { return std::getenv(name); }))
        setenv("QT_QPA_PLATFORM", platform->c_str(), 1);
    // While the process still has one thread, as the HTTP library asks.
    net::InitialiseHttp();
    TApplication app(argc, argv);
    app.setWindowIcon(QIcon(TitleIcon()));
    InstallUnZipHooks();
    TPatchwellMainFrm PatchwellMainFrm;
    PatchwellMainFrm.show();
    app.exec();
    return static_cast<int>(PatchwellMainFrm.ExitStatus());
}
