#include "common/CRC.h"

#include <array>
#include <bit>
#include <cstring>

namespace vanta {
namespace {

// Table-driven, five interleaved lanes ("braids") of eight bytes each. Configuration files reach
// a hundred megabytes and the checksum runs beside zlib on every byte, so the byte-at-a-time
// loop (one dependent lookup per byte) would dominate a load. The checksum is linear: each lane
// carries the contribution of its words forward to its next word, 40 bytes on, and the lanes are
// folded together over the last block.
constexpr std::size_t kLanes = 5;
constexpr std::size_t kWord = 8;
constexpr std::size_t kBlock = kLanes * kWord;

struct Tables {
  // byte[b]: the checksum register after byte b, starting from zero.
  std::array<std::uint32_t, 256> byte{};
  // lane[k][b]: the same for byte b at position k of a word, carried over the zero bytes up to
  // the start of the lane's next word.
  std::array<std::array<std::uint32_t, 256>, kWord> lane{};
};

constexpr Tables MakeTables() {
  Tables t;
  for (std::uint32_t b = 0; b < 256; ++b) {
    std::uint32_t c = b;
    for (int bit = 0; bit < 8; ++bit) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t.byte[b] = c;
  }
  for (std::size_t k = 0; k < kWord; ++k) {
    for (std::size_t b = 0; b < 256; ++b) {
      std::uint32_t c = t.byte[b];
      for (std::size_t zero = 0; zero < kBlock - k - 1; ++zero) c = t.byte[c & 0xFF] ^ (c >> 8);
      t.lane[k][b] = c;
    }
  }
  return t;
}

constexpr Tables kTables = MakeTables();

// The checksum is defined on little-endian words; the suite runs on little-endian hosts only.
static_assert(std::endian::native == std::endian::little);

std::uint64_t LoadLe64(const unsigned char* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// A lane's contribution of one word (already combined with the lane's register) at its next word.
// Forced inline: called five times per block, it must not cost a call.
[[gnu::always_inline]] inline std::uint64_t CarryWord(std::uint64_t w) {
  const auto& t = kTables.lane;
  return t[0][w & 0xFF] ^ t[1][(w >> 8) & 0xFF] ^ t[2][(w >> 16) & 0xFF] ^ t[3][(w >> 24) & 0xFF] ^
         t[4][(w >> 32) & 0xFF] ^ t[5][(w >> 40) & 0xFF] ^ t[6][(w >> 48) & 0xFF] ^ t[7][w >> 56];
}

// The register after feeding one word (already combined with the register) byte by byte.
inline std::uint32_t FeedWord(std::uint64_t w) {
  for (std::size_t k = 0; k < kWord; ++k) w = kTables.byte[w & 0xFF] ^ (w >> 8);
  return static_cast<std::uint32_t>(w);
}

}  // namespace

std::uint32_t UpdateCrc32(std::uint32_t crc, const void* data, std::size_t size) {
  const auto* p = static_cast<const unsigned char*>(data);
  std::uint32_t c = ~crc;
  if (size >= 2 * kBlock) {
    const std::size_t blocks = size / kBlock;
    // Five named registers rather than an array: the lanes must stay in registers and run
    // side by side, which is the whole point.
    std::uint64_t l0 = c, l1 = 0, l2 = 0, l3 = 0, l4 = 0;
    for (std::size_t i = 1; i < blocks; ++i, p += kBlock) {
      const std::uint64_t w0 = l0 ^ LoadLe64(p);
      const std::uint64_t w1 = l1 ^ LoadLe64(p + kWord);
      const std::uint64_t w2 = l2 ^ LoadLe64(p + 2 * kWord);
      const std::uint64_t w3 = l3 ^ LoadLe64(p + 3 * kWord);
      const std::uint64_t w4 = l4 ^ LoadLe64(p + 4 * kWord);
      l0 = CarryWord(w0);
      l1 = CarryWord(w1);
      l2 = CarryWord(w2);
      l3 = CarryWord(w3);
      l4 = CarryWord(w4);
    }
    c = FeedWord(l0 ^ LoadLe64(p));
    c = FeedWord(c ^ l1 ^ LoadLe64(p + kWord));
    c = FeedWord(c ^ l2 ^ LoadLe64(p + 2 * kWord));
    c = FeedWord(c ^ l3 ^ LoadLe64(p + 3 * kWord));
    c = FeedWord(c ^ l4 ^ LoadLe64(p + 4 * kWord));
    p += kBlock;
    size -= blocks * kBlock;
  }
  while (size-- > 0) c = kTables.byte[(c ^ *p++) & 0xFF] ^ (c >> 8);
  return ~c;
}

}  // namespace vanta
