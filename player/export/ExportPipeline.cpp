#include "ExportPipeline.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

namespace {

// Frames a queue holds between two stages: enough to ride out one stage's uneven pace (a keyframe to
// decode, a replot of the chart) while a 1080p frame costs 3 MB.
constexpr std::size_t QueueFrames = 6;

// A bounded queue between two stages. Closing it ends the consumer's loop once it is empty;
// aborting it wakes both sides at once and drops what it holds.
class TStageQueue {
public:
    // False when the queue was aborted.
    bool Push(TMediaItem item) {
        std::unique_lock lock(m_Mutex);
        // Sound packets are small; only frames count against the bound.
        m_Room.wait(lock, [&] { return m_Aborted || m_Frames < QueueFrames || !item.Frame; });
        if (m_Aborted)
            return false;
        m_Frames += item.Frame ? 1 : 0;
        m_Items.push_back(std::move(item));
        m_Ready.notify_one();
        return true;
    }
    // False when the queue is closed and empty, or aborted.
    bool Pop(TMediaItem& item) {
        std::unique_lock lock(m_Mutex);
        m_Ready.wait(lock, [&] { return m_Aborted || m_Closed || !m_Items.empty(); });
        if (m_Aborted || m_Items.empty())
            return false;
        item = std::move(m_Items.front());
        m_Items.pop_front();
        m_Frames -= item.Frame ? 1 : 0;
        m_Room.notify_one();
        return true;
    }
    void Close() {
        std::lock_guard lock(m_Mutex);
        m_Closed = true;
        m_Ready.notify_all();
    }
    void Abort() {
        std::lock_guard lock(m_Mutex);
        m_Aborted = true;
        m_Items.clear();
        m_Ready.notify_all();
        m_Room.notify_all();
    }

private:
    std::mutex m_Mutex;
    std::condition_variable m_Ready, m_Room;
    std::deque<TMediaItem> m_Items;
    std::size_t m_Frames = 0;
    bool m_Closed = false, m_Aborted = false;
};

// The first failure of any stage; the others stop when they see the queues aborted.
class TFirstFailure {
public:
    void Keep(std::exception_ptr error) {
        std::lock_guard lock(m_Mutex);
        if (!m_Error)
            m_Error = error;
    }
    std::exception_ptr Get() {
        std::lock_guard lock(m_Mutex);
        return m_Error;
    }

private:
    std::mutex m_Mutex;
    std::exception_ptr m_Error;
};

} // namespace

void RunExportPipeline(TMediaReader& reader, TFrameSink& sink, const TExportStages& stages) {
    TStageQueue decoded, drawn;
    TFirstFailure failure;
    auto abortAll = [&] {
        decoded.Abort();
        drawn.Abort();
    };

    std::thread readerThread([&] {
        try {
            TMediaItem item;
            while (reader.Next(item))
                if (!decoded.Push(std::move(item)))
                    return;
            decoded.Close();
        } catch (...) {
            failure.Keep(std::current_exception());
            abortAll();
        }
    });
    std::thread writerThread([&] {
        try {
            TMediaItem item;
            while (drawn.Pop(item)) {
                if (item.Frame)
                    sink.WriteFrame(item.Frame.get());
                else if (item.Packet)
                    sink.WriteSound(item.Packet.get());
            }
        } catch (...) {
            failure.Keep(std::current_exception());
            abortAll();
        }
    });

    try {
        TExportProgress progress;
        progress.FramesExpected = reader.ExpectedFrames();
        TMediaItem item;
        while (decoded.Pop(item)) {
            const bool frame = static_cast<bool>(item.Frame);
            if (frame && stages.Draw)
                stages.Draw(item);
            if (!drawn.Push(std::move(item)))
                break;
            if (frame) {
                ++progress.FramesDone;
                if (stages.Progress && !stages.Progress(progress))
                    throw EExportCancelled();
            }
        }
        drawn.Close();
    } catch (...) {
        failure.Keep(std::current_exception());
        abortAll();
    }
    readerThread.join();
    writerThread.join();
    if (std::exception_ptr error = failure.Get())
        std::rethrow_exception(error);
    sink.Finish();
}
