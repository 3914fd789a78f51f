// The one-word mutex: mutual exclusion, and no waiter left asleep once the word is free.
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/WordMutex.h"

namespace vanta {
namespace {

TEST(WordMutex, TryLockFailsWhileHeldAndSucceedsOnceGivenBack) {
  WordMutex mutex;
  mutex.lock();
  bool taken = true;
  std::thread([&] { taken = mutex.try_lock(); }).join();
  EXPECT_FALSE(taken);
  mutex.unlock();
  std::thread([&] {
    taken = mutex.try_lock();
    if (taken) mutex.unlock();
  }).join();
  EXPECT_TRUE(taken);
}

TEST(WordMutex, ThreadsThatSpinAndThreadsThatSleepAllGetTheirTurn) {
  // Some turns hold the word for a millisecond, long past the spinning, so the others sleep on
  // it; a wake-up lost on the way would leave a thread asleep and the test hanging. The counter
  // is not atomic: only the mutex keeps the increments apart.
  WordMutex mutex;
  long counter = 0;
  constexpr int kThreads = 4;
  constexpr int kTurns = 2000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kTurns; ++i) {
        std::lock_guard lock(mutex);
        ++counter;
        if ((i + t) % 250 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(counter, long{kThreads} * kTurns);
}

TEST(WordMutex, AWaiterAsleepOnTheWordIsWokenWhenItIsGivenBack) {
  WordMutex mutex;
  mutex.lock();
  bool entered = false;
  std::thread waiter([&] {
    std::lock_guard lock(mutex);
    entered = true;
  });
  // Long enough for the waiter to have given up spinning and gone to sleep.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  mutex.unlock();
  waiter.join();
  std::lock_guard lock(mutex);
  EXPECT_TRUE(entered);
}

}  // namespace
}  // namespace vanta
