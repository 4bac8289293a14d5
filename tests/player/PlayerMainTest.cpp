// The main window on the offscreen platform: its settings, the chart placement, the synchronisation
// handlers, and playback of real videos in every container the video dialog lists.
#include "BinaryStreamFormat.h"
#include "DialogFilter.h"
#include "Exceptions.h"
#include "FilterGraph.h"
#include "LongTimeText.h"
#include "MediaTrackBar.h"
#include "MiscRefsGui.h"
#include "OverlayStacking.h"
#include "SeismaraMain.h"
#include "SpinEdit.h"
#include "TableSeries.h"
#include "VibrationChart.h"
#include "VideoFixtures.h"
#include "VideoWindow.h"

#include <QAbstractButton>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QProgressDialog>
#include <QPushButton>
#include <QStyleOptionSlider>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>
#include <cmath>
#include <memory>
#include <mpv/client.h>

namespace {

struct ErrorBox {
    QString Text, Title;
    QMessageBox::Icon Icon = QMessageBox::NoIcon;
    // Whether the chart window still asked to stay on top while the box was open.
    bool ChartOnTop = false;
};

bool ChartStaysOnTop() {
    return VibrationChartFrm->windowHandle() &&
           VibrationChartFrm->windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint);
}

// A .vdf of Count records of the four float fields, time ascending at 1 kHz.
void WriteDataFile(const QString& Path, int Count) {
    TMemTable table;
    table.Name = "Fixture";
    for (const char* name : {"Sec", "AccXg", "AccYg", "AccZg"})
        table.AddFieldDef(TFieldDef{name, ftFloat});
    table.Open();
    for (int i = 0; i < Count; ++i) {
        table.AppendRecord();
        table.SetValueAsFloat(table.Fields(0), i / 1000.0);
        for (int f = 1; f < 4; ++f)
            table.SetValueAsFloat(table.Fields(f), std::sin(i / 100.0 + f));
    }
    TBinaryStreamFormat format;
    table.SaveFile(Path.toStdString(), &format);
}

// The centre of the position bar's thumb, or a point on the groove beside it.
QPoint ThumbCenter(QSlider* bar) {
    QStyleOptionSlider option;
    option.initFrom(bar);
    option.orientation = bar->orientation();
    option.minimum = bar->minimum();
    option.maximum = bar->maximum();
    option.sliderPosition = bar->sliderPosition();
    option.sliderValue = bar->value();
    option.singleStep = bar->singleStep();
    option.pageStep = bar->pageStep();
    option.tickPosition = bar->tickPosition();
    option.tickInterval = bar->tickInterval();
    option.subControls = QStyle::SC_All;
    return bar->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, bar).center();
}

// Share of pixels that are clearly coloured (the test pattern), not black or grey.
double ColouredShare(const QImage& image) {
    if (image.isNull())
        return 0;
    int coloured = 0, total = 0;
    for (int y = 0; y < image.height(); y += 4)
        for (int x = 0; x < image.width(); x += 4, ++total)
            if (QColor(image.pixel(x, y)).hsvSaturation() > 100)
                ++coloured;
    return double(coloured) / total;
}

} // namespace

class PlayerMainTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_Dir;
    QHash<QString, QString> m_Videos;
    std::unique_ptr<TSeismaraMainFrm> m_Form;
    QTimer m_BoxWatch;
    QList<ErrorBox> m_Boxes;

    double Position() const {
        int64_t hns = 0;
        return m_Form->MP.GetCurrentPosition(hns) ? hns / 1e7 : -1;
    }
    double Duration() const {
        int64_t hns = 0;
        return m_Form->MP.GetDuration(hns) ? hns / 1e7 : -1;
    }

