// Number handling shared by polling and the derived values: reading a value text as a number,
// publishing a result as integer text, and the first-order filter that smooths OID and tag values.
// Results are computed in extended precision (long double) and published rounded to the nearest
// integer with ties to even (RoundHalfEven of common/Numbers.h, which also reads integers), so a
// state of 57.5 reads 58 and 58.5 reads 58.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/MainStructures.h"

namespace vanta {

// A decimal number ("42", "-7", "3.25", "1e3"); nullopt for anything else (empty text, hex,
// "inf", "nan", surrounding text).
std::optional<long double> ParseDecimal(std::string_view text);

// The decimal text of `value` rounded to the nearest integer, ties to even; nullopt when the value
// is not finite.
std::optional<std::string> RoundedText(long double value);

// One filter step: state + (input - state) * refreshRate / timeConstant. nullopt when the step
// fails (a time constant of 0, a result that is not finite); the caller then keeps the old state.
std::optional<long double> FilterStep(long double state, long double input,
                                      std::uint32_t refreshRate, std::uint32_t timeConstant);

// The filter update done after every new value of an OID or tag: when `enabled`, runs one step
// with `input` (nullopt when the value was not numeric) and publishes the rounded state; on any
// failure, or when the filter is off, publishes "0" and leaves the state as it was.
void UpdateFilter(bool enabled, std::optional<long double> input, std::uint32_t refreshRate,
                  std::uint32_t timeConstant, long double& state, TLiveValue& out);

}  // namespace vanta
