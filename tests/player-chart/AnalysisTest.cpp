// The chart window's analyses through its context menu: real windows on the offscreen platform, .vdf
// files of sines at known frequencies written by the table's writer and loaded through the main
// window's data path. Every expectation comes from the known signals, not from the analysis library.
#include "BinaryStreamFormat.h"
#include "ChartAnalysis.h"
#include "ChartElements.h"
#include "DerivedSeries.h"
#include "FilterDialog.h"
#include "MemTable.h"
#include "PeaksList.h"
#include "SecondCursor.h"
#include "SeismaraMain.h"
#include "SpanSelection.h"
#include "SpectrogramStrip.h"
#include "SpectrumWindow.h"
#include "TableSeries.h"
#include "VibrationChart.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>
#include <cmath>
#include <functional>

namespace {

constexpr double Pi = 3.14159265358979323846;

struct TSignal {
    std::function<double(double)> X, Y, Z;
};

// The fixture's axes: X a 2 Hz sine of 1 g with an 80 Hz one of 0.5 g, Y a 5 Hz sine of 0.8 g, Z -1 g
// with a 40 Hz sine of 0.4 g.
const TSignal Sines{
    [](double t) { return std::sin(2 * Pi * 2 * t) + 0.5 * std::sin(2 * Pi * 80 * t); },
    [](double t) { return 0.8 * std::sin(2 * Pi * 5 * t); },
    [](double t) { return -1 + 0.4 * std::sin(2 * Pi * 40 * t); },
};

// Tones on the spectrum's bins at 1024 Hz: X 64 Hz of 1 g and 200 Hz of 0.25 g, Y 32 Hz of 0.5 g,
// Z -1 g and 128 Hz of 0.3 g.
const TSignal Tones{
    [](double t) { return std::sin(2 * Pi * 64 * t) + 0.25 * std::sin(2 * Pi * 200 * t); },
    [](double t) { return 0.5 * std::sin(2 * Pi * 32 * t); },
    [](double t) { return -1 + 0.3 * std::sin(2 * Pi * 128 * t); },
};

// Small sines with one spike per axis: X +2.5 g at 1.2 s, Y -2.8 g at 2.3 s, Z +1.5 g at 0.5 s on
// -1 g.
bool At(double t, double when) {
    return std::abs(t - when) < 1e-9;
}
const TSignal Spikes{
    [](double t) { return At(t, 1.2) ? 2.5 : 0.1 * std::sin(2 * Pi * 3 * t); },
    [](double t) { return At(t, 2.3) ? -2.8 : 0.2 * std::sin(2 * Pi * 7 * t); },
    [](double t) { return At(t, 0.5) ? 1.5 : -1 + 0.05 * std::sin(2 * Pi * 11 * t); },
};

// X a 50 Hz sine for two seconds, then a 200 Hz one; Y and Z still.
const TSignal Steps{
    [](double t) { return t < 2 ? std::sin(2 * Pi * 50 * t) : std::sin(2 * Pi * 200 * t); },
    [](double) { return 0.0; },
    [](double) { return 0.0; },
};

// `count` records at `rate` Hz of the signal, written with the table's own writer.
void WriteSignal(const QString& path, const TSignal& s, int count, double rate) {
    TMemTable t;
    t.Name = "Fixture";
    for (const char* n : {"Sec", "AccXg", "AccYg", "AccZg"})
        t.AddFieldDef(TFieldDef{n, ftFloat});
    t.Open();
    for (int i = 0; i < count; ++i) {
        const double sec = i / rate;
        t.AppendRecord();
        t.SetValueAsFloat(t.Fields(0), sec);
        t.SetValueAsFloat(t.Fields(1), s.X(sec));
        t.SetValueAsFloat(t.Fields(2), s.Y(sec));
        t.SetValueAsFloat(t.Fields(3), s.Z(sec));
    }
    TBinaryStreamFormat format;
    t.SaveFile(path.toStdString(), &format);
}

analysis::FilterSpec LowPass(double hz, int order = 4) {
    analysis::FilterSpec f;
    f.Type = analysis::FilterSpec::Kind::LowPass;
    f.LowHz = hz;
    f.Order = order;
    return f;
}

analysis::FilterSpec Cfc(int cfc) {
    analysis::FilterSpec f;
    f.Type = analysis::FilterSpec::Kind::Cfc;
    f.CfcClass = cfc;
    return f;
}

QStringList LegendNames(TDataChart* c) {
    QStringList names;
    for (int i = 0; i < c->ChartLegend->itemCount(); ++i)
        if (auto* item = qobject_cast<QCPPlottableLegendItem*>(c->ChartLegend->item(i)))
            names << item->plottable()->name();
    return names;
}

} // namespace

