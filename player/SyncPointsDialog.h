// "Sync points…": the pairs made so far with each one's residual against the fitted mapping, the
// mapping itself, and buttons to remove the selected pair or clear them all.
#pragma once

#include <QDialog>

class QLabel;
class QPushButton;
class QTableWidget;
class TAlignmentSession;

class TSyncPointsDialog : public QDialog {
    Q_OBJECT
public:
    TSyncPointsDialog(QWidget* Parent, TAlignmentSession& Session);

    QLabel* Mapping = nullptr;
    QTableWidget* Pairs = nullptr;
    QPushButton* RemoveButton = nullptr;
    QPushButton* ClearButton = nullptr;

private:
    void Fill();

    TAlignmentSession& m_Session;
};
