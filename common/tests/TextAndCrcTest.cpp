/*
 * These tests check the CRC-32 routines against fixed values and against zlib's own crc32, and
 * check ShortString together with its fixed-size field form. Crc32 hashes one buffer. UpdateCrc32
 * continues from a running value, so feeding the pieces in order must reproduce the value for the
 * whole buffer. ShortString keeps at most 255 bytes, storing them inline up to kShortStringInline
 * and on the heap beyond that, and it keeps any byte value. The field helpers write a length byte,
 * then the characters, then zero padding.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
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
  // The seed is fixed, so a failure repeats with the same bytes.
  std::mt19937 rng(7);
  std::vector<std::uint8_t> data(4099);
  for (auto& b : data) b = static_cast<std::uint8_t>(rng());
  // The lengths sit on and beside multiples of 8 and 40, and 4099 adds a long tail that is not a
  // multiple of either.
  for (std::size_t len : {1u, 7u, 8u, 9u, 39u, 40u, 41u, 79u, 80u, 81u, 119u, 120u, 121u, 1000u, 4099u}) {
    const auto expected = static_cast<std::uint32_t>(crc32(0, data.data(), static_cast<uInt>(len)));
    EXPECT_EQ(Crc32(data.data(), len), expected) << len;
    // A cut at 0 leaves the first piece empty and a cut at len leaves the second one empty. Either
    // way, UpdateCrc32 with zero bytes must hand back its running value unchanged. For example,
    // len 9 with cut 3 hashes 3 bytes and then 6.
    for (std::size_t cut : {std::size_t{0}, std::size_t{1}, len / 3, len - 1, len}) {
      const std::uint32_t first = UpdateCrc32(0, data.data(), cut);
      EXPECT_EQ(UpdateCrc32(first, data.data() + cut, len - cut), expected) << len << "/" << cut;
    }
  }
}

TEST(ShortString, TruncatesTo255) {
  struct Case {
    std::size_t length;
    std::size_t kept;
  };
  // The limit is exact: 255 is kept whole, while 256 and 1000 both keep 255.
  for (const Case c : {Case{0, 0}, Case{1, 1}, Case{254, 254}, Case{255, 255}, Case{256, 255},
                       Case{1000, 255}}) {
    std::string text(c.length, 'x');
    // A leading 'a' makes a copy that drops or shifts the first byte fail; with all-'x' text such
    // a copy would still compare equal.
    if (!text.empty()) text[0] = 'a';
    ShortString assigned;
    // A 255-byte value is held first, so the next assignment must shrink an existing string and
    // leave none of its old bytes behind.
    assigned = std::string(255, 'z');
    assigned = text;
    const ShortString constructed(text);
    for (const ShortString& s : {assigned, constructed}) {
      EXPECT_EQ(s.Size(), c.kept);
      EXPECT_EQ(s.View(), std::string_view(text).substr(0, c.kept));
    }
    // Assignment and construction from the same text must give equal strings.
    EXPECT_TRUE(assigned == constructed);
  }
}

// Texts move between the inline room and the heap as their length crosses kShortStringInline;
// every switch, copy and assignment from the text's own characters must keep the right bytes.
TEST(ShortString, KeepsItsTextAcrossTheInlineLimit) {
  const std::size_t limit = kShortStringInline;
  // The from and to sizes straddle the inline limit. Each pair therefore either crosses between
  // inline and heap storage, in one direction or the other, or stays on the same side.
  for (const std::size_t from : {std::size_t{0}, limit, limit + 1, kShortStringMax}) {
    for (const std::size_t to : {std::size_t{0}, std::size_t{1}, limit, limit + 1, kShortStringMax}) {
      std::string before(from, 'b');
      std::string after(to, 'a');
      // The letters cycle a to z, so bytes that end up at the wrong position show in the
      // comparison.
      for (std::size_t i = 0; i < after.size(); ++i) after[i] = static_cast<char>('a' + i % 26);
      ShortString s(before);
      ShortString copy(s);
      s = after;
      EXPECT_EQ(s.View(), after) << from << "->" << to;
      // The copy was taken before s changed, so it must still hold the old text.
      EXPECT_EQ(copy.View(), before) << from << "->" << to;
      copy = s;
      EXPECT_EQ(copy.View(), after) << from << "->" << to;
      // From the text's own characters: a tail of itself.
      const std::string tail = after.substr(std::min<std::size_t>(to, 3));
      // The source view points into s's own buffer. With to = limit+1, dropping 3 characters also
      // takes s from heap to inline storage while it reads its own heap bytes.
      s = s.View().substr(std::min<std::size_t>(to, 3));
      EXPECT_EQ(s.View(), tail) << from << "->" << to;
      const ShortString& self = s;
      s = self;
      EXPECT_EQ(s.View(), tail) << from << "->" << to;
    }
  }
}

TEST(ShortString, KeepsSingleByteCharactersAndEmbeddedZeros) {
  // The length-taking constructor keeps the embedded NUL and the 0xFF byte, which a C-string
  // constructor would cut off at the NUL.
  const std::string text("a\0b\xFF", 4);
  ShortString s(text);
  EXPECT_EQ(s.Str(), text);
  EXPECT_TRUE(s == std::string_view(text));
  EXPECT_FALSE(s == "a");  // a C string stops at the zero
}

TEST(ShortStringField, WritesLengthCharactersAndZeros) {
  for (std::size_t length : {0u, 1u, 200u, 255u, 300u}) {
    std::uint8_t field[kShortStringField];
    std::memset(field, 0xCC, sizeof field);  // stale memory must not survive
    const std::string text(length, 'k');
    PutShortStringField(field, text);
    const std::size_t kept = std::min<std::size_t>(length, 255);
    // The first byte holds the kept length, so 300 is stored as 255.
    EXPECT_EQ(field[0], kept);
    EXPECT_EQ(GetShortStringField(field), std::string(kept, 'k'));
    // Every byte from the end of the text to the end of the field must be zero, so none of the
    // 0xCC fill survives.
    for (std::size_t i = 1 + kept; i < kShortStringField; ++i) ASSERT_EQ(field[i], 0) << i;
  }
}

TEST(ShortStringField, ReadsOnlyUpToTheLength) {
  std::uint8_t field[kShortStringField];
  // Every byte after the length is non-zero. Only the length byte, here 3, limits how much is
  // read.
  for (int i = 0; i < 256; ++i) field[i] = static_cast<std::uint8_t>(0xA0 + i);
  field[0] = 3;
  EXPECT_EQ(GetShortStringField(field), std::string_view("\xA1\xA2\xA3", 3));
}

}  // namespace
}  // namespace vanta
