// The data load of the main window: "Open Data File" reads a .vdf file into MemTab and binds the
// chart's three series to it.
#include "AlignmentSession.h"
#include "ChartBinding.h"
#include "DataFileNames.h"
#include "Exceptions.h"
#include "LoadProgress.h"
#include "MiscRefs.h"
#include "MiscRefsGui.h"
#include "SeismaraMain.h"
#include "TableSeries.h"
#include "VibrationChart.h"

#include <QApplication>
#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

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
    if (!IsVdfFileName(path)) {
        ImportDataFile(path);
        return;
    }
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
    // The data shown now is this pair's: its stored alignment applies (exact cursor).
    m_Alignment->SetFiles(OD1FileName, m_NextDataPath.empty() ? OD2FileName : m_NextDataPath);
    m_NextDataPath.clear();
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
