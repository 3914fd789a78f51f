/*
 * Forwards each call to the futex system call with private operations, ignoring its result; a
 * waiter learns why it woke only by rereading the word.
 */
#include "common/Futex.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace vanta {

void FutexWait(std::atomic<std::uint32_t>& word, std::uint32_t expected) noexcept {
  syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAIT_PRIVATE, expected,
          nullptr, nullptr, 0);
}

void FutexWakeOne(const std::atomic<std::uint32_t>* address) noexcept {
  syscall(SYS_futex, address, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

}  // namespace vanta
