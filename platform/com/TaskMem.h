// COM task memory: every block handed to a caller (result arrays, strings) comes from here and is
// freed by the receiver with CoTaskMemFree, whichever side of a call allocated it.
#pragma once

#include <cstddef>
#include <string_view>

#include "platform/com/Types.h"

// Null for a failed allocation. A zero-byte request gives a valid, freeable block.
void* CoTaskMemAlloc(std::size_t bytes) noexcept;
// Like realloc: null `block` allocates, the old block stays valid when growing fails.
void* CoTaskMemRealloc(void* block, std::size_t bytes) noexcept;
// Null is ignored.
void CoTaskMemFree(void* block) noexcept;

namespace vanta::com {

// A zero-filled task-memory array of `count` elements of `size` bytes; null on failure or when the
// product overflows.
void* TaskMemAllocZeroed(std::size_t count, std::size_t size) noexcept;

// A null-terminated wide copy of a text in task memory; null when memory runs out.
LPWSTR TaskMemString(std::wstring_view text) noexcept;
LPWSTR TaskMemStringFromUtf8(std::string_view utf8) noexcept;

}  // namespace vanta::com
