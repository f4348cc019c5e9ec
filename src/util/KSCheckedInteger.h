#pragma once

#include <QtGlobal>

#include <optional>

// A double (sizes and byte counts are doubles throughout the model) as a 64-bit integer,
// only where the integer can hold it. Casting a double outside the integer's range is
// undefined behaviour and in practice prints -9223372036854775808 for a size of 2^63, so
// every conversion of a size to an integer goes through here and treats "no value" as an
// unknown size.
class KSCheckedInteger {
public:
    // The value with its fraction cut off (towards zero); nullopt for NaN, infinities and
    // values outside [-2^63, 2^63).
    static std::optional<qint64> fromDouble(double value);
};
