// The sound of a video, decoded alone (the picture is never decoded) and mixed down to one channel at
// a chosen rate.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace alignment {

struct SoundTrack {
    int SampleRate = 0;
    // The video time of the first sample: the sound stream's first timestamp against the start of the
    // file, as a player counts its position.
    double StartSeconds = 0.0;
    std::vector<float> Samples;

    double DurationSeconds() const { return SampleRate ? double(Samples.size()) / SampleRate : 0.0; }
};

// Throws EAlignmentError when the file cannot be opened, has no sound stream, or its sound cannot be
// decoded.
// Progress, when set, hears the share of the file read so far (0..1) after each packet; it may throw to
// stop the decoding.
SoundTrack DecodeSoundTrack(const std::string& videoPath, int sampleRate,
                            const std::function<void(double)>& progress = {});

} // namespace alignment
