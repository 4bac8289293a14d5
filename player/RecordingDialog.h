// The import dialog of a recording: what the file holds (channels, sample rate, length) and which
// channels are X, Y and Z, the rate and the g a full-scale sample stands for, each changeable.
#pragma once

#include "ImportOptions.h"

#include <QDialog>
#include <string>

class QComboBox;
class QDialogButtonBox;
class QDoubleSpinBox;
class QLabel;

class TRecordingDialog : public QDialog {
    Q_OBJECT
public:
    // Found: what the file holds read with Choices (the channels, rate and scale shown first).
    TRecordingDialog(QWidget* parent, const std::string& fileName, const dataimport::Detection& found);

    dataimport::ImportOptions Options() const;

    QLabel* Summary = nullptr;
    QComboBox* AxisBoxes[3] = {};
    QDoubleSpinBox* RateBox = nullptr;
    QDoubleSpinBox* ScaleBox = nullptr;
    QDialogButtonBox* Buttons = nullptr;
};
