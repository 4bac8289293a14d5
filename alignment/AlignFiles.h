// The alignment of a video with a data file, from the files themselves: the sound is decoded from the
// video, the vibration read from the table's "Sec" time and its "accxg", "accyg", "acczg" axes.
#pragma once

#include "AutoAlign.h"
#include "OnsetEnvelope.h"

#include <string>

class TCustomMemTable;

namespace alignment {

// The rate the sound is decoded at: 8 kHz keeps clicks and knocks (their energy reaches well below
// 4 kHz) and costs a sixth of a 48 kHz track.
inline constexpr int kSoundDecodeRate = 8000;

// The table's vibration, read in place (valid while the table's records stay as they are). Throws
// EDatabaseError when the table lacks one of the four fields.
MotionSamples MotionSamplesOf(const TCustomMemTable& table);

AlignResult AlignVideoWithTable(const std::string& videoPath, const TCustomMemTable& table,
                                const AlignOptions& options = {});
// Loads the data file first (its format's errors reach the caller as they are).
AlignResult AlignVideoWithDataFile(const std::string& videoPath, const std::string& dataPath,
                                   const AlignOptions& options = {});

} // namespace alignment
