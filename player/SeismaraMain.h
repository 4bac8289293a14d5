// Seismara's main window: the video area, the position bar and the control panel. The data load
// (Button3Click, UnbindChartSeries, BindChartSeries) lives in SeismaraDataLoad.cpp beside the chart.
#pragma once

#include "FilterGraph.h"
#include "ImportOptions.h"
#include "MemTable.h"
#include "TimeMapping.h"

#include <QWidget>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class QLabel;
class QShortcut;
class TAlignmentSession;
class TImportDialog;
class TRecordingDialog;
class QPushButton;
class QSlider;
class QToolButton;
class TMediaTrackBar;
class TOverlayStacking;
class TSpinEdit;
class TVideoWindow;
class TWindowExport;

class TSeismaraMainFrm : public QWidget {
    Q_OBJECT
public:
    explicit TSeismaraMainFrm(QWidget* parent = nullptr);
    ~TSeismaraMainFrm() override;

    // Controls, top to bottom, then the panel's controls left to right.
    TVideoWindow* VideoWindow = nullptr;
    TMediaTrackBar* TrackBar = nullptr;
    QWidget* Panel1 = nullptr;
    QPushButton* Button2 = nullptr;
    QPushButton* Button3 = nullptr;
    QLabel* Label2 = nullptr;
    TSpinEdit* SpinEdit1 = nullptr;
    QLabel* Label3 = nullptr;
    QToolButton* SpeedButton1 = nullptr;
    QToolButton* SpeedButton2 = nullptr;
    QToolButton* SpeedButton3 = nullptr;
    QLabel* TimeLab = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* TotalTimeLab = nullptr;
    QLabel* Label4 = nullptr;
    QSlider* TrackBar1 = nullptr;

    // The media graph that VideoWindow and TrackBar are bound to.
    TFilterGraph MP;

    // The data table (Name "MemTab"; its default format reads .vdf files).
    TMemTable MemTab;

    // OD1, the video dialog. Its file name persists between runs and is the only record of the
    // current video (UTF-8 path; empty until a video was chosen, unchanged on cancel).
    static const char* const OD1Filter; // in the dialog's "Caption|patterns|..." form
    // Containers beyond the listed ones that the media layer plays as well; the dialog offers them
    // after the listed ones (OD1DialogFilter).
    static const char* const OD1MoreVideos;
    static std::string OD1DialogFilter();
    std::string OD1FileName;
    // Runs the dialog; returns true and updates OD1FileName when a file was chosen.
    bool ExecuteOD1();
    // When set, runs in place of the dialog (tests, command line, drops): returns the chosen path,
    // or empty for a cancel.
    std::function<std::string()> OD1Override;

    // OD2, the data dialog (title "Open Data File").
    static const char* const OD2Filter;
    static const char* const OD2Title;
    std::string OD2FileName;
    // Runs the dialog; returns the chosen path (also kept in OD2FileName) or empty on cancel.
    std::string ExecuteOD2();
    // Where the data dialog starts: the current video's folder, or empty before any video.
    QString OD2StartFolder() const;
    std::function<std::string()> OD2Override;

    // When a long data load shows its progress dialog, and how often it then lets the windows work.
    struct TLoadProgressTiming {
        int DelayMs = 500;
        int PumpMs = 50;
    };
    TLoadProgressTiming LoadProgressTiming;

    // Handlers, named after the control and the event.
    void FormShow();
    void FormResize();
    void FormDestroy();
    void PlaceChartForm();
    void Button2Click();
    void Button3Click();      // SeismaraDataLoad.cpp
    void UnbindChartSeries(); // SeismaraDataLoad.cpp
    void BindChartSeries();   // SeismaraDataLoad.cpp
    void SpeedButton1Click();
    void SpeedButton2Click();
    void SpeedButton3Click();
    void VideoWindowDblClick();
    void TrackBarTimer(QObject* sender, uint32_t CurrentPos, uint32_t StopPos);
    void TrackBarChange(QObject* sender);
    void TrackBar1Change(QObject* sender);
    // After a seek by the position bar (also while paused): the labels show the new position.
    void TrackBarSeek(QObject* sender, uint32_t CurrentPos, uint32_t StopPos);

