// The one integer reader and the one rounding rule of the gateway.
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

#include <gtest/gtest.h>

#include "common/Numbers.h"

namespace vanta {
namespace {

// Each text is paired with the value ParseInt32 must return, and nullopt means the text is
// refused. The accepted cases are the two 32-bit limits and an optional leading sign. Everything
// else is refused: one past either limit, a fraction, an empty text, a lone or doubled sign,
// surrounding spaces, a hex prefix and trailing letters.
TEST(Numbers, IntegersAreDecimal32BitTextsAndNothingElse) {
  const std::pair<const char*, std::optional<std::int32_t>> integers[] = {
      {"0", 0}, {"-296", -296}, {"+12", 12}, {"2147483647", 2147483647},
      {"-2147483648", INT32_MIN}, {"2147483648", std::nullopt}, {"4294967000", std::nullopt},
      {"1.5", std::nullopt}, {"", std::nullopt}, {"-", std::nullopt}, {"+", std::nullopt},
      {"12a", std::nullopt}, {" 5", std::nullopt}, {"5 ", std::nullopt}, {"0x10", std::nullopt},
      {"+-1", std::nullopt}, {"No Such Object", std::nullopt},
  };
  // The text is streamed into the failure message, so a failing case names itself.
  for (const auto& [text, value] : integers) EXPECT_EQ(ParseInt32(text), value) << text;
}

// Only exact halves go to the even neighbour, so 57.5 gives 58 while 58.5 gives 58, and -2.5 gives
// -2. Other values go to the nearest integer, so 100.4 gives 100. The 4294967296.5 case shows the
// rounding still holds beyond the 32-bit range.
TEST(Numbers, RoundingIsToNearestWithHalvesToEven) {
  const std::pair<long double, long double> reals[] = {
      {0.5L, 0}, {1.5L, 2}, {2.5L, 2}, {57.5L, 58}, {58.5L, 58}, {-0.5L, 0}, {-1.5L, -2},
      {-2.5L, -2}, {100.4L, 100}, {4294967296.5L, 4294967296.0L},
  };
  for (const auto& [value, rounded] : reals) {
    EXPECT_EQ(RoundHalfEven(value), rounded) << static_cast<double>(value);
  }
  // An EXPECT_EQ against 0 would also pass for -0, so the sign bit is checked on its own.
  EXPECT_FALSE(std::signbit(RoundHalfEven(-0.4L)));  // never -0
}

// RoundToInt32 rounds halves to even and then saturates. 2147483647.4 lands exactly on the
// maximum, and anything past either bound, infinities included, clamps to that bound. NaN has no
// side to clamp to and gives 0.
TEST(Numbers, Int32FiguresStopAtTheLimits) {
  using Limits = std::numeric_limits<std::int32_t>;
  const std::pair<long double, std::int32_t> cases[] = {
      {17.5L, 18}, {52.5L, 52}, {-3.5L, -4}, {2147483646.5L, 2147483646},
      {2147483647.4L, Limits::max()}, {3.5e9L, Limits::max()}, {-3.5e9L, Limits::min()},
      {std::numeric_limits<long double>::infinity(), Limits::max()},
      {-std::numeric_limits<long double>::infinity(), Limits::min()},
      {std::numeric_limits<long double>::quiet_NaN(), 0},
  };
  for (const auto& [value, rounded] : cases) {
    EXPECT_EQ(RoundToInt32(value), rounded) << static_cast<double>(value);
  }
}

}  // namespace
}  // namespace vanta
