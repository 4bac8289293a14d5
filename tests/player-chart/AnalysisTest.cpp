// The chart window's analyses through its context menu: real windows on the offscreen platform, .vdf
// files of sines at known frequencies written by the table's writer and loaded through the main
// window's data path. Every expectation comes from the known signals, not from the analysis library.
#include "BinaryStreamFormat.h"
#include "ChartAnalysis.h"
#include "ChartElements.h"
#include "DerivedSeries.h"
#include "FilterDialog.h"
#include "MemTable.h"
#include "SeismaraMain.h"
#include "TableSeries.h"
#include "VibrationChart.h"

#include <QComboBox>
#include <QLabel>
#include <QSignalSpy>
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
    // The chart loaded with sines.vdf (4 s at 1 kHz), shown and drawn.
    TDataChart* ShownSines() {
        Open(Fixture("sines.vdf"));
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
        const QStringList ours = {QString::fromUtf8("Filter\u2026"), "|a|"};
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
};

QTEST_MAIN(AnalysisTest)
#include "AnalysisTest.moc"
