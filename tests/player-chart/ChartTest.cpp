// The chart window and "Open Data File": real windows on the offscreen platform, real .vdf files
// written by the table's writer, the load run through the main window's data dialog path.
#include "BinaryStreamFormat.h"
#include "ChartElements.h"
#include "Exceptions.h"
#include "MemTable.h"
#include "SeismaraMain.h"
#include "TableSeries.h"
#include "VibrationChart.h"

#include <QImage>
#include <QProgressDialog>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QWheelEvent>
#include <QtTest>
#include <algorithm>
#include <cmath>

namespace {

using TRows = std::vector<std::vector<double>>;

// Writes a table of float fields with the table's own writer.
void WriteVdf(const QString& path, const std::vector<std::string>& names, const TRows& rows) {
    // The fixture table is built in memory: fields are declared first, then the table is opened,
    // then the rows are appended. Every field is ftFloat, so the chart reads doubles.
    TMemTable t;
    t.Name = "Fixture";
    for (const auto& n : names)
        t.AddFieldDef(TFieldDef{n, ftFloat});
    t.Open();
    // Each row appends one record and fills its fields by position, so names[i] receives row[i]. A
    // row shorter than names leaves the later fields untouched by this loop.
    for (const auto& row : rows) {
        t.AppendRecord();
        for (std::size_t i = 0; i < row.size(); ++i)
            t.SetValueAsFloat(t.Fields(i), row[i]);
    }
    // The binary stream format used here is the same one the load in these tests reads back, so
    // the fixtures go through the real writer and the real reader.
    TBinaryStreamFormat format;
    t.SaveFile(path.toStdString(), &format);
}

// These are the time field and the three acceleration fields that the chart's series look for,
// spelt as the series are designed.
const std::vector<std::string> StandardFields = {"Sec", "AccXg", "AccYg", "AccZg"};

// Builds count rows step seconds apart: X follows sin(t), Y is a constant 0.5 and Z a constant -1.
// For example, Wave(200, 0.05) gives times 0, 0.05 … 9.95, and Wave(3, 1.0) gives 0, 1, 2.
TRows Wave(int count, double step, double lastSec = NAN) {
    TRows rows;
    for (int i = 0; i < count; ++i) {
        // When lastSec is given (not NaN), only the final row's time is replaced. This lets a test
        // pick the last Sec value that the caption reports.
        const double t = (i + 1 == count && !std::isnan(lastSec)) ? lastSec : i * step;
        rows.push_back({t, std::sin(t), 0.5, -1.0});
    }
    return rows;
}

// Counts the pixels that match colour, leaving out those inside skip. The default null QRect
// contains no point, so without skip every pixel is counted.
int CountColour(const QImage& image, QRgb colour, const QRect& skip = QRect()) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            n += (image.pixel(x, y) & 0xFFFFFF) == (colour & 0xFFFFFF) && !skip.contains(x, y);
    return n;
}

// Pixels of a colour in the chart's plotting area, the legend (with its colour samples) left out.
int CountPlotted(TDataChart* chart, QRgb colour) {
    // The whole chart is grabbed and then cropped to the axis rect. The legend rect is in chart
    // coordinates, so it is shifted by the axis rect's top-left corner to line up with the cropped
    // image.
    const QImage image = chart->grab().toImage().copy(chart->axisRect()->rect());
    return CountColour(
        image, colour,
        chart->ChartLegend->outerRect().translated(-chart->axisRect()->left(), -chart->axisRect()->top()));
}

} // namespace

// init() builds a fresh main window and chart window before every test function, and cleanup()
// deletes them after it. The fixture files in m_Dir last for the whole run.
class ChartTest : public QObject {
    Q_OBJECT
private:
    // This folder lives as long as the test object, so the files written in initTestCase stay
    // available to every test. It also holds the scratch settings folder.
    QTemporaryDir m_Dir;
    TSeismaraMainFrm* m_Main = nullptr;

    QString Fixture(const QString& name) const { return m_Dir.filePath(name); }
    // "Open Data File" with the dialog answering `path`.
    void Open(const QString& path) {
        const std::string answer = path.toStdString();
        // The answer is captured by value, so it stays valid after Open returns. Button3Click then
        // runs the load exactly as if the user had picked that file.
        m_Main->OD2Override = [answer] { return answer; };
        m_Main->Button3Click();
    }
    // The load's error text, or empty when it succeeded.
    std::string OpenError(const QString& path) {
        // Only EDatabaseError is caught. A stream error or any other exception passes on to the
        // calling test function and fails it, so this helper suits only files that read but lack
        // fields.
        try {
            Open(path);
        } catch (const EDatabaseError& e) {
            return e.Message;
        }
        return {};
    }
    // VibrationChartFrm is the global chart window that init() assigns. This accessor reads
    // whichever window is current.
    TVibrationChartFrm* Chart() const { return VibrationChartFrm; }
    // Searches by exact text and returns nullptr when nothing matches. Callers trigger the result
    // directly, so the text must match character for character, including the Unicode signs.
    QAction* MenuAction(const QString& text) const {
        for (QAction* a : Chart()->ContextMenu()->actions())
            if (a->text() == text)
                return a;
        return nullptr;
    }
    // The chart loaded with wave.vdf (0 .. 9.95 s), shown and drawn.
    TDataChart* ShownWave() {
        Open(Fixture("wave.vdf"));
        Chart()->show();
        // Returns nullptr when the window is never exposed. Every caller checks the result with
        // QVERIFY before using it.
        if (!QTest::qWaitForWindowExposed(Chart()))
            return nullptr;
        // The replot lays out the axis rect and the axis ranges, so later pixel/coordinate
        // conversions use the loaded data.
        Chart()->DBChart2->replot();
        return Chart()->DBChart2;
    }

private slots:
    void initTestCase() {
        QVERIFY(m_Dir.isValid());
        // Settings the chart stores go to a scratch folder.
        qputenv("XDG_CONFIG_HOME", m_Dir.filePath("config").toUtf8());
        // The organisation name selects the default QSettings scope that both the chart and
        // exactCursorMenuToggles read.
        QCoreApplication::setOrganizationName("OndexaChartTest");
        WriteVdf(Fixture("wave.vdf"), StandardFields, Wave(200, 0.05));
        WriteVdf(Fixture("short.vdf"), {"sec", "ACCXG", "accYg", "AcczG"}, Wave(3, 1.0));
        WriteVdf(Fixture("empty.vdf"), StandardFields, {});
        WriteVdf(Fixture("noY.vdf"), {"Sec", "AccXg", "AccZg"}, {{0, 0, 0}, {1, 1, 1}});
        WriteVdf(Fixture("noSec.vdf"), {"Time", "AccXg", "AccYg", "AccZg"}, {{0, 0, 0, 0}});
    }

