/*
 * Reads value text as a long double only after a strict decimal syntax check, turns a finite
 * result into rounded integer text, and advances a first-order filter. UpdateFilter chains
 * FilterStep and RoundedText, and otherwise publishes "0".
 */
#include "snmp/Filter.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "common/Numbers.h"

namespace vanta {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// [sign] digits [. digits] [e [sign] digits], at least one digit before the exponent.
bool IsDecimalSyntax(std::string_view t) {
  std::size_t i = 0;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
  std::size_t digits = 0;
  while (i < t.size() && IsDigit(t[i])) ++i, ++digits;
  if (i < t.size() && t[i] == '.') {
    ++i;
    while (i < t.size() && IsDigit(t[i])) ++i, ++digits;
  }
  // Digits on either side of the point count, so ".5" and "5." pass while ".", "+" and "e3" fail.
  if (digits == 0) return false;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    std::size_t expDigits = 0;
    while (i < t.size() && IsDigit(t[i])) ++i, ++expDigits;
    if (expDigits == 0) return false;
  }
  // Trailing text such as "12abc" or a space leaves i short of the end.
  return i == t.size();
}

}  // namespace

std::optional<long double> ParseDecimal(std::string_view text) {
  if (!IsDecimalSyntax(text)) return std::nullopt;
  const std::string copy(text);  // strtold needs a terminated string
  const long double value = std::strtold(copy.c_str(), nullptr);
  // Valid syntax can still overflow, e.g. "1e99999" reads as infinity and is refused here.
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

std::optional<std::string> RoundedText(long double value) {
  if (!std::isfinite(value)) return std::nullopt;
  const long double rounded = RoundHalfEven(value);  // a small negative value never reads "-0"
  char buf[5000];
  const int n = std::snprintf(buf, sizeof buf, "%.0Lf", rounded);
  // A result that does not fit the buffer is refused rather than truncated.
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buf) return std::nullopt;
  return std::string(buf, static_cast<std::size_t>(n));
}

std::optional<long double> FilterStep(long double state, long double input,
                                      std::uint32_t refreshRate, std::uint32_t timeConstant) {
  if (timeConstant == 0) return std::nullopt;
  // Example: state 50, input 60, refreshRate 1000, timeConstant 4000 gives 50 + 10 * 0.25 = 52.5,
  // published as "52".
  const long double next = state + (input - state) * static_cast<long double>(refreshRate) /
                                       static_cast<long double>(timeConstant);
  if (!std::isfinite(next)) return std::nullopt;
  return next;
}

void UpdateFilter(bool enabled, std::optional<long double> input, std::uint32_t refreshRate,
                  std::uint32_t timeConstant, long double& state, TLiveValue& out) {
  if (enabled && input) {
    if (const auto next = FilterStep(state, *input, refreshRate, timeConstant)) {
      if (const auto text = RoundedText(*next)) {
        // The state changes only after both the step and its text succeed.
        state = *next;
        out.SetFilteredValue(*text);
        return;
      }
    }
  }
  out.SetFilteredValue("0");
}

}  // namespace vanta
