// What the chart shows of the alignment: a dashed line at each sync point's data time, numbered as the
// sync points list numbers them, and one line of text with the mapping (or the prompt to click the
// event after "Mark this frame"). Drawn on the cursor's layer; nothing is drawn without an alignment.
#pragma once

#include "SyncPointFit.h"

#include <QString>
#include <vector>

class QCPItemStraightLine;
class QCPItemText;
class TDataChart;

class TAlignmentMarks {
public:
    explicit TAlignmentMarks(TDataChart* Chart);
    ~TAlignmentMarks();
    TAlignmentMarks(const TAlignmentMarks&) = delete;
    TAlignmentMarks& operator=(const TAlignmentMarks&) = delete;

    void Show(const std::vector<alignment::SyncPoint>& Points, const QString& Status);
    QString Status() const;
    // The data times marked, in the points' order.
    std::vector<double> MarkedSeconds() const;

private:
    void Clear();

    TDataChart* m_Chart;
    QCPItemText* m_Status = nullptr;
    std::vector<QCPItemStraightLine*> m_Lines;
    std::vector<QCPItemText*> m_Numbers;
};
