// seismara_load_bench FILE.vdf [--cancel-after-ms N]
// Opens FILE.vdf through Seismara's main window (offscreen) and reports what a user sees: when the
// progress dialog appears, how long the event loop is ever kept waiting while it is up (the longest gap
// between two turns of a 5 ms timer), how many progress steps the dialog showed, the load time, and
// the time of the chart's fill and first draw (or, with --cancel-after-ms, how soon Cancel ends it).
// Make a file with: vdf_load_bench generate N FILE.vdf /dev/null
#include "MiscRefsGui.h"
#include "SeismaraMain.h"
#include "VibrationChart.h"

#include <QElapsedTimer>
#include <QProgressDialog>
#include <QPushButton>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
    if (argc != 2 && !(argc == 4 && std::strcmp(argv[2], "--cancel-after-ms") == 0)) {
        std::fputs("usage: seismara_load_bench FILE.vdf [--cancel-after-ms N]\n", stderr);
        return 1;
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    TApplication application(argc, argv);
    application.SetTitle("Ondexa Seismara");
    const qint64 cancelAfter = argc == 4 ? std::atoll(argv[3]) : -1;

    TSeismaraMainFrm form;
    SeismaraMainFrm = &form;
    VibrationChartFrm = new TVibrationChartFrm();
    form.resize(1280, 800);
    form.show();

    QElapsedTimer clock;
    qint64 dialogAt = -1, lastTick = -1, longestGap = 0, cancelledAt = -1;
    int lastValue = -1, steps = 0;
    QTimer ticker;
    ticker.setInterval(5);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        auto* dialog = qobject_cast<QProgressDialog*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        if (dialogAt < 0)
            dialogAt = lastTick = now;
        longestGap = std::max(longestGap, now - lastTick);
        lastTick = now;
        if (dialog->value() != lastValue) {
            lastValue = dialog->value();
            ++steps;
        }
        if (cancelAfter >= 0 && cancelledAt < 0 && now - dialogAt >= cancelAfter) {
            cancelledAt = now;
            dialog->findChild<QPushButton*>()->click();
        }
    });
    ticker.start();
    clock.start();
    form.OpenDataFile(argv[1]);
    const qint64 loaded = clock.elapsed();
    ticker.stop();
    // The chart fills from the table and draws at its next paint.
    VibrationChartFrm->resize(1280, 262);
    QElapsedTimer drawClock;
    drawClock.start();
    VibrationChartFrm->DBChart2->replot();
    const qint64 drawn = drawClock.elapsed();

    std::printf("records loaded        : %lld\n", static_cast<long long>(form.MemTab.VisibleRecordCount()));
    std::printf("progress dialog after : %lld ms\n", static_cast<long long>(dialogAt));
    std::printf("longest event gap     : %lld ms (while the dialog was up)\n", static_cast<long long>(longestGap));
    std::printf("progress steps shown  : %d\n", steps);
    if (cancelledAt >= 0)
        std::printf("cancel to return      : %lld ms\n", static_cast<long long>(loaded - cancelledAt));
    std::printf("load                  : %lld ms\n", static_cast<long long>(loaded));
    std::printf("chart fill + draw     : %lld ms\n", static_cast<long long>(drawn));
    delete VibrationChartFrm;
    VibrationChartFrm = nullptr;
    return 0;
}
