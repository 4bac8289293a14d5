// The exported chart's picture per frame: the lines drawn once per view, only the cursor's columns
// taken again while the view stands still, and that partial picture the same as a whole new drawing.
#include "ExportChartFrames.h"

#include "ChartBinding.h"
#include "MemTable.h"
#include "OverlayLayout.h"
#include "VibrationChart.h"

#include <QtTest>
#include <cmath>
#include <functional>

namespace {

// 20 s at 1 kHz: three sines.
void FillTable(TMemTable& table) {
    table.Name = "MemTab";
    for (const char* name : {"Sec", "AccXg", "AccYg", "AccZg"})
        table.AddFieldDef(TFieldDef{name, ftFloat});
    table.Open();
    for (int i = 0; i <= 20000; ++i) {
        table.AppendRecord();
        table.SetValueAsFloat(table.Fields(0), i / 1000.0);
        for (int f = 1; f < 4; ++f)
            table.SetValueAsFloat(table.Fields(f), 2 * std::sin(i / (40.0 * f)));
    }
}

// Pixels of two pictures of one size that differ by more than `tolerance` in any channel.
int DifferentPixels(const QImage& a, const QImage& b, int tolerance) {
    int count = 0;
    for (int y = 0; y < a.height(); ++y) {
        const auto* pa = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const auto* pb = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x)
            count += std::abs(qRed(pa[x]) - qRed(pb[x])) > tolerance ||
                     std::abs(qGreen(pa[x]) - qGreen(pb[x])) > tolerance ||
                     std::abs(qBlue(pa[x]) - qBlue(pb[x])) > tolerance ||
                     std::abs(qAlpha(pa[x]) - qAlpha(pb[x])) > tolerance;
    }
    return count;
}

} // namespace

class ExportChartFramesTest : public QObject {
    Q_OBJECT

    TMemTable m_Table;

    std::function<void(TVibrationChartFrm&)> Setup(double follow) {
        return [this, follow](TVibrationChartFrm& chart) {
            BindChartToTable(chart, m_Table);
            if (follow > 0)
                chart.FollowCursor(follow);
        };
    }

private slots:
    void initTestCase() { FillTable(m_Table); }

    void linesOncePerView_data() {
        QTest::addColumn<int>("height");
        QTest::addColumn<double>("follow");
        QTest::addColumn<double>("step");
        // A 1080-line picture (the chart 1.06 times the window), one smaller than the window, the
        // whole-second and the per-frame cursor, and a view that follows the cursor.
        QTest::newRow("1080 whole recording, per frame") << 1080 << 0.0 << 0.04;
        QTest::newRow("1080 whole recording, whole seconds") << 1080 << 0.0 << 1.0;
        QTest::newRow("360 whole recording, per frame") << 360 << 0.0 << 0.04;
        QTest::newRow("1080 following") << 1080 << 5.0 << 0.04;
    }
    void linesOncePerView() {
        QFETCH(int, height);
        QFETCH(double, follow);
        QFETCH(double, step);
        const TOverlayLayout layout = OverlayLayoutFor(height * 16 / 9, height);
        TExportChartFrames frames(layout, TYuvColour(), 160, Setup(follow));
        const int moves = 12;
        for (int i = 0; i <= moves; ++i)
            frames.ShowCursorAt(3 + i * step);
        const bool shrunk = layout.Scale < 1;
        if (follow > 0 || shrunk) {
            // Every move is a new picture: the view moved, or the whole picture is shrunk again.
            QCOMPARE(frames.FullUpdates() + frames.ColumnUpdates(), moves + 1);
            if (follow > 0)
                QCOMPARE(frames.FullUpdates(), moves + 1);
        } else {
            QCOMPARE(frames.FullUpdates(), 1);
            QCOMPARE(frames.ColumnUpdates(), moves);
        }
        // Moved there step by step or drawn there at once: the same picture.
        TExportChartFrames direct(layout, TYuvColour(), 160, Setup(follow));
        direct.ShowCursorAt(3 + moves * step);
        QCOMPARE(frames.Image().size(), direct.Image().size());
        QCOMPARE(DifferentPixels(frames.Image(), direct.Image(), 2), 0);
        // And a picture of the chart at all: it differs from a blank one across many pixels.
        QImage blank(direct.Image().size(), direct.Image().format());
        blank.fill(Qt::black);
        QVERIFY(DifferentPixels(direct.Image(), blank, 40) > layout.Width * 4);
    }

    void sameCursorDrawsNothing() {
        TExportChartFrames frames(OverlayLayoutFor(1920, 1080), TYuvColour(), 100, Setup(0));
        frames.ShowCursorAt(4);
        const int full = frames.FullUpdates(), columns = frames.ColumnUpdates();
        for (int i = 0; i < 5; ++i)
            frames.ShowCursorAt(4);
        QCOMPARE(frames.FullUpdates(), full);
        QCOMPARE(frames.ColumnUpdates(), columns);
    }
};

QTEST_MAIN(ExportChartFramesTest)
#include "ExportChartFramesTest.moc"