    // Opening files named on the command line or dropped on the window: the same road as a file
    // chosen in OD1 or OD2.
    void OpenVideoFile(const std::string& Path);
    void OpenDataFile(const std::string& Path);
    // Files named together (command line, drop): one video and one .vdf data file.
    struct TFileArguments {
        std::string Video;
        std::string Data;
        // What cannot be opened as either, each with the reason shown to the user.
        std::vector<std::string> Rejected;
    };
    static TFileArguments SortFileArguments(const std::vector<std::string>& Paths);
    // Video first, then data; a failure of either is shown and the other still opens; each rejected
    // name is reported.
    void OpenFiles(const TFileArguments& Files);

    // Exact cursor (opt-in): the cursor stands at the position of the frame on screen plus the offset,
    // which may be a decimal number of seconds, and follows every frame; the labels show milliseconds;
    // "." and "," step one frame forward and back. Off: whole seconds, once a second.
    bool ExactCursor() const { return m_ExactCursor; }
    void SetExactCursor(bool On);
    // The chart asked to show ChartSeconds (its cursor dragged, or a click on it): the video goes to
    // that time minus the offset.
    void ChartCursorSeek(double ChartSeconds);
    // One frame forward or back, pausing the video (exact cursor only).
    void FrameStep(bool Forward);

    // Logger exports, recordings and the video's own camera track (DataImportRoad.cpp): the road of a
    // .vdf file, with the import dialog before a text export. The chart is bound after a good import.
    void ImportDataFile(const std::string& Path);
    // "Use the camera's accelerometer": the current video's track as the data.
    void UseCameraData();
    bool VideoHasCameraData();
    // "Save data as .vdf…": the table the chart shows, written as a .vdf file.
    bool CanSaveData() const;
    void SaveDataAsVdf(const std::string& Path);
    void SaveDataAsVdfClick();
    // Runs the import dialog (modal by default); AskVdfPath asks where the data is saved. Tests answer.
    std::function<bool(TImportDialog&)> ImportDialogRunner;
    std::function<bool(TRecordingDialog&)> RecordingDialogRunner;
    std::function<std::string()> AskVdfPath;
    // Exact cursor: the alignment of this video with this data (sync points, the sound, the sidecar);
    // its mapping places the cursor and maps the chart's clicks to the video.
    TAlignmentSession* Alignment() const { return m_Alignment; }
    alignment::TimeMapping CursorMapping() const;
    void FindOffsetFromSound();
    // The frame on screen as the exact cursor last heard of it, in seconds.
    double VideoSeconds() const { return static_cast<double>(m_VideoHns / 10000) / 1000.0; }
    // The mapping changed: the exact cursor moves to it.
    void AlignmentChanged();

    // Keeps the chart window off open dialogs and hidden while this window is minimized.
    TOverlayStacking* OverlayStacking() const { return m_OverlayStacking; }
    // The chart menu's exports (made with the chart window's connections at the first show).
    TWindowExport* WindowExport() const { return m_WindowExport; }

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void ShowTimeLabels(uint32_t CurrentPos, uint32_t StopPos);
    void ShowPositionLabel(uint32_t CurrentPos);
    void LayOutTimeLabels();
    void LayOutOffsetBox();
    void VideoPositionReported(int64_t Hns);
    void PlaceExactCursor();
    QString TimeText(uint32_t Milliseconds) const;
    // Renders the current video; on a stop, the error the open already showed is not shown again.
    void RenderVideo(bool AgainOnStop);

    bool m_Destroyed = false;
    // The open error last shown for the current video (empty once it opened).
    std::string m_OpenErrorShown;
    TOverlayStacking* m_OverlayStacking = nullptr;
    TWindowExport* m_WindowExport = nullptr;
    bool m_PlacementQueued = false;
    bool m_ExactCursor = false;
    // The position of the frame on screen as last reported (exact cursor).
    int64_t m_VideoHns = 0;
    TAlignmentSession* m_Alignment = nullptr;
    // The data the next binding shows when it is not OD2's file (an import's, the camera's video).
    std::string m_NextDataPath;
    std::string m_CameraCheckedVideo;
    bool m_VideoHasCamera = false;
    // Runs Import (which fills MemTab) the way a data load runs, then binds the chart; DataPath is what
    // the alignment keys the data on.
    void RunImport(const std::function<dataimport::Detection()>& Import, const std::string& DataPath);
    QShortcut* m_FrameForward = nullptr;
    QShortcut* m_FrameBack = nullptr;
};

// True for a name that the data dialog lists (".vdf", the logger exports and recordings; any letter
// case).
bool IsDataFileName(const std::string& Path);

extern TSeismaraMainFrm* SeismaraMainFrm;
