// Reads a video file for export: its first video stream decoded into 8-bit 4:2:0 frames (converted
// when the stream has another form), and the packets of its first sound stream as they are, both
// with timestamps moved so that the exported span starts at 0.
#pragma once

#include "ChartBlend.h"
#include "MediaHandles.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

struct AVCodecParameters;

// One thing read: a decoded frame (Frame set) or a sound packet (Packet set).
struct TMediaItem {
    TFramePtr Frame;
    TPacketPtr Packet;
    // The frame's time in the video, in seconds from the video's start (the position a player shows
    // for it); not moved by the span.
    double Seconds = 0;
};

struct TRational {
    int Num = 0, Den = 1;
    double Value() const { return Den ? static_cast<double>(Num) / Den : 0; }
};

class TMediaReader {
public:
    // Opens the file; From/To limit the frames and sound to that span of video time.
    TMediaReader(const std::string& path, std::optional<double> from, std::optional<double> to);
    ~TMediaReader();
    TMediaReader(const TMediaReader&) = delete;
    TMediaReader& operator=(const TMediaReader&) = delete;

    int Width() const;
    int Height() const;
    TRational SampleAspectRatio() const;
    TRational FrameRate() const;
    // The time base of the frames' timestamps (the video stream's own).
    TRational VideoTimeBase() const;
    // How RGB maps to this video's Y'CbCr.
    TYuvColour Colour() const;
    // The frames expected, for progress (0 when unknown).
    int64_t ExpectedFrames() const;

    // The sound stream to copy, or none.
    const AVCodecParameters* AudioParameters() const;
    TRational AudioTimeBase() const;

    // The next frame or sound packet in file order; false at the end.
    bool Next(TMediaItem& item);

private:
    struct TState;
    std::unique_ptr<TState> m;
};
