// The 80-bit extended float conversions against the x87's own conversions.
#include "Extended.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <limits>
#include <random>

using detail::DoubleToExtended;
using detail::ExtendedToDouble;
using detail::ExtendedToDoubleFast;

namespace {

// Copies the raw bits so comparisons tell -0.0 from 0.0 and catch a one-ulp rounding difference
// that a plain double comparison would accept or hide.
uint64_t bitsOf(double d) {
    uint64_t b;
    std::memcpy(&b, &d, 8);
    return b;
}

} // namespace

TEST(Extended, EveryKindOfDoubleRoundTrips) {
    const double cases[] = {0.0,
                            -0.0,
                            0.5,
                            1.0,
                            -2.5,
                            1.23456,
                            1e300,
                            -1e-300,
                            std::numeric_limits<double>::min(),        // smallest normal
                            std::numeric_limits<double>::denorm_min(), // smallest subnormal
                            2.5e-310,                                  // a subnormal with many bits
                            std::numeric_limits<double>::max(),
                            std::numeric_limits<double>::infinity(),
                            -std::numeric_limits<double>::infinity()};
    // Every case must come back bit for bit, subnormals and infinities included, so the conversion
    // loses nothing in either direction.
    for (double d : cases) {
        SCOPED_TRACE(d);
        uint8_t e[10];
        DoubleToExtended(d, e);
        EXPECT_EQ(bitsOf(ExtendedToDouble(e)), bitsOf(d));
    }
    // A NaN is checked only by kind, because NaN never equals itself and its payload bits need not
    // survive the trip.
    uint8_t e[10];
    DoubleToExtended(std::numeric_limits<double>::quiet_NaN(), e);
    EXPECT_TRUE(std::isnan(ExtendedToDouble(e)));
}

TEST(Extended, HalfIsTheFormatsExampleBytes) {
    uint8_t e[10];
    DoubleToExtended(0.5, e);
    // The mantissa fills the first eight bytes and sign with exponent the last two, the same
    // layout the hardware test writes below, so byte order is part of what is checked.
    const uint8_t expected[10] = {0, 0, 0, 0, 0, 0, 0, 0x80, 0xFE, 0x3F};
    EXPECT_EQ(0, std::memcmp(e, expected, 10));
}

#if LDBL_MANT_DIG == 64
// Random extended patterns (rounding, overflow, underflow into subnormals, unnormals) must convert
// exactly as the hardware converts them.
TEST(Extended, MatchesHardwareRounding) {
    // A fixed seed makes every run draw the same 200000 patterns, and each failure prints its case
    // index, mantissa and exponent so it can be replayed.
    std::mt19937_64 rng(12345);
    for (int i = 0; i < 200000; ++i) {
        uint8_t e[10];
        uint64_t mant = rng();
        // Forcing bit 63 on every third case keeps normal values common, while the others leave
        // that integer bit random and so also produce unnormals.
        if (i % 3 == 0)
            mant |= 1ull << 63;
        // A double keeps 53 of the 64 mantissa bits, so the low 11 bits are dropped; setting only
        // bit 10 makes the dropped part exactly one half.
        if (i % 7 == 0)
            mant = (mant & ~0x7ffull) | 0x400; // an exact tie below the double's last bit
        unsigned exp;
        switch (i % 4) {
        case 0:
            exp = static_cast<unsigned>(rng() % 0x8000);
            break;
        case 1:
            // 16383 is the extended exponent bias, so this spans unbiased exponents -1022 down to
            // -1091, from the smallest normal double past the smallest subnormal, 2^-1074, into
            // values that round to zero.
            exp = 16383 - 1022 - static_cast<unsigned>(rng() % 70); // around the subnormal range
            break;
        case 2:
            // Unbiased exponents 1020 to 1027 straddle the double's largest exponent, 1023, so
            // some cases stay finite and others overflow to infinity.
            exp = 16383 + 1020 + static_cast<unsigned>(rng() % 8); // around the overflow
            if (i % 5 == 0)
                mant |= ~0ull << 10; // rounds up into the next exponent, or into infinity
            break;
        default:
            exp = 16383 + static_cast<unsigned>(rng() % 200) - 100;
            break;
        }
        // Bit 15 of the exponent word is the sign, chosen at random.
        exp |= (rng() & 1) << 15;
        std::memcpy(e, &mant, 8);
        e[8] = static_cast<uint8_t>(exp);
        e[9] = static_cast<uint8_t>(exp >> 8);
        long double ld = 0;
        // Reading the bytes as a long double is meaningful only because the guard above requires a
        // 64-bit long double mantissa, the x87 format.
        std::memcpy(&ld, e, 10);
        const double hw = static_cast<double>(ld);
        const double sw = ExtendedToDouble(e);
        const double fast = ExtendedToDoubleFast(e);
        // NaN results are compared only as NaNs, since their bit patterns may legitimately differ
        // between hardware and software.
        if (std::isnan(hw)) {
            ASSERT_TRUE(std::isnan(sw)) << i;
            ASSERT_TRUE(std::isnan(fast)) << i;
        } else {
            ASSERT_EQ(bitsOf(sw), bitsOf(hw)) << "case " << i << " mant " << mant << " exp " << exp;
            ASSERT_EQ(bitsOf(fast), bitsOf(hw)) << "fast, case " << i << " mant " << mant << " exp " << exp;
        }
    }
}
#endif
