// Patchwell's one window: the release notes, the progress of the download and extraction, and the
// Upgrade and Cancel buttons. Its event handlers are thin callers of the update procedure, which runs
// on the GUI thread.
#pragma once

#include "UpdateProcedure.h"

#include <QLabel>
#include <QPoint>
#include <QWidget>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTimer;
class QToolButton;
class TPatchwellMainFrm;

// The top banner: a press of any mouse button starts dragging the window.
class TBannerImage : public QLabel {
    Q_OBJECT
public:
    explicit TBannerImage(TPatchwellMainFrm* form);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    TPatchwellMainFrm* m_Form;
};

// "Patchwell V" + the first character of the product version + "." + its last two characters.
std::string CaptionForProductVersion(const std::string& productVersion);

// The percentage text of the progress bar: position / maximum * 100 with two decimals in the user's
// decimal separator, a blank and "%".
QString PercentText(int position, int maximum);

// The process-wide hooks of the extraction component (its message boxes as the platform's); the
// program entry sets them once.
void InstallUnZipHooks();

class TPatchwellMainFrm : public QWidget, private TUpdateProcedureView {
    Q_OBJECT
public:
    explicit TPatchwellMainFrm(QWidget* parent = nullptr);
    ~TPatchwellMainFrm() override;

    // Controls, in the order they are created (later ones lie on top of earlier ones).
    QLabel* Image1;
    QLabel* Label1;
    TBannerImage* Image2;
    QLabel* Image4;
    QToolButton* SpeedButton2;
    QToolButton* SpeedButton1;
    QLabel* Label2;
    QLabel* Image3;
    QPlainTextEdit* Memo1;
    QProgressBar* ProgressBar1;
    QPushButton* Button2;
    QPushButton* Button1;
    QTimer* Timer1;

private:
    TUpdateProcedure m_Procedure; // before the components it owns are named below

public:
    THttpClient* const Http1;
    TUnZip* const UnZip1;

    // Window commands.
    void FormCreate();
    void Image2MouseDown(QMouseEvent* event);
    void SpeedButton2Click();

    // The update procedure.
    void Timer1Timer();
    void Button2Click();
    bool ExtractPackage(const std::string& ZipFile, const std::string& Folder);
    void Button1Click();
    void Http1Status(const std::string& StatusText);
    void Http1WorkBegin(int64_t WorkCountMax);
    void Http1Work(int64_t WorkCount);
    void Http1WorkEnd();
    void UnZip1TotalPercentDone(int Percent);

    // How the program ends once the window has closed.
    TUpdateExitStatus ExitStatus() const { return m_Procedure.ExitStatus(); }

    // The memo's lines (the notes as shown).
    std::vector<std::string> MemoLines() const;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    friend class TBannerImage;
    void CreateTitleBar();
    void CreateBody();
    void CreateButtons();
    void SetProgressMaximum(int64_t maximum);
    void SetProgressPosition(int64_t position);
    void ShowDownloadProgress();

    // TUpdateProcedureView
    std::vector<std::string> NoteLines() const override { return MemoLines(); }
    void SetNoteLines(const std::vector<std::string>& lines) override;
    void AddNoteLine(const std::string& line) override;
    void ShowNotesScrollBar() override;
    void Repaint() override { repaint(); }
    void ShowUpgradeButton() override;
    void EnableUpgradeButton(bool enabled) override;
    void SetStatusText(const std::string& text) override;
    void ResetProgress() override;
    bool ConfirmRetry() override;
    void Delay(int milliseconds) override;
    void ProcessMessages() override;
    void LaunchApplication(const std::string& path) override;
    void CloseWindow() override;
    void ShowError(const std::string& message) override;
    void DownloadStatus(const std::string& text) override { Http1Status(text); }
    void DownloadBegin(int64_t maximum) override { Http1WorkBegin(maximum); }
    void DownloadProgress(int64_t count) override { Http1Work(count); }
    void DownloadEnd() override { Http1WorkEnd(); }
    void ExtractionProgress(int percent) override { UnZip1TotalPercentDone(percent); }

    int m_ProgressShift = 0;     // counts above the bar's int range are scaled down by this many bits
    int64_t m_DownloadMax = 0;   // the announced length, 0 when the body has none
    int64_t m_DownloadCount = 0; // bytes received so far
    bool m_Closing = false;
    bool m_Dragging = false;
    QPoint m_DragOffset;
};
