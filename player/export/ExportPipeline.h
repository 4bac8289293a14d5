// Runs an export as three stages over the machine's cores: a reading thread decodes frames and reads
// sound packets, the calling thread draws the chart into each frame (the chart's drawing needs the
// thread that owns it), and a writing thread encodes and writes. Small queues between the stages
// keep the memory bounded (a few frames each) while letting every stage work at once.
#pragma once

#include "MediaReader.h"
#include "MediaWriter.h"

#include <cstdint>
#include <functional>

struct TExportProgress {
    int64_t FramesDone = 0;
    // 0 when the reader cannot tell.
    int64_t FramesExpected = 0;
};

class EExportCancelled : public EExportError {
public:
    EExportCancelled() : EExportError("Export cancelled") {}
};

struct TExportStages {
    // Called on the calling thread for every frame in order: draws into the frame, or replaces it
    // (item.Frame) with the frame to write.
    std::function<void(TMediaItem& item)> Draw;
    // Called on the calling thread after each frame; false cancels the export.
    std::function<bool(const TExportProgress&)> Progress;
};

// Reads everything from reader, draws every frame and writes to sink, then finishes the sink. A
// failure in any stage, or a cancel (EExportCancelled), stops all three and is thrown here; the sink
// is then left unfinished.
void RunExportPipeline(TMediaReader& reader, TFrameSink& sink, const TExportStages& stages);
