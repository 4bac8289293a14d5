// The 80-bit x87 extended float of the stream: 64-bit mantissa with an explicit leading bit, then a
// 15-bit exponent biased by 16383 and the sign in the top bit, little-endian.
#pragma once

#include <cfloat>
#include <cstdint>
#include <cstring>

namespace detail {

// Rounds to the nearest double (ties to even); infinities and NaNs carry over, values beyond the
// double range become infinities, an unnormal (leading bit clear, exponent non-zero) is a NaN as on
// the x87.
double ExtendedToDouble(const uint8_t bytes[10]);
// The same result, quicker for the values data files hold: a normal extended whose exponent lies in
// the double's normal range converts by integer arithmetic (drop the explicit leading bit and the low
// 11 mantissa bits, rounding to nearest, ties to even; a carry out of the fraction steps the exponent,
// up to infinity, as it must). Everything else takes the exact general path.
inline double ExtendedToDoubleFast(const uint8_t bytes[10]) {
    uint64_t mant;
    uint16_t signExp;
    std::memcpy(&mant, bytes, 8);
    std::memcpy(&signExp, bytes + 8, 2);
    // Double exponents 1 to 2046 are extended exponents 15361 to 17406 (bias 16383 against 1023).
    const unsigned biased = (signExp & 0x7fffu) - 15360u;
    if (biased - 1u > 2045u || !(mant >> 63))
        return ExtendedToDouble(bytes);
    const uint64_t low = mant & 0x7ff;
    uint64_t bits = (static_cast<uint64_t>(biased) << 52) | ((mant >> 11) & 0xfffffffffffffull);
    bits += (low > 0x400) | ((low == 0x400) & (bits & 1));
    bits |= static_cast<uint64_t>(signExp >> 15) << 63;
    double d;
    std::memcpy(&d, &bits, 8);
    return d;
}
// Exact: every double has an extended form.
void DoubleToExtended(double value, uint8_t bytes[10]);

} // namespace detail
