// The chart overlay window: a borderless, stay-on-top, semi-transparent window whose chart draws the
// X, Y and Z acceleration of the loaded data against time, with a white cursor line the player moves
// with the video position.
#pragma once

#include <QUrl>
#include <QWidget>
#include <array>
#include <functional>
#include <qcustomplot.h>
#include <string>

class TTableSeries;
class TCheckLegendItem;
class TAxisTitleBox;
class TLinkText;
class TCursorLine;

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

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void ReserveRoomForLink();

    bool m_Dragging = false;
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

    // Fills every bound series again from its table and redraws.
    void RefreshChart();

    TDataChart* DBChart2 = nullptr;

private:
    std::array<TTableSeries*, SeriesCount> m_Series{};
    int m_AlphaBlendValue = 100;
};

// The program's one chart window, created hidden after the main window.
extern TVibrationChartFrm* VibrationChartFrm;
