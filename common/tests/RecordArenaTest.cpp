#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "common/RecordArena.h"

namespace vanta {
namespace {

// Every piece is aligned as asked and none overlaps another, across block boundaries and for
// pieces larger than any block; writing each piece in full and checking them all afterwards
// shows an overlap.
TEST(RecordArena, HandsOutAlignedPiecesThatNeverOverlap) {
  struct Piece {
    std::size_t size;
    std::size_t align;
  };
  const std::vector<Piece> pattern = {{1, 1}, {352, 16}, {7, 8}, {544, 16}, {64, 64},
                                      {3000, 8}, {24, 4}};
  RecordArena arena;
  struct Given {
    unsigned char* at;
    std::size_t size;
    unsigned char fill;
  };
  std::vector<Given> given;
  for (int round = 0; round < 4000; ++round) {
    for (const Piece& p : pattern) {
      auto* at = static_cast<unsigned char*>(arena.Allocate(p.size, p.align));
      ASSERT_EQ(reinterpret_cast<std::uintptr_t>(at) % p.align, 0u) << p.size << "/" << p.align;
      const auto fill = static_cast<unsigned char>(given.size());
      std::memset(at, fill, p.size);
      given.push_back({at, p.size, fill});
    }
  }
  // Larger than the largest block.
  const std::size_t huge = 20u << 20;
  auto* big = static_cast<unsigned char*>(arena.Allocate(huge, 16));
  std::memset(big, 0xAB, huge);
  given.push_back({big, huge, 0xAB});
  for (const Given& g : given) {
    ASSERT_TRUE(std::all_of(g.at, g.at + g.size, [&](unsigned char c) { return c == g.fill; }))
        << "piece " << &g - given.data();
  }
  EXPECT_GE(arena.Reserved(), huge);
}

}  // namespace
}  // namespace vanta
