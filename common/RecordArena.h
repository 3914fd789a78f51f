// Memory for the records of a device list that the configuration file reader builds in bulk.
//
// A large list holds a hundred thousand records; allocating each from the heap and faulting in
// its pages one 4 KB page at a time costs more than decompressing the file (a page fault costs
// around 10 us on a virtual machine). The arena hands out memory from large blocks that ask the
// kernel for huge pages, and frees it only all at once, when the list is replaced or destroyed.
// Records placed here are destroyed by their owner (see RecordDeleter) but their bytes stay
// until the arena goes.
#pragma once

#include <cstddef>
#include <new>
#include <utility>
#include <vector>

namespace vanta {

class RecordArena {
 public:
  RecordArena() = default;
  ~RecordArena();
  RecordArena(const RecordArena&) = delete;
  RecordArena& operator=(const RecordArena&) = delete;

  // Uninitialised memory for `size` bytes at `align` (a power of two, at most 64).
  void* Allocate(std::size_t size, std::size_t align);

  // A default-constructed T in the arena; its owner must run its destructor, never free it.
  template <class T>
  T* Create() {
    return ::new (Allocate(sizeof(T), alignof(T))) T;
  }

  // Bytes obtained from the system so far (reserved address space; pages are touched as used).
  std::size_t Reserved() const { return reserved_; }

 private:
  void Grow(std::size_t atLeast);

  struct Block {
    void* base;
    std::size_t size;
  };
  std::vector<Block> blocks_;
  char* next_ = nullptr;
  char* end_ = nullptr;
  std::size_t reserved_ = 0;
};

}  // namespace vanta