class AnalysisTest : public QObject {
    Q_OBJECT
private:
    QTemporaryDir m_Dir;
    TSeismaraMainFrm* m_Main = nullptr;

    QString Fixture(const QString& name) const { return m_Dir.filePath(name); }
    TVibrationChartFrm* Chart() const { return VibrationChartFrm; }
    TChartAnalysis* Analysis() const { return Chart()->Analysis(); }
    void Open(const QString& path) {
        const std::string answer = path.toStdString();
        m_Main->OD2Override = [answer] { return answer; };
        m_Main->Button3Click();
    }
    QAction* MenuAction(const QString& text) const {
        for (QAction* a : Chart()->ContextMenu()->actions())
            if (a->text() == text)
                return a;
        return nullptr;
    }
    // "Filter…" answered with `choice`.
    void ChooseFilter(const std::optional<analysis::FilterSpec>& choice) {
        Analysis()->AskFilter = [choice](std::optional<analysis::FilterSpec>& answer, double) {
            answer = choice;
            return true;
        };
        MenuAction(QString::fromUtf8("Filter\u2026"))->trigger();
    }
    // The chart loaded with sines.vdf (4 s at 1 kHz), or another fixture, shown and drawn.
    TDataChart* ShownSines(const QString& name = "sines.vdf") {
        Open(Fixture(name));
        Chart()->show();
        if (!QTest::qWaitForWindowExposed(Chart()))
            return nullptr;
        Chart()->DBChart2->replot();
        return Chart()->DBChart2;
    }
    // The largest |deviation| of a series from `expected` over the points between two times.
    static double LargestDeviation(const TTableSeries* s, double from, double to,
                                   const std::function<double(double)>& expected) {
        double worst = 0;
        for (std::size_t i = 0; i < s->PointCount(); ++i) {
            const double t = s->PointX(i);
            if (t >= from && t <= to)
                worst = std::max(worst, std::abs(s->PointY(i) - expected(t)));
        }
        return worst;
    }

private slots:
    void initTestCase() {
        QVERIFY(m_Dir.isValid());
        qputenv("XDG_CONFIG_HOME", m_Dir.filePath("config").toUtf8());
        QCoreApplication::setOrganizationName("OndexaAnalysisTest");
        WriteSignal(Fixture("sines.vdf"), Sines, 4000, 1000);
        WriteSignal(Fixture("slow.vdf"), Sines, 400, 100);
        WriteSignal(Fixture("tones.vdf"), Tones, 8192, 1024);
        WriteSignal(Fixture("spikes.vdf"), Spikes, 3000, 1000);
        WriteSignal(Fixture("steps.vdf"), Steps, 4000, 1000);
    }
    void init() {
        m_Main = new TSeismaraMainFrm;
        VibrationChartFrm = new TVibrationChartFrm;
    }
    void cleanup() {
        delete VibrationChartFrm;
        delete m_Main;
        m_Main = nullptr;
    }

    // The entries, in their order at the end of the menu.
    void menuEntries() {
        QStringList texts;
        for (QAction* a : Chart()->ContextMenu()->actions())
            texts << a->text();
        const QStringList ours = {QString::fromUtf8("Spectrum\u2026"), "Spectrogram",
                                  QString::fromUtf8("Filter\u2026"), "|a|", QString::fromUtf8("Peaks\u2026")};
        QCOMPARE(texts.mid(texts.size() - ours.size()), ours);
    }

