// Reading value texts as integers and rounding computed figures: one rule for the whole gateway,
// so that a value reads and rounds the same in the polling threads, the derived values and the
// items the OPC side serves.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace vanta {

// A decimal 32-bit integer: an optional sign, digits, within the type's range, nothing else (no
// blanks, no hex, no fraction); nullopt otherwise.
std::optional<std::int32_t> ParseInt32(std::string_view text);

// To the nearest integer, halves to even (57.5 reads 58, 58.5 reads 58); a negative value that
// rounds to zero is 0, never -0.
long double RoundHalfEven(long double value);

// RoundHalfEven as a 32-bit integer. A figure beyond the type's range is its nearest limit and
// one that is not a number is 0: the conversion of such a value has no defined result.
std::int32_t RoundToInt32(long double value);

}  // namespace vanta
