#include "common/RecordArena.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>

namespace vanta {
namespace {

// Blocks start small, so a small list costs little, and double up to a size made of whole huge
// pages, so a large list gets huge pages without reserving far ahead of what it uses.
constexpr std::size_t kFirstBlock = 64 * 1024;
constexpr std::size_t kHugePage = 2 * 1024 * 1024;
constexpr std::size_t kLargestBlock = 4 * kHugePage;

// A mapping of `size` bytes; when it spans huge pages, aligned to them (the kernel only backs
// whole aligned 2 MB ranges with huge pages) and marked as wanting them.
void* MapBlock(std::size_t size) {
  const bool huge = size % kHugePage == 0;
  const std::size_t slack = huge ? kHugePage : 0;
  void* raw = ::mmap(nullptr, size + slack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                     -1, 0);
  if (raw == MAP_FAILED) throw std::bad_alloc();
  if (!huge) return raw;
  const auto start = reinterpret_cast<std::uintptr_t>(raw);
  const std::uintptr_t aligned = (start + kHugePage - 1) & ~(kHugePage - 1);
  // Give back the unaligned head and tail of the mapping.
  if (aligned > start) ::munmap(raw, aligned - start);
  if (const std::size_t tail = slack - (aligned - start); tail > 0) {
    ::munmap(reinterpret_cast<void*>(aligned + size), tail);
  }
  // Only a hint: without huge pages the block works the same, just with more page faults.
  ::madvise(reinterpret_cast<void*>(aligned), size, MADV_HUGEPAGE);
  return reinterpret_cast<void*>(aligned);
}

}  // namespace

RecordArena::~RecordArena() {
  for (const Block& b : blocks_) ::munmap(b.base, b.size);
}

void* RecordArena::Allocate(std::size_t size, std::size_t align) {
  auto at = reinterpret_cast<std::uintptr_t>(next_);
  at = (at + align - 1) & ~(align - 1);
  if (next_ == nullptr || at + size > reinterpret_cast<std::uintptr_t>(end_)) {
    Grow(size + align);
    at = reinterpret_cast<std::uintptr_t>(next_);
    at = (at + align - 1) & ~(align - 1);
  }
  next_ = reinterpret_cast<char*>(at + size);
  return reinterpret_cast<void*>(at);
}

void RecordArena::Grow(std::size_t atLeast) {
  std::size_t size = blocks_.empty() ? kFirstBlock : std::min(2 * blocks_.back().size, kLargestBlock);
  // Round a request larger than a block up to whole huge pages.
  if (atLeast > size) size = (atLeast + kHugePage - 1) / kHugePage * kHugePage;
  blocks_.reserve(blocks_.size() + 1);  // so that recording the block cannot fail
  void* base = MapBlock(size);
  blocks_.push_back({base, size});
  reserved_ += size;
  next_ = static_cast<char*>(base);
  end_ = next_ + size;
}

}  // namespace vanta
