// The process-wide generator of server group handles, server item handles and cancel IDs.
#pragma once

#include <atomic>

#include "platform/com/Types.h"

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

}  // namespace vanta
