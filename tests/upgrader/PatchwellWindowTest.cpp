// The window's layout, caption and commands, in-process on the offscreen platform.
#include "CommandLine.h"
#include "MiscRefsGui.h"
#include "PatchwellMain.h"

#include <QLocale>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QtTest>

class TestPatchwellWindow : public QObject {
    Q_OBJECT
private slots:
    // QtTest runs init before every test function, so each one starts from the same program
    // arguments and the C locale, even after a test such as the percent test switches the default
    // locale to German.
    void init() {
        ApplyProgramArgs({"http://127.0.0.1:1/none", "/nonexistent/", "app", 0, 0});
        QLocale::setDefault(QLocale::c());
    }

    // A form built with no user action must have this exact window size, frameless flag,
    // background colour, font and child geometry.
    void layoutAndCreationOrder() {
        TPatchwellMainFrm form;
        QCOMPARE(form.size(), QSize(532, 281));
        QVERIFY(form.windowFlags() & Qt::FramelessWindowHint);
        QCOMPARE(form.palette().color(QPalette::Window), QColor(231, 244, 248));
        QCOMPARE(form.font().family(), QStringLiteral("Tahoma"));
        QCOMPARE(form.font().pixelSize(), 11);

        const struct {
            QWidget* widget;
            QRect geometry;
        } places[] = {
            {form.Image1, {24, 56, 86, 86}},        {form.Image2, {0, 0, 532, 50}},
            {form.Image4, {20, 13, 24, 24}},        {form.SpeedButton2, {430, 14, 30, 20}},
            {form.SpeedButton1, {459, 14, 49, 20}}, {form.Image3, {0, 241, 532, 40}},
            {form.Memo1, {120, 56, 385, 89}},       {form.ProgressBar1, {32, 184, 473, 25}},
            {form.Button2, {256, 227, 110, 25}},    {form.Button1, {384, 227, 110, 25}},
        };
        // QCOMPARE returns from the test at the first mismatch, so a failure names only the first
        // widget whose geometry differs.
        for (const auto& p : places)
            QCOMPARE(p.widget->geometry(), p.geometry);
        QCOMPARE(form.Label1->pos(), QPoint(34, 160));
        QCOMPARE(form.Label2->pos(), QPoint(56, 16));

        // Artwork at its stated sizes; the banners are wider than the window and shown unscaled.
        QCOMPARE(form.Image1->pixmap().size(), QSize(86, 86));
        QCOMPARE(form.Image2->pixmap().size(), QSize(900, 50));
        QCOMPARE(form.Image3->pixmap().size(), QSize(900, 40));
        QCOMPARE(form.Image4->pixmap().size(), QSize(24, 24));
        QVERIFY(form.Image4->pixmap().hasAlphaChannel());
        QCOMPARE(form.SpeedButton2->iconSize(), QSize(29, 18));
        QCOMPARE(form.SpeedButton1->iconSize(), QSize(48, 18));

        // Created after the banner, the icon, the two buttons and the title lie on top of it.
        QCOMPARE(form.childAt(30, 20), form.Image4);
        QCOMPARE(form.childAt(440, 20), form.SpeedButton2);
        QCOMPARE(form.childAt(480, 20), form.SpeedButton1);
        QCOMPARE(form.childAt(60, 20), form.Label2);
        // The title label ends before x = 300, so the banner itself is the child found there.
        QCOMPARE(form.childAt(300, 30), form.Image2);
        QCOMPARE(form.Label2->palette().color(QPalette::WindowText), QColor(Qt::white));
        QVERIFY(form.Label2->font().bold());

        QCOMPARE(form.Memo1->toPlainText(), QStringLiteral("Initializing ..."));
        QVERIFY(form.Memo1->isReadOnly());
        QCOMPARE(form.Memo1->lineWrapMode(), QPlainTextEdit::NoWrap);
        QCOMPARE(form.Memo1->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        QCOMPARE(form.Memo1->frameShape(), QFrame::NoFrame);
        QCOMPARE(form.Label1->text(), QStringLiteral("..."));
        QCOMPARE(form.ProgressBar1->minimum(), 0);
        QCOMPARE(form.ProgressBar1->maximum(), 100);
        QCOMPARE(form.ProgressBar1->value(), 0);
        QCOMPARE(form.Button2->text(), QStringLiteral("Upgrade !"));
        QCOMPARE(form.Button1->text(), QStringLiteral("Cancel"));
        QVERIFY(form.Button2->isHidden());
        QVERIFY(!form.Button1->isHidden());
        // The timer is already running at its one-second interval as soon as the constructor
        // returns.
        QVERIFY(form.Timer1->isActive());
        QCOMPARE(form.Timer1->interval(), 1000);
    }

    // Each row probes one edge of the window mask. At row 140 the inside spans x = 10 to 521,
    // which leaves 10-pixel strips at both sides of the 532-wide window. At column 266 it spans y
    // = 5 to 270, which leaves 5 pixels at the top and 10 at the bottom of the 281-high window.
    // The corner point (10, 5) lies on both edges but is cut away by the rounding, while (13, 8)
    // is already inside the curve.
    void roundedShape_data() {
        QTest::addColumn<QPoint>("point");
        QTest::addColumn<bool>("inside");
        QTest::newRow("left strip") << QPoint(9, 140) << false;
        QTest::newRow("first column") << QPoint(10, 140) << true;
        QTest::newRow("last column") << QPoint(521, 140) << true;
        QTest::newRow("right strip") << QPoint(522, 140) << false;
        QTest::newRow("top strip") << QPoint(266, 4) << false;
        QTest::newRow("first row") << QPoint(266, 5) << true;
        QTest::newRow("last row") << QPoint(266, 270) << true;
        QTest::newRow("bottom strip") << QPoint(266, 271) << false;
        QTest::newRow("cut corner") << QPoint(10, 5) << false;
        QTest::newRow("inside the corner's curve") << QPoint(13, 8) << true;
    }
    // Each data row gets a fresh form, so every probe checks the mask as the constructor set it.
    void roundedShape() {
        QFETCH(QPoint, point);
        QFETCH(bool, inside);
        TPatchwellMainFrm form;
        QCOMPARE(form.mask().contains(point), inside);
    }

    void captionRules_data() {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("caption");
        QTest::newRow("106") << "106"
                             << "Patchwell V1.06";
        QTest::newRow("7") << "7"
                           << "Patchwell V7.7";
        QTest::newRow("dotted") << "1.0.0.3"
                                << "Patchwell V1..3";
        QTest::newRow("none") << ""
                              << "Patchwell V.";
    }
    void captionRules() {
        QFETCH(QString, version);
        QFETCH(QString, caption);
        // The version and the expected caption go through std::string in both directions, because
        // CaptionForProductVersion takes and returns standard strings.
        QCOMPARE(QString::fromStdString(CaptionForProductVersion(version.toStdString())), caption);
    }

    // This test program carries a version block with the product version 106, as the real
    // program carries 100: the caption comes from the running executable.
    void captionFromOwnExecutable() {
        TPatchwellMainFrm form;
        QCOMPARE(form.windowTitle(), QStringLiteral("Patchwell V1.06"));
        QCOMPARE(form.Label2->text(), QStringLiteral("Patchwell V1.06"));
        // ApplicationTitle must return the same text that the window title and the header label
        // show.
        QCOMPARE(QString::fromStdString(ApplicationTitle()), QStringLiteral("Patchwell V1.06"));
    }

    // Both values are formatted with two decimals: 375 of 1000 gives 37.50 and 1 of 3 gives 33.33.
    // The last check then switches to the German locale, where the separator becomes a comma.
    void percentTextUsesTheUsersDecimalSeparator() {
        QCOMPARE(PercentText(375, 1000), QStringLiteral("37.50 %"));
        QCOMPARE(PercentText(100, 100), QStringLiteral("100.00 %"));
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        QCOMPARE(PercentText(1, 3), QStringLiteral("33,33 %"));
    }

    // The button is stored as an int and cast back to Qt::MouseButton in the test body.
    void dragByTheBannerWithAnyButton_data() {
        QTest::addColumn<int>("button");
        QTest::newRow("left") << int(Qt::LeftButton);
        QTest::newRow("right") << int(Qt::RightButton);
    }
    void dragByTheBannerWithAnyButton() {
        QFETCH(int, button);
        TPatchwellMainFrm form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        // The window is moved to a known place first, so the drag offset can be measured from it.
        form.move(100, 100);
        const QPoint start = form.pos();
        auto b = Qt::MouseButton(button);
        QTest::mousePress(form.Image2, b, {}, QPoint(200, 25));
        // The press was at (200, 25) and this move goes to (240, 55). That is a drag of (40, 30),
        // so the window must shift by exactly that much. The held button is set in both the button
        // and buttons fields.
        QMouseEvent move(QEvent::MouseMove, QPointF(240, 55), form.Image2->mapToGlobal(QPointF(240, 55)), b,
                         b, {});
        QApplication::sendEvent(form.Image2, &move);
        QCOMPARE(form.pos(), start + QPoint(40, 30));
        QTest::mouseRelease(form.Image2, b, {}, QPoint(240, 55));
        // After the release, a further move with no button held must leave the window where the
        // drag put it.
        QMouseEvent after(QEvent::MouseMove, QPointF(300, 30), form.Image2->mapToGlobal(QPointF(300, 30)),
                          Qt::NoButton, Qt::NoButton, {});
        QApplication::sendEvent(form.Image2, &after);
        QCOMPARE(form.pos(), start + QPoint(40, 30));
    }

    void minimiseButton() {
        TPatchwellMainFrm form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        // A left click on SpeedButton2 alone must minimise the window.
        QTest::mouseClick(form.SpeedButton2, Qt::LeftButton);
        QVERIFY(form.isMinimized());
    }
};

int main(int argc, char** argv) {
    // The program's own TApplication is created, and InstallUnZipHooks is called, before qExec
    // runs the tests. The return value of qExec is nonzero when any test fails.
    TApplication app(argc, argv);
    InstallUnZipHooks();
    TestPatchwellWindow test;
    return QTest::qExec(&test, argc, argv);
}

#include "PatchwellWindowTest.moc"
