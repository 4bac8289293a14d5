// "Export video with chart…" and "Export chart only…" from the chart's context menu: the export of
// what the window shows now (the exact or whole-second cursor with its offset, the chart's alpha, its
// view, shown series and readout), to a file chosen in a save dialog, with a progress dialog whose
// Cancel stops it and removes the partial output. The export runs beside the window (TExportJob).
#pragma once

#include "ExportOptions.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>

class QProgressDialog;
class TExportJob;
class TSeismaraMainFrm;
class TVibrationChartFrm;

class TWindowExport : public QObject {
    Q_OBJECT
public:
    TWindowExport(TSeismaraMainFrm* main, TVibrationChartFrm* chart);
    ~TWindowExport() override;

    // The menu's entries: asks for the output, then exports with progress. Refused (with a message
    // box) without a video and data, or while an export runs.
    void ExportVideoWithChart();
    void ExportChartOnly();

    // The export's settings from the window as it stands, to `output`.
    TExportOptions OptionsFromWindow(bool chartOnly, const std::string& output) const;
    // Gives an export's chart the look of the window's: title, data, the analyses' filter and |a|,
    // view, shown series, left axis, the values readout.
    static void CopyChartLook(const TVibrationChartFrm& from, TVibrationChartFrm& to, class TMemTable& table);

    // Asks where the export goes (empty: cancelled); the default is a save dialog. Tests replace it.
    std::function<QString(bool chartOnly, const QString& suggested)> AskOutputPath;

    bool Running() const;
    QProgressDialog* ProgressDialog() const { return m_Progress; }

signals:
    // An export ended: done, cancelled by the user, or failed (the reason was shown).
    void ExportEnded(bool done, bool cancelled, const QString& message);

private:
    void Export(bool chartOnly);
    QString SuggestedOutput(bool chartOnly) const;

    TSeismaraMainFrm* m_Main;
    TVibrationChartFrm* m_Chart;
    QPointer<TExportJob> m_Job;
    QPointer<QProgressDialog> m_Progress;
};
