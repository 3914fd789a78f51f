/*
 * Implements the base string enumerator over a shared, immutable name list with a mutex-guarded
 * position. Next, like derived Next methods, goes through Fetch, which copies names into task
 * memory and advances the position in one locked step. Skip, Reset and Position use the same lock.
 */
#include "platform/com/EnumString.h"

#include <algorithm>

#include "platform/com/TaskMem.h"

namespace vanta::com {

HRESULT StringEnumerator::Next(ULONG count, LPOLESTR* items, ULONG* fetched) {
  if (fetched != nullptr) *fetched = 0;
  // A null fetched is accepted only for count 1, where the return code alone tells whether the
  // name arrived.
  if (items == nullptr || (fetched == nullptr && count != 1)) return E_POINTER;
  ULONG n = 0;
  const HRESULT hr = Fetch(count, items, n);
  if (FAILED(hr)) return hr;
  if (fetched != nullptr) *fetched = n;
  return n == count ? S_OK : S_FALSE;
}

HRESULT StringEnumerator::Fetch(ULONG count, LPOLESTR* items, ULONG& fetched) {
  fetched = 0;
  std::lock_guard lock(mutex_);
  // Clamping position_ to Count() keeps the subtraction from underflowing for a position past the
  // end. With 10 names at position 7, 3 remain.
  const std::size_t available = Count() - std::min(position_, Count());
  const std::size_t n = std::min<std::size_t>(count, available);
  for (std::size_t i = 0; i < n; ++i) {
    items[i] = TaskMemString((*names_)[position_ + i]);
    if (items[i] == nullptr) {  // hand out all or nothing
      for (std::size_t j = 0; j < i; ++j) {
        CoTaskMemFree(items[j]);
        items[j] = nullptr;
      }
      return E_OUTOFMEMORY;
    }
  }
  // The position advances only after every string was allocated, so a failed fetch can be retried
  // from the same name.
  position_ += n;
  fetched = static_cast<ULONG>(n);
  return S_OK;
}

HRESULT StringEnumerator::Skip(ULONG count) {
  std::lock_guard lock(mutex_);
  const std::size_t available = Count() - std::min(position_, Count());
  if (count > available) {
    // With 4 names at position 1, Skip(5) stops at 4 and answers S_FALSE, while Skip(3) also
    // reaches 4 but answers S_OK.
    position_ = Count();
    return S_FALSE;
  }
  position_ += count;
  return S_OK;
}

HRESULT StringEnumerator::Reset() {
  std::lock_guard lock(mutex_);
  position_ = 0;
  return S_OK;
}

HRESULT StringEnumerator::Clone(IEnumString** clone) {
  if (clone == nullptr) return E_POINTER;
  *clone = nullptr;
  try {
    *clone = StringEnumerator::Create(names_, Position()).Detach();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

std::size_t StringEnumerator::Position() const {
  std::lock_guard lock(mutex_);
  return position_;
}

}  // namespace vanta::com
