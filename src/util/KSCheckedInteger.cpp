#include "util/KSCheckedInteger.h"

#include <cmath>

std::optional<qint64> KSCheckedInteger::fromDouble(double value)
{
    // Both bounds are powers of two, exact as doubles; NaN fails both comparisons.
    constexpr double lowest = -9223372036854775808.0; // -2^63, representable
    constexpr double beyond = 9223372036854775808.0;  // 2^63, one past the largest
    if (!(value >= lowest && value < beyond))
        return std::nullopt;
    return qint64(std::trunc(value));
}
