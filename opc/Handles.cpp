/*
 * Lock-free handle counters that skip 0 and 1 when they wrap, plus the single process-wide
 * generator.
 */
#include "opc/Handles.h"

namespace vanta {

DWORD sCreateHandles::Next(std::atomic<DWORD>& counter) {
  DWORD current = counter.load(std::memory_order_relaxed);
  DWORD next;
  do {
    next = current + 1;
    // Example: 0xFFFFFFFF wraps to 0, replaced by 2.
    if (next == 0) next = 2;
  } while (!counter.compare_exchange_weak(current, next, std::memory_order_relaxed));
  return next;
}

sCreateHandles& CreateHandles() {
  static sCreateHandles handles;
  return handles;
}

}  // namespace vanta
