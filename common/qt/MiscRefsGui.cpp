#include "MiscRefsGui.h"

#include <QMessageBox>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <cstdio>
#include <thread>

namespace {

// The window that owns our modal boxes: the active modal box or window, else the first visible
// ordinary top-level window (tool windows such as overlays are passed over), else none.
QWidget* ownerWindow() {
    if (QWidget* w = QApplication::activeModalWidget())
        return w;
    if (QWidget* w = QApplication::activeWindow())
        return w;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        const Qt::WindowType type = w->windowType();
        if (w->isVisible() && (type == Qt::Window || type == Qt::Dialog))
            return w;
    }
    return nullptr;
}

bool haveWidgetApplication() {
    return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr;
}

} // namespace

void DelayMs(int32_t Milliseconds) {
    if (Milliseconds <= 0)
        return;
    using clock = std::chrono::steady_clock;
    const clock::time_point deadline = clock::now() + std::chrono::milliseconds(Milliseconds);
    if (QCoreApplication::instance() == nullptr) {
        std::this_thread::sleep_until(deadline);
        return;
    }
    // The timer only wakes the event wait at the deadline; its timeout needs no receiver. A precise
    // timer never fires early, and the steady clock decides in any case.
    QTimer wake;
    wake.setSingleShot(true);
    wake.setTimerType(Qt::PreciseTimer);
    for (;;) {
        const clock::time_point now = clock::now();
        if (now >= deadline)
            return;
        if (!wake.isActive())
            wake.start(
                static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count()));
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
}

bool ConfirmWarning(const std::string& Text, const std::string& Caption) {
    QMessageBox box(QMessageBox::Warning, QString::fromStdString(Caption), QString::fromStdString(Text),
                    QMessageBox::Yes | QMessageBox::No, ownerWindow());
    box.setDefaultButton(QMessageBox::Yes);
    return box.exec() == QMessageBox::Yes;
}

std::string ErrorDisplayText(const std::string& message) {
    if (!message.empty() && static_cast<unsigned char>(message.back()) > static_cast<unsigned char>('.'))
        return message + ".";
    return message;
}

std::string ApplicationTitle() {
    if (auto* app = qobject_cast<TApplication*>(QCoreApplication::instance()); app && !app->Title().empty())
        return app->Title();
    return QGuiApplication::applicationDisplayName().toStdString();
}

void ShowException(const std::exception& error) {
    const std::string text = ErrorDisplayText(error.what());
    if (!haveWidgetApplication()) {
        std::fprintf(stderr, "%s\n", text.c_str());
        return;
    }
    QMessageBox box(QMessageBox::Critical, QString::fromStdString(ApplicationTitle()),
                    QString::fromStdString(text), QMessageBox::Ok, ownerWindow());
    box.exec();
}

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool TApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& error) {
        ShowException(error);
        return true;
    }
}
