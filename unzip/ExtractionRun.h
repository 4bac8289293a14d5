// The state of one extraction run, shared by the run (UnZipRun.cpp) and the extraction of its
// entries (UnZipExtract.cpp).
#pragma once

#include "BufferedFileStream.h"
#include "DosDateTime.h"
#include "EntryDecoder.h"
#include "UnZip.h"

#include <cstdint>
#include <ctime>

struct TUnZip::Run {
    unzip::DecodeBuffers buffers;
    int32_t filesToDo = 0;
    int64_t byteTotal = 0;
    int64_t bytesDone = 0;
    int32_t extracted = 0;
    bool retry = false;

    // The archive's size, taken once per run (a handler's nested run may bring another archive).
    uint64_t ArchiveSize(TBufferedFileStream& archive) {
        if (sizeOf_ != &archive) {
            archiveSize_ = archive.Size();
            sizeOf_ = &archive;
        }
        return archiveSize_;
    }

    // The local time of an entry's DOS stamp. Entries of one package mostly share a few stamps, and
    // each conversion reads the time zone afresh.
    time_t LocalTimeOf(uint32_t dos) {
        if (!haveStamp_ || dos != lastDos_) {
            lastTime_ = unzip::detail::DosToLocalTime(dos);
            lastDos_ = dos;
            haveStamp_ = true;
        }
        return lastTime_;
    }

private:
    const TBufferedFileStream* sizeOf_ = nullptr;
    uint64_t archiveSize_ = 0;
    bool haveStamp_ = false;
    uint32_t lastDos_ = 0;
    time_t lastTime_ = 0;
};
