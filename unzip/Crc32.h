// The ZIP CRC-32: reflected, polynomial 0xEDB88320 (the same values as zlib's crc32()).
#pragma once

#include <cstddef>
#include <cstdint>

namespace unzip {

// Register form: start with 0xFFFFFFFF, feed blocks, invert at the end (Crc32 below does all three).
uint32_t Crc32Update(uint32_t crcRegister, const uint8_t* data, size_t size) noexcept;

inline uint32_t Crc32(const uint8_t* data, size_t size) noexcept {
    return ~Crc32Update(0xFFFFFFFFu, data, size);
}

} // namespace unzip
