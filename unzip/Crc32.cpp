// CRC-32 two ways, same values:
// - slice-by-16: table k maps a byte to its CRC contribution when it is followed by k zero bytes, so
//   sixteen input bytes fold into the register with sixteen independent look-ups per step instead of
//   a chain of sixteen dependent ones. The tables (16 KiB) are built at compile time.
// - on x86-64 with carry-less multiply (checked at run time), blocks of 64 bytes or more are folded
//   four 128-bit lanes at a time. Folding keeps the data's residue modulo the polynomial, so the
//   final 128-bit lane is an equivalent 16-byte message; its CRC (from a zero register, since the
//   starting register was XORed into the first bytes) is taken with the tables, which saves the
//   Barrett reduction step.
#include "Crc32.h"

#include <array>
#include <bit>
#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define UNZIP_CRC32_CLMUL 1
#include <immintrin.h>
#endif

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

uint32_t crc32Tables(uint32_t crc, const uint8_t* data, size_t size) noexcept {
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

#ifdef UNZIP_CRC32_CLMUL
// Folding constants for the reflected polynomial: x^(4*128+32) and x^(4*128-32) mod P for the four-lane
// stride, x^(128+32) and x^(128-32) mod P for one lane (each shifted left by one bit for the
// reflected multiply).
#define UNZIP_CLMUL_TARGET __attribute__((target("pclmul,sse4.1")))

UNZIP_CLMUL_TARGET inline __m128i load(const uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

UNZIP_CLMUL_TARGET inline __m128i fold(__m128i x, __m128i k, __m128i next) {
    return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11)),
                         next);
}

UNZIP_CLMUL_TARGET uint32_t crc32Clmul(uint32_t crc, const uint8_t* data, size_t size) noexcept {
    const __m128i k1k2 = _mm_set_epi64x(0x01c6e41596, 0x0154442bd4);
    const __m128i k3k4 = _mm_set_epi64x(0x00ccaa009e, 0x01751997d0);

    __m128i x0 = _mm_xor_si128(load(data), _mm_cvtsi32_si128(static_cast<int>(crc)));
    __m128i x1 = load(data + 16), x2 = load(data + 32), x3 = load(data + 48);
    data += 64;
    size -= 64;
    while (size >= 64) {
        x0 = fold(x0, k1k2, load(data));
        x1 = fold(x1, k1k2, load(data + 16));
        x2 = fold(x2, k1k2, load(data + 32));
        x3 = fold(x3, k1k2, load(data + 48));
        data += 64;
        size -= 64;
    }
    x0 = fold(x0, k3k4, x1);
    x0 = fold(x0, k3k4, x2);
    x0 = fold(x0, k3k4, x3);
    while (size >= 16) {
        x0 = fold(x0, k3k4, load(data));
        data += 16;
        size -= 16;
    }
    alignas(16) uint8_t lane[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(lane), x0);
    return crc32Tables(crc32Tables(0, lane, sizeof lane), data, size);
}

const bool kHaveClmul = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");

// The same folding four 512-bit lanes (256 bytes) at a time where the processor multiplies in 512-bit
// registers: each 128-bit part of a lane folds over the whole 2048-bit stride, the four lanes then fold
// into one (by 512 bits), its four parts into the last (by 384, 256 and 128 bits), and the 128-bit
// path above takes the rest.
#define UNZIP_VCLMUL_TARGET __attribute__((target("avx512f,avx512vl,avx512bw,vpclmulqdq,pclmul,sse4.1")))

UNZIP_VCLMUL_TARGET inline __m512i load512(const uint8_t* p) {
    return _mm512_loadu_si512(p);
}

// The same pair of constants in each 128-bit part (low, high).
UNZIP_VCLMUL_TARGET inline __m512i lanes(long long low, long long high) {
    return _mm512_set_epi64(high, low, high, low, high, low, high, low);
}

UNZIP_VCLMUL_TARGET inline __m512i fold512(__m512i x, __m512i k, __m512i next) {
    return _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(x, k, 0x00),
                                     _mm512_clmulepi64_epi128(x, k, 0x11), next, 0x96);
}

UNZIP_VCLMUL_TARGET uint32_t crc32Vclmul(uint32_t crc, const uint8_t* data, size_t size) noexcept {
    const __m512i k2048 = lanes(0x011542778a, 0x01322d1430);
    const __m512i k512 = lanes(0x0154442bd4, 0x01c6e41596);

    __m512i x0 =
        _mm512_xor_si512(load512(data), _mm512_zextsi128_si512(_mm_cvtsi32_si128(static_cast<int>(crc))));
    __m512i x1 = load512(data + 64), x2 = load512(data + 128), x3 = load512(data + 192);
    data += 256;
    size -= 256;
    while (size >= 256) {
        x0 = fold512(x0, k2048, load512(data));
        x1 = fold512(x1, k2048, load512(data + 64));
        x2 = fold512(x2, k2048, load512(data + 128));
        x3 = fold512(x3, k2048, load512(data + 192));
        data += 256;
        size -= 256;
    }
    x0 = fold512(x0, k512, x1);
    x0 = fold512(x0, k512, x2);
    x0 = fold512(x0, k512, x3);
    // Parts 0, 1 and 2 of the lane fold by 384, 256 and 128 bits onto part 3.
    const __m512i kParts = _mm512_set_epi64(0, 0, 0x00ccaa009e, 0x01751997d0, 0x015a546366, 0x00f1da05aa,
                                            0x0174359406, 0x003db1ecdc);
    const __m512i parts = _mm512_xor_si512(_mm512_clmulepi64_epi128(x0, kParts, 0x00),
                                           _mm512_clmulepi64_epi128(x0, kParts, 0x11));
    // Through memory: GCC 12's part-extracting intrinsics warn about their own undefined operands.
    alignas(64) __m128i p[4], last[4];
    _mm512_store_si512(p, parts);
    _mm512_store_si512(last, x0);
    __m128i x = _mm_xor_si128(_mm_xor_si128(p[0], p[1]), _mm_xor_si128(p[2], last[3]));
    const __m128i k3k4 = _mm_set_epi64x(0x00ccaa009e, 0x01751997d0);
    while (size >= 16) {
        x = fold(x, k3k4, load(data));
        data += 16;
        size -= 16;
    }
    alignas(16) uint8_t lane[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(lane), x);
    return crc32Tables(crc32Tables(0, lane, sizeof lane), data, size);
}

const bool kHaveVclmul = __builtin_cpu_supports("vpclmulqdq") && __builtin_cpu_supports("avx512f") &&
                         __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512bw") &&
                         kHaveClmul;
#endif

} // namespace

uint32_t Crc32Update(uint32_t crc, const uint8_t* data, size_t size) noexcept {
#ifdef UNZIP_CRC32_CLMUL
    if (size >= 256 && kHaveVclmul)
        return crc32Vclmul(crc, data, size);
    if (size >= 64 && kHaveClmul)
        return crc32Clmul(crc, data, size);
#endif
    return crc32Tables(crc, data, size);
}

} // namespace unzip
