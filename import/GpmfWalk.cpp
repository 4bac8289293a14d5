/*
 * Walks the nested key-length-value records of one camera metadata payload and turns each
 * accelerometer record into a block of g values in camera X, Y, Z order. WalkGpmfAccel starts walk
 * with no stream, and walk recurses into nested records, giving each STRM a fresh StreamState that
 * the stream's later SCAL, SIUN, ORIN and TSMP records fill in. When an ACCL record is met, accl
 * converts it with whatever that state holds at that moment, so those settings only count when
 * they come before it. Layout or content errors throw EImportError through malformed.
 */
#include "GpmfWalk.h"

#include "ImportError.h"

#include <array>
#include <cmath>
#include <cstring>

namespace dataimport {

namespace {

// Deeper than any real payload (device, stream, value); a fuzzed one must not exhaust the stack.
constexpr int kMaxDepth = 8;
constexpr double kStandardGravity = 9.80665;

[[noreturn]] void malformed(const std::string& what) {
    throw EImportError("malformed camera data: " + what);
}

// Big-endian 32-bit read: bytes 00 00 01 02 give 258.
uint32_t be32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// Bytes per element for each type letter; 0 marks a type this walk cannot read, which values and
// accl treat as unusable.
size_t typeSize(char type) {
    switch (type) {
    case 'b':
    case 'B':
    case 'c':
        return 1;
    case 's':
    case 'S':
        return 2;
    case 'l':
    case 'L':
    case 'f':
    case 'F':
    case 'q':
        return 4;
    case 'd':
    case 'j':
    case 'J':
    case 'Q':
        return 8;
    default:
        return 0;
    }
}

// One big-endian element as a double.
double element(char type, const uint8_t* p) {
    switch (type) {
    case 'b':
        return static_cast<int8_t>(p[0]);
    case 'B':
        return p[0];
    case 's':
        return static_cast<int16_t>((p[0] << 8) | p[1]);
    case 'S':
        return static_cast<uint16_t>((p[0] << 8) | p[1]);
    case 'l':
        return static_cast<int32_t>(be32(p));
    case 'L':
        return be32(p);
    case 'f': {
        const uint32_t bits = be32(p);
        float f;
        std::memcpy(&f, &bits, 4);
        return f;
    }
    // Raw 0x00018000 is 98304, and 98304 / 65536 gives 1.5.
    case 'q': // Q15.16 fixed point
        return static_cast<int32_t>(be32(p)) / 65536.0;
    case 'd':
    case 'j':
    case 'J':
    case 'Q': {
        // The two big-endian halves form the 64-bit pattern that each 8-byte type then reads as a
        // double, as signed or unsigned, or as Q31.32.
        const uint64_t bits = (uint64_t{be32(p)} << 32) | be32(p + 4);
        if (type == 'd') {
            double d;
            std::memcpy(&d, &bits, 8);
            return d;
        }
        if (type == 'j')
            return static_cast<double>(static_cast<int64_t>(bits));
        if (type == 'J')
            return static_cast<double>(bits);
        return static_cast<double>(static_cast<int64_t>(bits)) / 4294967296.0; // Q31.32
    }
    default:
        return 0;
    }
}

// Header fields of one record plus a pointer to its data inside the caller's payload, valid only
// while that buffer lives.
struct Record {
    char Key[4];
    char Type;
    size_t Size;   // bytes per sample
    size_t Repeat; // samples
    const uint8_t* Data;
    size_t Bytes; // Size * Repeat
};

// What a stream has said so far about the samples that follow.
struct StreamState {
    std::vector<double> Scale;
    double UnitToG = 1 / kStandardGravity; // the format's accelerometers report m/s² unless SIUN says g
    std::string Orientation;
    bool HasSampleCount = false;
    uint64_t SampleCount = 0;
};

// Every element of every sample as one flat list; empty when the type is unreadable or the sample
// size is not a whole number of elements.
std::vector<double> values(const Record& r) {
    const size_t each = typeSize(r.Type);
    std::vector<double> out;
    if (each == 0 || r.Size % each != 0)
        return out;
    for (size_t i = 0; i + each <= r.Bytes; i += each)
        out.push_back(element(r.Type, r.Data + i));
    return out;
}

// Camera axis (0..2) and sign of each of the first three elements, from ORIN.
bool axesOf(const std::string& orin, std::array<int, 3>& axis, std::array<double, 3>& sign) {
    if (orin.empty()) {
        axis = {0, 1, 2};
        sign = {1, 1, 1};
        return true;
    }
    // For example "ZXy" sends element 0 to Z, element 1 to X and element 2 to Y with its sign
    // inverted; a repeated axis, a letter outside X..Z or fewer than three characters is rejected.
    if (orin.size() < 3)
        return false;
    bool seen[3] = {false, false, false};
    for (int i = 0; i < 3; ++i) {
        const char c = orin[i];
        const char upper = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
        if (upper < 'X' || upper > 'Z' || seen[upper - 'X'])
            return false;
        axis[i] = upper - 'X';
        seen[axis[i]] = true;
        sign[i] = c == upper ? 1 : -1;
    }
    return true;
}

void accl(const Record& r, const StreamState& s, std::vector<GpmfAccelBlock>& out) {
    const size_t each = typeSize(r.Type);
    if (each == 0 || r.Size % each != 0 || r.Size / each < 3)
        malformed("an accelerometer sample of " + std::to_string(r.Size) + " bytes of type '" +
                  std::string(1, r.Type) + "'");
    std::array<int, 3> axis;
    std::array<double, 3> sign;
    if (!axesOf(s.Orientation, axis, sign))
        malformed("the axis order \"" + s.Orientation + "\"");
    // A single SCAL value divides all three elements; a list gives each element its own divisor,
    // and elements it does not reach keep 1.
    std::array<double, 3> divisor{1, 1, 1};
    for (size_t e = 0; e < 3; ++e) {
        if (s.Scale.size() == 1)
            divisor[e] = s.Scale[0];
        else if (s.Scale.size() > e)
            divisor[e] = s.Scale[e];
        if (divisor[e] == 0 || !std::isfinite(divisor[e]))
            malformed("a scale divisor of 0");
    }
    GpmfAccelBlock block;
    block.HasSampleCount = s.HasSampleCount;
    block.SampleCount = s.SampleCount;
    block.Orientation = s.Orientation;
    block.Xyz.resize(r.Repeat * 3);
    // Element e lands at camera axis axis[e], so Xyz is in X, Y, Z order. Example: type 's' raw
    // 418 with SCAL 418 and SIUN "m/s²" gives 1 m/s², times 1/9.80665 is 0.102 g.
    for (size_t i = 0; i < r.Repeat; ++i) {
        const uint8_t* sample = r.Data + i * r.Size;
        for (size_t e = 0; e < 3; ++e)
            block.Xyz[i * 3 + axis[e]] =
                sign[e] * element(r.Type, sample + e * each) / divisor[e] * s.UnitToG;
    }
    out.push_back(std::move(block));
}

void walk(const uint8_t* p, size_t size, int depth, StreamState* stream, std::vector<GpmfAccelBlock>& out) {
    if (depth > kMaxDepth)
        malformed("records nested too deep");
    size_t at = 0;
    // A record needs its 8-byte header; trailing bytes shorter than that are ignored.
    while (size - at >= 8) {
        Record r;
        std::memcpy(r.Key, p + at, 4);
        r.Type = static_cast<char>(p[at + 4]);
        r.Size = p[at + 5];
        r.Repeat = (size_t{p[at + 6]} << 8) | p[at + 7];
        r.Bytes = r.Size * r.Repeat;
        // Data is padded to a multiple of 4: size 6 with repeat 1 is 6 bytes, padded to 8, so the
        // next record starts 16 bytes on. Comparing against size - at - 8 cannot underflow because
        // the loop leaves at least 8 bytes.
        const size_t padded = (r.Bytes + 3) & ~size_t{3};
        if (padded > size - at - 8)
            malformed("a record runs past its end");
        r.Data = p + at + 8;
        at += 8 + padded;
        if (r.Key[0] == 0 && r.Key[1] == 0 && r.Key[2] == 0 && r.Key[3] == 0)
            continue; // padding
        const std::string key(r.Key, 4);
        // Type 0 holds nested records: a STRM opens fresh state so one stream's scale and units
        // never carry into the next, while other containers such as DEVC pass the current stream
        // on.
        if (r.Type == 0) {
            if (key == "STRM") {
                StreamState own;
                walk(r.Data, r.Bytes, depth + 1, &own, out);
            } else {
                walk(r.Data, r.Bytes, depth + 1, stream, out);
            }
            continue;
        }
        // Outside any STRM (stream is null at the top level) value records are ignored.
        if (!stream)
            continue;
        if (key == "SCAL") {
            stream->Scale = values(r);
        } else if (key == "SIUN") {
            // A unit that starts with "g" and holds no '/' is taken as g, and anything else, such
            // as "m/s²", as m/s²; only the first sample's bytes are read.
            const std::string unit(reinterpret_cast<const char*>(r.Data), r.Size);
            stream->UnitToG =
                (unit.rfind("g", 0) == 0 && unit.find('/') == std::string::npos) ? 1.0 : 1 / kStandardGravity;
        } else if (key == "ORIN" && r.Type == 'c') {
            stream->Orientation.assign(reinterpret_cast<const char*>(r.Data), r.Bytes);
            // Trailing NUL padding is dropped so that axesOf sees only the letters.
            while (!stream->Orientation.empty() && stream->Orientation.back() == '\0')
                stream->Orientation.pop_back();
        } else if (key == "TSMP") {
            const std::vector<double> v = values(r);
            // A count beyond 2^63 is no count (and would not convert).
            if (!v.empty() && v[0] >= 0 && v[0] < 9.2e18) {
                stream->HasSampleCount = true;
                stream->SampleCount = static_cast<uint64_t>(v[0]);
            }
        } else if (key == "ACCL") {
            accl(r, *stream, out);
        }
    }
}

} // namespace

// A payload shorter than one header yields no blocks rather than an error.
std::vector<GpmfAccelBlock> WalkGpmfAccel(const uint8_t* data, size_t size) {
    std::vector<GpmfAccelBlock> out;
    walk(data, size, 0, nullptr, out);
    return out;
}

} // namespace dataimport
