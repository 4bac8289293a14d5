// The data load of the main window: "Open Data File" reads a .vdf file into MemTab and binds the
// chart's three series to it.
#include "ChartBinding.h"
#include "Exceptions.h"
#include "MiscRefs.h"
#include "MiscRefsGui.h"
#include "SeismaraMain.h"
#include "TableSeries.h"
#include "VibrationChart.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProgressDialog>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

namespace {

// Thrown from the progress report when the user cancelled the load: the load ends as a failed one.
class ELoadCancelled : public Exception {
public:
    using Exception::Exception;
    const char* ClassName() const noexcept override { return "ELoadCancelled"; }
};

// Busy mouse pointer for the whole load, fill and first draw.
class TBusyCursor {
public:
    TBusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~TBusyCursor() { QApplication::restoreOverrideCursor(); }
    TBusyCursor(const TBusyCursor&) = delete;
    TBusyCursor& operator=(const TBusyCursor&) = delete;
};

// Hooks the table's progress report for the time of one load. Once the load has run for a while a
// modal progress dialog shows the percentage and a Cancel button, and the event loop runs now and then
// so the windows stay drawn and the dialog answers; before the dialog is up user input waits. Cancel
// ends the load as a failure of its own kind. The table's own settings come back after.
class TLoadProgress {
public:
    TLoadProgress(TMemTable& table, QWidget* owner, TSeismaraMainFrm::TLoadProgressTiming timing)
        : m_Table(table), m_Owner(owner), m_Timing(timing), m_SavedHook(table.OnProgress),
          m_SavedFlags(table.ProgressFlags) {
        m_Clock.start();
        m_Table.ProgressFlags.Include(mtpcLoad);
        m_Table.OnProgress = [this](TCustomMemTable&, int percent, TMemTableProgressCode code) {
            if (code == mtpcLoad)
                Report(percent);
        };
    }
    ~TLoadProgress() {
        m_Table.OnProgress = m_SavedHook;
        m_Table.ProgressFlags = m_SavedFlags;
        if (m_Dialog)
            QApplication::restoreOverrideCursor();
    }
    TLoadProgress(const TLoadProgress&) = delete;
    TLoadProgress& operator=(const TLoadProgress&) = delete;

private:
    void Report(int percent) {
        // The end step reports once more after a cancel; that report must let the load finish.
        if (m_Cancelled)
            return;
        const qint64 now = m_Clock.elapsed();
        if (!m_Dialog) {
            if (now < m_Timing.DelayMs)
                return;
            ShowDialog();
        } else if (now - m_LastPump < m_Timing.PumpMs) {
            return;
        }
        m_LastPump = now;
        m_Dialog->setValue(std::clamp(percent, 0, 100));
        // The dialog is application-modal: the other windows take no input while it runs.
        QCoreApplication::processEvents();
        if (m_Dialog->wasCanceled()) {
            m_Cancelled = true;
            throw ELoadCancelled("Loading cancelled");
        }
    }

    void ShowDialog() {
        m_Dialog = std::make_unique<QProgressDialog>(QStringLiteral("Loading the data file..."),
                                                     QStringLiteral("Cancel"), 0, 100, m_Owner);
        m_Dialog->setWindowTitle(QString::fromStdString(ApplicationTitle()));
        m_Dialog->setWindowModality(Qt::ApplicationModal);
        m_Dialog->setMinimumDuration(0);
        m_Dialog->setAutoClose(false);
        m_Dialog->setAutoReset(false);
        // Wide enough for its title and its text, whatever the style's first guess.
        const QFontMetrics metrics(m_Dialog->font());
        m_Dialog->setMinimumWidth(std::max(
            {360, m_Dialog->sizeHint().width(), metrics.horizontalAdvance(m_Dialog->windowTitle()) + 120}));
        m_Dialog->adjustSize();
        // The pointer over the dialog is an arrow: it can be used.
        QApplication::setOverrideCursor(Qt::ArrowCursor);
        m_Dialog->show();
    }

