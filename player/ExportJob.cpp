/*
 * Runs RunChartExport on a thread started by Start, while each step that touches the chart's
 * widgets is handed back to this object's thread. RunOnWindowThread publishes the step under
 * m_Mutex, queues DoPendingStep through the event loop and blocks until m_StepDone; the step's
 * exception comes back in m_StepError and is rethrown on the worker. Cancel only sets a flag that
 * the progress hook turns into a false return.
 */
#include "ExportJob.h"

#include <QElapsedTimer>
#include <QMetaObject>
#include <chrono>

namespace {

// Progress reaches the window at most this often (milliseconds).
constexpr qint64 ProgressEveryMs = 100;

} // namespace

TExportJob::TExportJob(TExportOptions options, std::function<void(TVibrationChartFrm&)> setup,
                       QObject* parent)
    : QObject(parent), m_Options(std::move(options)), m_Setup(std::move(setup)) {
    // Finished is emitted on the worker thread, so this lambda runs queued on this object's
    // thread; Running turns false only once the event loop has delivered it.
    connect(this, &TExportJob::Finished, this, [this] { m_Ended = true; });
}

TExportJob::~TExportJob() {
    if (!m_Thread.joinable())
        return;
    m_CancelAsked = true;
    // The export may be waiting for a chart step (its chart's end, at least): do them here until it
    // has stopped, since the event loop no longer runs them for this object.
    for (;;) {
        DoPendingStep();
        std::unique_lock lock(m_Mutex);
        if (m_WorkerDone)
            break;
        // Wakes as soon as a step is published or the worker ends; the 20 ms timeout repeats the
        // check in any case.
        m_Changed.wait_for(lock, std::chrono::milliseconds(20), [&] { return m_Pending || m_WorkerDone; });
    }
    m_Thread.join();
}

void TExportJob::Start() {
    if (m_Thread.joinable())
        return;
    m_Thread = std::thread([this] { Work(); });
}

void TExportJob::Cancel() {
    m_CancelAsked = true;
}

void TExportJob::RunOnWindowThread(const std::function<void()>& step) {
    std::unique_lock lock(m_Mutex);
    // The pointer stays valid because this function does not return until DoPendingStep has run
    // the step and set m_StepDone.
    m_Pending = &step;
    m_StepDone = false;
    m_StepError = nullptr;
    QMetaObject::invokeMethod(this, &TExportJob::DoPendingStep, Qt::QueuedConnection);
    m_Changed.notify_all();
    m_Changed.wait(lock, [&] { return m_StepDone; });
    m_Pending = nullptr;
    if (m_StepError)
        std::rethrow_exception(std::exchange(m_StepError, nullptr));
}

void TExportJob::DoPendingStep() {
    const std::function<void()>* step = nullptr;
    {
        std::lock_guard lock(m_Mutex);
        // Returns early when nothing waits or the step already ran, so a late queued call and the
        // destructor's loop never run one step twice.
        if (!m_Pending || m_StepDone)
            return;
        step = m_Pending;
    }
    std::exception_ptr error;
    // The step runs without m_Mutex held; its exception is kept for the worker instead of escaping
    // into the event loop.
    try {
        (*step)();
    } catch (...) {
        error = std::current_exception();
    }
    std::lock_guard lock(m_Mutex);
    m_StepError = error;
    m_StepDone = true;
    m_Changed.notify_all();
}

void TExportJob::Work() {
    bool done = false, cancelled = false;
    QString message;
    try {
        QElapsedTimer clock;
        clock.start();
        TExportHooks hooks;
        hooks.Setup = m_Setup;
        hooks.OnChartThread = [this](const std::function<void()>& step) { RunOnWindowThread(step); };
        hooks.Progress = [&](const TExportProgress& progress) {
            // Emits once 100 ms have passed since the last emit, and for the last frame, so the
            // bar reaches its end.
            if (clock.elapsed() >= ProgressEveryMs || progress.FramesDone == progress.FramesExpected) {
                clock.restart();
                emit Progress(progress.FramesDone, progress.FramesExpected);
            }
            // A false return is how the pipeline learns of a cancel.
            return !m_CancelAsked.load();
        };
        RunChartExport(m_Options, hooks);
        done = true;
    } catch (const EExportCancelled&) {
        cancelled = true;
    } catch (const std::exception& error) {
        message = QString::fromStdString(error.what());
    } catch (...) {
        message = "The export failed";
    }
    // Finished is emitted before m_WorkerDone is set, so the destructor's join comes after the
    // emit.
    emit Finished(done, cancelled, message);
    std::lock_guard lock(m_Mutex);
    m_WorkerDone = true;
    m_Changed.notify_all();
}
