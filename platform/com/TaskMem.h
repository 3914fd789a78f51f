// COM task memory: every block handed to a caller (result arrays, strings) comes from here and is
// freed by the receiver with CoTaskMemFree, whichever side of a call allocated it.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>
#include <utility>

#include "platform/com/Types.h"

// Null for a failed allocation. A zero-byte request gives a valid, freeable block.
void* CoTaskMemAlloc(std::size_t bytes) noexcept;
// Like realloc: null `block` allocates, the old block stays valid when growing fails.
void* CoTaskMemRealloc(void* block, std::size_t bytes) noexcept;
// Null is ignored.
void CoTaskMemFree(void* block) noexcept;

namespace vanta::com {

// A task-memory array of `count` elements of `size` bytes, its bytes left as they come; null on
// failure or when the product overflows.
void* TaskMemAllocArray(std::size_t count, std::size_t size) noexcept;
// The same, zero-filled.
void* TaskMemAllocZeroed(std::size_t count, std::size_t size) noexcept;

// A zero-filled task-memory array of `count` elements of T (which the receiver frees with
// CoTaskMemFree); null when memory runs out. Element sizes are those of the real structures.
template <class T>
T* TaskMemAlloc(std::size_t count) noexcept {
  return static_cast<T*>(TaskMemAllocZeroed(count, sizeof(T)));
}
// The same array unfilled, for a writer that fills every element it hands on.
template <class T>
T* TaskMemAllocUnfilled(std::size_t count) noexcept {
  return static_cast<T*>(TaskMemAllocArray(count, sizeof(T)));
}

// A null-terminated wide copy of a text in task memory; null when memory runs out.
LPWSTR TaskMemString(std::wstring_view text) noexcept;
LPWSTR TaskMemStringFromUtf8(std::string_view utf8) noexcept;

// What one element of a task-memory array owns besides its own bytes, given up before the array
// is freed: nothing, unless specialised for the element type (task-memory strings below, VARIANT
// in Variant.h, the OPC result structures next to their declarations).
template <class T>
struct TaskElement {
  static void Release(T&) noexcept {}
};
template <>
struct TaskElement<wchar_t*> {
  static void Release(wchar_t*& text) noexcept { CoTaskMemFree(text); }
};

// Owns a block of task memory that a call handed to its caller: a string, one structure, or an
// array of `count` elements, each of which is given up (TaskElement) before the block is freed.
// The count is the number the call promises to fill, known before the call (the items asked
// for) or set after it (SetCount, for enumerators that say how many they fetched):
//
//   TaskMem<OPCITEMSTATE> states(handles.size());
//   TaskMem<HRESULT> errors;
//   io->Read(OPC_DS_DEVICE, count, handles.data(), states.Out(), errors.Out());
template <class T>
class TaskMem {
 public:
  TaskMem() noexcept = default;
  explicit TaskMem(std::size_t count) noexcept : count_(count) {}
  TaskMem(const TaskMem&) = delete;
  TaskMem& operator=(const TaskMem&) = delete;
  TaskMem(TaskMem&& other) noexcept
      : p_(std::exchange(other.p_, nullptr)), count_(std::exchange(other.count_, 0)) {}
  TaskMem& operator=(TaskMem&& other) noexcept {
    if (this != &other) {
      Reset();
      p_ = std::exchange(other.p_, nullptr);
      count_ = std::exchange(other.count_, 0);
    }
    return *this;
  }
  ~TaskMem() { Reset(); }

  // The slot for the out-parameter; whatever was held is given up first.
  T** Out() noexcept {
    Reset();
    return &p_;
  }
  void SetCount(std::size_t count) noexcept { count_ = count; }

  T* Get() const noexcept { return p_; }
  T& operator[](std::size_t i) const noexcept { return p_[i]; }
  explicit operator bool() const noexcept { return p_ != nullptr; }
  // The elements, none while nothing is held.
  std::span<T> Items() const noexcept { return {p_, p_ == nullptr ? 0 : count_}; }

  void Reset() noexcept {
    if (p_ == nullptr) return;
    for (T& element : Items()) TaskElement<T>::Release(element);
    CoTaskMemFree(std::exchange(p_, nullptr));
  }
  // Hands the block to the caller, who then owns it and its elements.
  [[nodiscard]] T* Detach() noexcept { return std::exchange(p_, nullptr); }

 private:
  T* p_ = nullptr;
  std::size_t count_ = 0;
};

}  // namespace vanta::com
