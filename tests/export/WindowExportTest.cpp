// The exports of the chart's context menu on the offscreen platform: real clips made by ffmpeg, the
// results read back by ffprobe and ffmpeg; the window's state reaching the export; Cancel.
#include "BinaryStreamFormat.h"
#include "ExportFromWindow.h"
#include "MemTable.h"
#include "SeismaraMain.h"
#include "SpinEdit.h"
#include "VibrationChart.h"

#include <QAction>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QProgressDialog>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QTemporaryDir>
#include <QtTest>
#include <cmath>
#include <memory>

namespace {

// Frame rate of the made clips; the tests count frames against it (a 2 s clip gives 2 * 25 = 50)
// and allow half a frame, 0.5 / 25 = 0.02 s, of error in duration.
constexpr int Fps = 25;

// A .vdf of `seconds` at 1 kHz: the three axes as slow sines.
void WriteDataFile(const QString& path, int seconds) {
    TMemTable table;
    table.Name = "Fixture";
    for (const char* name : {"Sec", "AccXg", "AccYg", "AccZg"})
        table.AddFieldDef(TFieldDef{name, ftFloat});
    table.Open();
    // The bound is inclusive, so `seconds` of 40 gives 40001 records from 0 to exactly 40.000 s;
    // each axis f gets sin(i / 100 + f), the same slow wave shifted by its index so the three axes
    // differ.
    for (int i = 0; i <= seconds * 1000; ++i) {
        table.AppendRecord();
        table.SetValueAsFloat(table.Fields(0), i / 1000.0);
        for (int f = 1; f < 4; ++f)
            table.SetValueAsFloat(table.Fields(f), std::sin(i / 100.0 + f));
    }
    TBinaryStreamFormat format;
    table.SaveFile(path.toStdString(), &format);
}

// Returns an empty string on success; a failed start, a run longer than 120000 ms, a crash or a
// nonzero exit all return the program's name with its stderr. `out` is filled only on success.
QString Run(const QString& program, const QStringList& args, QByteArray* out = nullptr) {
    QProcess process;
    process.start(program, args);
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0)
        return program + " failed: " + QString::fromLocal8Bit(process.readAllStandardError());
    if (out)
        *out = process.readAllStandardOutput();
    return {};
}

// A clip with sound, made by ffmpeg.
QString MakeClip(const QString& path, const QString& size, int seconds, QString& error) {
    // Video from the testsrc2 source at the given size and Fps, sound from a 440 Hz sine, H.264
    // with a key frame every 25 frames and AAC; -shortest ends the file with the shorter input.
    // The path is returned even on failure, so callers check `error`.
    error = Run("ffmpeg", {"-nostdin",  "-v",
                           "error",     "-y",
                           "-f",        "lavfi",
                           "-i",        QString("testsrc2=s=%1:r=%2:d=%3").arg(size).arg(Fps).arg(seconds),
                           "-f",        "lavfi",
                           "-i",        QString("sine=frequency=440:duration=%1").arg(seconds),
                           "-c:v",      "libx264",
                           "-preset",   "ultrafast",
                           "-g",        "25",
                           "-c:a",      "aac",
                           "-shortest", path});
    return path;
}

// ffprobe's values for one stream (frames counted by decoding).
QStringList Probe(const QString& path, const QString& stream, const QString& entries) {
    QByteArray out;
    const QString error = Run("ffprobe",
                              {"-v", "error", "-count_frames", "-select_streams", stream, "-show_entries",
                               "stream=" + entries, "-of", "default=nw=1:nk=1", path},
                              &out);
    // On failure the list holds the error text alone, so a QCOMPARE against the expected values
    // prints why ffprobe failed.
    return error.isEmpty() ? QString::fromUtf8(out).split('\n', Qt::SkipEmptyParts) : QStringList{error};
}

QAction* MenuAction(const QString& text) {
    // Matches the entry's text exactly, including the ellipsis character, on the shared chart
    // frame that initTestCase creates; nullptr if no entry has that text.
    for (QAction* a : VibrationChartFrm->ContextMenu()->actions())
        if (a->text() == text)
            return a;
    return nullptr;
}

} // namespace

// The clips, the data file and the chart frame are made once for the whole run, while init builds
// a new main form for each test and cleanup destroys it.
class WindowExportTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_Dir;
    QString m_Clip, m_LongClip, m_Data;
    std::unique_ptr<TSeismaraMainFrm> m_Form;

    // init verifies that WindowExport() is not null before any test calls this.
    TWindowExport& Exporter() { return *m_Form->WindowExport(); }
    QString Out(const QString& name) {
        const QString path = m_Dir.filePath(name);
        // A file left by an earlier run would pass the existence and size checks, so it is removed
        // first.
        QFile::remove(path);
        return path;
    }
    // Chooses `path` in the save dialog, picks the menu entry and waits for the export's end.
    QList<QVariant> ExportFromMenu(const QString& entry, const QString& path, QString* suggested = nullptr) {
        // Replaces the save dialog: it hands back `path` and records the name the exporter
        // offered. It must be set before the action fires.
        Exporter().AskOutputPath = [=](bool, const QString& offered) {
            if (suggested)
                *suggested = offered;
            return path;
        };
        // The spy exists before trigger(), so an ExportEnded emitted before trigger() returns is
        // still caught.
        QSignalSpy ended(&Exporter(), &TWindowExport::ExportEnded);
        QAction* action = MenuAction(entry);
        if (!action)
            return {};
        action->trigger();
        // An entry that is missing and an export that does not end within two minutes both give an
        // empty list, which the tests' size checks then reject.
        if (!ended.wait(120000))
            return {};
        // The tests read the first argument as success, the second as cancelled and the third as
        // the message.
        return ended.takeFirst();
    }

