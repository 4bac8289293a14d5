// Recordings (WAV, W64, FLAC: whatever libsndfile reads) into the chart's table: three channels as X,
// Y and Z, the time from the sample rate, a sample of full scale (1.0) worth ScaleG g.
#pragma once

#include "ImportOptions.h"
#include "MemTable.h"

#include <string>

namespace dataimport {

// Same contract as ImportDelimitedText: progress through the table's OnProgress, the table closed on
// failure. Columns are channel numbers from 1 (default 1, 2, 3); RateHz replaces the file's rate.
// What ImportRecording would read (channels, rate, scale, frames in Records) without reading the
// samples; the same errors for the file and the options.
Detection DetectRecording(const std::string& path, const ImportOptions& options);

Detection ImportRecording(const std::string& path, const ImportOptions& options, TCustomMemTable& table);

} // namespace dataimport
