// Onset envelopes: how sharply the loudness of the sound, or the strength of the vibration, rises in
// each short step of time. An impact is heard and felt at the same moment, so both envelopes show it
// as a peak at the same time, whatever the two sensors' gains; steady noise shows as almost nothing.
//
// Both are built the same way at one common rate: the signal is high-passed (a first difference: it
// keeps clicks and knocks and drops hum, gravity and slow motion), its energy is summed per step,
// and the envelope is the rise of the log energy over the two steps before, clipped at zero.
#pragma once

#include "SoundTrack.h"

#include <cstddef>
#include <functional>
#include <vector>

namespace alignment {

// Steps per second of both envelopes: 5 ms, well below one video frame, and short enough that a
// 10-minute recording's envelope is 120 000 values.
inline constexpr double kEnvelopeRate = 200.0;

struct OnsetEnvelope {
    // The time of the first value (video time for the sound, data time for the vibration).
    double StartSeconds = 0.0;
    double Rate = kEnvelopeRate;
    std::vector<float> Values;

    double TimeAt(double index) const { return StartSeconds + index / Rate; }
};

OnsetEnvelope SoundOnsetEnvelope(const SoundTrack& sound);

// The vibration's samples: time in data seconds (rising) and the three axes, read by row.
struct MotionSamples {
    size_t Count = 0;
    std::function<double(size_t)> Seconds;
    std::function<double(size_t)> X, Y, Z;
};
OnsetEnvelope MotionOnsetEnvelope(const MotionSamples& motion);

// How high a step of the envelope must rise to count as an onset rather than noise.
double OnsetThreshold(const OnsetEnvelope& envelope);

// An onset found in an envelope: its time, refined below one step, and its strength.
struct Onset {
    double Seconds = 0.0;
    double Strength = 0.0;
};
// The envelope's clear peaks: local maxima standing above the envelope's noise by a wide margin,
// at least 0.1 s apart (the stronger kept).
std::vector<Onset> FindOnsets(const OnsetEnvelope& envelope);

} // namespace alignment
