// TUnZip: the extraction run as a whole: the directory step, selecting entries, the order of
// extraction, the counts and the events around it.
#include "BufferedFileStream.h"
#include "Exceptions.h"
#include "ExtractionRun.h"
#include "NameMatch.h"

#include <filesystem>

void TUnZip::skipEntry(TZipEntryInfo& entry, TSkipReason reason, const std::string& fname, int index,
                       const std::string& why) {
    if (OnSkipReason)
        OnSkipReason(this, fname, why);
    if (OnSkippingFile) {
        bool retry = false;
        OnSkippingFile(this, reason, fname, index, retry);
    }
    run_->byteTotal -= static_cast<int64_t>(entry.UncompressedSize());
    --run_->filesToDo;
}

int32_t TUnZip::ExtractFiles() {
    const bool savedBusy = busy_;
    busy_ = true;
    Cancel = false;
    struct Restore {
        TUnZip* self;
        bool busy;
        ~Restore() {
            self->busy_ = busy;
            self->Cancel = false;
        }
    } restore{this, savedBusy};

    if (DestDir.get() == "?")
        return 0;

    // Directory step: an archive without an end record may be mended by the OnInCompleteZip handler
    // (bounded, so a handler that changes nothing cannot keep the run here forever).
    Cancel = false;
    for (int attempt = 0;; ++attempt) {
        try {
            openZip();
            readDirectoryIfNeeded();
            break;
        } catch (const EIncompleteZip&) {
            zip_.reset();
            if (!OnInCompleteZip || attempt >= 9)
                break;
        } catch (...) {
            clearArchiveState();
            throw;
        }
    }
    CloseZip();

    openZip();
    readDirectoryIfNeeded();
    const int32_t count = runExtraction();
    CloseZip();
    return count;
}

int32_t TUnZip::runExtraction() {
    Cancel = false;
    const bool savedKeep = KeepZipOpen;
    KeepZipOpen = true;
    // A handler may start another run while this one goes on; that run ends by giving this one back.
    Run run;
    Run* const outerRun = run_;
    run_ = &run;
    struct End {
        TUnZip* self;
        bool keep;
        Run* outer;
        ~End() {
            self->FilesList.clear();
            self->KeepZipOpen = keep;
            self->run_ = outer;
        }
    } end{this, savedKeep, outerRun};
    try {
        if (!DestDir.get().empty()) {
            std::error_code ec;
            std::filesystem::create_directories(DestDir.get(), ec);
        }
        const int n = Count();
        run.filesToDo = n;
        std::vector<std::u32string> patterns;
        for (const auto& p : FilesList)
            patterns.push_back(unzip::detail::LowerCodePoints(unzip::detail::WithSlashes(p)));
        std::vector<int> selected; // kept apart from the entries' match flags, which a nested run resets
        for (int i = 0; i < n; ++i) {
            if (DoProcessMessages)
                pumpMessages();
            auto& e = const_cast<TZipEntryInfo&>(Entry(i));
            e.MatchFlag = DoAll;
            if (e.IsDirectory() && !RecreateDirs) {
                e.MatchFlag = false;
            } else if (!DoAll) {
                const auto name = unzip::detail::LowerCodePoints(e.Folder + e.FileName);
                for (const auto& p : patterns)
                    if (unzip::detail::WildcardMatch(name, p)) {
                        e.MatchFlag = true;
                        break;
                    }
            }
            if (e.MatchFlag) {
                run.byteTotal += static_cast<int64_t>(e.UncompressedSize());
                selected.push_back(i);
            } else {
                --run.filesToDo;
            }
        }
        bool stopNow = false;
        if (OnStartUnZipInfo)
            OnStartUnZipInfo(this, run.filesToDo, run.byteTotal, stopNow);
        run.extracted = 0;
        if (run.filesToDo > 0 && !stopNow) {
            for (const int i : selected) {
                do {
                    run.retry = false;
                    extractEntry(i);
                } while (run.retry);
            }
        }
    } catch (...) {
        if (OnUnZipComplete)
            OnUnZipComplete(this, run.extracted);
        throw;
    }
    if (OnUnZipComplete)
        OnUnZipComplete(this, run.extracted);
    return run.extracted;
}
