/*
 * Gives the export direct access to frame pixels. A decoded 4:2:0 frame is first made writable and
 * then exposed as a TYuvPicture of its three planes. A new RGBA frame is allocated and cleared to
 * transparent, and its rows are reached through RgbaRow.
 */
#include "FrameAccess.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include <cstring>

TYuvPicture WritablePicture(AVFrame* frame) {
    CheckMedia(av_frame_make_writable(frame), "Cannot draw into a frame");
    TYuvPicture picture;
    for (int p = 0; p < 3; ++p) {
        picture.Data[p] = frame->data[p];
        picture.Stride[p] = frame->linesize[p];
    }
    picture.Width = frame->width;
    picture.Height = frame->height;
    return picture;
}

TFramePtr MakeTransparentRgbaFrame(int width, int height, int64_t pts) {
    TFramePtr frame = AllocateFrame();
    frame->format = AV_PIX_FMT_RGBA;
    frame->width = width;
    frame->height = height;
    CheckMedia(av_frame_get_buffer(frame.get(), 0), "Cannot allocate a frame");
    for (int y = 0; y < height; ++y)
        std::memset(RgbaRow(frame.get(), y), 0, static_cast<std::size_t>(width) * 4);
    frame->pts = pts;
    return frame;
}

uint8_t* RgbaRow(AVFrame* frame, int y) {
    return frame->data[0] + static_cast<std::ptrdiff_t>(y) * frame->linesize[0];
}
