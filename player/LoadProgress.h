// The progress of a long data load or import: a modal dialog with the percentage and Cancel, fed by
// the table's progress report. Shared by the .vdf load and every import, so both look and cancel alike.
#pragma once

#include "Exceptions.h"
#include "MemTable.h"
#include "SeismaraMain.h"

#include <QApplication>
#include <QElapsedTimer>
#include <memory>

class QProgressDialog;
class QWidget;

// Thrown from the progress report when the user cancelled the load: the load ends as a failed one.
class ELoadCancelled : public Exception {
public:
    using Exception::Exception;
    const char* ClassName() const noexcept override { return "ELoadCancelled"; }
};

// Busy mouse pointer for the whole load, fill and first draw.
class TBusyCursor {
public:
    TBusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~TBusyCursor() { QApplication::restoreOverrideCursor(); }
    TBusyCursor(const TBusyCursor&) = delete;
    TBusyCursor& operator=(const TBusyCursor&) = delete;
};

// Hooks the table's progress report for the time of one load. Once the load has run for a while a
// modal progress dialog shows the percentage and a Cancel button, and the event loop runs now and then
// so the windows stay drawn and the dialog answers; before the dialog is up user input waits. Cancel
// ends the load as a failure of its own kind. The table's own settings come back after.
class TLoadProgress {
public:
    TLoadProgress(TMemTable& table, QWidget* owner, TSeismaraMainFrm::TLoadProgressTiming timing);
    ~TLoadProgress();
    TLoadProgress(const TLoadProgress&) = delete;
    TLoadProgress& operator=(const TLoadProgress&) = delete;

private:
    void Report(int percent);
    void ShowDialog();

    TMemTable& m_Table;
    QWidget* m_Owner;
    TSeismaraMainFrm::TLoadProgressTiming m_Timing;
    TMemTableProgressEvent m_SavedHook;
    TMemTableProgressFlags m_SavedFlags;
    QElapsedTimer m_Clock;
    qint64 m_LastPump = 0;
    bool m_Cancelled = false;
    std::unique_ptr<QProgressDialog> m_Dialog;
};
