// Patchwell's program entry: DESCRIPTOR_URL APP_EXECUTABLE AUTOSTART RESTART.
#include "Artwork.h"
#include "CommandLine.h"
#include "MiscRefsGui.h"
#include "PatchwellMain.h"

#include <QIcon>
#include <curl/curl.h>

int main(int argc, char** argv) {
    // Checked before the application object exists, so a wrong command line shows nothing at all.
    auto args = ParseArguments(ArgumentsFromArgv(argc, argv));
    if (!args)
        return 0;
    ApplyProgramArgs(*args);

    curl_global_init(CURL_GLOBAL_DEFAULT);
    TApplication app(argc, argv);
    app.setWindowIcon(QIcon(TitleIcon()));
    InstallUnZipHooks();
    TPatchwellMainFrm PatchwellMainFrm;
    PatchwellMainFrm.show();
    app.exec();
    return 0;
}