    void init() {
        // Created in the program's order: the main window, then the hidden chart window.
        m_Main = new TSeismaraMainFrm;
        VibrationChartFrm = new TVibrationChartFrm;
    }
    // The windows are deleted in the reverse order of their creation. m_Main is cleared, so a
    // stale pointer is never reused.
    void cleanup() {
        delete VibrationChartFrm;
        delete m_Main;
        m_Main = nullptr;
    }

    // Checks the designed state of the chart window before any file is loaded.
    void chartSettings() {
        TVibrationChartFrm* f = Chart();
        QVERIFY(f->windowFlags() & Qt::FramelessWindowHint);
        QVERIFY(f->windowFlags() & Qt::WindowStaysOnTopHint);
        QVERIFY(!f->isVisible());
        QCOMPARE(f->size(), QSize(912, 262));
        QCOMPARE(f->minimumHeight(), 262);
        QCOMPARE(f->maximumHeight(), 262);
        QCOMPARE(f->windowTitle(), QString("VibrationChartFrm"));
        QCOMPARE(f->AlphaBlendValue(), 100);
        // AlphaBlendValue uses a 0..255 scale and maps to opacity as value/255. The default 100
        // gives about 0.392, and 255 gives full opacity.
        QCOMPARE(f->windowOpacity(), 100 / 255.0);
        f->SetAlphaBlendValue(255);
        QCOMPARE(f->windowOpacity(), 1.0);
        QCOMPARE(f->property("AlphaBlendValue").toInt(), 255);

        TDataChart* c = f->DBChart2;
        QCOMPARE(c->axisRect()->backgroundBrush().color(), QColor(Qt::black));
        // This reads a pixel from an actual render rather than trusting the brush, so a black
        // background must really be painted at the left edge.
        QCOMPARE(c->toPixmap(912, 262).toImage().pixelColor(3, 130), QColor(Qt::black));
        QCOMPARE(f->Title(), std::string("Untitled"));
        QCOMPARE(c->Title->textColor(), QColor(128, 255, 255));
        QCOMPARE(f->BottomAxisTitle(), std::string("Time Domain (Sec)"));
        QCOMPARE(c->BottomTitle->Fill, QColor(209, 209, 233));
        QCOMPARE(c->BottomTitle->Shadow, QColor(170, 170, 170));
        QCOMPARE(c->BottomTitle->CornerSize, 5.0);
        // The left axis starts at a fixed -3..3 g.
        QCOMPARE(c->yAxis->range(), QCPRange(-3, 3));
        QCOMPARE(c->yAxis->grid()->pen().style(), Qt::DashDotDotLine);
        QCOMPARE(c->yAxis->grid()->pen().color(), QColor(192, 192, 192));
        QVERIFY(!c->yAxis->subTicks());
        QVERIFY(!c->xAxis->grid()->visible());
        QCOMPARE(c->xAxis->basePen().color(), QColor(Qt::white));

        const char* names[] = {"X", "Y", "Z"};
        const QColor colours[] = {QColor(255, 255, 128), QColor(0, 255, 0), QColor(255, 0, 0)};
        const char* sources[] = {"AccXg", "AccYg", "AccZg"};
        // The legend holds one item per series, three in all, in X, Y, Z order.
        QCOMPARE(c->ChartLegend->itemCount(), 3);
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(f->Series(i)->name(), QString(names[i]));
            QCOMPARE(f->Series(i)->pen().color(), colours[i]);
            QCOMPARE(f->Series(i)->YValueSource(), std::string(sources[i]));
            // Before a load the series have no X source and no data source, so they hold no
            // points; only a load binds them.
            QCOMPARE(f->Series(i)->XValueSource(), std::string());
            QVERIFY(f->Series(i)->DataSource() == nullptr);
            QVERIFY(f->SeriesActive(i));
        }

