/*
 * Backs COM task memory with malloc, realloc and free, turning a zero-byte request into a one-byte
 * block so that success never returns null; the array and string helpers allocate through
 * CoTaskMemAlloc, so their blocks are freed with CoTaskMemFree too.
 */
#include "platform/com/TaskMem.h"

#include <cstdlib>
#include <cstring>
#include <limits>

#include "platform/com/Text.h"

void* CoTaskMemAlloc(std::size_t bytes) noexcept { return std::malloc(bytes == 0 ? 1 : bytes); }

void* CoTaskMemRealloc(void* block, std::size_t bytes) noexcept {
  return std::realloc(block, bytes == 0 ? 1 : bytes);
}

void CoTaskMemFree(void* block) noexcept { std::free(block); }

namespace vanta::com {

void* TaskMemAllocArray(std::size_t count, std::size_t size) noexcept {
  // With size 8, any count above max/8 would wrap the product and give a short block, so null is
  // returned instead.
  if (size != 0 && count > std::numeric_limits<std::size_t>::max() / size) return nullptr;
  return CoTaskMemAlloc(count * size);
}

void* TaskMemAllocZeroed(std::size_t count, std::size_t size) noexcept {
  void* block = TaskMemAllocArray(count, size);
  if (block != nullptr) std::memset(block, 0, count * size);
  return block;
}

LPWSTR TaskMemString(std::wstring_view text) noexcept {
  // The terminator comes from the zero fill of size+1 elements, so an empty text still gets a
  // block holding just the terminator.
  auto* copy = static_cast<LPWSTR>(TaskMemAllocZeroed(text.size() + 1, sizeof(wchar_t)));
  if (copy != nullptr && !text.empty()) std::memcpy(copy, text.data(), text.size() * sizeof(wchar_t));
  return copy;
}

LPWSTR TaskMemStringFromUtf8(std::string_view utf8) noexcept {
  try {
    return TaskMemString(Utf8ToWide(utf8));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace vanta::com
