#include "OverlayStacking.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>
#include <QWindow>

TOverlayStacking::TOverlayStacking(QWidget* MainWindow, QWidget* Overlay, QObject* parent)
    : QObject(parent), m_MainWindow(MainWindow), m_Overlay(Overlay) {
    qApp->installEventFilter(this);
}

TOverlayStacking::~TOverlayStacking() {
    if (qApp)
        qApp->removeEventFilter(this);
    m_OpenModals.clear();
    ApplyStaysOnTop();
}

bool TOverlayStacking::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type != QEvent::Show && type != QEvent::Hide && type != QEvent::Destroy)
        return false;
    if (type == QEvent::Destroy) {
        if (m_OpenModals.remove(watched))
            ApplyStaysOnTop();
        return false;
    }
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || !widget->isWindow() || widget == m_Overlay)
        return false;
    // The show event arrives before the window is mapped: the overlay steps down before the dialog
    // appears, so no frame of the dialog is ever drawn under it.
    const bool changed = type == QEvent::Show && widget->isModal() ? (m_OpenModals.insert(widget), true)
                                                                   : m_OpenModals.remove(widget);
    if (changed)
        ApplyStaysOnTop();
    return false;
}

void TOverlayStacking::ApplyStaysOnTop() {
    if (!m_Overlay)
        return;
    // The native window's flags change in place (the window manager is asked to change the state);
    // QWidget::setWindowFlags would recreate and hide the window.
    QWindow* window = m_Overlay->windowHandle();
    if (!window)
        return;
    const bool onTop = m_OpenModals.isEmpty() && m_Overlay->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
    if (window->flags().testFlag(Qt::WindowStaysOnTopHint) == onTop)
        return;
    window->setFlag(Qt::WindowStaysOnTopHint, onTop);
    if (onTop && m_Overlay->isVisible())
        m_Overlay->raise();
}

void TOverlayStacking::MainWindowStateChanged() {
    if (!m_MainWindow || !m_Overlay)
        return;
    if (m_MainWindow->isMinimized()) {
        if (m_Overlay->isVisible()) {
            m_HiddenForMinimize = true;
            m_Overlay->hide();
        }
    } else if (m_HiddenForMinimize) {
        m_HiddenForMinimize = false;
        m_Overlay->show();
        m_Overlay->raise();
    }
}
