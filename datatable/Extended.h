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
// The same conversion by the FPU where the host's long double is this very format (x86).
inline double ExtendedToDoubleFast(const uint8_t bytes[10]) {
#if defined(__x86_64__) && LDBL_MANT_DIG == 64
    long double v = 0;
    std::memcpy(&v, bytes, 10);
    return static_cast<double>(v);
#else
    return ExtendedToDouble(bytes);
#endif
}
// Exact: every double has an extended form.
void DoubleToExtended(double value, uint8_t bytes[10]);

} // namespace detail