    // A low-pass leaves the low sines as they are and removes the high ones; a high-pass the reverse.
    // The legend and the readout name the filter, the readout reads the filtered value, and "None"
    // brings back the stored values.
    void filterChangesWhatIsDrawnAndRead() {
        TDataChart* c = ShownSines();
        QVERIFY(c);
        ChooseFilter(LowPass(20));
        QCOMPARE(LegendNames(c), QStringList({"X (low-pass 20 Hz, order 4)", "Y (low-pass 20 Hz, order 4)",
                                              "Z (low-pass 20 Hz, order 4)"}));
        QVERIFY(MenuAction(QString::fromUtf8("Filter\u2026"))->isChecked());
        auto lowX = [](double t) { return std::sin(2 * Pi * 2 * t); };
        QVERIFY2(LargestDeviation(Chart()->Series(0), 0.5, 3.5, lowX) < 0.005,
                 qPrintable(QString::number(LargestDeviation(Chart()->Series(0), 0.5, 3.5, lowX))));
        QVERIFY(LargestDeviation(Chart()->Series(1), 0.5, 3.5, Sines.Y) < 0.005);
        QVERIFY(LargestDeviation(Chart()->Series(2), 0.5, 3.5, [](double) { return -1.0; }) < 0.005);

        MenuAction("Values at cursor")->trigger();
        Chart()->SetCursorX(1.125); // a sample: sin(2 pi 2 1.125) = sin(4.5 pi) = 1
        QCOMPARE(Chart()->CursorValuesText(), QString("t = 1.125 s   X (low-pass 20 Hz, order 4) = 1.000 g   "
                                                      "Y (low-pass 20 Hz, order 4) = %1 g   "
                                                      "Z (low-pass 20 Hz, order 4) = -1.000 g")
                                                  .arg(Sines.Y(1.125), 0, 'f', 3));

        analysis::FilterSpec high;
        high.Type = analysis::FilterSpec::Kind::HighPass;
        high.LowHz = 20;
        ChooseFilter(high);
        QVERIFY(LargestDeviation(Chart()->Series(0), 0.5, 3.5,
                                 [](double t) { return 0.5 * std::sin(2 * Pi * 80 * t); }) < 0.01);
        QVERIFY(LargestDeviation(Chart()->Series(1), 0.5, 3.5, [](double) { return 0.0; }) < 0.005);

        ChooseFilter(std::nullopt);
        QCOMPARE(LegendNames(c), QStringList({"X", "Y", "Z"}));
        QVERIFY(!MenuAction(QString::fromUtf8("Filter\u2026"))->isChecked());
        QCOMPARE(LargestDeviation(Chart()->Series(0), 0, 4, Sines.X), 0.0);
        QVERIFY(Chart()->CursorValuesText().startsWith("t = 1.125 s   X = "));
    }

    // A filter stays on through a new load of data it can take; data at a rate too low for it drops
    // it, with the reason reported, and the stored values are drawn.
    void filterThroughLoads() {
        ShownSines();
        QStringList reports;
        Analysis()->Derived()->ReportError = [&reports](const QString& text) { reports << text; };
        ChooseFilter(Cfc(60));
        QCOMPARE(Chart()->Series(0)->name(), QString("X (CFC 60)"));
        ChooseFilter(LowPass(60, 8));
        Open(Fixture("sines.vdf"));
        QCOMPARE(Chart()->Series(0)->name(), QString("X (low-pass 60 Hz, order 8)"));
        // 80 Hz is mostly gone, 2 Hz and 5 Hz stay.
        QVERIFY(LargestDeviation(Chart()->Series(1), 0.5, 3.5, Sines.Y) < 0.005);
        QVERIFY(LargestDeviation(Chart()->Series(0), 0.5, 3.5, Sines.X) > 0.4);
        Open(Fixture("slow.vdf")); // 100 Hz: a 60 Hz corner lies above half the rate
        Chart()->DBChart2->replot();
        QTRY_COMPARE(reports.size(), 1);
        QVERIFY2(reports[0].contains("60 Hz"), qPrintable(reports[0]));
        QCOMPARE(Chart()->Series(0)->name(), QString("X"));
        QVERIFY(!Analysis()->Derived()->Filter());
        QCOMPARE(LargestDeviation(Chart()->Series(0), 0, 4, Sines.X), 0.0);
    }

