#include "opc/uGlobals.h"

namespace vanta {

DWORD sCreateHandles::Next(std::atomic<DWORD>& counter) {
  DWORD current = counter.load(std::memory_order_relaxed);
  DWORD next;
  do {
    next = current + 1;
    if (next == 0) next = 2;
  } while (!counter.compare_exchange_weak(current, next, std::memory_order_relaxed));
  return next;
}

sCreateHandles& CreateHandles() {
  static sCreateHandles handles;
  return handles;
}

LPWSTR TaskMemString(std::string_view utf8) noexcept { return com::TaskMemStringFromUtf8(utf8); }

FILETIME DateTimeToFileTime(TDateTime local) {
  // A date-time the conversion cannot represent becomes the zero file time (1 January 1601).
  FILETIME result{0, 0};
  com::LocalDateTimeToFileTime(local, result);
  return result;
}

}  // namespace vanta
