#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

#include "common/CRC.h"
#include "common/ShortString.h"

namespace vanta {
namespace {

TEST(Crc32, KnownValues) {
  struct Case {
    std::string data;
    std::uint32_t crc;
  };
  const Case cases[] = {
      {"", 0x00000000u},
      {"a", 0xE8B7BE43u},
      {"123456789", 0xCBF43926u},
      {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
  };
  for (const Case& c : cases) EXPECT_EQ(Crc32(c.data.data(), c.data.size()), c.crc) << c.data;
}

// Every length around the eight-byte stride and every split point must agree with zlib.
TEST(Crc32, MatchesZlibInAnyPieces) {
  std::mt19937 rng(7);
  std::vector<std::uint8_t> data(4099);
  for (auto& b : data) b = static_cast<std::uint8_t>(rng());
  for (std::size_t len : {1u, 7u, 8u, 9u, 15u, 16u, 17u, 63u, 64u, 1000u, 4099u}) {
    const auto expected = static_cast<std::uint32_t>(crc32(0, data.data(), static_cast<uInt>(len)));
    EXPECT_EQ(Crc32(data.data(), len), expected) << len;
    for (std::size_t cut : {std::size_t{0}, std::size_t{1}, len / 3, len - 1, len}) {
      const std::uint32_t first = UpdateCrc32(0, data.data(), cut);
      EXPECT_EQ(UpdateCrc32(first, data.data() + cut, len - cut), expected) << len << "/" << cut;
    }
  }
}

TEST(ShortString, TruncatesTo255AndZeroesTheRest) {
  struct Case {
    std::size_t length;
    std::size_t kept;
  };
  for (const Case c : {Case{0, 0}, Case{1, 1}, Case{254, 254}, Case{255, 255}, Case{256, 255},
                       Case{1000, 255}}) {
    std::string text(c.length, 'x');
    if (!text.empty()) text[0] = 'a';
    ShortString s;
    s = std::string(255, 'z');  // stale characters must not survive a shorter assignment
    s = text;
    EXPECT_EQ(s.Size(), c.kept);
    EXPECT_EQ(s.View(), text.substr(0, c.kept));
    EXPECT_EQ(s.Image()[0], c.kept);
    for (std::size_t i = 1 + c.kept; i < ShortString::kImageSize; ++i) {
      ASSERT_EQ(s.Image()[i], 0) << "byte " << i << " after a text of " << c.length;
    }
  }
}

TEST(ShortString, ImageRoundTripIgnoresBytesPastTheLength) {
  std::uint8_t image[256];
  for (int i = 0; i < 256; ++i) image[i] = static_cast<std::uint8_t>(0xA0 + i);
  image[0] = 3;
  ShortString s;
  s.SetImage(image);
  EXPECT_EQ(s.View(), std::string_view("\xA1\xA2\xA3", 3));
  EXPECT_EQ(s.Image()[4], 0);
  EXPECT_TRUE(s == std::string_view("\xA1\xA2\xA3", 3));
  EXPECT_FALSE(s == "\xA1\xA2");
}

TEST(ShortString, KeepsSingleByteCharactersAndEmbeddedZeros) {
  const std::string text("a\0b\xFF", 4);
  ShortString s(text);
  EXPECT_EQ(s.Str(), text);
}

}  // namespace
}  // namespace vanta
