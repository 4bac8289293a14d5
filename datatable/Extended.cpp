#include "Extended.h"

#include <cstring>
#include <limits>

namespace detail {

double ExtendedToDouble(const uint8_t b[10]) {
    uint64_t mant;
    std::memcpy(&mant, b, 8); // little-endian hosts only, as the build targets
    const unsigned se = b[8] | (b[9] << 8);
    const uint64_t sign = static_cast<uint64_t>(se >> 15) << 63;
    const int exp = static_cast<int>(se & 0x7fff);
    uint64_t bits;
    if (exp == 0x7fff) {
        if ((mant << 1) == 0)
            bits = sign | 0x7ff0000000000000ull;
        else
            bits = sign | 0x7ff8000000000000ull | ((mant << 1) >> 12);
    } else if (mant == 0 || exp == 0) {
        // Zero, or an extended denormal: far below the smallest double (2^-16382 < 2^-1074).
        bits = sign;
    } else if (!(mant >> 63)) {
        bits = 0x7ff8000000000000ull; // unnormal: invalid operand
    } else {
        int e = exp - 16383; // value = mant * 2^(e - 63)
        if (e > 1023) {
            bits = sign | 0x7ff0000000000000ull;
        } else {
            // Shift the 64-bit mantissa down to 53 bits (more for subnormal results), rounding to
            // nearest, ties to even.
            int shift = 11 + (e < -1022 ? -1022 - e : 0);
            uint64_t q;
            if (shift >= 65) {
                q = 0;
            } else if (shift == 64) {
                q = mant > (1ull << 63) ? 1 : 0; // exactly half rounds to even (0)
            } else {
                q = mant >> shift;
                const uint64_t rem = mant & ((1ull << shift) - 1);
                const uint64_t half = 1ull << (shift - 1);
                if (rem > half || (rem == half && (q & 1)))
                    ++q;
            }
            if (e >= -1022) {
                if (q >> 53) { // rounding carried into a new bit
                    q >>= 1;
                    ++e;
                }
                if (e > 1023)
                    bits = sign | 0x7ff0000000000000ull;
                else
                    bits = sign | (static_cast<uint64_t>(e + 1023) << 52) | (q & 0xfffffffffffffull);
            } else {
                bits = sign | q; // a carry into bit 52 is the smallest normal, which the pattern encodes
            }
        }
    }
    double d;
    std::memcpy(&d, &bits, 8);
    return d;
}

void DoubleToExtended(double value, uint8_t b[10]) {
    uint64_t bits;
    std::memcpy(&bits, &value, 8);
    const unsigned sign = static_cast<unsigned>(bits >> 63);
    const int exp = static_cast<int>((bits >> 52) & 0x7ff);
    const uint64_t frac = bits & 0xfffffffffffffull;
    uint64_t mant = 0;
    unsigned e = 0;
    if (exp == 0x7ff) {
        e = 0x7fff;
        mant = (1ull << 63) | (frac << 11);
        if (frac)
            mant |= 1ull << 62; // quiet NaN
    } else if (exp == 0) {
        if (frac) {
            int shift = 0;
            uint64_t m = frac;
            while (!(m >> 52)) {
                m <<= 1;
                ++shift;
            }
            mant = m << 11;
            e = static_cast<unsigned>(-1022 - shift + 16383);
        }
    } else {
        mant = (1ull << 63) | (frac << 11);
        e = static_cast<unsigned>(exp - 1023 + 16383);
    }
    std::memcpy(b, &mant, 8);
    const unsigned se = (sign << 15) | e;
    b[8] = static_cast<uint8_t>(se);
    b[9] = static_cast<uint8_t>(se >> 8);
}

} // namespace detail
