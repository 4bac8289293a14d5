// The media graph: a thin layer over libmpv with exactly the operations the player uses. Times are
// in units of 100 ns, as the player's position bar expects. Every call is made on the GUI thread;
// mpv's own threads only wake us through a queued call.
#pragma once

#include <QObject>
#include <cstdint>
#include <string>

struct mpv_event;
struct mpv_handle;
class TMediaTrackBar;
class TVideoWindow;

class TFilterGraph : public QObject {
    Q_OBJECT
public:
    explicit TFilterGraph(QObject* parent = nullptr);
    ~TFilterGraph() override;

    // The video area whose renderer joins the graph, and the position bar that seeks through it.
    void SetVideoWindow(TVideoWindow* Window) { m_VideoWindow = Window; }
    void SetTrackBar(TMediaTrackBar* Bar) { m_TrackBar = Bar; }

    bool Active() const { return m_Mpv != nullptr; }
    // Activation creates the player and inserts the video area's renderer; deactivation frees both.
    void SetActive(bool Value);

    // Stops and unloads whatever was rendered; does nothing while inactive.
    void ClearGraph();
    // Builds the playback chain for the file and waits until it is ready (paused at its start) or has
    // failed; a failure raises the framework error. Does nothing while inactive.
    void RenderFile(const std::string& Path);
    // Run, pause and stop; each tells the position bar to start or stop its timer. Nothing while
    // inactive.
    void Play();
    void Pause();
    void Stop();

    // Each returns false when the framework cannot answer (no media, not active).
    bool GetDuration(int64_t& Hns) const;
    bool GetCurrentPosition(int64_t& Hns) const;
    bool GetStopPosition(int64_t& Hns) const;
    // Position reports (opt-in): PositionReported is raised whenever the frame on screen changes.
    void SetPositionReports(bool On);
    bool PositionReports() const { return m_PositionReports; }
    // One frame forward or back; playback pauses there. False when no media is loaded.
    bool FrameStep(bool Forward);
    // True when playback stands at the end of the media (it stays open there, paused).
    bool AtEnd() const;
    // Absolute seek; the stop position stays as it is.
    bool SetCurrentPosition(int64_t Hns);

    mpv_handle* Handle() const { return m_Mpv; }

    // The framework's text for a failing result code, then " ($XXXXXXXX).".
    static std::string ErrorText(int Code);
    // Why a file could not be opened: its name, the cause in plain words, then the code as above,
    // e.g. Cannot open "clip.mp4": unrecognized file format ($FFFFFFEF).
    static std::string OpenErrorText(const std::string& Path, int Code);

signals:
    // The framework changed the reference clock that paces playback (the audio output in use was
    // replaced by another while a file was loaded).
    void ClockChanged();
    // The position of the frame now on screen, in 100-ns units (only with position reports on).
    void PositionReported(int64_t Hns);

private:
    Q_INVOKABLE void ProcessEvents();
    void HandleEvent(const mpv_event& Event);
    void Check(int Code) const;

    mpv_handle* m_Mpv = nullptr;
    TVideoWindow* m_VideoWindow = nullptr;
    TMediaTrackBar* m_TrackBar = nullptr;
    bool m_FileLoaded = false;
    bool m_PositionReports = false;
    std::string m_AudioOutput;
};
