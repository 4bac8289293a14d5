/*
 * Appends the data and alignment entries to the chart's context menu, set off by two separators.
 * Each action is parented to the main window and calls into it or its alignment session. One
 * update lambda enables the entries; it runs now, each time the menu is about to show, and on
 * every alignment change, so the M shortcut is greyed outside exact-cursor mode even with the menu
 * closed.
 */
#include "ChartDataMenu.h"

#include "AlignmentSession.h"
#include "SeismaraMain.h"
#include "SyncPointsDialog.h"
#include "VibrationChart.h"

#include <QAction>
#include <QMenu>

void AddChartDataMenu(TSeismaraMainFrm& Main, TVibrationChartFrm& Chart) {
    QMenu* menu = Chart.ContextMenu();
    // Builds one entry: the action, owned by Main, is appended to the menu and its trigger runs
    // handler in Main's context.
    auto entry = [&](const char* text, auto handler) {
        auto* action = new QAction(QString::fromUtf8(text), &Main);
        menu->addAction(action);
        QObject::connect(action, &QAction::triggered, &Main, handler);
        return action;
    };
    auto* before = new QAction(&Main);
    before->setSeparator(true);
    menu->addAction(before);
    QAction* camera = entry("Use the camera's accelerometer", [&Main] { Main.UseCameraData(); });
    camera->setObjectName("UseCameraData");
    QAction* save = entry("Save data as .vdf\u2026", [&Main] { Main.SaveDataAsVdfClick(); });
    save->setObjectName("SaveDataAsVdf");
    auto* between = new QAction(&Main);
    between->setSeparator(true);
    menu->addAction(between);
    QAction* mark = entry("Mark this frame", [&Main] { Main.Alignment()->MarkThisFrame(); });
    mark->setObjectName("MarkThisFrame");
    // The key works in both windows, as the menu's entry does.
    mark->setShortcut(QKeySequence(Qt::Key_M));
    // Added to both windows so the M key works whichever of them has focus.
    Main.addAction(mark);
    Chart.addAction(mark);
    QAction* points = entry("Sync points\u2026", [&Main] {
        // The modal dialog edits the session directly.
        TSyncPointsDialog dialog(&Main, *Main.Alignment());
        dialog.exec();
    });
    points->setObjectName("SyncPoints");
    QAction* sound = entry("Find offset from sound", [&Main] { Main.FindOffsetFromSound(); });
    sound->setObjectName("FindOffsetFromSound");
    QAction* reset = entry("Reset alignment", [&Main] { Main.Alignment()->Reset(); });
    reset->setObjectName("ResetAlignment");

    auto update = [&Main, camera, save, mark, points, sound, reset] {
        camera->setEnabled(Main.VideoHasCameraData());
        save->setEnabled(Main.CanSaveData());
        // Mark, points and reset follow exact mode alone; finding the offset from sound also needs
        // saveable data and a non-empty OD1FileName.
        const bool exact = Main.ExactCursor();
        const bool data = Main.CanSaveData();
        mark->setEnabled(exact);
        points->setEnabled(exact);
        sound->setEnabled(exact && data && !Main.OD1FileName.empty());
        reset->setEnabled(exact);
    };
    QObject::connect(menu, &QMenu::aboutToShow, &Main, update);
    // ExactModeChanged ends in Changed, so toggling exact mode updates the entries and the key
    // without opening the menu.
    QObject::connect(Main.Alignment(), &TAlignmentSession::Changed, &Main, update);
    update();
}
