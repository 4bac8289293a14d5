// Owning handles for FFmpeg's frames and packets, and the error type of the export. The headers of
// the export name FFmpeg's types only by declaration, so its users need none of FFmpeg's headers.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>

struct AVFrame;
struct AVPacket;

struct TFrameDeleter {
    void operator()(AVFrame* frame) const;
};
struct TPacketDeleter {
    void operator()(AVPacket* packet) const;
};
using TFramePtr = std::unique_ptr<AVFrame, TFrameDeleter>;
using TPacketPtr = std::unique_ptr<AVPacket, TPacketDeleter>;

TFramePtr AllocateFrame();
TPacketPtr AllocatePacket();

// A failed export step; the message names the step and FFmpeg's reason.
class EExportError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// "what: FFmpeg's text for code" (code is a negative AVERROR value).
std::string MediaErrorText(const std::string& what, int code);
// Throws EExportError when code is negative.
void CheckMedia(int code, const std::string& what);

// FFmpeg's libraries report only errors on stderr (the command line keeps its progress line there).
void QuietMediaLog();
