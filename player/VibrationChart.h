// The chart overlay window: a borderless, stay-on-top, semi-transparent window whose chart draws the
// X, Y and Z acceleration of the loaded data against time, with a white cursor line the player moves
// with the video position.
#pragma once

#include "ViewWindow.h"

#include <QUrl>
#include <QWidget>
#include <array>
#include <functional>
#include <qcustomplot.h>
#include <string>

class TTableSeries;
class TChartAnalysis;
class TCheckLegendItem;
class TAxisTitleBox;
class TLinkText;
class TCursorLine;
class QAction;
class QActionGroup;
class QMenu;

// The maker's web address behind the credit link (its hint, and what a click opens).
inline constexpr const char* OndexaWebAddress = "https://www.ondexa.com/";

// The chart: QCustomPlot with the credit link's hover and click, the draggable cursor and the
// chart's own margins.
class TDataChart : public QCustomPlot {
    Q_OBJECT
public:
    explicit TDataChart(QWidget* parent = nullptr);

    // Opens the credit link's address; the default hands it to the desktop. Tests replace it.
    std::function<void(const QUrl&)> OpenUrl;

    TLinkText* LinkTool1 = nullptr;
    TCursorLine* ChartTool2 = nullptr;
    TAxisTitleBox* BottomTitle = nullptr;
    QCPTextElement* Title = nullptr;
    QCPLegend* ChartLegend = nullptr;
    // The time and X, Y, Z at the cursor, on the cursor's layer; hidden unless switched on.
    QCPItemText* CursorValues = nullptr;

    // The stretch of the time axis shown (the whole recording unless the user picks another).
    TViewWindow View;
    // The left axis: the fixed -3..+3 g, or fitted to the data in view.
    bool FitVisibleY = false;
    // The context menu the right button opens (owned by the chart window); none outside one.
    QMenu* ContextMenu = nullptr;
    // Whether a series draws a held picture, and the stretch of time shown when the hold began (a
    // view other than the whole recording stays there while held).
    bool SeriesHeld() const;
    QCPRange HeldSpan;
    // Draws the chart as its last replot left it (the layers' buffers and the bevel), as a paint of
    // the window does; the painter's device takes the buffers' pixel ratio. Exported frames use it.
    void DrawReplotted(QCPPainter* painter);

signals:
    // The left button let go after dragging the cursor, or after a click in the plotting area (the
    // cursor is then moved there first). Drags and clicks do not zoom or pan.
    void CursorReleased(double x);

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    // The keys of the shown series together; false when none has any.
    bool ShownKeyRange(QCPRange& keys);
    void ReserveRoomForLink();
    void FitValueAxis();

    bool m_Dragging = false;
    bool m_Clicked = false;
};

class TVibrationChartFrm : public QWidget {
    Q_OBJECT
    // Window alpha, 0 (fully transparent) to 255 (opaque); 100 at start.
    Q_PROPERTY(int AlphaBlendValue READ AlphaBlendValue WRITE SetAlphaBlendValue)
public:
    explicit TVibrationChartFrm(QWidget* parent = nullptr);
    ~TVibrationChartFrm() override;

    // Moves the cursor line to X seconds on the bottom axis; the current value again redraws nothing,
    // another value redraws only the cursor's own layer.
    void SetCursorX(double x);
    double CursorX() const;

    // One title line; an empty text leaves the title without lines.
    void SetTitle(const std::string& text);
    std::string Title() const;

    // The bottom axis's title, drawn in its rounded box.
    void SetBottomAxisTitle(const std::string& text);
    std::string BottomAxisTitle() const;

    int AlphaBlendValue() const { return m_AlphaBlendValue; }
    void SetAlphaBlendValue(int value);

    // The three series "X", "Y" and "Z", in the chart's order (index 0, 1, 2).
    static constexpr int SeriesCount = 3;
    TTableSeries* Series(int index) const { return m_Series.at(index); }
    // Whether a series is shown (its legend box is set).
    bool SeriesActive(int index) const;
    void SetSeriesActive(int index, bool active);

    // Keeps every series drawing what it shows now, without reading its table, until the series are
    // bound or RefreshChart fills them again. The cursor, the legend boxes and resizing go on working
    // on that picture.
    void HoldPicture();
    // Fills every bound series again from its table and redraws.
    void RefreshChart();

    // Exact cursor: the chart reports where the user put the cursor (CursorSeekRequested). Off at
    // start; "Exact cursor" in the context menu toggles it and stores the choice in the settings.
    bool ExactCursor() const { return m_ExactCursor; }
    void SetExactCursor(bool on);

    // The view, also offered by the context menu: the whole recording (the start), or a window of
    // the cursor +/- halfWidth seconds that follows it.
    void ShowWholeRecording();
    void FollowCursor(double halfWidth);
    bool FitVisibleData() const { return DBChart2->FitVisibleY; }
    void SetFitVisibleData(bool on);
    bool ValuesAtCursor() const;
    void SetValuesAtCursor(bool on);
    // What the values readout shows (also while it is hidden).
    QString CursorValuesText() const;
    // Writes the chart as drawn to a PNG file; false when it cannot be written.
    bool SaveChartPng(const QString& path);
    // Asks where "Save chart as PNG…" writes; the default is a save dialog. Tests replace it.
    std::function<QString()> AskPngPath;

    QMenu* ContextMenu() const { return m_Menu; }
    // Spectrum, spectrogram, filter, |a|, second cursor and peaks (ChartAnalysis).
    TChartAnalysis* Analysis() const { return m_Analysis; }

    TDataChart* DBChart2 = nullptr;

signals:
    void ExactCursorChanged(bool on);
    void CursorSeekRequested(double chartSeconds);
    // "Export video with chart…" (false) or "Export chart only…" (true) was chosen.
    void ExportRequested(bool chartOnly);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void BuildContextMenu();
    void ApplyInputPassThrough();
    void UpdateCursorValues();

    std::array<TTableSeries*, SeriesCount> m_Series{};
    int m_AlphaBlendValue = 100;
    bool m_ExactCursor = false;
    QMenu* m_Menu = nullptr;
    TChartAnalysis* m_Analysis = nullptr;
    QAction* m_ExactAction = nullptr;
    QAction* m_WholeAction = nullptr;
    QAction* m_FixedYAction = nullptr;
    QAction* m_FitYAction = nullptr;
    QAction* m_ValuesAction = nullptr;
};

// The program's one chart window, created hidden after the main window.
extern TVibrationChartFrm* VibrationChartFrm;