        QCOMPARE(c->LinkTool1->Text, QString("Powered By Ondexa Inc."));
        QCOMPARE(c->LinkTool1->Color, QColor(0, 255, 128));
        QVERIFY(c->LinkTool1->Font.underline());
        QCOMPARE(c->LinkTool1->BottomMargin, 20);
        QCOMPARE(c->ChartTool2->pen(), QPen(Qt::white, 2));
        // The cursor sits on a buffered layer of its own, so redrawing the cursor alone need not
        // repaint the series.
        QCOMPARE(c->ChartTool2->layer()->mode(), QCPLayer::lmBuffered);
    }

    void load() {
        TVibrationChartFrm* f = Chart();
        f->show();
        QVERIFY(QTest::qWaitForWindowExposed(f));
        // OD1FileName is the video path that the chart title is taken from during the load.
        m_Main->OD1FileName = "/videos/run12.avi";
        Open(Fixture("wave.vdf"));
        QCOMPARE(f->Title(), std::string("run12"));
        // The last Sec of wave.vdf is 9.95, which rounds to 10 in the caption.
        QCOMPARE(f->BottomAxisTitle(), std::string("Time Domain (Sec)   Acquisition time: 10 sec"));
        QCOMPARE(f->CursorX(), 1.0);
        // After a load the Y sources read in lower case, because the load rewrites them.
        const char* sources[] = {"accxg", "accyg", "acczg"};
        for (int i = 0; i < 3; ++i) {
            QVERIFY(f->Series(i)->DataSource() == &m_Main->MemTab);
            QCOMPARE(f->Series(i)->XValueSource(), std::string("Sec"));
            QCOMPARE(f->Series(i)->YValueSource(), std::string(sources[i]));
            QCOMPARE(f->Series(i)->PointCount(), std::size_t(200));
        }
        // Point 100 lies at 100 × 0.05 = 5.0 s, so its Y value is sin(5.0).
        QCOMPARE(f->Series(0)->PointX(100), 5.0);
        QCOMPARE(f->Series(0)->PointY(100), std::sin(5.0));
        QCOMPARE(f->Series(2)->PointY(7), -1.0);
        // The table is left on its last record.
        QCOMPARE(m_Main->MemTab.CurrentRow(), 199);
        // The bottom axis covers the data with a little room after the last value.
        f->DBChart2->replot();
        QCOMPARE(f->DBChart2->xAxis->range().lower, 0.0);
        // The slack is measured in pixels: one pixel is taken as 9.95 s divided by the axis width.
        // The upper bound must lie 4 to 6 pixels past the last sample, and the failure message
        // prints the measured ratio.
        const double room = f->DBChart2->xAxis->range().upper - 9.95;
        const double pixel = 9.95 / f->DBChart2->axisRect()->width();
        QVERIFY2(room > 4 * pixel && room < 6 * pixel, qPrintable(QString::number(room / pixel)));

        // A second file replaces the first: field names in other letter cases still bind.
        Open(Fixture("short.vdf"));
        // short.vdf has rows at 0, 1 and 2 s, so each series holds three points and the caption
        // reports "2 sec".
        for (int i = 0; i < 3; ++i)
            QCOMPARE(f->Series(i)->PointCount(), std::size_t(3));
        QCOMPARE(f->Series(1)->PointY(2), 0.5);
        QCOMPARE(f->BottomAxisTitle(), std::string("Time Domain (Sec)   Acquisition time: 2 sec"));

        // A cancelled dialog changes nothing.
        f->SetCursorX(4);
        m_Main->OD1FileName = "/videos/other.avi";
        // An empty answer means the dialog was cancelled. The title stays "run12" even though
        // OD1FileName changed, so the title is only taken on a real load.
        m_Main->OD2Override = [] { return std::string(); };
        m_Main->Button3Click();
        QCOMPARE(f->Title(), std::string("run12"));
        QCOMPARE(f->CursorX(), 4.0);
        QCOMPARE(f->Series(0)->PointCount(), std::size_t(3));
    }

    // The rows expect this rule: take the file name without its folder, drop its last four
    // characters, and keep a name shorter than four characters whole. So "run12.mpeg" gives
    // "run12.", "abcd" gives an empty title, and "a.b" stays as it is.
    void titleRule_data() {
        QTest::addColumn<QString>("video");
        QTest::addColumn<QString>("title");
        QTest::newRow("avi") << "/data/clips/run12.avi"
                             << "run12";
        QTest::newRow("mpeg keeps the dot") << "/data/clips/run12.mpeg"
                                            << "run12.";
        QTest::newRow("three characters") << "/data/a.b"
                                          << "a.b";
        QTest::newRow("four characters") << "/data/abcd"
                                         << "";
        QTest::newRow("no video yet") << ""
                                      << "";
        QTest::newRow("no folder") << "shot.mts"
                                   << "shot";
        // "été.mp4" must lose four characters, not four UTF-8 bytes, leaving "été".
        QTest::newRow("characters, not bytes") << "/d/\u00e9t\u00e9.mp4"
                                               << "\u00e9t\u00e9";
    }
    void titleRule() {
        QFETCH(QString, video);
        QFETCH(QString, title);
        m_Main->OD1FileName = video.toStdString();
        Open(Fixture("short.vdf"));
        QCOMPARE(QString::fromStdString(Chart()->Title()), title);
    }

    // The rows expect rounding half away from zero, with no thousands separators: 2.5 gives 3,
    // -2.5 gives -3, 0.49 gives 0 and 125.4 gives 125.
    void captionRounding_data() {
        QTest::addColumn<double>("lastSec");
        QTest::addColumn<QString>("ending");
        QTest::newRow("125.4") << 125.4 << "125 sec";
        QTest::newRow("half up") << 2.5 << "3 sec";
        QTest::newRow("half away from zero") << -2.5 << "-3 sec";
        QTest::newRow("just under half") << 0.49 << "0 sec";
        QTest::newRow("no separators") << 1234567.0 << "1234567 sec";
    }
    void captionRounding() {
        QFETCH(double, lastSec);
        QFETCH(QString, ending);
        // Each data row writes its own file, named after its tag, so the rows never share a
        // fixture.
        const QString path = Fixture(QString("last%1.vdf").arg(QTest::currentDataTag()));
        // The first row is at 0 s and the second carries lastSec, so the caption shows lastSec
        // rounded.
        WriteVdf(path, StandardFields, {{0, 0, 0, 0}, {lastSec, 0, 0, 0}});
        Open(path);
        QCOMPARE(QString::fromStdString(Chart()->BottomAxisTitle()),
                 "Time Domain (Sec)   Acquisition time: " + ending);
    }

    // With no rows the caption reads "0 sec", the cursor is still placed at 1.0, and the replot
    // must cope with series that have no points.
    void emptyTable() {
        Open(Fixture("empty.vdf"));
        QCOMPARE(Chart()->BottomAxisTitle(), std::string("Time Domain (Sec)   Acquisition time: 0 sec"));
        QCOMPARE(Chart()->CursorX(), 1.0);
        for (int i = 0; i < 3; ++i)
            QCOMPARE(Chart()->Series(i)->PointCount(), std::size_t(0));
        Chart()->DBChart2->replot();
    }

    // The error text names the series' Y source as it is currently spelt: the designed "AccYg"
    // before any load, and the lower-case spelling the load writes afterwards.
    void missingFields() {
        // First load: the series still carry their designed sources, spelt "AccYg".
        m_Main->OD1FileName = "/v/first.avi";
        QCOMPARE(OpenError(Fixture("noY.vdf")), std::string("MemTab: Field 'AccYg' not found"));
        // The title was already set; caption and cursor keep their values.
        QCOMPARE(Chart()->Title(), std::string("first"));
        QCOMPARE(Chart()->BottomAxisTitle(), std::string("Time Domain (Sec)"));
        // The failed load stops before the cursor is placed, so the cursor keeps its initial 0.
        QCOMPARE(Chart()->CursorX(), 0.0);

        // After a good load the sources read as the load writes them.
        Open(Fixture("wave.vdf"));
        QCOMPARE(OpenError(Fixture("noY.vdf")), std::string("MemTab: Field 'accyg' not found"));
        // With no "Sec" field, the X source is the one reported.
        QCOMPARE(OpenError(Fixture("noSec.vdf")), std::string("MemTab: Field 'Sec' not found"));
        // Both failed loads leave the caption from the earlier wave.vdf load, whose last Sec of
        // 9.95 gives "10 sec".
        QCOMPARE(Chart()->BottomAxisTitle(), std::string("Time Domain (Sec)   Acquisition time: 10 sec"));
        // The chart still draws whatever the table now holds without failing.
        Chart()->DBChart2->replot();
    }

    void unreadableFileKeepsTheChart_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("cause"); // the table's or the format's own message
        // For a missing file, the cause quotes the full path, whereas the "Cannot load" prefix
        // quotes only the name as the row gives it.
        QTest::newRow("missing") << "missing.vdf"
                                 << "Cannot open file \"" + Fixture("missing.vdf") +
                                        "\". No such file or directory";
        QTest::newRow("cut short") << "cut.vdf"
                                   << "Stream read error";
        QTest::newRow("not a data file") << "text.vdf"
                                         << "Invalid stream format";
    }

    // The error names the file, the table's message after it, and keeps its class; the chart stays.
    void unreadableFileKeepsTheChart() {
        QFETCH(QString, file);
        QFETCH(QString, cause);
        // Each row rebuilds the bad files: cut.vdf gets the first half of wave.vdf's bytes, so its
        // records run out early, and text.vdf gets plain comma-separated text instead of the
        // binary format. Opening with WriteOnly truncates any earlier copy.
        QFile wave(Fixture("wave.vdf")), cut(Fixture("cut.vdf")), text(Fixture("text.vdf"));
        QVERIFY(wave.open(QIODevice::ReadOnly) && cut.open(QIODevice::WriteOnly) &&
                text.open(QIODevice::WriteOnly));
        cut.write(wave.read(wave.size() / 2));
        text.write("Sec,AccXg,AccYg,AccZg\n0,0,0,0\n");
        cut.close();
        text.close();
        m_Main->OD1FileName = "/v/keep.avi";
        // A good load and a moved cursor come first, so the checks below can show that a failed
        // load keeps the title, the cursor and the data source.
        Open(Fixture("wave.vdf"));
        Chart()->SetCursorX(3);
        m_Main->OD1FileName = "/v/other.avi";
        QString message, kind;
        try {
            Open(Fixture(file));
        } catch (const EStreamError& error) {
            message = QString::fromStdString(error.Message);
            kind = error.ClassName();
        }
        QCOMPARE(message, "Cannot load \"" + file + "\": " + cause);
        QCOMPARE(kind, QString(file == "missing.vdf" ? "EFOpenError" : "EReadError"));
        QCOMPARE(Chart()->Title(), std::string("keep"));
        QCOMPARE(Chart()->CursorX(), 3.0);
        QVERIFY(Chart()->Series(0)->DataSource() == &m_Main->MemTab);
    }

    void slowLoadShowsBusyCursorAndProgress() {
        const QString path = Fixture("long.vdf");
        // Three thousand rows give the load enough records to call the hook many times.
        WriteVdf(path, StandardFields, Wave(3000, 0.001));
        int records = 0;
        bool busy = false, progressShown = false;
        // The table calls this hook once per record. On the first record it checks for the wait
        // cursor and sleeps 600 ms, which pushes the load past half a second. Every call then
        // scans the top-level widgets for a visible QProgressDialog.
        m_Main->MemTab.OnLoadRecord = [&](TCustomMemTable&, bool&) {
            ++records;
            if (records == 1) {
                busy = QApplication::overrideCursor() &&
                       QApplication::overrideCursor()->shape() == Qt::WaitCursor;
                QTest::qSleep(600); // the load now runs longer than half a second
            }
            for (QWidget* w : QApplication::topLevelWidgets())
                progressShown = progressShown || (qobject_cast<QProgressDialog*>(w) && w->isVisible());
        };
        Open(path);
        QVERIFY(busy);
        QVERIFY(progressShown);
        QCOMPARE(Chart()->Series(0)->PointCount(), std::size_t(3000));
        // Afterwards: no dialog, no busy pointer, and the table's own progress hook back as it was.
        QVERIFY(!QApplication::overrideCursor());
        for (QWidget* w : QApplication::topLevelWidgets())
            QVERIFY(!(qobject_cast<QProgressDialog*>(w) && w->isVisible()));
        // The load installs its own progress hook while it runs, and this checks that it is
        // removed again afterwards.
        QVERIFY(!m_Main->MemTab.OnProgress);
    }

    void legendCheckBoxHidesSeries() {
        Open(Fixture("wave.vdf"));
        TVibrationChartFrm* f = Chart();
        f->show();
        QVERIFY(QTest::qWaitForWindowExposed(f));
        f->DBChart2->replot();
        // Lime is the Y series' pen. Y is a constant 0.5, so it draws a horizontal line of well
        // over 100 pixels.
        const QRgb lime = qRgb(0, 255, 0);
        QVERIFY(CountPlotted(f->DBChart2, lime) > 100);

        // Item 1 is the Y series' legend entry. CheckBoxRect is in chart-widget coordinates, so
        // its centre can be clicked directly.
        auto* item = qobject_cast<TCheckLegendItem*>(f->DBChart2->ChartLegend->item(1));
        QVERIFY(item);
        QTest::mouseClick(f->DBChart2, Qt::LeftButton, {}, item->CheckBoxRect().center());
        QVERIFY(!f->SeriesActive(1));
        QVERIFY(f->SeriesActive(0));
        QVERIFY(f->SeriesActive(2));
        QCOMPARE(CountPlotted(f->DBChart2, lime), 0);
        // Red is the Z series, which must still draw while only Y is hidden. CountPlotted leaves
        // out the legend, so the legend's colour samples do not count.
        QVERIFY(CountPlotted(f->DBChart2, qRgb(255, 0, 0)) > 100);

        QTest::mouseClick(f->DBChart2, Qt::LeftButton, {}, item->CheckBoxRect().center());
        QVERIFY(f->SeriesActive(1));
        QVERIFY(CountPlotted(f->DBChart2, lime) > 100);
    }

    void cursorMoveRedrawsOnlyTheCursor() {
        Open(Fixture("wave.vdf"));
        TVibrationChartFrm* f = Chart();
        f->show();
        QVERIFY(QTest::qWaitForWindowExposed(f));
        f->DBChart2->replot();
        // DrawCount tallies how many times each element has been painted. The checks compare
        // against these baselines taken after the first full replot.
        const int cursor0 = f->DBChart2->ChartTool2->DrawCount();
        const int series0 = f->Series(0)->DrawCount();

        // Setting the value the cursor already has must not trigger any drawing.
        f->SetCursorX(1.0); // its value already
        QCOMPARE(f->DBChart2->ChartTool2->DrawCount(), cursor0);
        QCOMPARE(f->Series(0)->DrawCount(), series0);

        f->SetCursorX(2.0);
        QCOMPARE(f->CursorX(), 2.0);
        // A new value repaints only the cursor, once; the series' count stays the same because the
        // cursor sits on its own buffered layer.
        QCOMPARE(f->DBChart2->ChartTool2->DrawCount(), cursor0 + 1);
        QCOMPARE(f->Series(0)->DrawCount(), series0);
    }

    void cursorDragAndCreditLink() {
        Open(Fixture("wave.vdf"));
        TVibrationChartFrm* f = Chart();
        TDataChart* c = f->DBChart2;
        f->show();
        QVERIFY(QTest::qWaitForWindowExposed(f));
        c->replot();

        // Grabbed within 3 pixels, then dragged.
        const int y = c->axisRect()->center().y();
        const int x = qRound(c->xAxis->coordToPixel(1.0));
        // The press lands 3 pixels right of the cursor, the edge of the grab distance. The drag
        // then ends 80 pixels to the right, and the cursor takes that pixel's coordinate.
        QTest::mousePress(c, Qt::LeftButton, {}, QPoint(x + 3, y));
        QTest::mouseMove(c, QPoint(x + 80, y));
        QTest::mouseRelease(c, Qt::LeftButton, {}, QPoint(x + 80, y));
        QCOMPARE(f->CursorX(), c->xAxis->pixelToCoord(x + 80));
        // Farther than 3 pixels away it stays.
        const int x2 = qRound(c->xAxis->coordToPixel(f->CursorX()));
        // This press is 6 pixels from the cursor, outside the grab distance, so the following move
        // and release leave the cursor where the first drag put it.
        QTest::mousePress(c, Qt::LeftButton, {}, QPoint(x2 + 6, y));
        QTest::mouseMove(c, QPoint(x2 + 60, y));
        QTest::mouseRelease(c, Qt::LeftButton, {}, QPoint(x2 + 60, y));
        QCOMPARE(f->CursorX(), c->xAxis->pixelToCoord(x + 80));

        // The credit link: hand pointer and the address as hint; a click opens the address.
        QUrl opened;
        // OpenUrl is replaced so the click records the URL instead of opening a browser.
        c->OpenUrl = [&opened](const QUrl& url) { opened = url; };
        const QPoint link = c->LinkTool1->TextRect().center();
        // The link text must sit above the 20-pixel bottom margin and within the left quarter of
        // the chart.
        QVERIFY(link.y() < c->height() - 20);
        QVERIFY(link.x() < c->width() / 4);
        QTest::mouseMove(c, link);
        QCOMPARE(c->cursor().shape(), Qt::PointingHandCursor);
        QCOMPARE(c->toolTip(), QString(OndexaWebAddress));
        QTest::mouseClick(c, Qt::LeftButton, {}, link);
        QCOMPARE(opened, QUrl(OndexaWebAddress));
        QTest::mouseMove(c, c->axisRect()->center() + QPoint(40, 0));
        // Away from the link the tooltip is cleared again.
        QVERIFY(c->toolTip().isEmpty());
    }

    // On the drawn pixels: nothing else lies under the credit link, every legend check box has all
    // four edges, and a cursor on the first key stands apart from the left axis line.
    void linkLegendAndCursorPixels() {
        Open(Fixture("wave.vdf"));
        TVibrationChartFrm* f = Chart();
        TDataChart* c = f->DBChart2;
        f->show();
        QVERIFY(QTest::qWaitForWindowExposed(f));
        const QRgb white = qRgb(255, 255, 255);
        auto isWhite = [&](const QImage& image, int x, int y) {
            return (image.pixel(x, y) & 0xFFFFFF) == (white & 0xFFFFFF);
        };

        // With the link hidden, every pixel under its text rect, widened by one pixel on each
        // side, must be black, so no other chart element is drawn there.
        c->LinkTool1->setVisible(false);
        c->replot();
        const QImage noLink = c->grab().toImage();
        const QRect link = c->LinkTool1->TextRect().adjusted(-1, -1, 1, 1);
        for (int y = link.top(); y <= link.bottom(); ++y)
            for (int x = link.left(); x <= link.right(); ++x)
                QVERIFY2((noLink.pixel(x, y) & 0xFFFFFF) == 0, qPrintable(QString("%1,%2").arg(x).arg(y)));
        c->LinkTool1->setVisible(true);

        // The cursor is placed at 0 so it lies at the left edge while the legend's boxes are
        // inspected.
        f->SetCursorX(0);
        c->replot();
        const QImage image = c->grab().toImage();
        for (int i = 0; i < c->ChartLegend->itemCount(); ++i) {
            const QRect box = qobject_cast<TCheckLegendItem*>(c->ChartLegend->item(i))->CheckBoxRect();
            // All four edges of each check box must be fully white.
            for (int k = 0; k < box.width(); ++k) {
                QVERIFY(isWhite(image, box.left() + k, box.top()));
                QVERIFY(isWhite(image, box.left() + k, box.bottom()));
            }
            for (int k = 0; k < box.height(); ++k) {
                QVERIFY(isWhite(image, box.left(), box.top() + k));
                QVERIFY(isWhite(image, box.right(), box.top() + k));
            }
        }

        // A cursor on the first key of an empty chart, along one row between grid lines: the axis
        // line, a black gap, then the cursor (antialiased: at least two lit pixels).
        auto* empty = new TVibrationChartFrm;
        empty->show();
        QVERIFY(QTest::qWaitForWindowExposed(empty));
        TDataChart* e = empty->DBChart2;
        empty->SetCursorX(e->xAxis->range().lower);
        e->replot();
        const QImage bare = e->grab().toImage();
        // Row 0.5 g is the one the test's comment describes as between grid lines.
        const int y = qRound(e->yAxis->coordToPixel(0.5));
        const int left = e->axisRect()->left();
        // The key at the lower end of the range maps exactly to the axis rect's left edge, so the
        // cursor is drawn there.
        QCOMPARE(qRound(e->xAxis->coordToPixel(e->xAxis->range().lower)), left);
        // The left axis line is drawn yAxis->offset() pixels left of the axis rect. The pixel
        // right after it must be black, and at least two lit pixels must follow up to two pixels
        // past the left edge.
        const int axisLine = left - e->yAxis->offset();
        QVERIFY(isWhite(bare, axisLine, y));
        QCOMPARE(bare.pixel(axisLine + 1, y) & 0xFFFFFF, 0u);
        int lit = 0;
        for (int x = axisLine + 2; x <= left + 2; ++x)
            lit += (bare.pixel(x, y) & 0xFFFFFF) != 0;
        QVERIFY2(lit >= 2, qPrintable(QString::number(lit)));
        delete empty;
    }

    // "Exact cursor" in the context menu: off at start, the toggle tells the player and stores the
    // choice; setting it from code tells nobody.
    void exactCursorMenuToggles() {
        TVibrationChartFrm* f = Chart();
        QVERIFY(!f->ExactCursor());
        QSignalSpy changed(f, &TVibrationChartFrm::ExactCursorChanged);
        // Setting the mode from code updates the menu's check mark but emits no
        // ExactCursorChanged.
        f->SetExactCursor(true);
        QVERIFY(f->ExactCursor());
        QVERIFY(MenuAction("Exact cursor")->isChecked());
        QCOMPARE(changed.count(), 0);
        // The mode is reset to off so that the next trigger turns it on.
        f->SetExactCursor(false);

        MenuAction("Exact cursor")->trigger();
        QVERIFY(f->ExactCursor());
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.at(0).at(0).toBool(), true);
        // A default QSettings reads the scope set in initTestCase, so it sees the value the chart
        // just stored.
        QCOMPARE(QSettings().value("Chart/ExactCursor").toBool(), true);
        MenuAction("Exact cursor")->trigger();
        QVERIFY(!f->ExactCursor());
        QCOMPARE(changed.at(1).at(0).toBool(), false);
        QCOMPARE(QSettings().value("Chart/ExactCursor").toBool(), false);
    }

    // Releasing the dragged cursor, or a click in the plotting area, asks for a seek in exact mode
    // only; without it a click moves nothing, as before.
    void cursorSeekOnlyInExactMode() {
        TDataChart* c = ShownWave();
        QVERIFY(c);
        TVibrationChartFrm* f = Chart();
        QSignalSpy seeks(f, &TVibrationChartFrm::CursorSeekRequested);
        // All presses happen on one row 30 pixels below the middle of the axis rect.
        const int y = c->axisRect()->center().y() + 30;
        const QPoint away(qRound(c->xAxis->coordToPixel(6.0)), y);
        auto drag = [&](double from, double to) {
            const int x = qRound(c->xAxis->coordToPixel(from));
            QTest::mousePress(c, Qt::LeftButton, {}, QPoint(x, y));
            QTest::mouseMove(c, QPoint(qRound(c->xAxis->coordToPixel(to)), y));
            QTest::mouseRelease(c, Qt::LeftButton, {}, QPoint(qRound(c->xAxis->coordToPixel(to)), y));
        };

        // Outside exact mode, this click away from the cursor moves nothing. The drag below only
        // grabs because the cursor is still at 1.0, where the load placed it.
        QTest::mouseClick(c, Qt::LeftButton, {}, away);
        drag(1.0, 3.0);
        // The 0.05 s tolerance covers rounding the drag's end to whole pixels.
        QVERIFY(std::abs(f->CursorX() - 3.0) < 0.05);
        QCOMPARE(seeks.count(), 0);

        f->SetExactCursor(true);
        drag(f->CursorX(), 4.0);
        QCOMPARE(seeks.count(), 1);
        // The seek carries the cursor's new value after the release.
        QCOMPARE(seeks.at(0).at(0).toDouble(), f->CursorX());
        QVERIFY(std::abs(f->CursorX() - 4.0) < 0.05);
        QTest::mouseClick(c, Qt::LeftButton, {}, away);
        QCOMPARE(seeks.count(), 2);
        // In exact mode, a click both seeks and moves the cursor to the clicked coordinate.
        QCOMPARE(seeks.at(1).at(0).toDouble(), c->xAxis->pixelToCoord(away.x()));
        QCOMPARE(f->CursorX(), c->xAxis->pixelToCoord(away.x()));
        // A click on the legend's check box is not a seek.
        auto* item = qobject_cast<TCheckLegendItem*>(c->ChartLegend->item(0));
        QTest::mouseClick(c, Qt::LeftButton, {}, item->CheckBoxRect().center());
        QCOMPARE(seeks.count(), 2);
    }

    // The view: windows that follow the cursor, Ctrl + wheel zoom around the mouse, and back.
    void followWindowAndWheelZoom() {
        TDataChart* c = ShownWave();
        QVERIFY(c);
        TVibrationChartFrm* f = Chart();
        const QCPRange whole = c->xAxis->range();
        f->SetCursorX(5);
        QVERIFY(MenuAction("Whole recording")->isChecked());
        const char* texts[] = {"Follow cursor \u00b11 s", "Follow cursor \u00b15 s",
                               "Follow cursor \u00b130 s", "Follow cursor \u00b15 min"};
        // These are the half widths in seconds, matching the menu texts; five minutes is 300.
        const double halves[] = {1, 5, 30, 300};
        for (int i = 0; i < 4; ++i) {
            MenuAction(QString::fromUtf8(texts[i]))->trigger();
            // Each follow window is centred on the cursor at 5 and is not clipped to the
            // recording, so ±30 s spans -25..35.
            QCOMPARE(c->xAxis->range(), QCPRange(5 - halves[i], 5 + halves[i]));
        }
        MenuAction(QString::fromUtf8(texts[0]))->trigger();
        f->SetCursorX(7.25);
        // A follow window moves with the cursor: 7.25 ± 1 gives 6.25..8.25.
        QCOMPARE(c->xAxis->range(), QCPRange(6.25, 8.25));

        MenuAction("Whole recording")->trigger();
        QCOMPARE(c->xAxis->range(), whole);
        auto wheel = [&](Qt::KeyboardModifiers mods, int delta, const QPoint& at) {
            // The pixel delta is left empty and the angle delta carries the vertical wheel turn;
            // 120 is one notch.
            QWheelEvent e(at, c->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, mods,
                          Qt::NoScrollPhase, false);
            QApplication::sendEvent(c, &e);
        };
        const QPoint mouse(qRound(c->xAxis->coordToPixel(2.0)), c->axisRect()->center().y());
        // Without Ctrl, a wheel turn leaves the range unchanged.
        wheel(Qt::NoModifier, 120, mouse);
        QCOMPARE(c->xAxis->range(), whole);
        // Two notches in must shrink the range below 70% of the whole. The coordinate under the
        // mouse must stay at 2.0 within two pixels' worth of the whole range.
        wheel(Qt::ControlModifier, 240, mouse);
        const QCPRange zoomed = c->xAxis->range();
        QVERIFY(zoomed.size() < whole.size() * 0.7);
        QVERIFY(std::abs(c->xAxis->pixelToCoord(mouse.x()) - 2.0) <
                2 * whole.size() / c->axisRect()->width());
        f->SetCursorX(8); // a zoomed view stays where the user put it
        QCOMPARE(c->xAxis->range(), zoomed);
        // Zooming far out stops at the recording (0 .. 9.95 s) and a twentieth of it either side.
        wheel(Qt::ControlModifier, -120 * 30, mouse);
        QCOMPARE(c->xAxis->range().lower, -0.4975);
        QCOMPARE(c->xAxis->range().upper, 10.4475);
        MenuAction("Whole recording")->trigger();
        QCOMPARE(c->xAxis->range(), whole);
    }

    // The left axis fitted to the data in view, the values at the cursor, and the PNG.
    void fitReadoutAndPng() {
        TDataChart* c = ShownWave();
        QVERIFY(c);
        TVibrationChartFrm* f = Chart();
        // Fitting sets the left axis from the data currently in view.
        MenuAction("Fit visible data")->trigger();
        QVERIFY(f->FitVisibleData());
        // X is sin(t) over 0 .. 9.95 s, Z is -1: the range holds -1 .. ~1 with a little room.
        QVERIFY(c->yAxis->range().lower < -1 && c->yAxis->range().lower > -1.2);
        QVERIFY(c->yAxis->range().upper > 0.99 && c->yAxis->range().upper < 1.2);
        // Choosing the fixed Y range puts back the designed -3..3 range.
        MenuAction(QString::fromUtf8("Y range \u22123..+3 g"))->trigger();
        QCOMPARE(c->yAxis->range(), QCPRange(-3, 3));

        QVERIFY(!f->ValuesAtCursor());
        MenuAction("Values at cursor")->trigger();
        QVERIFY(f->ValuesAtCursor());
        // Samples are 0.05 s apart, so 5.02 is nearest 5.00 and 7.04 is nearest 7.05. The readout
        // shows each value to three decimals.
        f->SetCursorX(5.02); // nearest sample 5.00 s
        QCOMPARE(
            f->CursorValuesText(),
            QString("t = 5.000 s   X = %1 g   Y = 0.500 g   Z = -1.000 g").arg(std::sin(5.0), 0, 'f', 3));
        f->SetCursorX(7.04); // nearest 7.05 s
        QVERIFY(f->CursorValuesText().startsWith("t = 7.050 s"));

        const QString png = Fixture("chart.png");
        // AskPngPath stands in for the file dialog; its answer is the path the image is saved to.
        f->AskPngPath = [png] { return png; };
        MenuAction(QString::fromUtf8("Save chart as PNG\u2026"))->trigger();
        QImage saved(png);
        // The saved image has the chart widget's size.
        QCOMPARE(saved.size(), c->size());
        // A name without an extension is given ".png"; one with an extension keeps it.
        const QString bare = Fixture("bare");
        f->AskPngPath = [bare] { return bare; };
        MenuAction(QString::fromUtf8("Save chart as PNG\u2026"))->trigger();
        // A name without an extension is saved as name.png, so no file named "bare" is created.
        QVERIFY(!QFile::exists(bare));
        QCOMPARE(QImage(bare + ".png").size(), c->size());
        f->AskPngPath = [] { return QString(); }; // cancelled: nothing written
        // The file is removed first, so its absence afterwards shows the cancelled save wrote
        // nothing.
        QFile::remove(png);
        MenuAction(QString::fromUtf8("Save chart as PNG\u2026"))->trigger();
        QVERIFY(!QFile::exists(png));
    }

    // Every opt-in switched on and off again draws the same pixels as never touching them.
    void defaultViewUnchangedAfterOptIns() {
        TDataChart* c = ShownWave();
        QVERIFY(c);
        TVibrationChartFrm* f = Chart();
        f->SetCursorX(3);
        c->replot();
        // This is the reference image: the whole recording, the fixed Y range and the cursor at 3.
        const QImage before = c->grab().toImage();
        MenuAction("Values at cursor")->trigger();
        MenuAction("Fit visible data")->trigger();
        MenuAction(QString::fromUtf8("Follow cursor \u00b15 s"))->trigger();
        // At least one of these opt-ins changes the drawn pixels.
        QVERIFY(c->grab().toImage() != before);
        // The second trigger turns the readout off. Choosing the fixed Y range ends the fit, and
        // "Whole recording" ends the follow window.
        MenuAction("Values at cursor")->trigger();
        MenuAction(QString::fromUtf8("Y range \u22123..+3 g"))->trigger();
        MenuAction("Whole recording")->trigger();
        c->replot();
        QVERIFY(c->grab().toImage() == before);
    }

    // Many points per pixel column draw through the index's envelope, few as lines; both paint the
    // series' colour inside the view. (The envelope itself is checked against every point in the
    // chart index's own tests.)
    void seriesDrawsEnvelopeAndLines_data() {
        QTest::addColumn<double>("lo");
        QTest::addColumn<double>("hi");
        // The 5000 samples are 0.01 s apart, covering 0..49.99 s. Over -1..60 s each pixel column
        // holds at least about fifteen points, which takes the envelope path; over 3..3.5 s there
        // are 50 points across the width, which takes the line path.
        QTest::newRow("envelope") << -1.0 << 60.0;
        QTest::newRow("lines") << 3.0 << 3.5;
    }
    void seriesDrawsEnvelopeAndLines() {
        QFETCH(double, lo);
        QFETCH(double, hi);
        TMemTable table;
        table.Name = "Points";
        table.AddFieldDef(TFieldDef{"Sec", ftFloat});
        table.AddFieldDef(TFieldDef{"Val", ftFloat});
        table.Open();
        for (int i = 0; i < 5000; ++i) {
            table.AppendRecord();
            table.SetValueAsFloat(table.Fields(0), i * 0.01);
            table.SetValueAsFloat(table.Fields(1), std::sin(i * 0.37) * 4);
        }
        QCustomPlot plot;
        auto* series = new TTableSeries(plot.xAxis, plot.yAxis);
        // The sources are spelt in a different case from the fields ("SEC", "val"), and the test
        // expects them to bind anyway.
        series->SetXValueSource("SEC");
        series->SetYValueSource("val");
        series->SetDataSource(&table);
        QCOMPARE(series->PointCount(), std::size_t(5000));
        plot.resize(400, 200);
        plot.xAxis->setRange(lo, hi);
        plot.yAxis->setRange(-6, 6);
        series->setPen(QPen(Qt::red));
        // A red pen must paint more than 50 pixels of the 400 × 200 render, whichever drawing path
        // is taken.
        QVERIFY(CountColour(plot.toPixmap(400, 200).toImage(), qRgb(255, 0, 0)) > 50);
    }
};

// QTEST_MAIN builds the application object and runs every private slot as a test. The .moc include
// is needed because the Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(ChartTest)
#include "ChartTest.moc"
