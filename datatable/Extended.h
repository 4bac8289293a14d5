// The 80-bit x87 extended float of the stream: 64-bit mantissa with an explicit leading bit, then a
// 15-bit exponent biased by 16383 and the sign in the top bit, little-endian.
#pragma once

#include <cstdint>

namespace detail {

// Rounds to the nearest double (ties to even); infinities and NaNs carry over, values beyond the
// double range become infinities, an unnormal (leading bit clear, exponent non-zero) is a NaN as on
// the x87.
double ExtendedToDouble(const uint8_t bytes[10]);
// Exact: every double has an extended form.
void DoubleToExtended(double value, uint8_t bytes[10]);

} // namespace detail
