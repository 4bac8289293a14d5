// The import road of the main window: logger exports, recordings and the video's own camera track go
// into MemTab the way a .vdf file does (busy pointer, the progress dialog with Cancel, the chart's
// picture held until a good import binds it again), with the import dialog before a text export.
#include "AccelTable.h"
#include "AlignmentSession.h"
#include "BinaryStreamFormat.h"
#include "CameraTrack.h"
#include "ChartBinding.h"
#include "DataImport.h"
#include "ImportChoices.h"
#include "ImportDialog.h"
#include "LoadProgress.h"
#include "MiscRefsGui.h"
#include "RecordingDialog.h"
#include "RecordingImport.h"
#include "SeismaraMain.h"
#include "SoundAlignRun.h"
#include "TableSeries.h"
#include "VibrationChart.h"

#include <QFile>
#include <QFileDialog>
#include <QMessageBox>

namespace {

// Enough of a text export for the dialog's rows and the detection's sample of lines.
constexpr qint64 kImportHeadBytes = 64 * 1024;

void ShowNotice(QWidget* owner, QMessageBox::Icon icon, const QString& text) {
    QMessageBox box(icon, QString::fromStdString(ApplicationTitle()), text, QMessageBox::Ok, owner);
    box.exec();
}

} // namespace

void TSeismaraMainFrm::ImportDataFile(const std::string& Path) {
    dataimport::ImportOptions options;
    const dataimport::SourceKind kind = dataimport::SourceKindOf(Path);
    if (kind == dataimport::SourceKind::Text) {
        QFile file(QString::fromStdString(Path));
        if (!file.open(QIODevice::ReadOnly))
            throw EFOpenError("Cannot open file \"" + Path + "\". " + file.errorString().toStdString());
        std::string head = file.read(kImportHeadBytes).toStdString();
        // A line cut by the head's end would read as a ragged one.
        if (head.size() == size_t(kImportHeadBytes) && head.find_last_of('\n') != std::string::npos)
            head.resize(head.find_last_of('\n') + 1);
        const std::string name = dataimport::FileNameOf(Path);
        const QString shape = HeaderShapeKey(head, name);
        TImportDialog dialog(this, name, head, LoadImportChoices(shape));
        const bool accepted =
            ImportDialogRunner ? ImportDialogRunner(dialog) : dialog.exec() == QDialog::Accepted;
        if (!accepted || !dialog.Error().isEmpty())
            return;
        options = dialog.Options();
        SaveImportChoices(shape, options);
    } else if (kind == dataimport::SourceKind::Recording) {
        const std::string name = dataimport::FileNameOf(Path);
        const QString shape = RecordingShapeKey(dataimport::DetectRecording(Path, {}));
        // Choices that no longer fit the file (fewer channels) are dropped for what it holds.
        dataimport::Detection found;
        try {
            found = dataimport::DetectRecording(Path, LoadImportChoices(shape));
        } catch (const Exception&) {
            found = dataimport::DetectRecording(Path, {});
        }
        TRecordingDialog dialog(this, name, found);
        const bool accepted =
            RecordingDialogRunner ? RecordingDialogRunner(dialog) : dialog.exec() == QDialog::Accepted;
        if (!accepted)
            return;
        options = dialog.Options();
        SaveImportChoices(shape, options);
    }
    RunImport([&] { return dataimport::ImportFile(Path, options, MemTab); }, Path);
}

void TSeismaraMainFrm::RunImport(const std::function<dataimport::Detection()>& Import,
                                 const std::string& DataPath) {
    dataimport::Detection found;
    {
        TBusyCursor busy;
        // A failed or cancelled import closes the table (its partial records freed); the chart goes on
        // showing what it showed until a good load binds it again.
        VibrationChartFrm->HoldPicture();
        try {
            TLoadProgress progress(MemTab, this, LoadProgressTiming);
            found = Import();
        } catch (const ELoadCancelled&) {
            return;
        }
        // The data the alignment keys on: the file, or for a camera track the video itself.
        m_NextDataPath = DataPath;
        try {
            UnbindChartSeries();
            VibrationChartFrm->SetTitle(ChartTitleForVideo(OD1FileName));
            BindChartSeries();
        } catch (...) {
            m_NextDataPath.clear();
            throw;
        }
        if (m_ExactCursor)
            PlaceExactCursor();
        else
            VibrationChartFrm->SetCursorX(1.0);
    }
    // Time that does not ascend is drawn as given; the user hears of it once.
    for (const std::string& warning : found.Warnings)
        ShowNotice(this, QMessageBox::Warning, QString::fromStdString(warning));
}

bool TSeismaraMainFrm::VideoHasCameraData() {
    if (OD1FileName != m_CameraCheckedVideo) {
        m_CameraCheckedVideo = OD1FileName;
        m_VideoHasCamera = !OD1FileName.empty() && dataimport::HasCameraAccelerometer(OD1FileName);
    }
    return m_VideoHasCamera;
}

void TSeismaraMainFrm::UseCameraData() {
    if (OD1FileName.empty())
        throw Exception("Open a video first: its camera's accelerometer is read from it");
    // The track itself, whatever the container: a video is never read as text.
    const std::string video = OD1FileName;
    RunImport([&] { return dataimport::ImportCameraTrack(video, {}, MemTab); }, video);
}

bool TSeismaraMainFrm::CanSaveData() const {
    // After a failed load the chart shows a picture of data the table no longer holds.
    return MemTab.Active() && VibrationChartFrm && !VibrationChartFrm->DBChart2->SeriesHeld() &&
           VibrationChartFrm->Series(0)->DataSource() == &MemTab;
}

void TSeismaraMainFrm::SaveDataAsVdf(const std::string& Path) {
    if (!CanSaveData())
        throw Exception("There is no data shown to save");
    TBusyCursor busy;
    TBinaryStreamFormat format;
    MemTab.SaveFile(Path, &format);
}

void TSeismaraMainFrm::SaveDataAsVdfClick() {
    std::string path;
    if (AskVdfPath)
        path = AskVdfPath();
    else
        path = QFileDialog::getSaveFileName(this, QStringLiteral("Save data as .vdf"), QString(),
                                            QStringLiteral("Ondexa Vibration Data File (*.vdf)"))
                   .toStdString();
    if (path.empty())
        return;
    if (!QString::fromStdString(path).endsWith(QLatin1String(".vdf"), Qt::CaseInsensitive))
        path += ".vdf";
    SaveDataAsVdf(path);
}

void TSeismaraMainFrm::FindOffsetFromSound() {
    if (!m_ExactCursor || OD1FileName.empty() || !CanSaveData())
        return;
    const std::optional<alignment::AlignResult> result = RunSoundAlignment(this, OD1FileName, MemTab);
    if (!result)
        return;
    if (!result->Confident) {
        ShowNotice(this, QMessageBox::Information, QStringLiteral("no confident match"));
        return;
    }
    m_Alignment->ApplySoundAlignment(*result);
    ShowNotice(this, QMessageBox::Information,
               m_Alignment->Summary() + QStringLiteral(" (confidence %1, %2 impacts)")
                                            .arg(QString::number(result->Confidence, 'f', 2))
                                            .arg(result->Events));
}
