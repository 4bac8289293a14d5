// The state of one extraction run, shared by the run (UnZipRun.cpp) and the extraction of its
// entries (UnZipExtract.cpp).
#pragma once

#include "EntryDecoder.h"
#include "UnZip.h"

#include <cstdint>

struct TUnZip::Run {
    unzip::DecodeBuffers buffers;
    int32_t filesToDo = 0;
    int64_t byteTotal = 0;
    int64_t bytesDone = 0;
    int32_t extracted = 0;
    bool retry = false;
};
