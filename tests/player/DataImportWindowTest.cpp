// Logger exports, recordings and a camera's track opened in the main window (offscreen): the data
// dialog's filters, the import dialog and its remembered choices, the values in the chart's table
// against what Python wrote, errors and Cancel leaving the chart as it was, the one warning for time
// that does not ascend, "Save data as .vdf…", and drops and the command line taking the same road.
#include "BinaryStreamFormat.h"
#include "DataFileNames.h"
#include "DialogFilter.h"
#include "Exceptions.h"
#include "GpmfPayload.h"
#include "ImportDialog.h"
#include "MiscRefsGui.h"
#include "RecordingDialog.h"
#include "SeismaraCommandLine.h"
#include "SeismaraMain.h"
#include "TableSeries.h"
#include "VibrationChart.h"

#include <QAbstractButton>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QProcess>
#include <QProgressDialog>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>
#include <cmath>
#include <memory>

extern "C" {
#include <libavformat/avformat.h>
}

namespace {

// Exercises the main window's data-opening path offscreen against files that a Python script
// writes, together with an expected.json holding each file's decoded columns. Each test gets a
// fresh main form that shares one global chart window with the others. The dialog runners on the
// form replace the modal import and recording dialogs. Those runners either record what the dialog
// detected or change it, and a runner that returns false acts as Cancel. A polling timer closes
// any message box and keeps its text, so warnings and errors can be counted. Helpers read the
// resulting table back column by column and compare it with the expected arrays.
constexpr double g0 = 9.80665;

// Writes an MP4 (MOV brand) holding one camera metadata track, each payload at the given start and
// duration in milliseconds, by libavformat's own muxer.
bool WriteCameraTrack(const QString& path, const std::vector<std::string>& payloads,
                      const std::vector<int>& startMs, const std::vector<int>& durationMs) {
    const std::string file = path.toStdString();
    AVFormatContext* out = nullptr;
    if (avformat_alloc_output_context2(&out, nullptr, "mov", file.c_str()) < 0)
        return false;
    AVStream* st = avformat_new_stream(out, nullptr);
    st->codecpar->codec_type = AVMEDIA_TYPE_DATA;
    st->codecpar->codec_id = AV_CODEC_ID_BIN_DATA;
    st->codecpar->codec_tag = MKTAG('g', 'p', 'm', 'd');
    st->time_base = AVRational{1, 1000};
    // The file is opened and the header written only when the context was allocated, because a
    // failed allocation returns earlier.
    bool ok =
        avio_open(&out->pb, file.c_str(), AVIO_FLAG_WRITE) >= 0 && avformat_write_header(out, nullptr) >= 0;
    for (size_t i = 0; ok && i < payloads.size(); ++i) {
        AVPacket* pkt = av_packet_alloc();
        ok = av_new_packet(pkt, int(payloads[i].size())) >= 0;
        if (ok) {
            std::memcpy(pkt->data, payloads[i].data(), payloads[i].size());
            pkt->stream_index = st->index;
            // The rescale runs after avformat_write_header, which may replace the stream time
            // base, so the packet times stay correct in milliseconds whatever base the muxer
            // chose.
            pkt->pts = pkt->dts = av_rescale_q(startMs[i], AVRational{1, 1000}, st->time_base);
            pkt->duration = av_rescale_q(durationMs[i], AVRational{1, 1000}, st->time_base);
            pkt->flags |= AV_PKT_FLAG_KEY;
            ok = av_interleaved_write_frame(out, pkt) >= 0;
        }
        av_packet_free(&pkt);
    }
    ok = ok && av_write_trailer(out) >= 0;
    avio_closep(&out->pb);
    avformat_free_context(out);
    return ok;
}

struct Columns {
    std::vector<double> Sec, X, Y, Z;
};

// The table's four fields, record by record.
Columns ReadTable(TMemTable& table) {
    Columns c;
    for (table.GoFirst(); !table.AtEnd(); table.GoNext()) {
        c.Sec.push_back(table.ValueAsFloat(table.FieldNamed("Sec")));
        c.X.push_back(table.ValueAsFloat(table.FieldNamed("AccXg")));
        c.Y.push_back(table.ValueAsFloat(table.FieldNamed("AccYg")));
        c.Z.push_back(table.ValueAsFloat(table.FieldNamed("AccZg")));
    }
    return c;
}

// Largest difference between a column and what Python read from the file.
double WorstDifference(const std::vector<double>& got, const QJsonArray& want) {
    // A length mismatch returns infinity, so every tolerance check that follows fails. Two empty
    // columns give 0.
    if (got.size() != size_t(want.size()))
        return INFINITY;
    double worst = 0;
    for (size_t i = 0; i < got.size(); ++i)
        worst = std::max(worst, std::abs(got[i] - want[int(i)].toDouble()));
    return worst;
}

QImage Drawn() {
    // Replots before grabbing so the image shows the current series. Tests compare two such images
    // to prove that a failed or cancelled open left the chart untouched.
    VibrationChartFrm->DBChart2->replot();
    return VibrationChartFrm->DBChart2->grab().toImage();
}

QAction* MenuEntry(const char* name) {
    // Searches the chart's context menu first, then the main form, for an action with this object
    // name. Returns null when neither has it.
    return VibrationChartFrm->ContextMenu()->findChild<QAction*>(name)
               ? VibrationChartFrm->ContextMenu()->findChild<QAction*>(name)
               : SeismaraMainFrm->findChild<QAction*>(name);
}

} // namespace

class DataImportWindowTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_Dir;
    // Maps each generated file name to an object with "sec", "x", "y" and "z" arrays, read once in
    // initTestCase.
    QJsonObject m_Expected;
    // Recreated in every init and destroyed in cleanup, so no test sees another test's table or
    // dialog runners.
    std::unique_ptr<TSeismaraMainFrm> m_Form;
    // Fires every 20 ms while a test runs. A modal QMessageBox would otherwise block the offscreen
    // test forever.
    QTimer m_BoxWatch;
    // Texts of the message boxes closed by the watch timer since the last init. An empty list
    // means no warning or error was shown.
    QStringList m_Boxes;
    // What the import dialog showed when it was last run (the runner accepts it unchanged).
    QString m_Separator, m_Decimal, m_Time, m_Units, m_X;
    bool m_Header = false;

    QString File(const char* name) const { return m_Dir.filePath(QString::fromLatin1(name)); }

    // Installs runners that accept the dialogs unchanged and copy their detected settings into the
    // members. The import runner accepts only when the dialog reports no error. The recording
    // runner stores its summary text in m_Separator, which is why the recording data row puts the
    // summary in the separator column.
    void AcceptDialogAsDetected() {
        m_Form->ImportDialogRunner = [this](TImportDialog& d) {
            m_Separator = d.SeparatorBox->currentText();
            m_Decimal = d.DecimalBox->currentText();
            m_Header = d.HeaderBox->isChecked();
            m_Time = d.TimeBox->currentText();
            m_Units = d.UnitBox->currentText();
            m_X = d.AxisBoxes[0]->currentText();
            return d.Error().isEmpty();
        };
        m_Form->RecordingDialogRunner = [this](TRecordingDialog& d) {
            m_Separator = d.Summary->text();
            m_X = d.AxisBoxes[0]->currentText();
            return true;
        };
    }

    // Compares the sizes first for a clear failure message. The time column is always held to
    // 1e-9, and the tolerance given applies only to the three axes.
    void CheckTableAgainst(const char* name, double tolerance) {
        const QJsonObject want = m_Expected.value(QString::fromLatin1(name)).toObject();
        const Columns got = ReadTable(m_Form->MemTab);
        QCOMPARE(got.Sec.size(), size_t(want.value("sec").toArray().size()));
        QVERIFY(WorstDifference(got.Sec, want.value("sec").toArray()) <= 1e-9);
        QVERIFY(WorstDifference(got.X, want.value("x").toArray()) <= tolerance);
        QVERIFY(WorstDifference(got.Y, want.value("y").toArray()) <= tolerance);
        QVERIFY(WorstDifference(got.Z, want.value("z").toArray()) <= tolerance);
    }

