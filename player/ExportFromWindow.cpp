#include "ExportFromWindow.h"

#include "ChartAnalysis.h"
#include "ChartBinding.h"
#include "DerivedSeries.h"
#include "ExportJob.h"
#include "MediaHandles.h"
#include "MiscRefsGui.h"
#include "SeismaraMain.h"
#include "SpinEdit.h"
#include "TableSeries.h"
#include "VibrationChart.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QProgressDialog>
#include <QRegularExpression>

namespace {

// The progress bar's steps (a tenth of a percent).
constexpr int ProgressSteps = 1000;

const char* const VideoFilters = "MP4 video (*.mp4);;QuickTime movie (*.mov);;Matroska video (*.mkv)";
const char* const ChartFilters = "QuickTime movie with alpha (*.mov);;WebM movie with alpha (*.webm);;"
                                 "PNG pictures, one per frame (*.png)";

bool HasSuffix(const QString& path) {
    return !QFileInfo(path).suffix().isEmpty();
}

// The name the export writes for a name chosen in the save dialog: the chosen type's extension when
// the name has none; for PNG pictures a numbered pattern beside the chosen name (chart.png:
// chart-000001.png, chart-000002.png, ...).
QString OutputForChosenName(bool chartOnly, QString path, const QString& filter) {
    if (!chartOnly)
        return HasSuffix(path) ? path : path + ".mp4";
    if (!HasSuffix(path))
        path += filter.contains("*.webm") ? ".webm" : filter.contains("*.png") ? ".png" : ".mov";
    if (path.endsWith(".png", Qt::CaseInsensitive) && !path.contains('%'))
        path.insert(path.size() - 4, "-%06d");
    return path;
}

} // namespace

TWindowExport::TWindowExport(TSeismaraMainFrm* main, TVibrationChartFrm* chart)
    : QObject(main), m_Main(main), m_Chart(chart) {
    AskOutputPath = [this](bool chartOnly, const QString& suggested) {
        QString filter;
        const QString chosen =
            QFileDialog::getSaveFileName(m_Main, chartOnly ? "Export chart only" : "Export video with chart",
                                         suggested, chartOnly ? ChartFilters : VideoFilters, &filter);
        return chosen.isEmpty() ? chosen : OutputForChosenName(chartOnly, chosen, filter);
    };
}

TWindowExport::~TWindowExport() {
    // Stops a running export and removes its partial output before the window's table goes.
    delete m_Job;
    delete m_Progress;
}

bool TWindowExport::Running() const {
    return m_Job && m_Job->Running();
}

void TWindowExport::ExportVideoWithChart() {
    Export(false);
}

void TWindowExport::ExportChartOnly() {
    Export(true);
}

QString TWindowExport::SuggestedOutput(bool chartOnly) const {
    const QFileInfo video(QString::fromStdString(m_Main->OD1FileName));
    return video.dir().filePath(video.completeBaseName() + (chartOnly ? "-chart.mov" : "-with-chart.mp4"));
}

TExportOptions TWindowExport::OptionsFromWindow(bool chartOnly, const std::string& output) const {
    TExportOptions options;
    options.Kind = chartOnly ? ChartOnlyKindForName(output) : TExportOptions::TKind::VideoWithChart;
    options.OutputFile = output;
    options.VideoFile = m_Main->OD1FileName;
    options.DataFile = m_Main->OD2FileName;
    // The cursor's rule of the window: exact mode maps frame times by the alignment (the offset box's
    // decimal seconds and the clock rate), the default mode reads whole seconds (other text counts as
    // 0 there).
    options.ExactCursor = m_Main->ExactCursor();
    if (options.ExactCursor) {
        // The mapping the window's exact cursor uses: the offset and the alignment's clock rate.
        const alignment::TimeMapping mapping = m_Main->CursorMapping();
        options.Offset = mapping.OffsetSeconds;
        options.RatePpm = mapping.RatePpm;
    } else {
        options.Offset = m_Main->SpinEdit1->Value();
    }
    options.Alpha = m_Chart->AlphaBlendValue();
    return options;
}

void TWindowExport::CopyChartLook(const TVibrationChartFrm& from, TVibrationChartFrm& to, TMemTable& table) {
    to.SetTitle(from.Title());
    BindChartToTable(to, table);
    // The analyses' filter over X, Y and Z and the |a| series draw in the export as in the window.
    TDerivedSeries* derived = to.Analysis()->Derived();
    derived->SetFilter(from.Analysis()->Derived()->Filter());
    derived->SetMagnitudeShown(from.Analysis()->Derived()->MagnitudeShown());
    to.SetBottomAxisTitle(from.BottomAxisTitle());
    for (int i = 0; i < TVibrationChartFrm::SeriesCount; ++i)
        to.SetSeriesActive(i, from.SeriesActive(i));
    to.DBChart2->View = from.DBChart2->View;
    to.SetFitVisibleData(from.FitVisibleData());
    to.SetValuesAtCursor(from.ValuesAtCursor());
    to.DBChart2->replot();
}

void TWindowExport::Export(bool chartOnly) {
    if (Running())
        return;
    if (m_Main->OD1FileName.empty() || !m_Chart->Series(0)->DataSource())
        throw EExportError("Open a video file and a data file before exporting");
    const QString output = AskOutputPath ? AskOutputPath(chartOnly, SuggestedOutput(chartOnly)) : QString();
    if (output.isEmpty())
        return;

    TSeismaraMainFrm* main = m_Main;
    TVibrationChartFrm* chart = m_Chart;
    auto* job = new TExportJob(
        OptionsFromWindow(chartOnly, output.toStdString()),
        [main, chart](TVibrationChartFrm& exported) { CopyChartLook(*chart, exported, main->MemTab); }, this);
    m_Job = job;

    // Modal for the whole application: the data and the window's look stay as they are while the
    // export reads them; the window still plays and repaints.
    auto* progress = new QProgressDialog(chartOnly ? "Exporting the chart\u2026"
                                                   : "Exporting the video with the chart\u2026",
                                         "Cancel", 0, ProgressSteps, m_Main);
    m_Progress = progress;
    progress->setWindowTitle(QString::fromStdString(ApplicationTitle()));
    progress->setWindowModality(Qt::ApplicationModal);
    progress->setAutoClose(false);
    progress->setAutoReset(false);
    progress->setMinimumDuration(0);
    progress->setValue(0);
    connect(progress, &QProgressDialog::canceled, job, [job, progress] {
        progress->setLabelText("Cancelling\u2026");
        job->Cancel();
    });
    connect(job, &TExportJob::Progress, progress, [progress](qint64 done, qint64 expected) {
        if (expected > 0)
            progress->setValue(
                static_cast<int>(std::min<qint64>(ProgressSteps, done * ProgressSteps / expected)));
        else
            progress->setLabelText(QString("Exporting: %1 frames").arg(done));
    });
    connect(job, &TExportJob::Finished, this,
            [this, job, progress](bool done, bool cancelled, const QString& message) {
                progress->hide();
                progress->deleteLater();
                job->deleteLater();
                emit ExportEnded(done, cancelled, message);
                if (!done && !cancelled)
                    ShowException(EExportError(message.toStdString()));
            });
    progress->show();
    job->Start();
}
