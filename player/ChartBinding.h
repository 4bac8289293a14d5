// The chart's binding to a data table and its title, shared by the main window's data load and the
// export, which draws its own copy of the chart.
#pragma once

#include <string>

class TMemTable;
class TVibrationChartFrm;

// The chart title for a video: its file name without the folder and without its last four
// characters (SeismaraDataLoad.cpp).
std::string ChartTitleForVideo(const std::string& videoPath);

// Binds the chart's three series to the table (X "Sec", Y "accxg", "accyg", "acczg"), sets the
// caption with the acquisition time (the last record's "Sec") and fills the chart.
void BindChartToTable(TVibrationChartFrm& chart, TMemTable& table);
