/*
 * Builds the import dialog from a detection: a summary line, then three combo boxes, one per axis,
 * each listing every channel with the detected column preselected, and spin boxes for the rate and
 * full scale holding the detected values. The buttons only accept or reject the dialog. Options
 * reads the boxes back into import options, so the caller calls it after an accepted exec.
 */
#include "RecordingDialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QLabel>
#include <QVBoxLayout>

TRecordingDialog::TRecordingDialog(QWidget* parent, const std::string& fileName,
                                   const dataimport::Detection& found)
    : QDialog(parent) {
    setWindowTitle(QStringLiteral("Import %1").arg(QString::fromStdString(fileName)));
    auto* layout = new QVBoxLayout(this);
    // Example: 48000 records at 1000 Hz show "48.000 s"; with no positive rate the length shows 0
    // instead of dividing by it.
    const double seconds = found.RateHz > 0 ? double(found.Records) / found.RateHz : 0;
    Summary = new QLabel(QStringLiteral("%1 channels, %2 samples (%3 s)")
                             .arg(found.ColumnNames.size())
                             .arg(found.Records)
                             .arg(QString::number(seconds, 'f', 3)),
                         this);
    layout->addWidget(Summary);
    auto* form = new QFormLayout;
    QStringList channels;
    for (const std::string& name : found.ColumnNames)
        channels << QString::fromStdString(name);
    // The boxes are filled in order, so AxisBoxes[0] is X, [1] is Y and [2] is Z, matching the
    // detection's AxisColumns.
    const char* const axisNames[3] = {"X", "Y", "Z"};
    for (int a = 0; a < 3; ++a) {
        AxisBoxes[a] = new QComboBox(this);
        AxisBoxes[a]->addItems(channels);
        AxisBoxes[a]->setCurrentIndex(found.AxisColumns[size_t(a)]);
        form->addRow(QString::fromLatin1(axisNames[a]), AxisBoxes[a]);
    }
    RateBox = new QDoubleSpinBox(this);
    // The spin box clamps to its range, so a detected rate of 0 appears as 0.001 Hz and would be
    // imported as such.
    RateBox->setRange(0.001, 1e9);
    RateBox->setDecimals(3);
    RateBox->setSuffix(QStringLiteral(" Hz"));
    RateBox->setValue(found.RateHz);
    form->addRow(QStringLiteral("Sample rate"), RateBox);
    ScaleBox = new QDoubleSpinBox(this);
    // A negative full scale is allowed.
    ScaleBox->setRange(-1e6, 1e6);
    ScaleBox->setDecimals(6);
    ScaleBox->setSuffix(QStringLiteral(" g"));
    ScaleBox->setValue(found.ScaleG);
    form->addRow(QStringLiteral("Full scale"), ScaleBox);
    layout->addLayout(form);
    Buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addWidget(Buttons);
    connect(Buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(Buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

dataimport::ImportOptions TRecordingDialog::Options() const {
    dataimport::ImportOptions o;
    for (QComboBox* box : AxisBoxes)
        o.Columns.push_back(std::to_string(box->currentIndex() + 1));
    o.RateHz = RateBox->value();
    o.ScaleG = ScaleBox->value();
    return o;
}
