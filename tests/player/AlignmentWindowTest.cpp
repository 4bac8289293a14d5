// Lining the data up with the picture in the window (offscreen, exact cursor): sync points made with
// "Mark this frame" (key M) and a click on the event, the fit against NumPy's polyfit, the cursor and
// the chart's clicks through the fitted mapping, the sync points list, "Find offset from sound" on
// media with a known mapping, the sidecar's round trip through the window and "Reset alignment"; and
// the default mode left as it was.
#include "AlignmentMarks.h"
#include "AlignmentSession.h"
#include "BinaryStreamFormat.h"
#include "MediaTrackBar.h"
#include "MiscRefsGui.h"
#include "SeismaraMain.h"
#include "SpinEdit.h"
#include "SyncPointsDialog.h"
#include "TableSeries.h"
#include "VibrationChart.h"
#include "VideoFixtures.h"

#include <QAbstractButton>
#include <QAction>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QProgressDialog>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>
#include <cmath>
#include <memory>

namespace {

// The truth the data file is made with: data time = video time × (1 + 2000 ppm) − 1.234 s, an
// exaggerated clock so that the rate is plain to see. The impacts happen at frames of the 25 fps test
// video; their data times fall on the 1 kHz sample grid.
constexpr double kTrueOffset = -1.234, kTruePpm = 2000;
const double kImpactVideo[] = {2.0, 5.0, 9.0};

double TrueDataTime(double video) {
    return video * (1 + kTruePpm * 1e-6) + kTrueOffset;
}

// 12 s at 1 kHz: 1 g on Z at rest, and at each impact a 2.5 g spike on X with a ring after it whose
// magnitude stays below the spike's.
void WriteImpactData(const QString& path) {
    TMemTable table;
    table.Name = "Fixture";
    for (const char* name : {"Sec", "AccXg", "AccYg", "AccZg"})
        table.AddFieldDef(TFieldDef{name, ftFloat});
    table.Open();
    for (int i = 0; i < 12000; ++i) {
        const double t = i / 1000.0;
        double x = 0;
        for (double v : kImpactVideo) {
            const long at = std::lround(TrueDataTime(v) * 1000);
            if (i == at)
                x = 2.5;
            else if (i > at && i < at + 150)
                x = 1.2 * std::exp(-(i - at) / 30.0) * std::sin((i - at) * 0.7);
        }
        table.AppendRecord();
        table.SetValueAsFloat(table.Fields(0), t);
        table.SetValueAsFloat(table.Fields(1), x);
        table.SetValueAsFloat(table.Fields(2), 0.0);
        table.SetValueAsFloat(table.Fields(3), 1.0);
    }
    TBinaryStreamFormat format;
    table.SaveFile(path.toStdString(), &format);
}

// NumPy's least-squares line through the pairs: slope and intercept, and each pair's residual.
struct PolyFit {
    double Slope = 0, Intercept = 0;
    std::vector<double> Residuals;
};
PolyFit NumPyFit(const std::vector<alignment::SyncPoint>& points) {
    QStringList v, d;
    for (const auto& p : points) {
        v << QString::number(p.VideoSeconds, 'g', 17);
        d << QString::number(p.DataSeconds, 'g', 17);
    }
    const QString script =
        QString("import numpy as np\nv=np.array([%1]);d=np.array([%2])\n"
                "s,i=np.polyfit(v,d,1)\nprint(repr(s),repr(i),*[repr(x) for x in d-(v*s+i)])")
            .arg(v.join(','), d.join(','));
    QProcess python;
    python.start("/usr/bin/python3", {"-c", script});
    python.waitForFinished(60000);
    const QList<QByteArray> out = python.readAllStandardOutput().trimmed().split(' ');
    PolyFit fit;
    if (out.size() < 2)
        return fit;
    fit.Slope = out[0].toDouble();
    fit.Intercept = out[1].toDouble();
    for (int i = 2; i < out.size(); ++i)
        fit.Residuals.push_back(out[i].toDouble());
    return fit;
}

QAction* Entry(const char* name) {
    return SeismaraMainFrm->findChild<QAction*>(name);
}

} // namespace

class AlignmentWindowTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_Dir, m_UserData;
    QString m_Video, m_Data;
    std::unique_ptr<TSeismaraMainFrm> m_Form;
    QTimer m_BoxWatch;
    QStringList m_Boxes;

    double Position() const {
        int64_t hns = 0;
        return m_Form->MP.GetCurrentPosition(hns) ? hns / 1e7 : -1;
    }

    // Opens the pair in exact mode, as a user would: mode, video, data.
    void OpenPair(const QString& video, const QString& data) {
        m_Form->SetExactCursor(true);
        m_Form->OpenVideoFile(video.toStdString());
        m_Form->OpenDataFile(data.toStdString());
    }

    // The video to a frame (paused), the frame reported on screen.
    void ShowFrame(double seconds) {
        QVERIFY(m_Form->MP.SetCurrentPosition(std::llround(seconds * 1e7)));
        QTRY_VERIFY2(std::abs(m_Form->VideoSeconds() - seconds) < 0.0015,
                     qPrintable(QString::number(m_Form->VideoSeconds())));
    }

    // Clicks the chart's plotting area at a time on its bottom axis.
    void ClickChartAt(double seconds) {
        TDataChart* chart = VibrationChartFrm->DBChart2;
        chart->replot();
        const QPoint at(int(std::lround(chart->xAxis->coordToPixel(seconds))),
                        chart->axisRect()->center().y());
        QTest::mouseClick(chart, Qt::LeftButton, {}, at);
    }

    // One sync point: the impact's frame marked with M, then a click 80 ms after the impact's peak.
    void MarkImpact(double video) {
        ShowFrame(video);
        m_Form->activateWindow();
        m_Form->TrackBar->setFocus();
        QTest::keyClick(m_Form->windowHandle(), Qt::Key_M);
        QVERIFY(m_Form->Alignment()->MarkPending());
        QVERIFY(m_Form->Alignment()->Marks()->Status().startsWith("Frame at"));
        ClickChartAt(TrueDataTime(video) + 0.08);
        QVERIFY(!m_Form->Alignment()->MarkPending());
    }

