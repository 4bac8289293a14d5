// The accelerometer a camera records inside its video: the GPMF metadata track ("gpmd"), read packet
// by packet through libavformat. Each payload's samples are spread evenly over the payload's time in
// the track's sample table, so the times are the video's own (offset 0).
#pragma once

#include "ImportOptions.h"
#include "MemTable.h"

#include <string>

namespace dataimport {

// Whether the file is a video (or other container libavformat opens) holding a camera metadata track
// with accelerometer samples in its first payloads. Never throws.
bool HasCameraAccelerometer(const std::string& path);

// Same contract as ImportDelimitedText. Columns, when given, choose which camera axis (X, Y, Z or 1..3)
// becomes the chart's X, Y and Z.
Detection ImportCameraTrack(const std::string& path, const ImportOptions& options, TCustomMemTable& table);

} // namespace dataimport
