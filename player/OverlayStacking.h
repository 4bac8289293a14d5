// Keeps the stay-on-top chart window in step with the main window the way desktop users expect:
// while the main window is minimized the overlay is hidden, and comes back in place on restore; while
// any modal dialog or message box of the program is open the overlay gives up its stay-on-top state,
// so it never covers the dialog, and takes it back when the last one closes.
#pragma once

#include <QObject>
#include <QPointer>
#include <QSet>

class QWidget;

class TOverlayStacking : public QObject {
    Q_OBJECT
public:
    // Watches the whole application for modal windows; Overlay is the window that stays on top.
    TOverlayStacking(QWidget* MainWindow, QWidget* Overlay, QObject* parent = nullptr);
    ~TOverlayStacking() override;

    // The main window's minimized state changed (called from its state-change handler).
    void MainWindowStateChanged();

    // True while the overlay is held below a modal window.
    bool HeldDown() const { return !m_OpenModals.isEmpty(); }
    // True while the overlay is hidden because the main window is minimized.
    bool HiddenForMinimize() const { return m_HiddenForMinimize; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ApplyStaysOnTop();

    QPointer<QWidget> m_MainWindow;
    QPointer<QWidget> m_Overlay;
    QSet<QObject*> m_OpenModals;
    bool m_HiddenForMinimize = false;
};
