// The key-length-value walk over one payload of a camera's metadata track (GPMF): the accelerometer's
// samples, scaled and in the camera's axes.
//
// A record is a 4-character key, a 1-byte type (0 = nested records follow), a 1-byte sample size and a
// 2-byte big-endian repeat count; its data (size x repeat bytes) is padded to 4 bytes. Devices (DEVC)
// hold streams (STRM); a stream's SCAL divides its samples (one divisor, or one per element), SIUN
// names their unit, ORIN names the axis of each element (upper case = that axis, lower case = that
// axis inverted) and TSMP counts the stream's samples so far.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace dataimport {

struct GpmfAccelBlock {
    std::vector<double> Xyz; // three values per sample, in g, camera X, Y, Z
    bool HasSampleCount = false;
    uint64_t SampleCount = 0; // TSMP: samples of the stream so far, these included
    std::string Orientation;  // ORIN as found ("" when absent: the elements are X, Y, Z)
};

// The ACCL streams of the payload, in the order found. EImportError "malformed camera data: ..." when a
// record runs past its parent, nests too deep or holds an unusable accelerometer stream.
std::vector<GpmfAccelBlock> WalkGpmfAccel(const uint8_t* data, size_t size);

} // namespace dataimport
