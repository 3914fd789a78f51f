// Calls handed to the RPC thread (Runtime::Sync): what the loop thread's work gives or throws
// comes back to the caller, a promise is waited for, and calls handed over from many threads at
// once all run, each once, with none left waiting.
#include <gtest/gtest.h>
#include <kj/async.h>
#include <kj/debug.h>
#include <kj/timer.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/rpc/Marshaling.h"

namespace vanta::rpc {
namespace {

// The description of the kj exception `call` throws, or "" when it throws none.
template <class Call>
std::string Thrown(Call call) {
  try {
    call();
  } catch (const kj::Exception& e) {
    return e.getDescription().cStr();
  }
  return {};
}

TEST(Runtime, SyncBringsBackWhatTheLoopThreadGivesOrThrows) {
  const auto runtime = Runtime::Get();
  EXPECT_EQ(runtime->Sync([] { return 7; }), 7);
  bool ran = false;
  runtime->Sync([&] {
    ran = runtime->OnLoopThread();
  });
  EXPECT_TRUE(ran);
  // A promise is waited for: this one ends on a later turn of the loop, after a timer.
  EXPECT_EQ(runtime->Sync([&] {
    return runtime->Timer().afterDelay(2 * kj::MILLISECONDS).then([] { return std::string("late"); });
  }),
            "late");
  EXPECT_EQ(Thrown([&] { runtime->Sync([]() -> int { KJ_FAIL_REQUIRE("thrown at once"); }); }),
            "thrown at once");
  EXPECT_EQ(Thrown([&] {
              runtime->Sync([&]() -> kj::Promise<void> {
                return runtime->Timer().afterDelay(1 * kj::MILLISECONDS).then([] {
                  KJ_FAIL_REQUIRE("thrown later");
                });
              });
            }),
            "thrown later");
}

TEST(Runtime, ACallHandedOverFromTheLoopThreadItselfFailsInsteadOfWaitingForItself) {
  const auto runtime = Runtime::Get();
  const std::string thrown = runtime->Sync([&] { return Thrown([&] { runtime->Sync([] {}); }); });
  EXPECT_FALSE(thrown.empty());
}

TEST(Runtime, CallsHandedOverFromManyThreadsAtOnceEachRunOnce) {
  const auto runtime = Runtime::Get();
  constexpr int kThreads = 8;
  constexpr int kCalls = 2000;
  int counted = 0;  // loop thread only
  std::atomic<int> wrong{0};
  std::vector<std::thread> callers;
  for (int t = 0; t < kThreads; ++t) {
    callers.emplace_back([&, t] {
      for (int i = 0; i < kCalls; ++i) {
        const int value = t * kCalls + i;
        if (runtime->Sync([&] {
              ++counted;
              return value;
            }) != value) {
          ++wrong;
        }
      }
    });
  }
  for (std::thread& caller : callers) caller.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(runtime->Sync([&] { return counted; }), kThreads * kCalls);
}

}  // namespace
}  // namespace vanta::rpc
