// Little-endian field reads for the archive records (ZIP stores every number least significant byte
// first). Callers check the bounds before reading.
#pragma once

#include <cstdint>

namespace unzip::detail {

inline uint16_t get16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}
inline uint32_t get32(const uint8_t* p) {
    return get16(p) | static_cast<uint32_t>(get16(p + 2)) << 16;
}
inline uint64_t get64(const uint8_t* p) {
    return get32(p) | static_cast<uint64_t>(get32(p + 4)) << 32;
}

} // namespace unzip::detail