private slots:
    void initTestCase() {
        QVERIFY(m_Dir.isValid());
        for (const QString& extension : VideoExtensions()) {
            QString error;
            const QString path = MakeTestVideo(m_Dir.path(), extension, error);
            QVERIFY2(!path.isEmpty(), qPrintable(error));
            m_Videos[extension] = path;
        }
        VibrationChartFrm = new TVibrationChartFrm();
        // Any message box is read and dismissed, as a user would.
        m_BoxWatch.setInterval(20);
        connect(&m_BoxWatch, &QTimer::timeout, this, [this] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                m_Boxes.append({box->text(), box->windowTitle(), box->icon(), ChartStaysOnTop()});
                box->button(QMessageBox::Ok)->click();
            }
        });
    }

    void cleanupTestCase() {
        delete VibrationChartFrm;
        VibrationChartFrm = nullptr;
    }

    void init() {
        QLocale::setDefault(QLocale::c());
        m_Boxes.clear();
        m_BoxWatch.start();
        VibrationChartFrm->hide();
        VibrationChartFrm->SetAlphaBlendValue(100);
        m_Form = std::make_unique<TSeismaraMainFrm>();
        SeismaraMainFrm = m_Form.get();
        m_Form->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_Form.get()));
    }

    void cleanup() {
        m_Form.reset();
        m_BoxWatch.stop();
    }

    void windowSettings() {
        TSeismaraMainFrm& f = *m_Form;
        QCOMPARE(f.windowTitle(), QString("Seismara V1.00"));
        QCOMPARE(f.font().pixelSize(), 11);
        QCOMPARE(f.TrackBar->height(), 25);
        QCOMPARE(f.Panel1->height(), 37);
        QCOMPARE(f.TrackBar->TimerInterval(), 1000u);
        QCOMPARE(f.TrackBar->tickInterval(), 60);
        QCOMPARE(f.TrackBar->pageStep(), 2);
        QCOMPARE(f.TrackBar->minimum(), 0);
        QCOMPARE(f.TrackBar->maximum(), 10);
        QCOMPARE(f.TrackBar1->minimum(), 0);
        QCOMPARE(f.TrackBar1->maximum(), 255);
        QCOMPARE(f.TrackBar1->value(), 100);
        QCOMPARE(f.SpinEdit1->Value(), 0);
        QCOMPARE(f.TimeLab->font().pointSize(), 12);
        QVERIFY(f.TimeLab->font().bold());
        QCOMPARE(f.TimeLab->palette().color(QPalette::WindowText), QColor(Qt::blue));
        QCOMPARE(f.Label1->font(), f.TimeLab->font());
        QCOMPARE(f.TotalTimeLab->font(), f.TimeLab->font());
        // Video area on top, then the position bar, then the panel at the bottom.
        QVERIFY(f.VideoWindow->geometry().bottom() < f.TrackBar->geometry().top());
        QVERIFY(f.TrackBar->geometry().bottom() < f.Panel1->geometry().top());
        QCOMPARE(f.Panel1->geometry().bottom(), f.height() - 1);
        // Tab order of the panel's controls: Button2, Button3, SpinEdit1, TrackBar1.
        QWidget* expected[] = {f.Button2, f.Button3, f.SpinEdit1, f.TrackBar1};
        for (int i = 0; i + 1 < 4; ++i) {
            QWidget* next = expected[i]->nextInFocusChain();
            while (next->focusPolicy() == Qt::NoFocus || !next->isVisible() || next->focusProxy())
                next = next->nextInFocusChain();
            QCOMPARE(next, expected[i + 1]);
        }
        QCOMPARE(f.SpeedButton1->focusPolicy(), Qt::NoFocus);
    }

    void panelControls_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QRect>("place"); // width 0: the label sizes itself
        QTest::newRow("Button2") << "Button2"
                                 << "Open Video File" << QRect(16, 6, 97, 25);
        QTest::newRow("Button3") << "Button3"
                                 << "Open Data File" << QRect(120, 6, 97, 25);
        QTest::newRow("Label2") << "Label2"
                                << "Indicatrix Offset" << QRect(224, 12, 0, 0);
        QTest::newRow("SpinEdit1") << "SpinEdit1"
                                   << "0" << QRect(304, 7, 41, 22);
        QTest::newRow("Label3") << "Label3"
                                << "Sec" << QRect(352, 12, 0, 0);
        QTest::newRow("SpeedButton1") << "SpeedButton1"
                                      << "" << QRect(392, 3, 30, 30);
        QTest::newRow("SpeedButton2") << "SpeedButton2"
                                      << "" << QRect(424, 3, 30, 30);
        QTest::newRow("SpeedButton3") << "SpeedButton3"
                                      << "" << QRect(456, 3, 30, 30);
        QTest::newRow("TimeLab") << "TimeLab"
                                 << "00:00:00" << QRect(504, 8, 71, 20);
        QTest::newRow("Label1") << "Label1"
                                << "/" << QRect(578, 8, 0, 0);
        QTest::newRow("TotalTimeLab") << "TotalTimeLab"
                                      << "00:00:00" << QRect(589, 8, 71, 20);
        QTest::newRow("Label4") << "Label4"
                                << "Transparency" << QRect(672, 12, 0, 0);
        QTest::newRow("TrackBar1") << "TrackBar1"
                                   << "" << QRect(744, 8, 150, 21);
    }

    void panelControls() {
        QFETCH(QString, name);
        QFETCH(QString, caption);
        QFETCH(QRect, place);
        TSeismaraMainFrm& f = *m_Form;
        const QHash<QString, QWidget*> controls = {{"Button2", f.Button2},
                                                   {"Button3", f.Button3},
                                                   {"Label2", f.Label2},
                                                   {"SpinEdit1", f.SpinEdit1},
                                                   {"Label3", f.Label3},
                                                   {"SpeedButton1", f.SpeedButton1},
                                                   {"SpeedButton2", f.SpeedButton2},
                                                   {"SpeedButton3", f.SpeedButton3},
                                                   {"TimeLab", f.TimeLab},
                                                   {"Label1", f.Label1},
                                                   {"TotalTimeLab", f.TotalTimeLab},
                                                   {"Label4", f.Label4},
                                                   {"TrackBar1", f.TrackBar1}};
        QWidget* control = controls.value(name);
        QVERIFY(control);
        QCOMPARE(control->parentWidget(), f.Panel1);
        if (place.width() == 0)
            QCOMPARE(control->pos(), place.topLeft());
        else
            QCOMPARE(control->geometry(), place);
        QString text;
        if (auto* label = qobject_cast<QLabel*>(control))
            text = label->text();
        else if (auto* button = qobject_cast<QPushButton*>(control))
            text = button->text();
        else if (auto* spin = qobject_cast<TSpinEdit*>(control))
            text = spin->text();
        QCOMPARE(text, caption);
    }

    void buttonPictures() {
        // 16 x 16, transparent around the disc; disc colour beside the white symbol.
        struct Case {
            QToolButton* button;
            QPoint discPixel;
            QColor symbol;
            QPoint symbolPixel;
            bool blue;
        };
        TSeismaraMainFrm& f = *m_Form;
        const Case cases[] = {{f.SpeedButton1, {3, 8}, Qt::white, {7, 8}, true},
                              {f.SpeedButton2, {8, 8}, Qt::white, {5, 8}, false},
                              {f.SpeedButton3, {3, 8}, Qt::white, {8, 8}, false}};
        for (const Case& c : cases) {
            QVERIFY(c.button->autoRaise());
            QCOMPARE(c.button->iconSize(), QSize(16, 16));
            const QImage image =
                c.button->icon().pixmap(16, 16).toImage().convertToFormat(QImage::Format_ARGB32);
            QCOMPARE(image.size(), QSize(16, 16));
            QCOMPARE(qAlpha(image.pixel(0, 0)), 0);
            QCOMPARE(qAlpha(image.pixel(15, 15)), 0);
            const QColor disc = QColor(image.pixel(c.discPixel));
            QCOMPARE(disc.alpha(), 255);
            if (c.blue)
                QVERIFY(disc.blue() > 150 && disc.red() < 80);
            else
                QVERIFY(disc.red() > 200 && disc.green() > 100 && disc.blue() < 80);
            QCOMPARE(QColor(image.pixel(c.symbolPixel)), c.symbol);
        }
    }

    void dialogFilters() {
        QCOMPARE(ConvertDialogFilter(TSeismaraMainFrm::OD1Filter),
                 QString("Video Files (*.avi *.mpg *.mpeg *.mp4 *.mts);;Any Files (*)"));
        QCOMPARE(ConvertDialogFilter(TSeismaraMainFrm::OD2Filter),
                 QString("Ondexa Vibration Data File (*.vdf)"));
        QCOMPARE(QString(TSeismaraMainFrm::OD2Title), QString("Open Data File"));
        // The dialogs themselves: the video dialog offers more containers after the listed ones; the
        // data dialog starts in the open video's folder.
        struct Seen {
            QStringList Filters;
            QString Folder, Title;
        } seen;
        QTimer user;
        user.setInterval(20);
        connect(&user, &QTimer::timeout, this, [&] {
            if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
                seen = {dialog->nameFilters(), dialog->directory().absolutePath(), dialog->windowTitle()};
                dialog->reject();
            }
        });
        user.start();
        QVERIFY(!m_Form->ExecuteOD1());
        QCOMPARE(seen.Filters,
                 QStringList({"Video Files (*.avi *.mpg *.mpeg *.mp4 *.mts)",
                              "Other Video Files (*.mov *.mkv *.webm *.m4v)", "Any Files (*)"}));
        QVERIFY(QDir(m_Dir.path()).mkpath("videos/data"));
        m_Form->OD1FileName = m_Dir.filePath("videos/clip.mp4").toStdString();
        m_Form->OD2FileName = m_Dir.filePath("videos/data/elsewhere.vdf").toStdString();
        QVERIFY(m_Form->ExecuteOD2().empty());
        QCOMPARE(seen.Folder, m_Dir.filePath("videos"));
        QCOMPARE(seen.Title, QString("Open Data File"));
        // The .vdf filter first, then the kinds the import reads.
        QCOMPARE(seen.Filters,
                 QStringList({"Ondexa Vibration Data File (*.vdf)", "Logger exports (*.csv *.tsv *.txt)",
                              "Recordings (*.wav *.w64 *.flac)"}));
        user.stop();
        // A cancelled dialog changes nothing.
        m_Form->OD1FileName = "/videos/keep.mp4";
        m_Form->OD1Override = [] { return std::string(); };
        QTest::mouseClick(m_Form->Button2, Qt::LeftButton);
        QCOMPARE(m_Form->OD1FileName, std::string("/videos/keep.mp4"));
        QVERIFY(!m_Form->MP.Active());
        QVERIFY(m_Boxes.isEmpty());
    }

    void placeChartForm_data() {
        QTest::addColumn<QRect>("bounds");
        // Each row changes the size (the chart is placed on resizes, not on moves).
        QTest::newRow("near the design size") << QRect(397, 104, 900, 560);
        QTest::newRow("wider and taller") << QRect(20, 30, 1200, 800);
        QTest::newRow("lower down: same top") << QRect(20, 300, 1201, 800);
        QTest::newRow("chart above the screen") << QRect(0, 0, 400, 200);
    }

    void placeChartForm() {
        QFETCH(QRect, bounds);
        // Resizing places the chart at once (FormResize); only the height decides its top.
        m_Form->setGeometry(bounds);
        QTRY_COMPARE(m_Form->geometry(), bounds);
        // The window system may report the frame after the resize: the next resize uses it.
        QTRY_COMPARE(VibrationChartFrm->frameGeometry().left(), m_Form->frameGeometry().left());
        const QRect frame = m_Form->frameGeometry();
        const QRect chart = VibrationChartFrm->frameGeometry();
        QCOMPARE(chart.width(), frame.width());
        QCOMPARE(chart.height(), 262);
        QCOMPARE(chart.top(), frame.height() - 37 - 262 - 25 - 15);
    }

    void chartShownWithMainWindow() {
        // The chart window appears with the main window's first show and after each play.
        QVERIFY(VibrationChartFrm->isVisible());
        VibrationChartFrm->hide();
        QTest::mouseClick(m_Form->SpeedButton1, Qt::LeftButton);
        QVERIFY(VibrationChartFrm->isVisible());
        const Qt::WindowFlags flags = VibrationChartFrm->windowFlags();
        QVERIFY(flags & Qt::FramelessWindowHint);
        QVERIFY(flags & Qt::WindowStaysOnTopHint);
    }

    void readingsMoveLabelsBarAndCursor_data() {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("offset");
        QTest::addColumn<qint64>("durationHns");
        QTest::addColumn<qint64>("positionHns");
        QTest::addColumn<int>("barMax");
        QTest::addColumn<int>("barPos");
        QTest::addColumn<double>("cursor");
        QTest::addColumn<QString>("timeText");
        QTest::addColumn<QString>("totalText");
        const qint64 s = 10000000;
        QTest::newRow("offset -5 at 12.9 s")
            << "C"
            << "-5" << 20 * s << 129 * s / 10 << 20 << 12 << 7.0 << "00:00:12"
            << "00:00:20";
        QTest::newRow("cursor goes negative")
            << "C"
            << "-20" << 20 * s << 129 * s / 10 << 20 << 12 << -8.0 << "00:00:12"
            << "00:00:20";
        QTest::newRow("decimal offset counts 0") << "C"
                                                 << "1.5" << 20 * s << 3 * s << 20 << 3 << 3.0 << "00:00:03"
                                                 << "00:00:20";
        QTest::newRow("2 h 30 min") << "C"
                                    << "0" << 9000 * s << 1254 * s / 10 << 9000 << 125 << 125.0 << "00:02:05"
                                    << "02:30:00";
        QTest::newRow("user's locale")
            << "en_US"
            << "0" << 9000 * s << 1254 * s / 10 << 9000 << 125 << 125.0 << "12:02:05 AM"
            << "2:30:00 AM";
        QTest::newRow("a day or more shows the time of day")
            << "C"
            << "0" << 90000 * s << 864055 * s / 10 << 90000 << 86405 << 86405.0 << "00:00:05"
            << "01:00:00";
        QTest::newRow("position past the end is clamped")
            << "C"
            << "2" << 10 * s << 12 * s << 10 << 10 << 12.0 << "00:00:12"
            << "00:00:10";
    }

    void readingsMoveLabelsBarAndCursor() {
        QFETCH(QString, locale);
        QFETCH(QString, offset);
        QFETCH(qint64, durationHns);
        QFETCH(qint64, positionHns);
        QFETCH(int, barMax);
        QFETCH(int, barPos);
        QFETCH(double, cursor);
        QFETCH(QString, timeText);
        QFETCH(QString, totalText);
        QLocale::setDefault(QLocale(locale));
        m_Form->SpinEdit1->lineEdit()->setText(offset);
        QSignalSpy changes(m_Form->TrackBar, &QSlider::valueChanged);
        QSignalSpy timer(m_Form->TrackBar, &TMediaTrackBar::OnTimer);
        m_Form->TrackBar->ApplyReading(durationHns, positionHns);
        QCOMPARE(m_Form->TrackBar->maximum(), barMax);
        QCOMPARE(m_Form->TrackBar->value(), barPos);
        QCOMPARE(changes.count(), 1);
        QCOMPARE(timer.count(), 1);
        QCOMPARE(timer.at(0).at(1).value<uint32_t>(), uint32_t(positionHns / 10000));
        QCOMPARE(timer.at(0).at(2).value<uint32_t>(), uint32_t(durationHns / 10000));
        QCOMPARE(VibrationChartFrm->CursorX(), cursor);
        QCOMPARE(m_Form->TimeLab->text(), timeText);
        QCOMPARE(m_Form->TotalTimeLab->text(), totalText);
    }

    void offsetTakesEffectAtNextChange() {
        TSeismaraMainFrm& f = *m_Form;
        f.TrackBar->setValue(4);
        QCOMPARE(VibrationChartFrm->CursorX(), 4.0);
        f.SpinEdit1->lineEdit()->setText("10");
        QCOMPARE(VibrationChartFrm->CursorX(), 4.0);
        f.TrackBar->setValue(5);
        QCOMPARE(VibrationChartFrm->CursorX(), 15.0);
        // The stop button sets the bar to 0 even with no video: the cursor goes to the offset.
        QTest::mouseClick(f.SpeedButton3, Qt::LeftButton);
        QCOMPARE(f.TrackBar->value(), 0);
        QCOMPARE(VibrationChartFrm->CursorX(), 10.0);
    }

    void offsetBoxKeys_data() {
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("key"); // pressed after typing; 0 for none
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("value");
        QTest::newRow("digits and signs") << ""
                                          << "-12" << 0 << "-12" << -12;
        QTest::newRow("letters refused") << ""
                                         << "1a2b" << 0 << "12" << 12;
        QTest::newRow("plus sign") << ""
                                   << "+7" << 0 << "+7" << 7;
        QTest::newRow("decimal separator typed, counts 0") << ""
                                                           << "1.5" << 0 << "1.5" << 0;
        QTest::newRow("sign alone counts 0") << ""
                                             << "-" << 0 << "-" << 0;
        QTest::newRow("enter refused") << ""
                                       << "3" << int(Qt::Key_Return) << "3" << 3;
        QTest::newRow("up adds 1") << ""
                                   << "41" << int(Qt::Key_Up) << "42" << 42;
        QTest::newRow("down subtracts 1") << ""
                                          << "-3" << int(Qt::Key_Down) << "-4" << -4;
        QTest::newRow("up from a decimal starts at 0") << ""
                                                       << "1.5" << int(Qt::Key_Up) << "1" << 1;
        QTest::newRow("no upper bound (wraps)") << "2147483647"
                                                << "" << int(Qt::Key_Up) << "-2147483648" << INT32_MIN;
        QTest::newRow("hexadecimal text is a number") << "$1F"
                                                      << "" << 0 << "$1F" << 31;
    }

    void offsetBoxKeys() {
        QFETCH(QString, start);
        QFETCH(QString, typed);
        QFETCH(int, key);
        QFETCH(QString, text);
        QFETCH(int, value);
        TSpinEdit* spin = m_Form->SpinEdit1;
        spin->setFocus();
        spin->lineEdit()->setText(start);
        spin->lineEdit()->end(false);
        QTest::keyClicks(spin, typed);
        if (key)
            QTest::keyClick(spin, Qt::Key(key));
        QCOMPARE(spin->text(), text);
        QCOMPARE(spin->Value(), value);
    }

    // In exact mode a decimal offset shows whole, "Sec" after it and clear of the play button; whole
    // seconds keep the designed box.
    void offsetBoxShowsDecimalsWhole() {
        TSeismaraMainFrm& f = *m_Form;
        TSpinEdit* spin = f.SpinEdit1;
        auto shownWhole = [spin](const QString& text) {
            spin->lineEdit()->setText(text);
            const QMargins margins = spin->lineEdit()->textMargins();
            // The editor scrolls its text unless the text and the cursor fit between its 2-pixel
            // margins.
            const int room = spin->lineEdit()->contentsRect().width() - margins.left() - margins.right() - 4;
            return QFontMetrics(spin->lineEdit()->font()).horizontalAdvance(text) + 1 <= room;
        };
        QVERIFY(!shownWhole("-12.25"));
        f.SetExactCursor(true);
        for (const QString& text : QStringList{"-12.25", "-1.25", "0.5", "-99.99"})
            QVERIFY2(shownWhole(text), qPrintable(text));
        QCOMPARE(f.Label3->x(), spin->geometry().right() + 1 + 7);
        QVERIFY(f.Label3->geometry().right() < f.SpeedButton1->x());
        f.SetExactCursor(false);
        QCOMPARE(spin->geometry(), QRect(304, 7, 41, 22));
        QCOMPARE(f.Label3->pos(), QPoint(352, 12));
    }

    void transparencyBarSetsChartAlpha() {
        // Fully transparent, the chart lets clicks through to the video; otherwise it takes them.
        auto clicksThrough = [] {
            return VibrationChartFrm->windowHandle()->flags().testFlag(Qt::WindowTransparentForInput);
        };
        for (int alpha : {0, 255, 37, 0, 1}) {
            m_Form->TrackBar1->setValue(alpha);
            QCOMPARE(VibrationChartFrm->AlphaBlendValue(), alpha);
            QCOMPARE(VibrationChartFrm->windowOpacity(), alpha / 255.0);
            QCOMPARE(clicksThrough(), alpha == 0);
        }
        // Set before the chart's window exists, it holds once the window is shown.
        TVibrationChartFrm fresh;
        fresh.SetAlphaBlendValue(0);
        fresh.show();
        QVERIFY(fresh.windowHandle()->flags().testFlag(Qt::WindowTransparentForInput));
        QVERIFY(fresh.windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint));
    }

    void controlsBeforeAnyVideoDoNothing() {
        TSeismaraMainFrm& f = *m_Form;
        QTest::mouseClick(f.SpeedButton1, Qt::LeftButton);
        QTest::mouseClick(f.SpeedButton2, Qt::LeftButton);
        QTest::mouseClick(f.SpeedButton3, Qt::LeftButton);
        QVERIFY(!f.MP.Active());
        QVERIFY(!f.TrackBar->TimerActive());
        QVERIFY(VibrationChartFrm->isVisible());
        // Full screen only flips its value while there is no video.
        QTest::mouseDClick(f.VideoWindow, Qt::LeftButton);
        QVERIFY(f.VideoWindow->FullScreen());
        QVERIFY(!(f.windowState() & Qt::WindowFullScreen));
        QVERIFY(f.Panel1->isVisible());
        QTest::mouseDClick(f.VideoWindow, Qt::LeftButton);
        QVERIFY(!f.VideoWindow->FullScreen());
        QTest::qWait(100);
        QVERIFY(m_Boxes.isEmpty());
    }

    void playback_data() {
        QTest::addColumn<QString>("extension");
        for (const QString& extension : VideoExtensions())
            QTest::newRow(qPrintable("." + extension)) << extension;
    }

    void playback() {
        QFETCH(QString, extension);
        TSeismaraMainFrm& f = *m_Form;
        const std::string path = m_Videos.value(extension).toStdString();
        f.OD1Override = [path] { return path; };

        // Open: loaded, paused at the start, first picture drawn.
        QTest::mouseClick(f.Button2, Qt::LeftButton);
        QVERIFY2(m_Boxes.isEmpty(), qPrintable(m_Boxes.value(0).Text));
        QVERIFY(f.MP.Active());
        QCOMPARE(f.OD1FileName, path);
        // Program streams know their length only from their timestamps: within a frame or three.
        const double duration = Duration();
        QVERIFY2(qAbs(duration - 12.0) < 0.2, qPrintable(QString::number(duration)));
        QTRY_VERIFY(ColouredShare(f.VideoWindow->SoftwareFrame()) > 0.3);
        QTest::qWait(300);
        QVERIFY(Position() < 0.05);
        // The labels tell the new video's length and position at once, before any play.
        QCOMPARE(f.TimeLab->text(), QString("00:00:00"));
        QCOMPARE(f.TotalTimeLab->text(), LongTimeText(uint32_t(duration * 1000)));

        // Play: the position advances and the readings move labels and bar.
        QTest::mouseClick(f.SpeedButton1, Qt::LeftButton);
        QVERIFY(f.TrackBar->TimerActive());
        QTRY_VERIFY_WITH_TIMEOUT(Position() > 1.0, 5000);
        QTRY_VERIFY_WITH_TIMEOUT(f.TrackBar->value() >= 1, 4000);
        const int barMax = int(duration * 1000) / 1000;
        QCOMPARE(f.TrackBar->maximum(), barMax);
        QCOMPARE(f.TotalTimeLab->text(), QString("00:00:%1").arg(barMax, 2, 10, QChar('0')));
        QVERIFY(f.TimeLab->text() != "00:00:00");

        // Pause: the position stands still and the timer is off.
        QTest::mouseClick(f.SpeedButton2, Qt::LeftButton);
        QVERIFY(!f.TrackBar->TimerActive());
        QTest::qWait(150);
        const double paused = Position();
        QTest::qWait(400);
        QVERIFY(qAbs(Position() - paused) < 0.02);

        // Drag the thumb to 6 and release: a reading while the button is down leaves the bar alone,
        // and the release seeks to duration * 6 / maximum.
        QTest::mousePress(f.TrackBar, Qt::LeftButton, {}, ThumbCenter(f.TrackBar));
        f.TrackBar->setValue(6);
        QCOMPARE(VibrationChartFrm->CursorX(), 6.0);
        f.TrackBar->TimerTick();
        QCOMPARE(f.TrackBar->value(), 6);
        QTest::mouseRelease(f.TrackBar, Qt::LeftButton, {}, ThumbCenter(f.TrackBar));
        const double at6 = duration * 6 / barMax;
        QTRY_VERIFY2(qAbs(Position() - at6) < 0.05, qPrintable(QString::number(Position())));
        // A seek while paused shows the new position in the label at once.
        QCOMPARE(f.TimeLab->text(), LongTimeText(uint32_t(at6 * 1000)));

        // A click on the groove right of the thumb moves one page (2) and seeks there on release.
        const QPoint beside(f.TrackBar->width() - 5, ThumbCenter(f.TrackBar).y());
        QTest::mousePress(f.TrackBar, Qt::LeftButton, {}, beside);
        QTest::mouseRelease(f.TrackBar, Qt::LeftButton, {}, beside);
        QCOMPARE(f.TrackBar->value(), 8);
        const double at8 = duration * 8 / barMax;
        QTRY_VERIFY2(qAbs(Position() - at8) < 0.05, qPrintable(QString::number(Position())));

        // Arrow keys move bar and cursor but do not seek; the next reading puts them back.
        f.TrackBar->setFocus();
        QTest::keyClick(f.TrackBar, Qt::Key_Right);
        QCOMPARE(f.TrackBar->value(), 9);
        QCOMPARE(VibrationChartFrm->CursorX(), 9.0);
        QTest::qWait(200);
        QVERIFY(qAbs(Position() - at8) < 0.05);
        f.TrackBar->TimerTick();
        QCOMPARE(f.TrackBar->value(), int(at8 * 1000 + 0.5) / 1000);
        QCOMPARE(VibrationChartFrm->CursorX(), double(f.TrackBar->value()));

        // Full screen and back by double clicks on the video.
        QTest::mouseDClick(f.VideoWindow, Qt::LeftButton);
        QVERIFY(f.VideoWindow->FullScreen());
        QTRY_VERIFY(f.windowState() & Qt::WindowFullScreen);
        QVERIFY(!f.Panel1->isVisible());
        QTRY_COMPARE(f.VideoWindow->geometry(), f.rect());
        QTRY_COMPARE(f.VideoWindow->SoftwareFrame().size(), f.size());
        QTest::mouseDClick(f.VideoWindow, Qt::LeftButton);
        QVERIFY(!f.VideoWindow->FullScreen());
        QTRY_VERIFY(!(f.windowState() & Qt::WindowFullScreen));
        QVERIFY(f.Panel1->isVisible());
        QVERIFY(f.TrackBar->isVisible());

        // Stop: back to the start, reloaded and waiting; the position label says so.
        const QString lastTotal = f.TotalTimeLab->text();
        QTest::mouseClick(f.SpeedButton3, Qt::LeftButton);
        QVERIFY(!f.TrackBar->TimerActive());
        QCOMPARE(f.TrackBar->value(), 0);
        QCOMPARE(f.TimeLab->text(), QString("00:00:00"));
        QCOMPARE(f.TotalTimeLab->text(), lastTotal);
        QCOMPARE(Duration(), duration);
        QVERIFY(Position() < 0.05);
        QTest::qWait(300);
        QVERIFY(Position() < 0.05);
        QTest::mouseClick(f.SpeedButton1, Qt::LeftButton);
        QTRY_VERIFY(Position() > 0.2);
        QVERIFY(Position() < 3.0);
        QTest::mouseClick(f.SpeedButton2, Qt::LeftButton);
        QVERIFY(m_Boxes.isEmpty());
    }

    void secondVideoReplacesFirst() {
        TSeismaraMainFrm& f = *m_Form;
        f.OpenVideoFile(m_Videos.value("avi").toStdString());
        QTest::mouseClick(f.SpeedButton1, Qt::LeftButton);
        QTRY_VERIFY(Position() > 0.5);
        // A dropped file opens the same way as one chosen in the dialog; playback does not start.
        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(m_Videos.value("mts"))});
        QDragEnterEvent enter(QPoint(50, 50), Qt::CopyAction, &mime, Qt::LeftButton, {});
        QApplication::sendEvent(&f, &enter);
        QVERIFY(enter.isAccepted());
        QDropEvent drop(QPointF(50, 50), Qt::CopyAction, &mime, Qt::LeftButton, {});
        QApplication::sendEvent(&f, &drop);
        QCOMPARE(QString::fromStdString(f.OD1FileName), m_Videos.value("mts"));
        QVERIFY(Position() < 0.05);
        QTest::qWait(300);
        QVERIFY(Position() < 0.05);
        QVERIFY(m_Boxes.isEmpty());
    }

    void unplayableFileShowsFrameworkError_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("message");
        QTest::newRow("missing file")
            << "missing.mp4"
            << "Cannot open \"missing.mp4\": no such file or directory ($FFFFFFF3).";
        QTest::newRow("a folder") << "folder.mp4"
                                  << "Cannot open \"folder.mp4\": is a directory ($FFFFFFEF).";
        QTest::newRow("text named .mp4") << "text.mp4"
                                         << "Cannot open \"text.mp4\": unrecognized file format ($FFFFFFEF).";
    }

    void unplayableFileShowsFrameworkError() {
        QFETCH(QString, file);
        QFETCH(QString, message);
        const QString path = m_Dir.filePath(file);
        if (file == "text.mp4") {
            QFile text(path);
            QVERIFY(text.open(QIODevice::WriteOnly));
            text.write("This is not a video.\n");
        }
        if (file == "folder.mp4")
            QVERIFY(QDir(m_Dir.path()).mkpath(file));
        TSeismaraMainFrm& f = *m_Form;
        f.OD1Override = [path] { return path.toStdString(); };
        QTest::mouseClick(f.Button2, Qt::LeftButton);
        QTRY_COMPARE(m_Boxes.size(), 1);
        QCOMPARE(m_Boxes[0].Text, message);
        QCOMPARE(m_Boxes[0].Title, QString("Ondexa Seismara"));
        QCOMPARE(m_Boxes[0].Icon, QMessageBox::Critical);
        // The box was not covered by the chart window, which is back on top afterwards.
        QVERIFY(!m_Boxes[0].ChartOnTop);
        QTRY_VERIFY(ChartStaysOnTop());
        // The graph stays active and cleared; the controls go on working. Stop loads the file again
        // and fails the same way: the error was shown once and is not shown again.
        QVERIFY(f.MP.Active());
        QCOMPARE(Duration(), -1.0);
        QTest::mouseClick(f.SpeedButton1, Qt::LeftButton);
        QTest::mouseClick(f.SpeedButton2, Qt::LeftButton);
        QTest::mouseClick(f.SpeedButton3, Qt::LeftButton);
        QTest::mouseClick(f.SpeedButton3, Qt::LeftButton);
        QTest::qWait(100);
        QCOMPARE(m_Boxes.size(), 1);
        // Opened again from the dialog, it is told again.
        QTest::mouseClick(f.Button2, Qt::LeftButton);
        QTRY_COMPARE(m_Boxes.size(), 2);
        QCOMPARE(m_Boxes[1].Text, message);
    }

    // Closing the window pauses playback while the window can still draw: the video output then has
    // no frame waiting to be drawn when the destroy handler stops and clears the graph.
    void closingPausesPlayback() {
        TSeismaraMainFrm& f = *m_Form;
        f.OpenVideoFile(m_Videos.value("mp4").toStdString());
        QTest::mouseClick(f.SpeedButton1, Qt::LeftButton);
        QTRY_VERIFY(Position() > 0.3);
        QVERIFY(f.close());
        int paused = 0;
        QVERIFY(mpv_get_property(f.MP.Handle(), "pause", MPV_FORMAT_FLAG, &paused) >= 0);
        QVERIFY(paused);
        QVERIFY(!f.TrackBar->TimerActive());
        QVERIFY(!VibrationChartFrm->isVisible());
        QVERIFY(m_Boxes.isEmpty());
    }

    void playAtTheEndStartsAgain() {
        TSeismaraMainFrm& f = *m_Form;
        f.OpenVideoFile(m_Videos.value("mp4").toStdString());
        QVERIFY(f.MP.SetCurrentPosition(115000000));
        QTest::mouseClick(f.SpeedButton1, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(f.MP.AtEnd(), 5000);
        QTest::mouseClick(f.SpeedButton1, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(Position() > 0.2 && Position() < 3.0, 5000);
        QVERIFY(!f.MP.AtEnd());
        QTest::mouseClick(f.SpeedButton2, Qt::LeftButton);
        QVERIFY(m_Boxes.isEmpty());
    }

    void fullScreenFlagBeforeAnyVideoBreaksNothing() {
        TSeismaraMainFrm& f = *m_Form;
        // One double click with no video only flips the flag...
        QTest::mouseDClick(f.VideoWindow, Qt::LeftButton);
        QVERIFY(f.VideoWindow->FullScreen());
        // ...resizes still place the chart...
        f.setGeometry(30, 40, 1000, 700);
        QTRY_COMPARE(VibrationChartFrm->frameGeometry().width(), f.frameGeometry().width());
        QCOMPARE(VibrationChartFrm->frameGeometry().top(), f.frameGeometry().height() - 37 - 262 - 25 - 15);
        // ...and after a video opens the next double click does not un-maximize the window.
        f.showMaximized();
        QTRY_VERIFY(f.windowState() & Qt::WindowMaximized);
        f.OpenVideoFile(m_Videos.value("mp4").toStdString());
        QTest::mouseDClick(f.VideoWindow, Qt::LeftButton);
        QVERIFY(!f.VideoWindow->FullScreen());
        QTest::qWait(100);
        QVERIFY(f.windowState() & Qt::WindowMaximized);
        // The one after it switches to full screen and back to maximized.
        QTest::mouseDClick(f.VideoWindow, Qt::LeftButton);
        QTRY_VERIFY(f.windowState() & Qt::WindowFullScreen);
        QTest::mouseDClick(f.VideoWindow, Qt::LeftButton);
        QTRY_VERIFY(!(f.windowState() & Qt::WindowFullScreen));
        QVERIFY(f.windowState() & Qt::WindowMaximized);
        QVERIFY(m_Boxes.isEmpty());
    }

    void minimizeHidesTheChartAndRestoreBringsItBack() {
        TSeismaraMainFrm& f = *m_Form;
        f.setGeometry(50, 60, 1000, 700);
        QTRY_COMPARE(VibrationChartFrm->frameGeometry().left(), f.frameGeometry().left());
        const QRect placed = VibrationChartFrm->frameGeometry();
        QVERIFY(VibrationChartFrm->isVisible());
        f.showMinimized();
        QTRY_VERIFY(!VibrationChartFrm->isVisible());
        f.showNormal();
        QTRY_VERIFY(VibrationChartFrm->isVisible());
        QCOMPARE(VibrationChartFrm->frameGeometry(), placed);
        // A chart the user never saw (before the first show) is not brought up by a restore.
        VibrationChartFrm->hide();
        f.showMinimized();
        f.showNormal();
        QTest::qWait(50);
        QVERIFY(!VibrationChartFrm->isVisible());
    }

    void modalDialogsAreNeverCoveredByTheChart() {
        QVERIFY(ChartStaysOnTop());
        // Any modal window of the program, opened and closed in any order.
        QDialog first(m_Form.get()), second(m_Form.get());
        first.setModal(true);
        second.setWindowModality(Qt::ApplicationModal);
        first.show();
        QVERIFY(!ChartStaysOnTop());
        second.show();
        first.hide();
        QVERIFY(!ChartStaysOnTop());
        second.hide();
        QVERIFY(ChartStaysOnTop());
        // A modeless window changes nothing; nor does a modal one that is destroyed while open.
        QDialog modeless(m_Form.get());
        modeless.show();
        QVERIFY(ChartStaysOnTop());
        auto* doomed = new QDialog(m_Form.get());
        doomed->setModal(true);
        doomed->show();
        QVERIFY(!ChartStaysOnTop());
        delete doomed;
        QVERIFY(ChartStaysOnTop());
        // The widget's own flags never change (no re-creation of the window).
        QVERIFY(VibrationChartFrm->windowFlags() & Qt::WindowStaysOnTopHint);
    }

    void timeLabelsFitTheirText_data() {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<int>("panelWidth");
        QTest::newRow("12-hour, design width") << "en_US" << 912;
        QTest::newRow("12-hour, wide window") << "en_US" << 1280;
        QTest::newRow("24-hour keeps the design") << "C" << 912;
    }

    void timeLabelsFitTheirText() {
        QFETCH(QString, locale);
        QFETCH(int, panelWidth);
        QLocale::setDefault(QLocale(locale));
        TSeismaraMainFrm& f = *m_Form;
        f.resize(panelWidth, 570);
        QTRY_COMPARE(f.Panel1->width(), panelWidth);
        const qint64 s = 10000000;
        f.TrackBar->ApplyReading(9000 * s, 43203 * s);
        const QFontMetrics metrics(f.TimeLab->font());
        for (QLabel* label : {f.TimeLab, f.TotalTimeLab})
            QVERIFY2(metrics.horizontalAdvance(label->text()) <= label->width(), qPrintable(label->text()));
        // Left to right without overlaps, all on the panel.
        const QList<QWidget*> order = {f.TimeLab, f.Label1, f.TotalTimeLab, f.Label4, f.TrackBar1};
        for (int i = 0; i + 1 < order.size(); ++i)
            QVERIFY2(order[i]->geometry().right() < order[i + 1]->x(), qPrintable(QString::number(i)));
        QVERIFY(f.TrackBar1->geometry().right() < f.Panel1->width());
        if (locale == "C") {
            QCOMPARE(f.TimeLab->geometry(), QRect(504, 8, 71, 20));
            QCOMPARE(f.TotalTimeLab->geometry(), QRect(589, 8, 71, 20));
            QCOMPARE(f.TrackBar1->geometry(), QRect(744, 8, 150, 21));
        }
    }

    void fileArgumentsAreSortedAndTheRestReported_data() {
        QTest::addColumn<QStringList>("paths");
        QTest::addColumn<QString>("video");
        QTest::addColumn<QString>("data");
        QTest::addColumn<QStringList>("rejected");
        QTest::newRow("video and data") << QStringList{"/v/clip.mp4", "/d/run.VDF"} << "/v/clip.mp4"
                                        << "/d/run.VDF" << QStringList{};
        QTest::newRow("data first") << QStringList{"/d/run.vdf", "/v/clip.mp4"} << "/v/clip.mp4"
                                    << "/d/run.vdf" << QStringList{};
        QTest::newRow("a logger export is data") << QStringList{"/d/run.csv", "/v/clip.mp4"} << "/v/clip.mp4"
                                                 << "/d/run.csv" << QStringList{};
        QTest::newRow("a second video") << QStringList{"/v/clip.mp4", "/v/other.mkv"} << "/v/clip.mp4"
                                        << ""
                                        << QStringList{"Cannot open \"other.mkv\" as a data file: it is not "
                                                       "a .vdf file, a logger export or a recording"};
        QTest::newRow("two data files")
            << QStringList{"/d/a.vdf", "/d/b.vdf"} << ""
            << "/d/a.vdf" << QStringList{"Cannot open \"b.vdf\": only one data file is opened at a time"};
    }

    void fileArgumentsAreSortedAndTheRestReported() {
        QFETCH(QStringList, paths);
        QFETCH(QString, video);
        QFETCH(QString, data);
        QFETCH(QStringList, rejected);
        std::vector<std::string> list;
        for (const QString& path : paths)
            list.push_back(path.toStdString());
        const auto files = TSeismaraMainFrm::SortFileArguments(list);
        QCOMPARE(QString::fromStdString(files.Video), video);
        QCOMPARE(QString::fromStdString(files.Data), data);
        QStringList got;
        for (const std::string& reason : files.Rejected)
            got << QString::fromStdString(reason);
        QCOMPARE(got, rejected);
        // Opening them shows each rejected name in its own box (the video here opens fine).
        TSeismaraMainFrm::TFileArguments open;
        open.Video = m_Videos.value("avi").toStdString();
        open.Rejected = files.Rejected;
        m_Form->OpenFiles(open);
        QTRY_COMPARE(m_Boxes.size(), rejected.size());
        for (int i = 0; i < rejected.size(); ++i)
            QCOMPARE(m_Boxes[i].Text, rejected[i] + ".");
    }

    void loadProgressCanBeCancelled() {
        const QString good = m_Dir.filePath("small.vdf"), big = m_Dir.filePath("big.vdf");
        WriteDataFile(good, 2500);
        WriteDataFile(big, 300000);
        TSeismaraMainFrm& f = *m_Form;
        f.OpenDataFile(good.toStdString());
        VibrationChartFrm->SetTitle("before");
        VibrationChartFrm->SetCursorX(7);
        const std::string caption = VibrationChartFrm->BottomAxisTitle();
        QVERIFY(caption.ends_with("Acquisition time: 2 sec"));

        // The dialog shows at once here; a user presses Cancel on it.
        f.LoadProgressTiming = {0, 0};
        QString title, label;
        int width = 0, hint = 0;
        bool chartOnTop = true;
        QTimer user;
        user.setInterval(0);
        connect(&user, &QTimer::timeout, this, [&] {
            auto* dialog = qobject_cast<QProgressDialog*>(QApplication::activeModalWidget());
            if (!dialog || !dialog->isVisible())
                return;
            title = dialog->windowTitle();
            width = dialog->width();
            hint = dialog->minimumSizeHint().width();
            chartOnTop = ChartStaysOnTop();
            auto* cancel = dialog->findChild<QPushButton*>();
            QVERIFY(cancel);
            QCOMPARE(cancel->text(), QString("Cancel"));
            QTest::mouseClick(cancel, Qt::LeftButton);
            user.stop();
        });
        user.start();
        f.OpenDataFile(big.toStdString());
        QCOMPARE(title, QString("Ondexa Seismara"));
        QVERIFY2(width >= hint, qPrintable(QString("%1 < %2").arg(width).arg(hint)));
        QVERIFY(!chartOnTop);
        // No error box; the table is as after a failed load: the file's fields and only part of its
        // records; the chart's title, caption and cursor are unchanged and its series still bound.
        QTest::qWait(50);
        QVERIFY(m_Boxes.isEmpty());
        QVERIFY(f.MemTab.Active());
        QVERIFY(f.MemTab.LookupField("AccZg"));
        QVERIFY(f.MemTab.VisibleRecordCount() < 300000);
        QCOMPARE(VibrationChartFrm->Title(), std::string("before"));
        QCOMPARE(VibrationChartFrm->BottomAxisTitle(), caption);
        QCOMPARE(VibrationChartFrm->CursorX(), 7.0);
        QTRY_VERIFY(ChartStaysOnTop());
        QVERIFY(!QApplication::overrideCursor());
        // The next load runs normally.
        f.LoadProgressTiming = {};
        f.OpenDataFile(big.toStdString());
        QCOMPARE(f.MemTab.VisibleRecordCount(), 300000);
        QVERIFY(VibrationChartFrm->BottomAxisTitle().ends_with("Acquisition time: 300 sec"));
    }

    void failedLoadKeepsTheChartPicture_data() {
        QTest::addColumn<bool>("cancel");
        // Records of the file shown first: drawn as its envelope, or as lines.
        QTest::addColumn<int>("records");
        QTest::newRow("Cancel pressed, envelope") << true << 2500;
        QTest::newRow("file cut short, lines") << false << 400;
    }

    // After a cancelled or failed load the table holds part of the new file, but the chart goes on
    // showing the earlier data, drawn the same to the pixel, until the next good load. The cursor, the
    // legend boxes and resizing keep working on that picture meanwhile.
    void failedLoadKeepsTheChartPicture() {
        QFETCH(bool, cancel);
        QFETCH(int, records);
        const QString small = m_Dir.filePath("picture-small.vdf"), big = m_Dir.filePath("picture-big.vdf");
        const QString cut = m_Dir.filePath("picture-cut.vdf");
        WriteDataFile(small, records);
        WriteDataFile(big, 300000);
        QFile::remove(cut);
        QVERIFY(QFile::copy(big, cut));
        QVERIFY(QFile(cut).resize(QFileInfo(big).size() / 2));

        TSeismaraMainFrm& f = *m_Form;
        TDataChart* chart = VibrationChartFrm->DBChart2;
        auto drawn = [chart] {
            chart->replot();
            return chart->grab().toImage();
        };
        f.OpenDataFile(small.toStdString());
        const QImage before = drawn();
        const QCPRange keys = chart->xAxis->range();
        const double cursor = VibrationChartFrm->CursorX();

        QTimer user;
        if (cancel) {
            f.LoadProgressTiming = {0, 0};
            user.setInterval(0);
            connect(&user, &QTimer::timeout, this, [&] {
                auto* dialog = qobject_cast<QProgressDialog*>(QApplication::activeModalWidget());
                // Part of the file is in the table by then.
                if (dialog && dialog->isVisible() && dialog->value() >= 10) {
                    QTest::mouseClick(dialog->findChild<QPushButton*>(), Qt::LeftButton);
                    user.stop();
                }
            });
            user.start();
            f.OpenDataFile(big.toStdString());
        } else {
            bool failed = false;
            try {
                f.OpenDataFile(cut.toStdString());
            } catch (const Exception&) {
                failed = true;
            }
            QVERIFY(failed);
        }
        f.LoadProgressTiming = {};
        QTest::qWait(50);
        // The table as a failed load leaves it: the new file's fields and the records read before.
        QVERIFY(f.MemTab.Active());
        QVERIFY(f.MemTab.VisibleRecordCount() > records);
        QVERIFY(f.MemTab.VisibleRecordCount() < 300000);
        QVERIFY(VibrationChartFrm->Series(0)->DataSource() == &f.MemTab);
        QVERIFY(drawn() == before);
        QCOMPARE(chart->xAxis->range().lower, keys.lower);
        QCOMPARE(chart->xAxis->range().upper, keys.upper);

        // The cursor, a legend box and a resize, each undone again, on the held picture.
        VibrationChartFrm->SetCursorX(keys.center());
        QVERIFY(drawn() != before);
        VibrationChartFrm->SetCursorX(cursor);
        QVERIFY(drawn() == before);
        VibrationChartFrm->SetSeriesActive(2, false);
        QVERIFY(drawn() != before);
        VibrationChartFrm->SetSeriesActive(2, true);
        QVERIFY(drawn() == before);
        const QSize size = VibrationChartFrm->size();
        VibrationChartFrm->resize(size.width() / 2, size.height());
        QTRY_COMPARE(chart->width(), size.width() / 2);
        const QImage narrow = drawn();
        QVERIFY(narrow.size() != before.size());
        // Still the small file's seconds, its three lines drawn across the narrower chart.
        QVERIFY(chart->xAxis->range().upper < records / 1000.0 + 0.5);
        for (QRgb colour : {qRgb(255, 255, 128), qRgb(0, 255, 0), qRgb(255, 0, 0)}) {
            int pixels = 0;
            for (int y = 0; y < narrow.height(); ++y)
                for (int x = 0; x < narrow.width(); ++x)
                    pixels += (narrow.pixel(x, y) & 0xFFFFFF) == (colour & 0xFFFFFF);
            QVERIFY2(pixels > narrow.width() / 2, qPrintable(QString::number(pixels)));
        }
        VibrationChartFrm->resize(size);
        QTRY_COMPARE(chart->size(), before.size());
        QVERIFY(drawn() == before);

        // The next good load draws the new file.
        f.OpenDataFile(big.toStdString());
        QCOMPARE(f.MemTab.VisibleRecordCount(), 300000);
        QVERIFY(drawn() != before);
        QVERIFY(chart->xAxis->range().upper > 299);
    }

    void exactCursorFollowsTheFrameOnScreen() {
        TSeismaraMainFrm& f = *m_Form;
        f.SetExactCursor(true);
        f.SpinEdit1->lineEdit()->setText("-1.25");
        const double offset = -1.25, frame = 0.04; // the fixtures run at 25 frames a second
        auto cursorOnVideo = [&] {
            return qAbs(VibrationChartFrm->CursorX() - (Position() + offset)) <= frame;
        };
        f.OpenVideoFile(m_Videos.value("mp4").toStdString());
        QVERIFY(f.TimeLab->text().contains(QRegularExpression("^00:00:00\\.000$")));
        QVERIFY(f.TotalTimeLab->text().contains(QRegularExpression("^00:00:1\\d\\.\\d{3}$")));

        // Playing: the cursor moves with every frame, not once a second.
        QSignalSpy reports(&f.MP, &TFilterGraph::PositionReported);
        QTest::mouseClick(f.SpeedButton1, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(Position() > 0.5, 5000);
        reports.clear();
        QTest::qWait(1000);
        QVERIFY2(reports.count() >= 15, qPrintable(QString::number(reports.count())));
        QTest::mouseClick(f.SpeedButton2, Qt::LeftButton);
        QTRY_VERIFY(cursorOnVideo());
        QTest::qWait(200);
        QVERIFY2(cursorOnVideo(),
                 qPrintable(QString("%1 %2").arg(VibrationChartFrm->CursorX()).arg(Position())));
        QVERIFY(VibrationChartFrm->CursorX() != std::floor(VibrationChartFrm->CursorX()));
        QVERIFY(f.TimeLab->text().contains(QRegularExpression("^00:00:0\\d\\.\\d{3}$")));

        // The chart asks for 5 s while paused: the video goes to 6.25 s, the cursor to 5 s, and the
        // position bar follows.
        f.ChartCursorSeek(5.0);
        QTRY_VERIFY(qAbs(Position() - 6.25) <= frame);
        QTRY_VERIFY(cursorOnVideo());
        QTRY_COMPARE(f.TrackBar->value(), 6);
        // The label shows the frame on screen (the first at or after the target).
        QTRY_COMPARE(f.TimeLab->text(), LongTimeTextMs(uint32_t(std::llround(Position() * 1e7) / 10000)));

        // A data load leaves the cursor on the frame (the default mode puts it at 1.0).
        const QString data = m_Dir.filePath("exact.vdf");
        WriteDataFile(data, 2000);
        f.OpenDataFile(data.toStdString());
        QVERIFY2(cursorOnVideo(), qPrintable(QString::number(VibrationChartFrm->CursorX())));

        // "." and "," step one frame and pause; not while the offset box has the focus.
        f.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&f));
        f.TrackBar->setFocus();
        const double before = Position();
        auto stepsFromBefore = [&](int frames) {
            return qAbs(Position() - (before + frames * frame)) < frame / 2;
        };
        QTest::keyClick(f.windowHandle(), Qt::Key_Period);
        QTRY_VERIFY(stepsFromBefore(1));
        QTRY_VERIFY(cursorOnVideo());
        QTest::keyClick(f.windowHandle(), Qt::Key_Period);
        QTRY_VERIFY(stepsFromBefore(2));
        QTest::keyClick(f.windowHandle(), Qt::Key_Comma);
        QTRY_VERIFY2(stepsFromBefore(1), qPrintable(QString("%1 from %2").arg(Position()).arg(before)));
        QTest::qWait(300);
        QVERIFY(stepsFromBefore(1));
        QVERIFY(cursorOnVideo());
        // Whatever control has the focus: a button, or the chart window (after a click on it, or in
        // full screen).
        f.Button3->setFocus();
        QTest::keyClick(f.windowHandle(), Qt::Key_Period);
        QTRY_VERIFY(stepsFromBefore(2));
        VibrationChartFrm->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(VibrationChartFrm));
        QTest::keyClick(VibrationChartFrm->windowHandle(), Qt::Key_Comma);
        QTRY_VERIFY(stepsFromBefore(1));
        QTRY_VERIFY(cursorOnVideo());
        f.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&f));
        f.SpinEdit1->setFocus();
        f.SpinEdit1->lineEdit()->setText("-1");
        f.SpinEdit1->lineEdit()->end(false);
        QTest::keyClick(f.windowHandle(), Qt::Key_Period);
        QTest::keyClick(f.windowHandle(), Qt::Key_5);
        QCOMPARE(f.SpinEdit1->text(), QString("-1.5"));
        QTest::qWait(200);
        QVERIFY(stepsFromBefore(1));
        // The offset box steps by tenths.
        QTest::keyClick(f.SpinEdit1, Qt::Key_Up);
        QCOMPARE(f.SpinEdit1->text(), QString("-1.4"));
        QCOMPARE(f.SpinEdit1->DecimalValue(), -1.4);

        // Stop: back to 0 at once.
        QTest::mouseClick(f.SpeedButton3, Qt::LeftButton);
        QCOMPARE(VibrationChartFrm->CursorX(), -1.4);
        QCOMPARE(f.TimeLab->text(), QString("00:00:00.000"));
        QVERIFY(m_Boxes.isEmpty());
    }

    void chartMenuAndCursorDragReachTheVideo() {
        TSeismaraMainFrm& f = *m_Form;
        f.OpenVideoFile(m_Videos.value("mp4").toStdString());
        // The chart's menu entry switches the main window's mode, and the window's mode the chart's.
        emit VibrationChartFrm->ExactCursorChanged(true);
        QVERIFY(f.ExactCursor());
        f.SetExactCursor(false);
        QVERIFY(!VibrationChartFrm->ExactCursor());
        f.SetExactCursor(true);
        QVERIFY(VibrationChartFrm->ExactCursor());
        // A cursor put at 4 s with an offset of 0.5 s seeks the video to 3.5 s.
        f.SpinEdit1->lineEdit()->setText("0.5");
        emit VibrationChartFrm->CursorSeekRequested(4.0);
        QTRY_VERIFY(qAbs(Position() - 3.5) <= 0.04);
        QTRY_VERIFY(qAbs(VibrationChartFrm->CursorX() - (Position() + 0.5)) <= 0.04);
        f.SetExactCursor(false);
        QVERIFY(m_Boxes.isEmpty());
    }

    void withoutExactCursorTheCursorKeepsWholeSeconds() {
        TSeismaraMainFrm& f = *m_Form;
        QVERIFY(!f.ExactCursor());
        f.SpinEdit1->lineEdit()->setText("-1.25"); // counts 0
        f.OpenVideoFile(m_Videos.value("mp4").toStdString());
        QSignalSpy reports(&f.MP, &TFilterGraph::PositionReported);
        QSignalSpy cursorMoves(f.TrackBar, &TMediaTrackBar::OnTimer);
        QTest::mouseClick(f.SpeedButton1, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(Position() > 2.5, 6000);
        QTest::mouseClick(f.SpeedButton2, Qt::LeftButton);
        QCOMPARE(reports.count(), 0);
        QVERIFY(cursorMoves.count() >= 2 && cursorMoves.count() <= 4);
        QCOMPARE(VibrationChartFrm->CursorX(), double(f.TrackBar->value()));
        QCOMPARE(f.TimeLab->text(), LongTimeText(uint32_t(f.TrackBar->value() * 1000 + 1)).left(8));
        // The frame keys do nothing.
        const double paused = Position();
        f.activateWindow();
        f.TrackBar->setFocus();
        QTest::keyClick(f.windowHandle(), Qt::Key_Period);
        QTest::qWait(200);
        QCOMPARE(Position(), paused);
    }
};

int main(int argc, char** argv) {
    TApplication application(argc, argv);
    application.SetTitle("Ondexa Seismara");
    PlayerMainTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "PlayerMainTest.moc"