private slots:
    void initTestCase() {
        QVERIFY(m_Dir.isValid());
        QString error;
        // The short clip serves most tests; the 40 s clip at 960x540 keeps an export running long
        // enough to cancel it or close the window mid-way, and the data covers all 40 s.
        m_Clip = MakeClip(m_Dir.filePath("clip.mp4"), "320x240", 2, error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        m_LongClip = MakeClip(m_Dir.filePath("long.mp4"), "960x540", 40, error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        m_Data = m_Dir.filePath("data.vdf");
        WriteDataFile(m_Data, 40);
        // The chart frame outlives every main form, so any change a test makes to it carries into
        // later tests unless undone.
        VibrationChartFrm = new TVibrationChartFrm();
    }

    void cleanupTestCase() {
        delete VibrationChartFrm;
        VibrationChartFrm = nullptr;
    }

    void init() {
        m_Form = std::make_unique<TSeismaraMainFrm>();
        // The global is pointed at this test's form before any file is opened.
        SeismaraMainFrm = m_Form.get();
        m_Form->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_Form.get()));
        QVERIFY(m_Form->WindowExport());
        m_Form->OpenVideoFile(m_Clip.toStdString());
        m_Form->OpenDataFile(m_Data.toStdString());
    }

    void cleanup() { m_Form.reset(); }

    void videoWithChartFromTheMenu() {
        const QString out = Out("exported.mp4");
        QString suggested;
        const QList<QVariant> end =
            ExportFromMenu(QString::fromUtf8("Export video with chart\u2026"), out, &suggested);
        QCOMPARE(end.size(), 3);
        QVERIFY2(end[0].toBool(), qPrintable(end[2].toString()));
        // The offered name is the source's base name with "-with-chart" added, in the source's
        // directory.
        QCOMPARE(suggested, m_Dir.filePath("clip-with-chart.mp4"));
        // Every frame of the source, its duration, size and rate, and its sound.
        QCOMPARE(Probe(out, "v:0", "codec_name,width,height,r_frame_rate,nb_read_frames"),
                 QStringList({"h264", "320", "240", "25/1", QString::number(2 * Fps)}));
        const double duration = Probe(out, "v:0", "duration").value(0).toDouble();
        QVERIFY2(std::fabs(duration - 2.0) < 0.5 / Fps, qPrintable(QString::number(duration)));
        QCOMPARE(Probe(out, "a:0", "codec_name"), QStringList{"aac"});
        QVERIFY(!Exporter().Running());
        // Running() is already false when ExportEnded arrives, but the dialog can go away later,
        // so this polls.
        QTRY_VERIFY(!Exporter().ProgressDialog());
    }

    void chartOnlyTakesTheWindowsAlpha() {
        m_Form->TrackBar1->setValue(200);
        // Confirms that the slider has set the chart's alpha before the export reads it.
        QCOMPARE(VibrationChartFrm->AlphaBlendValue(), 200);
        const QString out = Out("chart.mov");
        const QList<QVariant> end = ExportFromMenu(QString::fromUtf8("Export chart only\u2026"), out);
        QCOMPARE(end.size(), 3);
        QVERIFY2(end[0].toBool(), qPrintable(end[2].toString()));
        // PNG in .mov with an rgba pixel format keeps the alpha channel in the clip.
        QCOMPARE(Probe(out, "v:0", "codec_name,pix_fmt,nb_read_frames"),
                 QStringList({"png", "rgba", QString::number(2 * Fps)}));
        // One frame decoded by ffmpeg: the chart's band at the window's alpha, nothing elsewhere.
        QByteArray rgba;
        QCOMPARE(Run("ffmpeg",
                     {"-v", "error", "-i", out, "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgba", "-"},
                     &rgba),
                 QString());
        // "-" sends the raw frame to stdout: 320 * 240 pixels of 4 bytes, 307200 bytes.
        QCOMPARE(rgba.size(), 320 * 240 * 4);
        // Rows that hold any chart: one band as high as the window is over its picture (262 of 1018
        // lines), every pixel in it at the window's alpha.
        const auto alpha = [&](int x, int y) {
            return static_cast<unsigned char>(rgba[(y * 320 + x) * 4 + 3]);
        };
        // top is the first row with any nonzero alpha, bottom one past the last such row.
        int top = -1, bottom = -1;
        for (int y = 0; y < 240; ++y)
            for (int x = 0; x < 320; ++x)
                if (alpha(x, y)) {
                    top = top < 0 ? y : top;
                    bottom = y + 1;
                }
        QVERIFY(top >= 0);
        // 262 / 1018 of 240 rows is about 61.8, so band heights from 60 to 63 pass.
        QVERIFY2(std::abs((bottom - top) - 262.0 / 1018 * 240) <= 2,
                 qPrintable(QString::number(bottom - top)));
        int wrong = 0;
        // Every pixel in the band must be exactly 200, not just visible.
        for (int y = top; y < bottom; ++y)
            for (int x = 0; x < 320; ++x)
                wrong += alpha(x, y) != 200;
        QCOMPARE(wrong, 0);
        // Restores the slider, since the chart frame it drives is shared with later tests.
        m_Form->TrackBar1->setValue(100);
    }

    void optionsFollowTheCursorMode_data() {
        QTest::addColumn<bool>("exact");
        QTest::addColumn<QString>("offsetText");
        QTest::addColumn<double>("offset");
        // The default mode reads whole seconds only (1.5 counts as 0); exact mode decimals.
        QTest::newRow("whole seconds") << false << "-3" << -3.0;
        // 1.5 typed in whole-second mode yields an offset of 0, not 1 or 2.
        QTest::newRow("decimal in whole-second mode") << false << "1.5" << 0.0;
        QTest::newRow("exact decimal") << true << "1.5" << 1.5;
    }
    void optionsFollowTheCursorMode() {
        QFETCH(bool, exact);
        QFETCH(QString, offsetText);
        QFETCH(double, offset);
        m_Form->SetExactCursor(exact);
        // The offset is typed into the line edit, so the window's parsing of the text is what is
        // tested.
        m_Form->SpinEdit1->lineEdit()->setText(offsetText);
        const TExportOptions o = Exporter().OptionsFromWindow(false, "o.mp4");
        QCOMPARE(o.ExactCursor, exact);
        QCOMPARE(o.Offset, offset);
        QCOMPARE(o.VideoFile, m_Clip.toStdString());
        // With true the kind follows the output name: a .webm name gives a WebM chart, a %06d PNG
        // pattern a numbered PNG sequence.
        QCOMPARE(Exporter().OptionsFromWindow(true, "c.webm").Kind, TExportOptions::TKind::ChartOnlyWebm);
        QCOMPARE(Exporter().OptionsFromWindow(true, "p/c-%06d.png").Kind,
                 TExportOptions::TKind::ChartOnlyPngSequence);
        // The main form is rebuilt for each test, but the cursor mode is set back anyway.
        m_Form->SetExactCursor(false);
    }

    void cancelLeavesNoFile() {
        // The 40 s clip replaces the short one opened by init, so the export is still writing when
        // it is cancelled.
        m_Form->OpenVideoFile(m_LongClip.toStdString());
        const QString out = Out("cancelled.mp4");
        Exporter().AskOutputPath = [=](bool, const QString&) { return out; };
        QSignalSpy ended(&Exporter(), &TWindowExport::ExportEnded);
        MenuAction(QString::fromUtf8("Export video with chart\u2026"))->trigger();
        // Running() is already true when trigger() returns, so the export goes on after the menu
        // action has returned.
        QVERIFY(Exporter().Running());
        QProgressDialog* progress = Exporter().ProgressDialog();
        QVERIFY(progress && progress->isVisible());
        QCOMPARE(progress->windowModality(), Qt::ApplicationModal);
        // The window goes on answering while frames are written: its timers run and the bar moves.
        int ticks = 0;
        QTimer tick;
        // The timer counts its ticks every 10 ms; a nonzero count proves that the event loop kept
        // running during the export.
        connect(&tick, &QTimer::timeout, [&] { ++ticks; });
        tick.start(10);
        // Waits until the output has bytes and the bar has moved, so Cancel hits an export already
        // writing.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(out).size() > 0 && progress->value() > 0, 60000);
        QVERIFY(ticks > 0);
        QVERIFY(ended.isEmpty());
        // The dialog's Cancel button, as the user presses it.
        QPushButton* cancel = progress->findChild<QPushButton*>();
        QVERIFY(cancel);
        cancel->click();
        QVERIFY(ended.wait(60000));
        const QList<QVariant> end = ended.takeFirst();
        // Not a success, but cancelled: the partial file must then be gone.
        QCOMPARE(end[0].toBool(), false);
        QCOMPARE(end[1].toBool(), true);
        QVERIFY(!QFileInfo::exists(out));
    }

    void closingTheWindowStopsAnExport() {
        m_Form->OpenVideoFile(m_LongClip.toStdString());
        const QString out = Out("closed.mp4");
        Exporter().AskOutputPath = [=](bool, const QString&) { return out; };
        MenuAction(QString::fromUtf8("Export video with chart\u2026"))->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(out).size() > 0, 60000);
        // Destroying the form with the export still writing; the file is checked at once, with no
        // waiting, so the removal must happen during destruction.
        m_Form.reset();
        QVERIFY(!QFileInfo::exists(out));
    }
};

QTEST_MAIN(WindowExportTest)
#include "WindowExportTest.moc"
