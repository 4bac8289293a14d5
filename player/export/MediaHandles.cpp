/*
 * Wraps FFmpeg's allocation and error codes for the export. The deleters free frames and packets
 * with FFmpeg's own free calls. The allocators turn a null result into std::bad_alloc. CheckMedia
 * turns a negative return code into an EExportError carrying the step's name and FFmpeg's text for
 * the code.
 */
#include "MediaHandles.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
}

void TFrameDeleter::operator()(AVFrame* frame) const {
    av_frame_free(&frame);
}

void TPacketDeleter::operator()(AVPacket* packet) const {
    av_packet_free(&packet);
}

TFramePtr AllocateFrame() {
    TFramePtr frame(av_frame_alloc());
    if (!frame)
        throw std::bad_alloc();
    return frame;
}

TPacketPtr AllocatePacket() {
    TPacketPtr packet(av_packet_alloc());
    if (!packet)
        throw std::bad_alloc();
    return packet;
}

std::string MediaErrorText(const std::string& what, int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return what + ": " + text;
}

void CheckMedia(int code, const std::string& what) {
    if (code < 0)
        throw EExportError(MediaErrorText(what, code));
}

void QuietMediaLog() {
    av_log_set_level(AV_LOG_ERROR);
}
