#include "common/Numbers.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace vanta {

std::optional<std::int32_t> ParseInt32(std::string_view text) {
  // from_chars takes a minus sign but no plus sign; one sign at most.
  if (text.starts_with('+') && !text.starts_with("+-")) text.remove_prefix(1);
  std::int32_t value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

long double RoundHalfEven(long double value) {
  // nearbyintl rounds in the current mode, which is round-to-nearest-even; adding 0 turns a -0
  // into 0.
  return std::nearbyintl(value) + 0.0L;
}

std::int32_t RoundToInt32(long double value) {
  using Limits = std::numeric_limits<std::int32_t>;
  if (std::isnan(value)) return 0;
  const long double rounded = RoundHalfEven(value);
  if (rounded <= Limits::min()) return Limits::min();
  if (rounded >= Limits::max()) return Limits::max();
  return static_cast<std::int32_t>(rounded);
}

}  // namespace vanta
