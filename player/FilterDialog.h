// "Filter…": the choice of a filter for what the chart draws and reads. "None" removes the filter;
// the Butterworth bands take their corner frequencies and order, the CFC classes nothing more. The
// choice is checked against the data's rate before the dialog closes.
#pragma once

#include "FilterSpec.h"

#include <QDialog>
#include <optional>

class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QSpinBox;

class TFilterDialog : public QDialog {
    Q_OBJECT
public:
    // `rate`: the data's sample rate (0 when unknown: nothing is checked).
    TFilterDialog(QWidget* parent, const std::optional<analysis::FilterSpec>& current, double rate);

    // What the fields say; nullopt for "None".
    std::optional<analysis::FilterSpec> Choice() const;
    void SetChoice(const std::optional<analysis::FilterSpec>& filter);

    QComboBox* KindBox = nullptr;
    QDoubleSpinBox* LowHzEdit = nullptr;
    QDoubleSpinBox* HighHzEdit = nullptr;
    QSpinBox* OrderEdit = nullptr;
    // Why the choice cannot be made (empty while it can).
    QLabel* ErrorLabel = nullptr;
    // A CFC class chosen for data below the rate the class is meant for (it is still made).
    QLabel* NoteLabel = nullptr;

    void accept() override;

private:
    void KindChanged();

    double m_Rate;
};