private slots:
    void initTestCase() {
        // Settings are cleared so that choices remembered by an earlier run cannot change what the
        // dialogs show.
        QStandardPaths::setTestModeEnabled(true);
        QSettings().clear();
        QVERIFY(m_Dir.isValid());
        QProcess python;
        python.start("/usr/bin/python3",
                     {QString(ONDEXA_SOURCE_DIR) + "/tests/player/make_import_files.py", m_Dir.path()});
        // The script has 60 seconds. Its stderr becomes the failure message when it exits with a
        // nonzero code.
        QVERIFY(python.waitForFinished(60000));
        QVERIFY2(python.exitCode() == 0, python.readAllStandardError().constData());
        QFile json(File("expected.json"));
        QVERIFY(json.open(QIODevice::ReadOnly));
        m_Expected = QJsonDocument::fromJson(json.readAll()).object();
        // The chart window is global and created once. Every main form made in init draws into it,
        // so it is deleted only in cleanupTestCase.
        VibrationChartFrm = new TVibrationChartFrm();
        m_BoxWatch.setInterval(20);
        connect(&m_BoxWatch, &QTimer::timeout, this, [this] {
            // Only a modal QMessageBox is recorded and closed with OK. Other modal widgets, such
            // as the progress dialog, are left for the tests themselves.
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
        // Cleared before every test, so the choices that importChoicesAreRememberedPerHeaderShape
        // and recordingChoices store cannot leak into later tests.
        QSettings().clear();
        m_Boxes.clear();
        m_BoxWatch.start();
        m_Form = std::make_unique<TSeismaraMainFrm>();
        // Code under test reaches the form through this global, so it must point at the new form
        // before anything is opened.
        SeismaraMainFrm = m_Form.get();
        m_Form->show();
        // The window must be exposed before the chart is grabbed and before events are sent to it.
        QVERIFY(QTest::qWaitForWindowExposed(m_Form.get()));
        AcceptDialogAsDetected();
    }

    void cleanup() {
        // The form is destroyed while the box watch still runs, so a box raised during teardown is
        // still closed.
        m_Form.reset();
        m_BoxWatch.stop();
    }

    void dataDialogListsTheImportKindsAfterVdf() {
        // The filters are joined with '|' and converted into Qt's ';;' form, with the .vdf entry
        // first.
        QCOMPARE(ConvertDialogFilter(
                     (std::string(TSeismaraMainFrm::OD2Filter) + "|" + ImportDialogFilters).c_str()),
                 QString("Ondexa Vibration Data File (*.vdf);;Logger exports (*.csv *.tsv *.txt);;"
                         "Recordings (*.wav *.w64 *.flac)"));
        // Extensions match without regard to case, as "b.CSV" and "f.W64" show.
        for (const char* name : {"a.vdf", "b.CSV", "c.tsv", "d.txt", "e.wav", "f.W64", "g.flac"})
            QVERIFY2(IsDataFileName(name), name);
        // "csv" has no dot and is rejected, as is a video or document extension.
        for (const char* name : {"clip.mp4", "notes.doc", "csv"})
            QVERIFY2(!IsDataFileName(name), name);
    }

    void eachKindOpensThroughTheDataRoad_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("separator");
        QTest::addColumn<QString>("decimal");
        QTest::addColumn<QString>("time");
        QTest::addColumn<QString>("units");
        QTest::addColumn<QString>("x");
        QTest::addColumn<double>("tolerance");
        QTest::addColumn<QString>("acquisition");
        // The acquisition column is the expected end of the chart's bottom-axis title.
        QTest::newRow("Python's csv") << "logger.csv"
                                      << "Comma"
                                      << "Point (1.5)"
                                      << "time"
                                      << "g"
                                      << "ax" << 1e-12 << "2 sec";
        // Four decimals of m/s² in the file: the table holds them divided by standard gravity.
        QTest::newRow("semicolons and decimal commas") << "export.csv"
                                                       << "Semicolon"
                                                       << "Comma (1,5)"
                                                       << "Zeit [s]"
                                                       << "m/s\u00b2"
                                                       << "Beschl. X [m/s\u00b2]" << 1e-12 << "1 sec";
        // A recording has no separator, decimal, time or unit choice. The separator column holds
        // the recording dialog's summary instead, and the empty time column makes the test skip
        // the text-import checks.
        QTest::newRow("recording") << "recording.wav"
                                   << "3 channels, 4000 samples (1.000 s)"
                                   << ""
                                   << ""
                                   << ""
                                   << "Channel 1" << 1e-12 << "1 sec";
    }

    void eachKindOpensThroughTheDataRoad() {
        QFETCH(QString, name);
        QFETCH(QString, separator);
        QFETCH(QString, decimal);
        QFETCH(QString, time);
        QFETCH(QString, units);
        QFETCH(QString, x);
        QFETCH(double, tolerance);
        QFETCH(QString, acquisition);
        m_Separator.clear();
        // Replaces the data file dialog with the file of this row, so the button click runs the
        // same path a user would.
        m_Form->OD2Override = [&] { return File(name.toLatin1().constData()).toStdString(); };
        QTest::mouseClick(m_Form->Button3, Qt::LeftButton);
        QVERIFY2(m_Boxes.isEmpty(), qPrintable(m_Boxes.join("; ")));
        // The dialog showed what was detected.
        QCOMPARE(m_Separator, separator);
        QCOMPARE(m_X, x);
        // Only delimited text carries these settings, and an empty time marks the recording row.
        if (!time.isEmpty()) {
            QCOMPARE(m_Decimal, decimal);
            QVERIFY(m_Header);
            QCOMPARE(m_Time, time);
            QCOMPARE(m_Units, units);
        }
        CheckTableAgainst(name.toLatin1().constData(), tolerance);
        // Every series of the chart must be bound to the form's table after the open.
        for (int i = 0; i < TVibrationChartFrm::SeriesCount; ++i)
            QVERIFY(VibrationChartFrm->Series(i)->DataSource() == &m_Form->MemTab);
        QVERIFY(QString::fromStdString(VibrationChartFrm->BottomAxisTitle())
                    .endsWith("Acquisition time: " + acquisition));
        // After an open the chart cursor is expected at 1.0.
        QCOMPARE(VibrationChartFrm->CursorX(), 1.0);
    }

    // The user's corrections come back for the next export of the same header, not for another shape.
    void importChoicesAreRememberedPerHeaderShape() {
        TSeismaraMainFrm& f = *m_Form;
        // Per the inline comments, X is taken from az, Z from ax and the values read as mg. The
        // runner still accepts only when the dialog reports no error.
        f.ImportDialogRunner = [](TImportDialog& d) {
            d.AxisBoxes[0]->setCurrentIndex(3); // X from az
            d.AxisBoxes[2]->setCurrentIndex(1); // Z from ax
            d.UnitBox->setCurrentIndex(1);      // mg
            return d.Error().isEmpty();
        };
        f.OpenDataFile(File("logger.csv").toStdString());
        const QJsonObject want = m_Expected.value("logger.csv").toObject();
        const Columns first = ReadTable(f.MemTab);
        // X must differ clearly from the raw az values, which shows the swap and the unit really
        // took effect. The loop then checks the mg to g division: a cell value of 250 becomes
        // 0.25.
        QVERIFY(WorstDifference(first.X, want.value("z").toArray()) > 0.5);
        for (size_t i = 0; i < first.X.size(); ++i) {
            QVERIFY(std::abs(first.X[i] - want.value("z").toArray()[int(i)].toDouble() / 1000) <= 1e-15);
            QVERIFY(std::abs(first.Z[i] - want.value("x").toArray()[int(i)].toDouble() / 1000) <= 1e-15);
        }

        int x = -1, z = -1, unit = -1;
        // This runner only reads the indices the dialog opened with and accepts them.
        f.ImportDialogRunner = [&](TImportDialog& d) {
            x = d.AxisBoxes[0]->currentIndex();
            z = d.AxisBoxes[2]->currentIndex();
            unit = d.UnitBox->currentIndex();
            return true;
        };
        // logger2.csv has the same header shape, so the dialog must open with the choices saved
        // from logger.csv: 3, 1 and 1.
        f.OpenDataFile(File("logger2.csv").toStdString());
        QCOMPARE(x, 3);
        QCOMPARE(z, 1);
        QCOMPARE(unit, 1);
        const QJsonObject want2 = m_Expected.value("logger2.csv").toObject();
        QVERIFY(std::abs(ReadTable(f.MemTab).X[7] - want2.value("z").toArray()[7].toDouble() / 1000) <=
                1e-15);

        // Another header shape starts from what is detected.
        f.OpenDataFile(File("export.csv").toStdString());
        // export.csv has another header shape, so the dialog falls back to detection.
        QCOMPARE(x, 1);
        QCOMPARE(unit, 2);
    }

    // A recording's channels, rate and full scale as the user sets them, remembered for the next one.
    void recordingChoices() {
        TSeismaraMainFrm& f = *m_Form;
        // Axis box 0 takes index 2 and axis box 2 takes index 0, which swaps X and Z. The rate
        // becomes 8000 Hz and the full scale 2.5.
        f.RecordingDialogRunner = [](TRecordingDialog& d) {
            d.AxisBoxes[0]->setCurrentIndex(2);
            d.AxisBoxes[2]->setCurrentIndex(0);
            d.RateBox->setValue(8000);
            d.ScaleBox->setValue(2.5);
            return true;
        };
        f.OpenDataFile(File("recording.wav").toStdString());
        const QJsonObject want = m_Expected.value("recording.wav").toObject();
        const Columns got = ReadTable(f.MemTab);
        QCOMPARE(got.Sec.size(), size_t(4000));
        for (int i = 0; i < 4000; ++i) {
            // Time is the sample index over the rate. For example, sample 3999 lies at 3999 / 8000
            // = 0.499875 s.
            QVERIFY(std::abs(got.Sec[size_t(i)] - i / 8000.0) <= 1e-12);
            // Each sample is the expected channel value times the full scale, with X read from the
            // "z" channel and Z from "x".
            QVERIFY(std::abs(got.X[size_t(i)] - 2.5 * want.value("z").toArray()[i].toDouble()) <= 1e-12);
            QVERIFY(std::abs(got.Y[size_t(i)] - 2.5 * want.value("y").toArray()[i].toDouble()) <= 1e-12);
            QVERIFY(std::abs(got.Z[size_t(i)] - 2.5 * want.value("x").toArray()[i].toDouble()) <= 1e-12);
        }
        double rate = 0, scale = 0;
        int x = -1;
        // Returns false, which is Cancel. It reads the values the dialog opened with, which must
        // be the ones saved from the first open.
        f.RecordingDialogRunner = [&](TRecordingDialog& d) {
            rate = d.RateBox->value();
            scale = d.ScaleBox->value();
            x = d.AxisBoxes[0]->currentIndex();
            return false;
        };
        f.OpenDataFile(File("recording.wav").toStdString());
        QCOMPARE(rate, 8000.0);
        QCOMPARE(scale, 2.5);
        QCOMPARE(x, 2);
        QCOMPARE(ReadTable(f.MemTab).Sec.size(), size_t(4000)); // cancelled: the table as it was
    }

    // Each change in the dialog detects the rest again; a cancelled dialog changes nothing.
    void importDialogFollowsEachChoice() {
        TSeismaraMainFrm& f = *m_Form;
        f.OpenDataFile(File("logger.csv").toStdString());
        const QImage before = Drawn();
        QString error, timeText;
        int columns = 0;
        bool okWhileBroken = true;
        f.ImportDialogRunner = [&](TImportDialog& d) {
            // With a tab separator the semicolon file splits into one column, so the dialog must
            // report an error that starts with the file name and must disable OK.
            d.SeparatorBox->setCurrentIndex(2); // tab: one column only
            error = d.Error();
            const bool okEnabled = d.Buttons->button(QDialogButtonBox::Ok)->isEnabled();
            // Back to index 1, the file splits into its four columns again.
            d.SeparatorBox->setCurrentIndex(1);
            columns = d.Rows->columnCount();
            // Index 0 of the time box selects a sample rate instead of a time column. Options()
            // must then carry a nonzero rate.
            d.TimeBox->setCurrentIndex(0); // a sample rate instead of the time column
            d.RateBox->setValue(250);
            timeText = QString::fromStdString(d.Options().RateHz ? "rate" : "column");
            okWhileBroken = okEnabled;
            return false; // Cancel
        };
        f.OpenDataFile(File("export.csv").toStdString());
        QVERIFY2(error.startsWith("export.csv: "), qPrintable(error));
        QVERIFY(!okWhileBroken);
        QCOMPARE(columns, 4);
        QCOMPARE(timeText, QString("rate"));
        // The cancelled dialog left the logger.csv chart and its 2000 records in place.
        QVERIFY(Drawn() == before);
        QCOMPARE(ReadTable(f.MemTab).Sec.size(), size_t(2000));
    }

    void badCellIsNamedAndTheChartStays() {
        TSeismaraMainFrm& f = *m_Form;
        f.OpenDataFile(File("logger.csv").toStdString());
        const QImage before = Drawn();
        const std::string caption = VibrationChartFrm->BottomAxisTitle();
        QFile bad(File("data.csv"));
        QVERIFY(bad.open(QIODevice::WriteOnly));
        bad.write("t,ax,ay,az\n");
        for (int line = 2; line < 1204; ++line)
            bad.write(QString("%1,0.1,0.2,0.3\n").arg((line - 2) / 1000.0).toLatin1());
        bad.write("1.202,0.1,0.2,\"1,2,3\"\n1.203,0.1,0.2,0.3\n");
        bad.close();
        QString message;
        try {
            f.OpenDataFile(File("data.csv").toStdString());
        } catch (const Exception& e) {
            message = QString::fromStdString(e.Message);
        }
        QCOMPARE(message, QString("data.csv line 1204, column \"az\": \"1,2,3\" is not a number"));
        // The table is inactive after the failure, yet the drawing, the axis caption and the save
        // action must not change.
        QVERIFY(!f.MemTab.Active()); // the partial table is freed
        QVERIFY(Drawn() == before);
        QCOMPARE(VibrationChartFrm->BottomAxisTitle(), caption);
        QVERIFY(!f.CanSaveData());
    }

    void importCanBeCancelled() {
        TSeismaraMainFrm& f = *m_Form;
        f.OpenDataFile(File("logger.csv").toStdString());
        const QImage before = Drawn();
        QFile big(File("big.csv"));
        QVERIFY(big.open(QIODevice::WriteOnly));
        QByteArray text = "time,ax,ay,az\n";
        // The file is 600000 rows, enough for the load to run long enough for its progress dialog
        // to be clicked.
        for (int i = 0; i < 600000; ++i)
            text += QByteArray::number(i / 1000.0, 'f', 3) + ",0.125,-0.5,1.0\n";
        big.write(text);
        big.close();
        f.LoadProgressTiming = {0, 0};
        bool sawDialog = false;
        QTimer user;
        user.setInterval(0);
        // With an interval of 0 the timer runs on each pass of the event loop during the load. It
        // presses the first button of the visible progress dialog once, then stops.
        connect(&user, &QTimer::timeout, this, [&] {
            auto* dialog = qobject_cast<QProgressDialog*>(QApplication::activeModalWidget());
            if (dialog && dialog->isVisible()) {
                sawDialog = true;
                QTest::mouseClick(dialog->findChild<QPushButton*>(), Qt::LeftButton);
                user.stop();
            }
        });
        user.start();
        f.OpenDataFile(File("big.csv").toStdString());
        user.stop();
        QVERIFY(sawDialog);
        // A cancel raises no message box, frees the table, keeps the old drawing and restores the
        // cursor.
        QVERIFY(m_Boxes.isEmpty());
        QVERIFY(!f.MemTab.Active());
        QVERIFY(Drawn() == before);
        QVERIFY(!QApplication::overrideCursor());
        // With the default timing restored, the same file loads in full.
        f.LoadProgressTiming = {};
        f.OpenDataFile(File("big.csv").toStdString());
        QCOMPARE(f.MemTab.VisibleRecordCount(), 600000);
    }

    void timeThatDoesNotAscendIsDrawnWithOneWarning() {
        QFile file(File("back.csv"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(
            "time,ax,ay,az\n0,1,0,0\n0.001,1,0,0\n0.002,1,0,0\n0.0015,1,0,0\n0.001,1,0,0\n0.003,1,0,0\n");
        file.close();
        m_Form->OpenDataFile(File("back.csv").toStdString());
        // QTRY_COMPARE waits for the box watch. Exactly one box is expected, although two records
        // step back.
        QTRY_COMPARE(m_Boxes.size(), 1);
        QVERIFY2(m_Boxes[0].startsWith("back.csv: the time does not ascend (record 4"),
                 qPrintable(m_Boxes[0]));
        // The records stay in file order and are not sorted.
        QCOMPARE(ReadTable(m_Form->MemTab).Sec, (std::vector<double>{0, 0.001, 0.002, 0.0015, 0.001, 0.003}));
        QVERIFY(VibrationChartFrm->Series(0)->DataSource() == &m_Form->MemTab);
    }

    void cameraTrackThroughTheChartMenu() {
        TSeismaraMainFrm& f = *m_Form;
        const QString clip = File("camera.mov");
        // The first payload holds four samples over 0 to 1000 ms, so they fall at 0, 0.25, 0.5 and
        // 0.75 s. The second holds two samples over 1000 to 2000 ms, at 1.0 and 1.5 s.
        QVERIFY(WriteCameraTrack(
            clip,
            {GpmfPayload::Accelerometer({0, 0, 100, 10, 0, 100, 20, 0, 100, 30, 0, 100}, 100, 4, "YxZ"),
             GpmfPayload::Accelerometer({40, 0, 100, 50, 0, 100}, 100, 6, "YxZ")},
            {0, 1000}, {1000, 1000}));
        QAction* camera = MenuEntry("UseCameraData");
        QVERIFY(camera);
        // The menu's enabled states are refreshed on aboutToShow, so the signal is emitted before
        // each check.
        emit VibrationChartFrm->ContextMenu()->aboutToShow();
        QVERIFY(!camera->isEnabled()); // no video yet
        f.OD1FileName = File("logger.csv").toStdString();
        emit VibrationChartFrm->ContextMenu()->aboutToShow();
        QVERIFY(!camera->isEnabled()); // not a video with a camera track
        // Asked for anyway (--camera-data), the file is read as a video, never as text.
        QString error;
        try {
            // Called directly, as the command-line flag would call it. It must throw for a file
            // that is not a video.
            f.UseCameraData();
        } catch (const Exception& e) {
            error = QString::fromStdString(e.Message);
        }
        QVERIFY2(error.startsWith("logger.csv: not a video that can be read"), qPrintable(error));
        f.OD1FileName = clip.toStdString();
        emit VibrationChartFrm->ContextMenu()->aboutToShow();
        QVERIFY(camera->isEnabled());
        camera->trigger();
        QVERIFY2(m_Boxes.isEmpty(), qPrintable(m_Boxes.join("; ")));
        const Columns got = ReadTable(f.MemTab);
        // "YxZ": the first stored value is Y, the second X inverted; SCAL 100, in m/s².
        const std::vector<double> seconds{0, 0.25, 0.5, 0.75, 1.0, 1.5};
        QCOMPARE(got.Sec.size(), seconds.size());
        for (size_t i = 0; i < seconds.size(); ++i) {
            QVERIFY(std::abs(got.Sec[i] - seconds[i]) <= 1e-9);
            // Y is the first stored value over the scale, converted to g. Sample 3 stores 30,
            // which is 0.3 m/s², or 0.3 / 9.80665 g. X stores 0, so it is 0 even inverted, and Z
            // is 100 / 100 = 1 m/s² for every sample.
            QVERIFY(std::abs(got.Y[i] - double(10 * i) / 100 / g0) <= 1e-12);
            QVERIFY(std::abs(got.X[i]) <= 1e-12);
            QVERIFY(std::abs(got.Z[i] - 1 / g0) <= 1e-12);
        }
        QCOMPARE(VibrationChartFrm->Title(), std::string("camera"));
    }

    // The camera clip of the shared test data, opened as a video and its track used, against the
    // independent reader of the import's tests.
    void realCameraClip() {
        const QString clip = QString(ONDEXA_SHARED_DIR) + "/testdata/camera-telemetry/karma.mp4";
        if (!QFile::exists(clip))
            QSKIP("the shared camera clip is absent");
        QProcess reader;
        reader.start("/usr/bin/python3",
                     {QString(ONDEXA_SOURCE_DIR) + "/tests/import/gpmf_reference.py", clip});
        QVERIFY(reader.waitForFinished(120000));
        // Each output line of the reference reader is "seconds magnitude", one line per sample.
        const QList<QByteArray> lines = reader.readAllStandardOutput().trimmed().split('\n');
        m_Form->OpenVideoFile(clip.toStdString());
        QVERIFY(m_Form->VideoHasCameraData());
        m_Form->UseCameraData();
        const Columns got = ReadTable(m_Form->MemTab);
        QCOMPARE(got.Sec.size(), size_t(lines.size()));
        double worst = 0;
        for (size_t i = 0; i < got.Sec.size(); ++i) {
            const QList<QByteArray> cells = lines[int(i)].split(' ');
            worst = std::max(worst, std::abs(got.Sec[i] - cells[0].toDouble()));
            const double magnitude =
                std::sqrt(got.X[i] * got.X[i] + got.Y[i] * got.Y[i] + got.Z[i] * got.Z[i]);
            // The magnitude difference is halved, so the 1e-3 limit allows 2e-3 for the magnitude
            // and 1e-3 for the time.
            worst = std::max(worst, std::abs(magnitude - cells[1].toDouble()) / 2);
        }
        QVERIFY2(worst <= 1e-3, qPrintable(QString::number(worst)));
        QVERIFY(m_Boxes.isEmpty());
    }

    void saveDataAsVdfWritesTheTableShown() {
        TSeismaraMainFrm& f = *m_Form;
        f.OpenDataFile(File("export.csv").toStdString());
        const QString out = File("saved");
        // The path is returned without an extension, and the save writes it with ".vdf" appended.
        f.AskVdfPath = [&] { return out.toStdString(); };
        QAction* save = MenuEntry("SaveDataAsVdf");
        emit VibrationChartFrm->ContextMenu()->aboutToShow();
        QVERIFY(save->isEnabled());
        save->trigger();
        // Read back by the table's own .vdf reader in a table of its own.
        TMemTable back;
        back.Name = "Back";
        // Loaded into a separate table, so the check does not depend on the form's own table.
        back.LoadFile((out + ".vdf").toStdString());
        const Columns got = ReadTable(back);
        const QJsonObject want = m_Expected.value("export.csv").toObject();
        QVERIFY(WorstDifference(got.Sec, want.value("sec").toArray()) <= 1e-12);
        QVERIFY(WorstDifference(got.X, want.value("x").toArray()) <= 1e-12);
        QVERIFY(WorstDifference(got.Z, want.value("z").toArray()) <= 1e-12);
        // It opens in the window like any .vdf file.
        f.OpenDataFile((out + ".vdf").toStdString());
        // Opening the saved file replaces the table with its 500 records.
        QCOMPARE(f.MemTab.VisibleRecordCount(), 500);
    }

    void dropsAndTheCommandLineTakeTheSameRoad() {
        const auto files = TSeismaraMainFrm::SortFileArguments({"/v/clip.mp4", "/d/run.csv", "/d/x.mkv"});
        // Of the three arguments, the .csv becomes the data file and exactly one is rejected.
        QCOMPARE(files.Data, std::string("/d/run.csv"));
        QCOMPARE(files.Rejected.size(), size_t(1));
        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(File("recording.wav"))});
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, {});
        QApplication::sendEvent(m_Form.get(), &enter);
        // The drag-enter must be accepted, or the drop would not take the same open path.
        QVERIFY(enter.isAccepted());
        QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, {});
        QApplication::sendEvent(m_Form.get(), &drop);
        QVERIFY2(m_Boxes.isEmpty(), qPrintable(m_Boxes.join("; ")));
        CheckTableAgainst("recording.wav", 1e-12);

        auto parse = [](QStringList args) {
            return ParseSeismaraCommandLine(QStringList{"seismara"} + args);
        };
        const SeismaraCommandLine camera = parse({"--camera-data", "clip.mp4"});
        QCOMPARE(int(camera.Action), int(SeismaraCommandLine::TAction::Run));
        QVERIFY(camera.CameraData);
        QCOMPARE(camera.VideoFile, std::string("clip.mp4"));
        for (const QStringList& wrong :
             {QStringList{"--camera-data"}, QStringList{"--camera-data", "clip.mp4", "run.csv"}}) {
            const SeismaraCommandLine c = parse(wrong);
            QCOMPARE(int(c.Action), int(SeismaraCommandLine::TAction::Fail));
            QVERIFY(QString::fromStdString(c.Text).contains("--camera-data reads the data from the video"));
        }
        QCOMPARE(parse({"clip.mp4", "run.tsv"}).DataFile, std::string("run.tsv"));
        // A video alone does not turn on camera data without the flag.
        QVERIFY(!parse({"clip.mp4"}).CameraData);
    }
};

int main(int argc, char** argv) {
    // The application and its title are set up before QTest runs the test object.
    TApplication application(argc, argv);
    application.SetTitle("Ondexa Seismara");
    DataImportWindowTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "DataImportWindowTest.moc"
