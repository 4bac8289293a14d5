/*
 * Tests the GUI helpers for delays, error text, warning prompts and exceptions that escape event
 * handlers, running under a TApplication whose title is set in main. A helper that sees a modal
 * message box blocks in that box's own event loop. So answerNextBox starts a polling timer before
 * such a call. When the box appears, the timer records what it showed into a SeenBox and presses a
 * button on it, which lets the call return. ThrowingObject runs a test's lambda from inside event
 * dispatch, so an exception leaves a real event handler.
 */
#include "MiscRefsGui.h"

#include "Exceptions.h"

#include <QAbstractButton>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <ctime>
#include <functional>

namespace {

// Reports the process's CPU time in seconds. Set against wall-clock time, it tells a wait that
// sleeps from one that busy-loops.
double processCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// What a modal message box showed, captured by the timer that dismissed it.
struct SeenBox {
    bool seen = false;
    QString title, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QWidget* parent = nullptr;
};

// Polls until a modal message box is up, records it and presses the given button on it.
void answerNextBox(QMessageBox::StandardButton button, SeenBox& seen) {
    // The timer has no parent, and it deletes itself only once it has found a box. Polling every
    // 20 ms keeps running through the modal loop of the call under test.
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, poll, [poll, button, &seen] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr)
            return;
        // The box is read before the click, because the click ends its modal loop.
        seen = {true, box->windowTitle(), box->text(), box->icon(), box->parentWidget()};
        poll->deleteLater();
        // A button the box lacks falls back to reject(), so the waiting call still returns.
        if (QAbstractButton* b = box->button(button))
            b->click();
        else
            box->reject();
    });
    poll->start(20);
}

// Raises an exception from inside an event handler, as a button or timer handler would.
class ThrowingObject : public QObject {
public:
    std::function<void()> onEvent;

protected:
    // Only QEvent::User counts as handled and runs onEvent. Every other event goes to QObject's
    // default handling.
    bool event(QEvent* e) override {
        if (e->type() == QEvent::User) {
            onEvent();
            return true;
        }
        return QObject::event(e);
    }
};

} // namespace

class MiscRefsGuiTest : public QObject {
    Q_OBJECT
private slots:
    void delayWaitsWhileEventsRun() {
        bool timerFired = false;
        // The 100 ms timer falls inside the 500 ms delay, so timerFired shows that events were
        // dispatched during the wait.
        QTimer::singleShot(100, [&] { timerFired = true; });
        QElapsedTimer wall;
        const double cpuBefore = processCpuSeconds();
        wall.start();
        DelayMs(500);
        const qint64 elapsed = wall.elapsed();
        const double cpu = processCpuSeconds() - cpuBefore;
        QVERIFY2(elapsed >= 500, qPrintable(QString::number(elapsed)));
        QVERIFY(timerFired);
        // The wait sleeps in the event dispatcher instead of spinning a core.
        QVERIFY2(cpu < 0.5 * elapsed / 1000.0,
                 qPrintable(QString("cpu %1 s over %2 ms").arg(cpu).arg(elapsed)));
    }

    void delayOfZeroOrLessReturnsAtOnce() {
        for (int ms : {0, -1, -1000}) {
            bool timerFired = false;
            // A zero-delay timer is already due. It must still be pending after DelayMs(ms) for ms
            // ≤ 0, and it fires only on the explicit processEvents.
            QTimer::singleShot(0, [&] { timerFired = true; });
            QElapsedTimer wall;
            wall.start();
            DelayMs(ms);
            QVERIFY(wall.elapsed() < 50);
            QVERIFY2(!timerFired, "no events are processed");
            QCoreApplication::processEvents();
            QVERIFY(timerFired);
        }
    }

    // '.', '!' and ')' come at or before '.' in ASCII, and those endings are kept. '/', digits,
    // letters and non-ASCII endings gain a full stop. Empty text stays empty.
    void errorDisplayText_data() {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("shown");
        QTest::newRow("letter") << "abc"
                                << "abc.";
        QTest::newRow("full stop") << "abc."
                                   << "abc.";
        QTest::newRow("'!' sorts before '.'") << "abc!"
                                              << "abc!";
        QTest::newRow("')' sorts before '.'") << "Error (x)"
                                              << "Error (x)";
        QTest::newRow("'/' sorts after '.'") << "a/"
                                             << "a/.";
        QTest::newRow("digit") << "code 5"
                               << "code 5.";
        QTest::newRow("non-ASCII last character") << "Café"
                                                  << "Café.";
        QTest::newRow("empty") << ""
                               << "";
    }
    void errorDisplayText() {
        QFETCH(QString, message);
        QFETCH(QString, shown);
        QCOMPARE(QString::fromStdString(ErrorDisplayText(message.toStdString())), shown);
    }

    void confirmWarningAnswers_data() {
        QTest::addColumn<int>("button");
        QTest::addColumn<bool>("result");
        QTest::newRow("Yes") << int(QMessageBox::Yes) << true;
        QTest::newRow("No") << int(QMessageBox::No) << false;
    }
    void confirmWarningAnswers() {
        QFETCH(int, button);
        QFETCH(bool, result);
        // The window is made active so the box can be checked to have it as parent.
        QWidget window;
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        SeenBox seen;
        // This must be armed before ConfirmWarning, which does not return until the box is
        // answered.
        answerNextBox(static_cast<QMessageBox::StandardButton>(button), seen);
        QCOMPARE(ConfirmWarning("Replace the files?", "Upgrade"), result);
        QVERIFY(seen.seen);
        QCOMPARE(seen.text, QString("Replace the files?"));
        QCOMPARE(seen.title, QString("Upgrade"));
        QCOMPARE(seen.icon, QMessageBox::Warning);
        QCOMPARE(seen.parent, &window);
    }

    void escapedExceptionIsShownAndProgramGoesOn_data() {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("shown");
        QTest::newRow("full stop appended") << "Stream read error"
                                            << "Stream read error.";
        QTest::newRow("kept as is") << "Bad file."
                                    << "Bad file.";
    }
    void escapedExceptionIsShownAndProgramGoesOn() {
        QFETCH(QString, message);
        QFETCH(QString, shown);
        ThrowingObject target;
        int handled = 0;
        // Only the first event throws. The second shows the same handler still receives events
        // afterwards.
        target.onEvent = [&] {
            ++handled;
            if (handled == 1)
                throw EReadError(message.toStdString());
        };
        SeenBox seen;
        answerNextBox(QMessageBox::Ok, seen);
        QCoreApplication::postEvent(&target, new QEvent(QEvent::User));
        // The box appears only once the posted event is dispatched, so the check retries until it
        // is seen.
        QTRY_VERIFY(seen.seen);
        QCOMPARE(seen.text, shown);
        QCOMPARE(seen.title, QString("Test Title"));
        QCOMPARE(seen.icon, QMessageBox::Critical);
        // The next event reaches the same handler normally.
        QCoreApplication::postEvent(&target, new QEvent(QEvent::User));
        QTRY_COMPARE(handled, 2);
    }
};

int main(int argc, char** argv) {
    // This title is the one expected on the error box in escapedExceptionIsShownAndProgramGoesOn.
    TApplication app(argc, argv);
    app.SetTitle("Test Title");
    MiscRefsGuiTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "MiscRefsGuiTest.moc"
