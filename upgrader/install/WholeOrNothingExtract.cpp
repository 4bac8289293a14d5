#include "WholeOrNothingExtract.h"

#include "UnZip.h"
#include "UpdateTransaction.h"

namespace {

// Puts the component's own handlers back whatever way the run ends.
struct HandlerGuard {
    TUnZip& unzip;
    decltype(TUnZip::OnStartUnZipInfo) startInfo = unzip.OnStartUnZipInfo;
    decltype(TUnZip::OnStartUnZip) start = unzip.OnStartUnZip;
    decltype(TUnZip::OnBeforeReplace) beforeReplace = unzip.OnBeforeReplace;
    decltype(TUnZip::OnAfterCreate) afterCreate = unzip.OnAfterCreate;
    ~HandlerGuard() {
        unzip.OnStartUnZipInfo = startInfo;
        unzip.OnStartUnZip = start;
        unzip.OnBeforeReplace = beforeReplace;
        unzip.OnAfterCreate = afterCreate;
    }
};

} // namespace

int32_t ExtractWholeOrNothing(TUnZip& unzip, const std::filesystem::path& appFolder) {
    UpdateTransaction tx;
    tx.Begin(appFolder);
    HandlerGuard guard{unzip};
    int32_t selected = 0;
    unzip.OnStartUnZipInfo = [&](TUnZip* sender, int32_t numFiles, int64_t totalBytes, bool& stopNow) {
        if (guard.startInfo)
            guard.startInfo(sender, numFiles, totalBytes, stopNow);
        selected = stopNow ? 0 : numFiles;
    };
    // Kept as soon as the entry's target is known, before the temporary file exists: a kill at any
    // later point finds the target in the journal, also for a file the entry creates.
    unzip.OnStartUnZip = [&](TUnZip* sender, int index, std::string& fname, bool& skip) {
        if (guard.start)
            guard.start(sender, index, fname, skip);
        // A target outside the folder, or a folder in the way, is the component's to refuse (it skips
        // the entry, and the run then falls short).
        std::error_code ec;
        if (!skip && tx.Covers(fname) &&
            !std::filesystem::is_directory(std::filesystem::symlink_status(fname, ec)))
            tx.KeepReplaced(fname);
    };
    unzip.OnBeforeReplace = [&](TUnZip* sender, const std::string& target) {
        tx.KeepReplaced(target); // already kept unless the name was changed on the way
        if (guard.beforeReplace)
            guard.beforeReplace(sender, target);
    };
    unzip.OnAfterCreate = [&](TUnZip* sender, const std::string& target) {
        tx.NoteCreated(target);
        if (guard.afterCreate)
            guard.afterCreate(sender, target);
    };

    int32_t extracted = 0;
    try {
        extracted = unzip.ExtractFiles();
    } catch (...) {
        try {
            tx.Rollback();
        } catch (...) {
            // The backup stays for the next start's recovery; the run's own error is the one to show.
        }
        throw;
    }
    if (extracted > 0 && extracted >= selected) {
        tx.Commit();
        return extracted;
    }
    tx.Rollback();
    return 0;
}

bool RecoverInterruptedUpdate(const std::filesystem::path& appFolder) {
    return UpdateTransaction::RecoverLeftover(appFolder, UnZipTempPrefix);
}