    // The dialog refuses what cannot be made at the data's rate, and says why.
    void filterDialogChecksTheRate_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<double>("low");
        QTest::addColumn<double>("high");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("low-pass below Nyquist") << "Low-pass" << 100.0 << 0.0 << true;
        QTest::newRow("low-pass at Nyquist") << "Low-pass" << 500.0 << 0.0 << false;
        QTest::newRow("band-pass upside down") << "Band-pass" << 80.0 << 20.0 << false;
        QTest::newRow("CFC 180 at 1 kHz") << "CFC 180" << 0.0 << 0.0 << true;
        QTest::newRow("CFC 1000 at 1 kHz") << "CFC 1000" << 0.0 << 0.0 << false;
        QTest::newRow("none") << "None" << 0.0 << 0.0 << true;
    }
    void filterDialogChecksTheRate() {
        QFETCH(QString, kind);
        QFETCH(double, low);
        QFETCH(double, high);
        QFETCH(bool, accepted);
        TFilterDialog dialog(nullptr, std::nullopt, 1000);
        dialog.KindBox->setCurrentText(kind);
        QCOMPARE(dialog.KindBox->currentText(), kind);
        if (low > 0)
            dialog.LowHzEdit->setValue(low);
        if (high > 0)
            dialog.HighHzEdit->setValue(high);
        dialog.show();
        dialog.accept();
        QCOMPARE(dialog.result() == QDialog::Accepted, accepted);
        QCOMPARE(dialog.ErrorLabel->text().isEmpty(), accepted);
        // A class is meant for ten times its number and more: at 1 kHz both classes get a note.
        QCOMPARE(dialog.NoteLabel->text().isEmpty(), !kind.startsWith("CFC"));
    }

    // |a|: a fourth series of sqrt(X^2 + Y^2 + Z^2), in the legend and the readout; switched off it
    // leaves the chart as it was. With a filter it is the magnitude of the filtered axes.
    void magnitudeSeries() {
        TDataChart* c = ShownSines();
        QVERIFY(c);
        MenuAction("|a|")->trigger();
        QVERIFY(MenuAction("|a|")->isChecked());
        QCOMPARE(LegendNames(c), QStringList({"X", "Y", "Z", "|a|"}));
        TTableSeries* a = Analysis()->Derived()->MagnitudeSeries();
        QVERIFY(a);
        c->replot();
        QCOMPARE(a->PointCount(), std::size_t(4000));
        auto magnitude = [](double t) {
            return std::sqrt(Sines.X(t) * Sines.X(t) + Sines.Y(t) * Sines.Y(t) + Sines.Z(t) * Sines.Z(t));
        };
        QVERIFY(LargestDeviation(a, 0, 4, magnitude) < 1e-12);
        MenuAction("Values at cursor")->trigger();
        Chart()->SetCursorX(2.0);
        QVERIFY2(Chart()->CursorValuesText().endsWith(QString("|a| = %1 g").arg(magnitude(2.0), 0, 'f', 3)),
                 qPrintable(Chart()->CursorValuesText()));
        // Drawn in its own colour.
        const QImage image = c->grab().toImage().copy(c->axisRect()->rect());
        int magenta = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                magenta += (image.pixel(x, y) & 0xFFFFFF) == 0xFF00FF;
        QVERIFY(magenta > 50);

        ChooseFilter(LowPass(20));
        QCOMPARE(a->name(), QString("|a| (low-pass 20 Hz, order 4)"));
        auto lowMagnitude = [](double t) {
            const double x = std::sin(2 * Pi * 2 * t), y = Sines.Y(t);
            return std::sqrt(x * x + y * y + 1);
        };
        QVERIFY(LargestDeviation(a, 0.5, 3.5, lowMagnitude) < 0.005);

        MenuAction("|a|")->trigger();
        QVERIFY(!Analysis()->Derived()->MagnitudeSeries());
        QCOMPARE(c->plottableCount(), 3);
        QCOMPARE(c->ChartLegend->itemCount(), 3);
    }

    // Shift + click puts the second cursor; its readout gives the span to the main cursor and the change
    // of each axis between the samples nearest the two. A click without Shift leaves it alone, and
    // Shift + click on it removes it.
    void secondCursorDeltas() {
        TDataChart* c = ShownSines();
        QVERIFY(c);
        TSecondCursor* second = Analysis()->SecondCursor();
        Chart()->SetCursorX(1.0);
        const int y = c->axisRect()->center().y();
        const int px = qRound(c->xAxis->coordToPixel(1.25));
        QTest::mouseClick(c, Qt::LeftButton, Qt::ShiftModifier, QPoint(px, y));
        QVERIFY(second->Shown());
        QCOMPARE(Chart()->CursorX(), 1.0);
        const double x2 = c->xAxis->pixelToCoord(px);
        QCOMPARE(second->X(), x2);
        const double t2 = std::round(x2 * 1000) / 1000; // the nearest sample
        auto f = [](double v) { return QString::number(v, 'f', 3); };
        const QString expected = QString::fromUtf8("\u0394t = %1 s   1/\u0394t = %2 Hz   \u0394X = %3 g   "
                                                   "\u0394Y = %4 g   \u0394Z = %5 g")
                                     .arg(f(x2 - 1.0), f(1 / (x2 - 1.0)), f(Sines.X(t2) - Sines.X(1.0)),
                                          f(Sines.Y(t2) - Sines.Y(1.0)), f(Sines.Z(t2) - Sines.Z(1.0)));
        QCOMPARE(second->ReadoutText(), expected);
        // The readout follows the main cursor as playback moves it.
        Chart()->SetCursorX(2.0);
        QVERIFY(second->ReadoutText().startsWith(QString::fromUtf8("\u0394t = %1 s").arg(f(x2 - 2.0))));

        // A plain click elsewhere is the chart's (no seek without the exact cursor, nothing moves).
        QTest::mouseClick(c, Qt::LeftButton, {}, QPoint(qRound(c->xAxis->coordToPixel(3.0)), y));
        QCOMPARE(second->X(), x2);
        QCOMPARE(Chart()->CursorX(), 2.0);
        QTest::mouseClick(c, Qt::LeftButton, Qt::ShiftModifier, QPoint(px + 2, y));
        QVERIFY(!second->Shown());
    }

    // The spectrum of tones on its bins: one line per series, the labelled peaks at the tones, the
    // amplitudes the tones have. A Shift-drag selection narrows it; a window that follows the cursor
    // moves it.
    void spectrumOfViewSelectionAndFollow() {
        TDataChart* c = ShownSines("tones.vdf");
        QVERIFY(c);
        MenuAction(QString::fromUtf8("Spectrum\u2026"))->trigger();
        TSpectrumWindow* w = Analysis()->Spectrum();
        QVERIFY(w && w->isVisible());
        QCOMPARE(w->Lines().size(), std::size_t(3));
        QCOMPARE(w->SegmentLength(), std::size_t(2048));
        struct TTone {
            std::size_t Line;
            double Hz, Amplitude;
        };
        const TTone tones[] = {{0, 64, 1.0}, {0, 200, 0.25}, {1, 32, 0.5}, {2, 128, 0.3}};
        auto amplitudeAt = [w](std::size_t line, double hz) {
            const auto& l = w->Lines()[line];
            for (std::size_t k = 0; k < l.Hz.size(); ++k)
                if (std::abs(l.Hz[k] - hz) < 1e-9)
                    return l.Values[k];
            return -1.0;
        };
        for (const TTone& t : tones)
            QVERIFY2(std::abs(amplitudeAt(t.Line, t.Hz) - t.Amplitude) < 0.01 * t.Amplitude,
                     qPrintable(QString("%1 Hz: %2").arg(t.Hz).arg(amplitudeAt(t.Line, t.Hz))));
        QCOMPARE(w->Lines()[0].PeakHz.at(0), 64.0);
        QCOMPARE(w->Lines()[0].PeakHz.at(1), 200.0);
        QCOMPARE(w->Lines()[1].PeakHz.at(0), 32.0);
        QCOMPARE(w->Lines()[2].PeakHz.at(0), 128.0);
        QCOMPARE(w->Lines()[0].Name, QString("X"));

        // Shift + drag from 2 s to 4 s: the spectrum of that stretch.
        const int y = c->axisRect()->center().y();
        const int x1 = qRound(c->xAxis->coordToPixel(2.0)), x2 = qRound(c->xAxis->coordToPixel(4.0));
        QTest::mousePress(c, Qt::LeftButton, Qt::ShiftModifier, QPoint(x1, y));
        QTest::mouseMove(c, QPoint((x1 + x2) / 2, y));
        QTest::mouseMove(c, QPoint(x2, y));
        QTest::mouseRelease(c, Qt::LeftButton, Qt::ShiftModifier, QPoint(x2, y));
        QVERIFY(Analysis()->Selection()->Active());
        QCOMPARE(Chart()->CursorX(), 1.0); // the cursor stays
        QTRY_VERIFY(std::abs(w->SpanFrom() - 2.0) < 0.02 && std::abs(w->SpanTo() - 4.0) < 0.02);
        QVERIFY(w->SegmentLength() <= 512);
        QCOMPARE(w->Lines()[0].PeakHz.at(0), 64.0);
        QVERIFY(std::abs(amplitudeAt(0, 64) - 1.0) < 0.01);

        // The PSD of a sine: its power A^2/2 over the Hann window's noise bandwidth, 1.5 bins.
        w->ScaleBox->setCurrentIndex(1);
        QCOMPARE(w->Scale(), TSpectrumWindow::TScale::Density);
        const double bin = 1024.0 / static_cast<double>(w->SegmentLength());
        QVERIFY2(std::abs(amplitudeAt(0, 64) - 0.5 / (1.5 * bin)) < 0.01 * 0.5 / (1.5 * bin),
                 qPrintable(QString::number(amplitudeAt(0, 64))));

        // Back to the view, which now follows the cursor by +/-1 s.
        w->ViewButton->click();
        QVERIFY(!Analysis()->Selection()->Active());
        Chart()->FollowCursor(1);
        Chart()->SetCursorX(5);
        QTRY_VERIFY(std::abs(w->SpanFrom() - 4.0) < 1e-9 && std::abs(w->SpanTo() - 6.0) < 1e-9);
        Chart()->SetCursorX(6.5);
        QTRY_VERIFY(std::abs(w->SpanFrom() - 5.5) < 1e-9);
        QCOMPARE(w->Lines()[1].PeakHz.at(0), 32.0);
    }

    // The list holds each series' largest magnitude (and with a threshold the peaks above it), as the
    // fixture has them; a row moves the cursor there, and with the exact cursor asks for the seek.
    void peaksListMovesTheCursor() {
        TDataChart* c = ShownSines("spikes.vdf");
        QVERIFY(c);
        MenuAction(QString::fromUtf8("Peaks\u2026"))->trigger();
        TPeaksList* list = Analysis()->Peaks();
        QVERIFY(list && list->isVisible());
        auto rows = [list] {
            QStringList out;
            for (int r = 0; r < list->Table->rowCount(); ++r) {
                QStringList cells;
                for (int col = 0; col < 4; ++col)
                    cells << list->Table->item(r, col)->text();
                out << cells.join(' ');
            }
            return out;
        };
        QCOMPARE(rows(),
                 QStringList({"X largest 1.200 2.500", "Y largest 2.300 -2.800", "Z largest 0.500 1.500"}));
        list->Table->setCurrentCell(1, 0);
        emit list->Table->cellClicked(1, 0);
        QCOMPARE(Chart()->CursorX(), 2.3);

        QSignalSpy seeks(Chart(), &TVibrationChartFrm::CursorSeekRequested);
        Chart()->SetExactCursor(true);
        emit list->Table->cellClicked(0, 2);
        QCOMPARE(Chart()->CursorX(), 1.2);
        QCOMPARE(seeks.count(), 1);
        QCOMPARE(seeks.at(0).at(0).toDouble(), 1.2);

        list->ThresholdEdit->setValue(1.2);
        QCOMPARE(rows(),
                 QStringList({"X largest 1.200 2.500", "X above 1.200 2.500", "Y largest 2.300 -2.800",
                              "Y above 2.300 -2.800", "Z largest 0.500 1.500", "Z above 0.500 1.500"}));
        // |a| joins the list with the largest magnitude of the three axes together.
        MenuAction("|a|")->trigger();
        double largest = 0, when = 0;
        for (int i = 0; i < 3000; ++i) {
            const double t = i / 1000.0;
            const double a =
                std::sqrt(Spikes.X(t) * Spikes.X(t) + Spikes.Y(t) * Spikes.Y(t) + Spikes.Z(t) * Spikes.Z(t));
            if (a > largest) {
                largest = a;
                when = t;
            }
        }
        QVERIFY2(rows().contains(QString("|a| largest %1 %2").arg(when, 0, 'f', 3).arg(largest, 0, 'f', 3)),
                 qPrintable(rows().join('\n')));

        // Another data file: the open list follows it (the largest X of the sines, found here).
        MenuAction("|a|")->trigger();
        list->ThresholdEdit->setValue(0);
        Open(Fixture("sines.vdf"));
        double xMax = 0, xWhen = 0;
        for (int i = 0; i < 4000; ++i)
            if (std::abs(Sines.X(i / 1000.0)) > std::abs(xMax)) {
                xMax = Sines.X(i / 1000.0);
                xWhen = i / 1000.0;
            }
        QTRY_COMPARE(rows().value(0), QString("X largest %1 %2").arg(xWhen, 0, 'f', 3).arg(xMax, 0, 'f', 3));
        QCOMPARE(rows().size(), 3);
    }

    // The strip: per column the strongest frequency is the sine under it (50 Hz, then 200 Hz).
    void spectrogramStrip() {
        TDataChart* c = ShownSines("steps.vdf");
        QVERIFY(c);
        MenuAction("Spectrogram")->trigger();
        TSpectrogramStrip* strip = Analysis()->Spectrogram();
        QVERIFY(strip->Shown());
        QTRY_VERIFY(strip->Columns() > 20);
        QCOMPARE(strip->MaxHz(), 500.0);
        const double bin = 500.0 / (strip->Rows() - 1);
        QVERIFY(bin <= 16);
        const int n = strip->Columns();
        for (int col : {1, n / 4, n / 2 - 2})
            QVERIFY2(std::abs(strip->StrongestHz(col) - 50) <= bin,
                     qPrintable(QString::number(strip->StrongestHz(col))));
        for (int col : {n / 2 + 2, 3 * n / 4, n - 2})
            QVERIFY2(std::abs(strip->StrongestHz(col) - 200) <= bin,
                     qPrintable(QString::number(strip->StrongestHz(col))));
        // It lies above the plotting area, across the same width.
        QVERIFY2(strip->Rect().bottom() < c->axisRect()->top(),
                 qPrintable(QString("%1 %2").arg(strip->Rect().bottom()).arg(c->axisRect()->top())));
        QCOMPARE(strip->Rect().left(), c->axisRect()->left());
        QCOMPARE(strip->Rect().right(), c->axisRect()->right());
        // Drawn: a band of the gradient's colours along each sine, on black.
        c->replot();
        const QImage image = c->grab().toImage().copy(strip->Rect());
        int lit = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                lit += (image.pixel(x, y) & 0xFFFFFF) != 0;
        QVERIFY2(lit > image.width(), qPrintable(QString::number(lit)));
        MenuAction("Spectrogram")->trigger();
        QVERIFY(!strip->Shown());
    }

    // Every analysis switched on and then off again leaves the chart drawing the same pixels as
    // before it was touched.
    void chartUnchangedAfterEveryAnalysis() {
        TDataChart* c = ShownSines();
        QVERIFY(c);
        Chart()->SetCursorX(1.5);
        c->replot();
        const QImage before = c->grab().toImage();
        auto same = [&] {
            c->replot();
            QCoreApplication::processEvents();
            c->replot();
            return c->grab().toImage() == before;
        };
        const int y = c->axisRect()->center().y();

        ChooseFilter(LowPass(20));
        QVERIFY(!same());
        ChooseFilter(std::nullopt);
        QVERIFY(same());

        MenuAction("|a|")->trigger();
        QVERIFY(!same());
        MenuAction("|a|")->trigger();
        QVERIFY(same());

        MenuAction("Spectrogram")->trigger();
        QVERIFY(!same());
        MenuAction("Spectrogram")->trigger();
        QVERIFY(same());

        const int px = qRound(c->xAxis->coordToPixel(2.5));
        QTest::mouseClick(c, Qt::LeftButton, Qt::ShiftModifier, QPoint(px, y));
        QVERIFY(!same());
        QTest::mouseClick(c, Qt::LeftButton, Qt::ShiftModifier, QPoint(px, y));
        QVERIFY(same());

        // A Shift-drag selection shows the spectrum; closing the spectrum ends the selection.
        QTest::mousePress(c, Qt::LeftButton, Qt::ShiftModifier, QPoint(px, y));
        QTest::mouseMove(c, QPoint(px + 60, y));
        QTest::mouseRelease(c, Qt::LeftButton, Qt::ShiftModifier, QPoint(px + 60, y));
        QVERIFY(Analysis()->Spectrum() && Analysis()->Spectrum()->isVisible());
        QVERIFY(!same());
        Analysis()->Spectrum()->close();
        QVERIFY(!Analysis()->Selection()->Active());
        QVERIFY(same());
        MenuAction(QString::fromUtf8("Spectrum\u2026"))->trigger();
        Analysis()->Spectrum()->close();
        QVERIFY(same());

        MenuAction(QString::fromUtf8("Peaks\u2026"))->trigger();
        emit Analysis()->Peaks()->Table->cellClicked(0, 0);
        Analysis()->Peaks()->close();
        Chart()->SetCursorX(1.5);
        QVERIFY(same());
    }
};

QTEST_MAIN(AnalysisTest)
#include "AnalysisTest.moc"
