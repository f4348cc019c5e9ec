/*
 * A table of doubles is run through the conversion, which must cut the fraction off towards zero
 * and give no value where the result would not fit a qint64.
 */
#include "util/KSCheckedInteger.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

TEST(KSCheckedIntegerTest, OnlyValuesAnIntegerHoldsAreConverted)
{
    struct Case {
        double value;
        std::optional<qint64> expected;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    // Doubles just below 2^63 lie 1024 apart, so the largest one that fits is 2^63 - 1024, while
    // the lower bound -2^63 is itself a double and fits.
    const Case cases[] = {
        {0.0, 0},
        {-0.0, 0},
        {1234.9, 1234},
        {-1.5, -1},
        {std::nextafter(9223372036854775808.0, 0.0), Q_INT64_C(9223372036854774784)},
        {9223372036854775808.0, std::nullopt}, // 2^63
        {1.8446744073709552e19, std::nullopt}, // 2^64
        {-9223372036854775808.0, std::numeric_limits<qint64>::min()},
        {std::nextafter(-9223372036854775808.0, -infinity), std::nullopt},
        {1e300, std::nullopt},
        {infinity, std::nullopt},
        {-infinity, std::nullopt},
        {nan, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(KSCheckedInteger::fromDouble(c.value), c.expected) << c.value;
}
