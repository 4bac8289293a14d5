// The chart menu's entries for the data and its alignment with the video: "Use the camera's
// accelerometer", "Save data as .vdf…", and in exact-cursor mode "Mark this frame" (key M), "Sync
// points…", "Find offset from sound" and "Reset alignment". Each entry belongs to the main window and
// goes with it; entries that cannot act now are greyed when the menu opens.
#pragma once

class TSeismaraMainFrm;
class TVibrationChartFrm;

void AddChartDataMenu(TSeismaraMainFrm& Main, TVibrationChartFrm& Chart);
