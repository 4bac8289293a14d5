// The import dialog of a logger export: the first rows as the chosen layout splits them, and what was
// detected (separator, decimal mark, header row, the time column or the sample rate, the unit, the X,
// Y and Z columns), each of which the user can change. Every change detects the rest again, so the
// rows and the choices always agree; a layout that cannot be read says why and cannot be accepted.
#pragma once

#include "ImportOptions.h"

#include <QDialog>
#include <string>

class QCheckBox;
class QComboBox;
class QDialogButtonBox;
class QDoubleSpinBox;
class QLabel;
class QTableWidget;

class TImportDialog : public QDialog {
    Q_OBJECT
public:
    // Head: the file's first bytes (enough for the rows shown and the detection); Choices: what the
    // user chose for files of this header shape before (empty for a new shape).
    TImportDialog(QWidget* parent, const std::string& fileName, std::string head,
                  const dataimport::ImportOptions& choices);

    // Every choice as the dialog shows it, for the import.
    dataimport::ImportOptions Options() const;
    // What the shown choices detect (valid when Error() is empty).
    const dataimport::Detection& Found() const { return m_Found; }
    // Why the shown choices cannot be read, or empty.
    QString Error() const;

    QComboBox* SeparatorBox = nullptr;
    QComboBox* DecimalBox = nullptr;
    QCheckBox* HeaderBox = nullptr;
    QComboBox* TimeBox = nullptr; // "Sample rate", then every column
    QDoubleSpinBox* RateBox = nullptr;
    QComboBox* UnitBox = nullptr;
    QComboBox* AxisBoxes[3] = {};
    QTableWidget* Rows = nullptr;
    QLabel* Message = nullptr;
    QDialogButtonBox* Buttons = nullptr;

private:
    // Detects with the given choices and shows the result in every control.
    void Detect(const dataimport::ImportOptions& choices);
    void ShowRows();
    // A choice changed: the layout ones (separator, decimal mark, header) let the columns be found
    // again; the others keep every choice.
    void LayoutChanged();
    void ChoiceChanged();

    std::string m_FileName;
    std::string m_Head;
    dataimport::Detection m_Found;
    QString m_Error;
    bool m_Filling = false;
};
