// "Peaks…": a window listing, for every series the chart draws (through the filter while one is on,
// and |a| while shown), its largest magnitude and, with a threshold, every peak above it. Choosing a
// row moves the chart's cursor to the peak's time, and with the exact cursor the video too.
#pragma once

#include <QWidget>

class QDoubleSpinBox;
class QLabel;
class QTableWidget;
class TVibrationChartFrm;

class TPeaksList : public QWidget {
    Q_OBJECT
public:
    explicit TPeaksList(TVibrationChartFrm* chart);

    // Lists the peaks of what the chart draws now.
    void Refresh();
    // Columns "Series", "Kind", "Sec", "g"; Kind is "largest" or "above".
    QTableWidget* Table = nullptr;
    // Peaks above this magnitude (g) are listed too; 0 lists the largest only.
    QDoubleSpinBox* ThresholdEdit = nullptr;
    // Moves the cursor to a row's time (what choosing the row does).
    void GoToRow(int row);

private:
    TVibrationChartFrm* m_Chart;
    QLabel* m_Note = nullptr;
};