    TMemTable& m_Table;
    QWidget* m_Owner;
    TSeismaraMainFrm::TLoadProgressTiming m_Timing;
    TMemTableProgressEvent m_SavedHook;
    TMemTableProgressFlags m_SavedFlags;
    QElapsedTimer m_Clock;
    qint64 m_LastPump = 0;
    bool m_Cancelled = false;
    std::unique_ptr<QProgressDialog> m_Dialog;
};

// The file name without its folder.
std::string_view DropFolder(std::string_view path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The chart title: the name's characters but its last four. The count is taken as an unsigned 16-bit
// number, so a name shorter than four characters wraps to a large count and stays whole. Characters
// are counted, not the bytes of their UTF-8 form.
std::string TitleFromVideoName(std::string_view name) {
    std::size_t chars = 0;
    for (unsigned char c : name)
        chars += (c & 0xC0) != 0x80;
    const auto count = static_cast<uint16_t>(chars - 4);
    std::size_t bytes = 0, seen = 0;
    while (bytes < name.size()) {
        if ((static_cast<unsigned char>(name[bytes]) & 0xC0) != 0x80) {
            if (seen == count)
                break;
            ++seen;
        }
        ++bytes;
    }
    return LeftText(name, static_cast<uint16_t>(std::min<std::size_t>(bytes, 0xFFFF)));
}

// The picture "0 sec": a whole number, halves away from zero, no thousands separators.
std::string AcquisitionTimeText(double seconds) {
    if (std::isnan(seconds))
        return "NAN sec";
    if (std::isinf(seconds))
        return seconds > 0 ? "INF sec" : "-INF sec";
    double whole = std::round(seconds);
    if (whole == 0)
        whole = 0; // no "-0"
    char buf[400];
    std::snprintf(buf, sizeof buf, "%.0f sec", whole);
    return buf;
}

} // namespace

void TSeismaraMainFrm::Button3Click() {
    const std::string path = ExecuteOD2();
    if (path.empty())
        return;
    TBusyCursor busy;
    // The load replaces the table's records as it reads. One that fails or is cancelled leaves part of
    // the new file in the table, and the chart goes on showing what it showed; only the binding below
    // draws from the table again.
    VibrationChartFrm->HoldPicture();
    try {
        TLoadProgress progress(MemTab, this, LoadProgressTiming);
        MemTab.LoadFile(path);
    } catch (const ELoadCancelled&) {
        // The table is as after a failed load; title, caption, cursor, the series' binding and the
        // chart's picture stay.
        return;
    } catch (Exception& error) {
        // The box names the file the user picked (the table's and the format's own messages do not
        // always); their text follows unchanged, and the error keeps its class.
        error.Message = "Cannot load \"" + std::string(DropFolder(path)) + "\": " + error.Message;
        throw;
    }
    UnbindChartSeries();
    VibrationChartFrm->SetTitle(ChartTitleForVideo(OD1FileName));
    BindChartSeries();
    // With the exact cursor the cursor belongs to the frame on screen from the start; otherwise it
    // waits at 1.0 for the next reading.
    if (m_ExactCursor)
        PlaceExactCursor();
    else
        VibrationChartFrm->SetCursorX(1.0);
}

void TSeismaraMainFrm::UnbindChartSeries() {
    for (int i = 0; i < TVibrationChartFrm::SeriesCount; ++i)
        VibrationChartFrm->Series(i)->SetDataSource(nullptr);
}

void TSeismaraMainFrm::BindChartSeries() {
    BindChartToTable(*VibrationChartFrm, MemTab);
}

std::string ChartTitleForVideo(const std::string& videoPath) {
    return TitleFromVideoName(DropFolder(videoPath));
}

void BindChartToTable(TVibrationChartFrm& chart, TMemTable& table) {
    static const char* const YSources[TVibrationChartFrm::SeriesCount] = {"accxg", "accyg", "acczg"};
    for (int i = 0; i < TVibrationChartFrm::SeriesCount; ++i)
        chart.Series(i)->SetDataSource(&table);
    for (int i = 0; i < TVibrationChartFrm::SeriesCount; ++i) {
        chart.Series(i)->SetXValueSource("Sec");
        chart.Series(i)->SetYValueSource(YSources[i]);
    }
    table.GoLast();
    const double last = table.ValueAsFloat(table.FieldNamed("Sec"));
    chart.SetBottomAxisTitle("Time Domain (Sec)   Acquisition time: " + AcquisitionTimeText(last));
    chart.RefreshChart();
}