private slots:
    void initTestCase() {
        QStandardPaths::setTestModeEnabled(true);
        QSettings().clear();
        QVERIFY(m_Dir.isValid() && m_UserData.isValid());
        qputenv("XDG_DATA_HOME", m_UserData.path().toLocal8Bit());
        QString error;
        m_Video = MakeTestVideo(m_Dir.path(), "mp4", error);
        QVERIFY2(!m_Video.isEmpty(), qPrintable(error));
        m_Data = m_Dir.filePath("impacts.vdf");
        WriteImpactData(m_Data);
        VibrationChartFrm = new TVibrationChartFrm();
        m_BoxWatch.setInterval(20);
        connect(&m_BoxWatch, &QTimer::timeout, this, [this] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                m_Boxes.append(box->text());
                box->button(QMessageBox::Ok)->click();
            }
        });
    }

    void cleanupTestCase() {
        delete VibrationChartFrm;
        VibrationChartFrm = nullptr;
    }

    void init() {
        m_Boxes.clear();
        m_BoxWatch.start();
        VibrationChartFrm->hide();
        m_Form = std::make_unique<TSeismaraMainFrm>();
        SeismaraMainFrm = m_Form.get();
        m_Form->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_Form.get()));
    }

    void cleanup() {
        m_Form.reset();
        m_BoxWatch.stop();
        QFile::remove(m_Video + ".seismara.json");
    }

    void syncPointsFitTheMappingTheCursorFollows() {
        TSeismaraMainFrm& f = *m_Form;
        OpenPair(m_Video, m_Data);
        TAlignmentSession& session = *f.Alignment();
        QVERIFY(session.Marks()->Status().isEmpty());

        // One pair sets the offset; the click snaps to the impact's peak.
        MarkImpact(kImpactVideo[0]);
        QCOMPARE(session.Points().size(), size_t(1));
        QCOMPARE(session.Points()[0].DataSeconds, TrueDataTime(kImpactVideo[0]));
        QVERIFY(std::abs(session.Mapping().OffsetSeconds -
                         (TrueDataTime(2.0) - session.Points()[0].VideoSeconds)) < 1e-6);
        QCOMPARE(session.Mapping().RatePpm, 0.0);

        // Two more fit offset and rate by least squares.
        MarkImpact(kImpactVideo[1]);
        MarkImpact(kImpactVideo[2]);
        QCOMPARE(session.Points().size(), size_t(3));
        for (size_t i = 0; i < 3; ++i)
            QCOMPARE(session.Points()[i].DataSeconds, TrueDataTime(kImpactVideo[i]));
        const PolyFit numpy = NumPyFit(session.Points());
        const alignment::TimeMapping mapping = session.Mapping();
        QVERIFY2(std::abs(mapping.OffsetSeconds - numpy.Intercept) < 1e-6,
                 qPrintable(QString("%1 vs %2").arg(mapping.OffsetSeconds).arg(numpy.Intercept)));
        QVERIFY(std::abs(mapping.RatePpm - (numpy.Slope - 1) * 1e6) < 0.01);
        // The frames land within a millisecond of the impacts: the truth is found closely.
        QVERIFY(std::abs(mapping.OffsetSeconds - kTrueOffset) < 0.002);
        QVERIFY(std::abs(mapping.RatePpm - kTruePpm) < 300);
        QCOMPARE(session.Summary(),
                 QString("offset \u22121.234 s, clock +%1 ppm").arg(std::lround(mapping.RatePpm)));
        QCOMPARE(session.Marks()->Status(), session.Summary());
        // The chart shows where each point snapped: at the impacts' peaks.
        const std::vector<double> marked = session.Marks()->MarkedSeconds();
        QCOMPARE(marked.size(), size_t(3));
        for (size_t i = 0; i < 3; ++i)
            QVERIFY(std::abs(marked[i] - TrueDataTime(kImpactVideo[i])) < 1e-9);

        // The cursor follows the fitted mapping: video at 6 s, cursor at 6 × (1 + rate) + offset.
        ShowFrame(6.0);
        QTRY_VERIFY(std::abs(VibrationChartFrm->CursorX() - mapping.dataTime(f.VideoSeconds())) < 1e-9);
        QVERIFY(std::abs(VibrationChartFrm->CursorX() - TrueDataTime(6.0)) < 0.003);
        // A click in the chart (no mark pending) seeks through the inverse mapping.
        ClickChartAt(TrueDataTime(3.0));
        QTRY_VERIFY(std::abs(Position() - 3.0) <= 0.045);
        QCOMPARE(session.Points().size(), size_t(3));

        // The list shows each pair's residual; removing and clearing refit.
        {
            TSyncPointsDialog dialog(&f, session);
            QCOMPARE(dialog.Pairs->rowCount(), 3);
            QCOMPARE(dialog.Mapping->text(), session.Summary());
            for (int row = 0; row < 3; ++row)
                QVERIFY(std::abs(dialog.Pairs->item(row, 2)->text().toDouble() -
                                 numpy.Residuals[size_t(row)] * 1000) <= 0.051);
            dialog.Pairs->selectRow(1);
            QTest::mouseClick(dialog.RemoveButton, Qt::LeftButton);
            QCOMPARE(dialog.Pairs->rowCount(), 2);
            const PolyFit two = NumPyFit(session.Points());
            QVERIFY(std::abs(session.Mapping().OffsetSeconds - two.Intercept) < 1e-6);
            QTest::mouseClick(dialog.ClearButton, Qt::LeftButton);
            QCOMPARE(dialog.Pairs->rowCount(), 0);
            QCOMPARE(dialog.Mapping->text(), QString("No alignment"));
        }
        QVERIFY(session.Mapping() == alignment::TimeMapping{});
        QVERIFY(session.Marks()->MarkedSeconds().empty());
        QVERIFY(m_Boxes.isEmpty());
    }

    // Open the pair, align, open it again: the alignment comes back from the sidecar beside the video;
    // "Reset alignment" forgets it.
    void sidecarRoundTripThroughTheWindow() {
        OpenPair(m_Video, m_Data);
        MarkImpact(kImpactVideo[0]);
        MarkImpact(kImpactVideo[2]);
        const std::vector<alignment::SyncPoint> points = m_Form->Alignment()->Points();
        const alignment::TimeMapping mapping = m_Form->Alignment()->Mapping();
        QVERIFY(QFile::exists(m_Video + ".seismara.json"));

        m_Form = std::make_unique<TSeismaraMainFrm>();
        SeismaraMainFrm = m_Form.get();
        m_Form->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_Form.get()));
        QVERIFY(m_Form->Alignment()->Points().empty());
        OpenPair(m_Video, m_Data);
        QCOMPARE(m_Form->Alignment()->Points(), points);
        QVERIFY(std::abs(m_Form->Alignment()->Mapping().OffsetSeconds - mapping.OffsetSeconds) < 1e-6);
        QCOMPARE(m_Form->Alignment()->Mapping().RatePpm, mapping.RatePpm);
        ShowFrame(4.0);
        QTRY_VERIFY(std::abs(VibrationChartFrm->CursorX() - m_Form->CursorMapping().dataTime(4.0)) < 1e-9);

        // Another data file with the same video has no alignment of its own.
        const QString other = m_Dir.filePath("other.vdf");
        QVERIFY(QFile::copy(m_Data, other));
        m_Form->OpenDataFile(other.toStdString());
        QVERIFY(m_Form->Alignment()->Points().empty());
        QVERIFY(m_Form->Alignment()->Mapping() == alignment::TimeMapping{});
        m_Form->OpenDataFile(m_Data.toStdString());
        QCOMPARE(m_Form->Alignment()->Points(), points);

        Entry("ResetAlignment")->trigger();
        QVERIFY(m_Form->Alignment()->Points().empty());
        QVERIFY(m_Form->Alignment()->Mapping() == alignment::TimeMapping{});
        QVERIFY(!alignment::AlignmentStore().Load(m_Video.toStdString(), m_Data.toStdString()));
        m_Form->OpenDataFile(other.toStdString());
        m_Form->OpenDataFile(m_Data.toStdString());
        QVERIFY(m_Form->Alignment()->Points().empty());
        QVERIFY(m_Boxes.isEmpty());
    }

    // Without the exact cursor nothing of the alignment shows or acts, even with one stored for the
    // pair: whole seconds, the whole-number offset box, no marks, M does nothing.
    void defaultModeIsUnchanged() {
        OpenPair(m_Video, m_Data);
        MarkImpact(kImpactVideo[0]);
        MarkImpact(kImpactVideo[1]);
        m_Form->SetExactCursor(false);
        QVERIFY(m_Form->Alignment()->Marks()->Status().isEmpty());
        QVERIFY(m_Form->Alignment()->Marks()->MarkedSeconds().empty());
        QVERIFY(!Entry("MarkThisFrame")->isEnabled());
        QTest::keyClick(m_Form->windowHandle(), Qt::Key_M);
        QVERIFY(!m_Form->Alignment()->MarkPending());
        // The bar stands at the last frame shown (5 s): whole seconds, the decimal offset counting 0.
        QCOMPARE(VibrationChartFrm->CursorX(), double(m_Form->TrackBar->value()));
        m_Form->SpinEdit1->lineEdit()->setText("2");
        m_Form->TrackBar->setValue(3);
        QCOMPARE(VibrationChartFrm->CursorX(), 5.0);

        // A new window in the default mode with the stored pair: the chart is drawn as without one.
        m_Form = std::make_unique<TSeismaraMainFrm>();
        SeismaraMainFrm = m_Form.get();
        m_Form->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_Form.get()));
        m_Form->OpenVideoFile(m_Video.toStdString());
        m_Form->OpenDataFile(m_Data.toStdString());
        QVERIFY(m_Form->Alignment()->Points().empty());
        QCOMPARE(m_Form->SpinEdit1->text(), QString("0"));
        QCOMPARE(VibrationChartFrm->CursorX(), 1.0);
        QVERIFY(m_Form->Alignment()->Marks() == nullptr || m_Form->Alignment()->Marks()->Status().isEmpty());
    }

    void findOffsetFromSound_data() {
        QTest::addColumn<bool>("unrelated");
        QTest::addColumn<bool>("cancel");
        QTest::newRow("known mapping") << false << false;
        QTest::newRow("nothing matches") << true << false;
        QTest::newRow("cancelled") << false << true;
    }

    void findOffsetFromSound() {
        QFETCH(bool, unrelated);
        QFETCH(bool, cancel);
        const QString folder = m_Dir.filePath(unrelated ? "sound-unrelated" : "sound");
        if (!QFile::exists(folder + "/video.mp4")) {
            QProcess generator;
            QStringList args{QString(ONDEXA_SOURCE_DIR) + "/tests/alignment/make_aligned_media.py",
                             "--vdftool",
                             VDFTOOL_PATH,
                             "--out",
                             folder,
                             "--duration",
                             "60",
                             "--offset",
                             "3.75",
                             "--rate-ppm",
                             "300",
                             "--seed",
                             "7"};
            if (unrelated)
                args << "--unrelated";
            generator.start("/usr/bin/python3", args);
            QVERIFY(generator.waitForFinished(120000));
            QVERIFY2(generator.exitCode() == 0, generator.readAllStandardError().constData());
        }
        OpenPair(folder + "/video.mp4", folder + "/data.vdf");
        QAction* sound = Entry("FindOffsetFromSound");
        emit VibrationChartFrm->ContextMenu()->aboutToShow();
        QVERIFY(sound->isEnabled());
        QTimer user;
        bool sawProgress = false;
        if (cancel) {
            user.setInterval(0);
            connect(&user, &QTimer::timeout, this, [&] {
                auto* dialog = qobject_cast<QProgressDialog*>(QApplication::activeModalWidget());
                if (dialog && dialog->isVisible()) {
                    sawProgress = true;
                    QTest::mouseClick(dialog->findChild<QPushButton*>(), Qt::LeftButton);
                    user.stop();
                }
            });
            user.start();
        }
        sound->trigger();
        user.stop();
        const alignment::TimeMapping mapping = m_Form->Alignment()->Mapping();
        if (cancel) {
            QVERIFY(sawProgress);
            QVERIFY(m_Boxes.isEmpty());
            QVERIFY(mapping == alignment::TimeMapping{});
            return;
        }
        QTRY_COMPARE(m_Boxes.size(), 1);
        if (unrelated) {
            QCOMPARE(m_Boxes[0], QString("no confident match"));
            QVERIFY(mapping == alignment::TimeMapping{});
            return;
        }
        QVERIFY2(m_Boxes[0].startsWith(m_Form->Alignment()->Summary() + " (confidence "),
                 qPrintable(m_Boxes[0]));
        // Within a few milliseconds of the truth over the whole video.
        for (double t : {0.0, 30.0, 60.0})
            QVERIFY2(std::abs(mapping.dataTime(t) - (t * (1 + 300e-6) + 3.75)) < 0.005,
                     qPrintable(QString("%1 s: %2").arg(t).arg(mapping.dataTime(t))));
        // Kept beside the video as found from the sound.
        const auto stored = alignment::AlignmentStore().Load((folder + "/video.mp4").toStdString(),
                                                             (folder + "/data.vdf").toStdString());
        QVERIFY(stored && stored->FromSound && stored->SyncPoints.empty());
        m_Form->Alignment()->Reset();
    }
};

int main(int argc, char** argv) {
    TApplication application(argc, argv);
    application.SetTitle("Ondexa Seismara");
    AlignmentWindowTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "AlignmentWindowTest.moc"
