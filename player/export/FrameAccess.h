// The export's ways into a frame's pixels.
#pragma once

#include "ChartBlend.h"
#include "MediaHandles.h"

#include <cstdint>

// The frame's 8-bit 4:2:0 planes, made the frame's own first: a decoder may still read the pixels of
// a frame it handed out (as a reference for the next), so drawing into them in place would change
// the frames after it.
TYuvPicture WritablePicture(AVFrame* frame);

// A new frame of straight (not premultiplied) RGBA bytes, all transparent, with the given timestamp.
TFramePtr MakeTransparentRgbaFrame(int width, int height, int64_t pts);
// Row `y` of an RGBA frame.
uint8_t* RgbaRow(AVFrame* frame, int y);
