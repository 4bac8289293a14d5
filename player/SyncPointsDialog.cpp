/*
 * Shows the session's sync points and their residuals in a table that is rebuilt whole from the
 * session each time it signals Changed. Remove and Clear all only call into the session and rely
 * on that signal to refresh the view. The session is held by reference, so it must outlive the
 * dialog.
 */
#include "SyncPointsDialog.h"

#include "AlignmentSession.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

TSyncPointsDialog::TSyncPointsDialog(QWidget* Parent, TAlignmentSession& Session)
    : QDialog(Parent), m_Session(Session) {
    setWindowTitle(QStringLiteral("Sync points"));
    auto* layout = new QVBoxLayout(this);
    Mapping = new QLabel(this);
    layout->addWidget(Mapping);
    Pairs = new QTableWidget(0, 3, this);
    Pairs->setHorizontalHeaderLabels(
        {QStringLiteral("Video (s)"), QStringLiteral("Data (s)"), QStringLiteral("Residual (ms)")});
    // Read-only rows with single selection make currentRow name exactly one pair for Remove.
    Pairs->setEditTriggers(QAbstractItemView::NoEditTriggers);
    Pairs->setSelectionBehavior(QAbstractItemView::SelectRows);
    Pairs->setSelectionMode(QAbstractItemView::SingleSelection);
    Pairs->horizontalHeader()->setStretchLastSection(true);
    layout->addWidget(Pairs, 1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    RemoveButton = buttons->addButton(QStringLiteral("Remove"), QDialogButtonBox::ActionRole);
    ClearButton = buttons->addButton(QStringLiteral("Clear all"), QDialogButtonBox::ActionRole);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(RemoveButton, &QPushButton::clicked, this, [this] {
        const int row = Pairs->currentRow();
        // currentRow is -1 when no row is current; this check makes Remove do nothing then.
        if (row >= 0)
            m_Session.RemovePoint(size_t(row));
    });
    connect(ClearButton, &QPushButton::clicked, this, [this] { m_Session.ClearPoints(); });
    connect(&m_Session, &TAlignmentSession::Changed, this, [this] { Fill(); });
    resize(420, 300);
    // Fills once for the points already present; later fills come from Changed.
    Fill();
}

void TSyncPointsDialog::Fill() {
    const QString summary = m_Session.Summary();
    Mapping->setText(summary.isEmpty() ? QStringLiteral("No alignment") : summary);
    const auto& points = m_Session.Points();
    const std::vector<double> residuals = m_Session.Residuals();
    // Surplus rows drop with the new count; each cell gets a new item, which the table takes over,
    // freeing the one it replaces.
    Pairs->setRowCount(int(points.size()));
    for (size_t i = 0; i < points.size(); ++i) {
        const int row = int(i);
        Pairs->setItem(row, 0, new QTableWidgetItem(QString::number(points[i].VideoSeconds, 'f', 3)));
        Pairs->setItem(row, 1, new QTableWidgetItem(QString::number(points[i].DataSeconds, 'f', 3)));
        // Residuals are read at each point's index and shown in milliseconds: 0.0123 s reads as
        // 12.3.
        Pairs->setItem(row, 2, new QTableWidgetItem(QString::number(residuals[i] * 1000, 'f', 1)));
    }
    RemoveButton->setEnabled(!points.empty());
    ClearButton->setEnabled(!points.empty());
}
