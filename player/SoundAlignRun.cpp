/*
 * Runs the sound alignment on a worker thread while the GUI thread pumps events and drives a modal
 * progress dialog. The threads share only the atomics and the captured result and exception. The
 * worker's Progress callback stores its share in thousandths and throws once cancel is set, which
 * ends the run. The GUI loop copies that figure into the dialog and sets cancel from its Cancel
 * button.
 */
#include "SoundAlignRun.h"

#include "AlignFiles.h"
#include "Exceptions.h"
#include "MiscRefsGui.h"

#include <QApplication>
#include <QProgressDialog>
#include <atomic>
#include <exception>
#include <thread>

namespace {

// Thrown on the worker from the progress report once the user cancelled.
class EAlignmentCancelled : public Exception {
public:
    using Exception::Exception;
};

} // namespace

std::optional<alignment::AlignResult> RunSoundAlignment(QWidget* Owner, const std::string& Video,
                                                        const TCustomMemTable& Table,
                                                        alignment::AlignOptions Options) {
    std::atomic<int> permille{0};
    std::atomic<bool> cancel{false}, done{false};
    // Called on the worker: a share of 0.4237 shows as 423 of the dialog's 1000.
    Options.Progress = [&](double share) {
        permille = int(share * 1000);
        if (cancel)
            throw EAlignmentCancelled("cancelled");
    };
    alignment::AlignResult result;
    std::exception_ptr failure;
    std::thread worker([&] {
        try {
            result = alignment::AlignVideoWithTable(Video, Table, Options);
        } catch (...) {
            failure = std::current_exception();
        }
        done = true;
    });

    QProgressDialog dialog(QStringLiteral("Finding the offset from the video's sound..."),
                           QStringLiteral("Cancel"), 0, 1000, Owner);
    dialog.setWindowTitle(QString::fromStdString(ApplicationTitle()));
    dialog.setWindowModality(Qt::ApplicationModal);
    // Shows at once rather than after the dialog's default delay.
    dialog.setMinimumDuration(0);
    dialog.setAutoClose(false);
    dialog.setAutoReset(false);
    dialog.setMinimumWidth(360);
    dialog.show();
    // The pointer over the dialog is an arrow even inside a busy handler.
    QApplication::setOverrideCursor(Qt::ArrowCursor);
    while (!done) {
        QApplication::processEvents(QEventLoop::AllEvents, 50);
        dialog.setValue(permille);
        if (dialog.wasCanceled())
            cancel = true;
        if (!done)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Joins before reading result or failure, which the worker writes.
    worker.join();
    QApplication::restoreOverrideCursor();
    // Only the cancel exception is turned into none; any other propagates to the caller, after the
    // cursor was restored.
    if (failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const EAlignmentCancelled&) {
            return std::nullopt;
        }
    }
    // A cancel that came after the last report leaves the result unused all the same.
    if (cancel)
        return std::nullopt;
    return result;
}
