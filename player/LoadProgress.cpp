#include "LoadProgress.h"

#include "MiscRefsGui.h"

#include <QFontMetrics>
#include <QProgressDialog>
#include <algorithm>

TLoadProgress::TLoadProgress(TMemTable& table, QWidget* owner, TSeismaraMainFrm::TLoadProgressTiming timing)
    : m_Table(table), m_Owner(owner), m_Timing(timing), m_SavedHook(table.OnProgress),
      m_SavedFlags(table.ProgressFlags) {
    m_Clock.start();
    m_Table.ProgressFlags.Include(mtpcLoad);
    m_Table.OnProgress = [this](TCustomMemTable&, int percent, TMemTableProgressCode code) {
        if (code == mtpcLoad)
            Report(percent);
    };
}

TLoadProgress::~TLoadProgress() {
    m_Table.OnProgress = m_SavedHook;
    m_Table.ProgressFlags = m_SavedFlags;
    if (m_Dialog)
        QApplication::restoreOverrideCursor();
}

void TLoadProgress::Report(int percent) {
    // The end step reports once more after a cancel; that report must let the load finish.
    if (m_Cancelled)
        return;
    const qint64 now = m_Clock.elapsed();
    if (!m_Dialog) {
        if (now < m_Timing.DelayMs)
            return;
        ShowDialog();
    } else if (now - m_LastPump < m_Timing.PumpMs) {
        return;
    }
    m_LastPump = now;
    m_Dialog->setValue(std::clamp(percent, 0, 100));
    // The dialog is application-modal: the other windows take no input while it runs.
    QCoreApplication::processEvents();
    if (m_Dialog->wasCanceled()) {
        m_Cancelled = true;
        throw ELoadCancelled("Loading cancelled");
    }
}

void TLoadProgress::ShowDialog() {
    m_Dialog = std::make_unique<QProgressDialog>(QStringLiteral("Loading the data file..."),
                                                 QStringLiteral("Cancel"), 0, 100, m_Owner);
    m_Dialog->setWindowTitle(QString::fromStdString(ApplicationTitle()));
    m_Dialog->setWindowModality(Qt::ApplicationModal);
    m_Dialog->setMinimumDuration(0);
    m_Dialog->setAutoClose(false);
    m_Dialog->setAutoReset(false);
    // Wide enough for its title and its text, whatever the style's first guess.
    const QFontMetrics metrics(m_Dialog->font());
    m_Dialog->setMinimumWidth(std::max(
        {360, m_Dialog->sizeHint().width(), metrics.horizontalAdvance(m_Dialog->windowTitle()) + 120}));
    m_Dialog->adjustSize();
    // The pointer over the dialog is an arrow: it can be used.
    QApplication::setOverrideCursor(Qt::ArrowCursor);
    m_Dialog->show();
}
