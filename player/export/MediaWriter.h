// Writes the exported frames: encodes them and muxes them with the source's sound packets, copied as
// they are. A writer that is not finished (a failure, a cancel) removes its partial file.
#pragma once

#include "MediaReader.h"

#include <memory>
#include <string>

// Where the pipeline's frames and sound go.
class TFrameSink {
public:
    virtual ~TFrameSink() = default;
    // A frame whose pts counts in the reader's video time base, the span starting at 0.
    virtual void WriteFrame(AVFrame* frame) = 0;
    // A sound packet in the reader's sound time base; sinks without sound drop it.
    virtual void WriteSound(AVPacket*) {}
    // Everything written: flushes the encoder and completes the file.
    virtual void Finish() = 0;
};

struct TVideoEncoding {
    enum class TCodec {
        // H.264 through libx264 (8-bit 4:2:0 frames), with the sound copied; MP4 unless the name asks
        // for another container (.mov, .mkv).
        H264,
        // PNG pictures with alpha (RGBA frames) in a QuickTime movie, no sound.
        PngWithAlpha,
        // VP9 by libvpx with its alpha plane, lossless, in WebM (RGBA frames, converted to 4:2:0 with
        // a full-size alpha plane), no sound.
        Vp9WithAlpha,
    };
    TCodec Codec = TCodec::H264;
    std::string Preset = "veryfast";
    int Crf = 20;
};

class TMediaWriter : public TFrameSink {
public:
    // Creates the file at once (an unwritable place fails here) with the reader's picture size,
    // frame rate and time base; the sound stream's settings come from the reader too.
    TMediaWriter(const std::string& path, const TMediaReader& source, const TVideoEncoding& encoding);
    ~TMediaWriter() override;
    TMediaWriter(const TMediaWriter&) = delete;
    TMediaWriter& operator=(const TMediaWriter&) = delete;

    void WriteFrame(AVFrame* frame) override;
    void WriteSound(AVPacket* packet) override;
    void Finish() override;

private:
    struct TState;
    std::unique_ptr<TState> m;
};
