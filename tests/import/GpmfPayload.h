// Builds GPMF payloads for tests: big-endian key-length-value records, padded to 4 bytes, nested ones
// holding their children.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

class GpmfPayload {
public:
    // A record of repeat samples of size bytes each (type 0 = nested: data is the children).
    static std::string Record(const char key[5], char type, uint8_t size, uint16_t repeat,
                              const std::string& data) {
        std::string r(key, 4);
        r += type;
        r += static_cast<char>(size);
        r += static_cast<char>(repeat >> 8);
        r += static_cast<char>(repeat & 0xFF);
        r += data;
        r.append((4 - data.size() % 4) % 4, '\0');
        return r;
    }
    static std::string Nested(const char key[5], const std::string& children) {
        return Record(key, 0, 4, static_cast<uint16_t>(children.size() / 4), children);
    }
    static std::string Int16s(const std::vector<int>& values) {
        std::string s;
        for (int v : values) {
            s += static_cast<char>((v >> 8) & 0xFF);
            s += static_cast<char>(v & 0xFF);
        }
        return s;
    }
    static std::string UInt32(uint32_t v) {
        return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                           static_cast<char>(v)};
    }
    static std::string Floats(const std::vector<float>& values) {
        std::string s;
        for (float f : values) {
            uint32_t bits;
            std::memcpy(&bits, &f, 4);
            s += UInt32(bits);
        }
        return s;
    }
    // A device with one accelerometer stream of int16 triples (x, y, z per sample as stored).
    static std::string Accelerometer(const std::vector<int>& xyz, int scale, uint32_t samplesSoFar,
                                     const std::string& orientation = "",
                                     const std::string& unit = "m/s\xB2") {
        std::string stream = Record("TSMP", 'L', 4, 1, UInt32(samplesSoFar));
        stream += Record("STNM", 'c', 1, 13, "Accelerometer");
        if (!orientation.empty())
            stream += Record("ORIN", 'c', static_cast<uint8_t>(orientation.size()), 1, orientation);
        stream += Record("SIUN", 'c', static_cast<uint8_t>(unit.size()), 1, unit);
        stream += Record("SCAL", 's', 2, 1, Int16s({scale}));
        stream += Record("ACCL", 's', 6, static_cast<uint16_t>(xyz.size() / 3), Int16s(xyz));
        // A gyroscope stream beside it, as cameras write: it must not be taken for the accelerometer.
        std::string gyro = Record("STNM", 'c', 1, 9, "Gyroscope");
        gyro += Record("SCAL", 's', 2, 1, Int16s({1}));
        gyro += Record("GYRO", 's', 6, 1, Int16s({7, 8, 9}));
        return Nested("DEVC",
                      Record("DVNM", 'c', 1, 6, "Camera") + Nested("STRM", stream) + Nested("STRM", gyro));
    }
};
