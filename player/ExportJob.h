// An export run from the window: the export works on a thread of its own while the window goes on
// answering. The chart it draws is made of widgets, which live on the window's thread: the export
// hands each chart step (its making, the cursor's move per frame, its end) to that thread and waits
// for it; progress and the end come back as queued signals.
#pragma once

#include "ExportRun.h"

#include <QObject>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

class TExportJob : public QObject {
    Q_OBJECT
public:
    // `setup` runs on this object's thread (the window's) when the export makes its chart.
    TExportJob(TExportOptions options, std::function<void(TVibrationChartFrm&)> setup,
               QObject* parent = nullptr);
    // Cancels an export still running and waits for it, doing its chart steps meanwhile; the partial
    // output is removed.
    ~TExportJob() override;

    void Start();
    // Asks the export to stop at the next frame; Finished follows with Cancelled set.
    void Cancel();
    bool Running() const { return m_Thread.joinable() && !m_Ended; }
    const TExportOptions& Options() const { return m_Options; }

signals:
    // At most every 100 ms, and for the last frame.
    void Progress(qint64 framesDone, qint64 framesExpected);
    // Once, at the end: done, or cancelled, or failed with the reason (nothing left behind).
    void Finished(bool done, bool cancelled, const QString& message);

private:
    void RunOnWindowThread(const std::function<void()>& step);
    void DoPendingStep();
    void Work();

    TExportOptions m_Options;
    std::function<void(TVibrationChartFrm&)> m_Setup;
    std::thread m_Thread;
    std::atomic<bool> m_CancelAsked{false};

    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    // The step waiting for the window's thread, and how it went.
    const std::function<void()>* m_Pending = nullptr;
    bool m_StepDone = false;
    std::exception_ptr m_StepError;
    bool m_WorkerDone = false;
    bool m_Ended = false;
};
