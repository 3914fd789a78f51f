// Small helpers every part of the framework uses: the process-wide handle generator, task-memory
// arrays and strings for results handed to clients, and the time conversion at the OPC boundary.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/Clock.h"
#include "opc/OpcDa.h"
#include "platform/com/TaskMem.h"

namespace vanta {

// Three independent counters for server group handles, server item handles and cancel IDs.
// Each returns 2 first and never 0 or 1, also after wrapping, so a handle of 0 (the "no handle"
// value clients and this server use) can never be handed out. Safe from any thread.
class sCreateHandles {
 public:
  DWORD NextGroupHandle() { return Next(group_); }
  DWORD NextItemHandle() { return Next(item_); }
  DWORD NextCancelId() { return Next(cancel_); }

  // For tests of the wrap: the value the next call increments.
  void SetGroupCounter(DWORD value) { group_.store(value); }

 private:
  static DWORD Next(std::atomic<DWORD>& counter);

  std::atomic<DWORD> group_{1};
  std::atomic<DWORD> item_{1};
  std::atomic<DWORD> cancel_{1};
};

// The process-wide generator: handles are unique per counter across all server objects.
sCreateHandles& CreateHandles();

// A zero-filled task-memory array of `count` elements of T (which the client frees with
// CoTaskMemFree); null when memory runs out. Element sizes are those of the real structures.
template <class T>
T* TaskMemAlloc(std::size_t count) noexcept {
  return static_cast<T*>(com::TaskMemAllocZeroed(count, sizeof(T)));
}

// A wide copy of a UTF-8 text in task memory, for every string returned to a client.
LPWSTR TaskMemString(std::string_view utf8) noexcept;

// Local date-time to UTC file time; every time stamp handed to a client passes through here.
FILETIME DateTimeToFileTime(TDateTime local);

}  // namespace vanta
