// Slice-by-16 CRC-32. Table k maps a byte to its CRC contribution when it is followed by k zero bytes,
// so sixteen input bytes fold into the register with sixteen independent look-ups per step instead of
// a chain of sixteen dependent ones. The tables (16 KiB) are built at compile time.
#include "Crc32.h"

#include <array>
#include <bit>
#include <cstring>

namespace unzip {
namespace {

constexpr uint32_t kPolynomial = 0xEDB88320u; // reflected form of 0x04C11DB7
constexpr int kSlices = 16;

using Tables = std::array<std::array<uint32_t, 256>, kSlices>;

constexpr Tables makeTables() {
    Tables t{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? (c >> 1) ^ kPolynomial : c >> 1;
        t[0][n] = c;
    }
    for (int s = 1; s < kSlices; ++s)
        for (uint32_t n = 0; n < 256; ++n)
            t[s][n] = (t[s - 1][n] >> 8) ^ t[0][t[s - 1][n] & 0xFF];
    return t;
}

constexpr Tables kTables = makeTables();

inline uint32_t load32(const uint8_t* p) noexcept {
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    if constexpr (std::endian::native == std::endian::big)
        v = __builtin_bswap32(v);
    return v;
}

} // namespace

uint32_t Crc32Update(uint32_t crc, const uint8_t* data, size_t size) noexcept {
    const auto& t = kTables;
    while (size >= kSlices) {
        const uint32_t a = load32(data) ^ crc;
        const uint32_t b = load32(data + 4);
        const uint32_t c = load32(data + 8);
        const uint32_t d = load32(data + 12);
        crc = t[15][a & 0xFF] ^ t[14][(a >> 8) & 0xFF] ^ t[13][(a >> 16) & 0xFF] ^ t[12][a >> 24] ^
              t[11][b & 0xFF] ^ t[10][(b >> 8) & 0xFF] ^ t[9][(b >> 16) & 0xFF] ^ t[8][b >> 24] ^
              t[7][c & 0xFF] ^ t[6][(c >> 8) & 0xFF] ^ t[5][(c >> 16) & 0xFF] ^ t[4][c >> 24] ^
              t[3][d & 0xFF] ^ t[2][(d >> 8) & 0xFF] ^ t[1][(d >> 16) & 0xFF] ^ t[0][d >> 24];
        data += kSlices;
        size -= kSlices;
    }
    while (size-- > 0)
        crc = (crc >> 8) ^ t[0][(crc ^ *data++) & 0xFF];
    return crc;
}

} // namespace unzip
