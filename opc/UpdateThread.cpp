// sOPCGroup's update thread: a tick runs the queued transactions and, once the update rate has
// elapsed, a subscription pass. The thread sleeps until its next pass is due or it is woken (a
// transaction queued, the state or the items changed): a group costs nothing between passes, where
// a tick every 20 ms costs a wake-up 50 times a second whether anything is due or not.
#include <chrono>

#include "opc/Group.h"
#include "opc/uLogging.h"

namespace vanta {

void sOPCGroup::ThreadMain(com::ComPtr<sOPCGroup> self) {
  sOPCGroup& group = *self;
  std::chrono::nanoseconds next{0};
  for (;;) {
    {
      std::unique_lock lock(group.threadLock_);
      const auto due = [&] { return group.stop_ || group.wakeRequested_; };
      if (next == kNoPassDue) {
        group.wake_.wait(lock, due);
      } else {
        group.wake_.wait_for(lock, next, due);
      }
      if (group.stop_) break;
      // Cleared before the tick looks at anything: a wake asked for from now on is kept.
      group.wakeRequested_ = false;
    }
    next = group.Tick();
  }
}

void sOPCGroup::WakeUpdateThread() {
  {
    std::lock_guard lock(threadLock_);
    wakeRequested_ = true;
  }
  wake_.notify_all();
}

std::chrono::nanoseconds sOPCGroup::UntilNextPass() const {
  if (!updateClock_.Running()) return kNoPassDue;
  const double left = state_.updateRate - updateClock_.ElapsedMs();
  if (left < 0) return std::chrono::nanoseconds{0};
  // A pass runs once the rate has been exceeded, not reached.
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::duration<double, std::milli>(left)) +
         std::chrono::microseconds(1);
}

std::chrono::nanoseconds sOPCGroup::Tick() {
  for (;;) {
    std::unique_ptr<sOPCAsyncIO2> transaction;
    {
      std::lock_guard lock(lock_);
      if (pending_.empty()) break;
      transaction = std::move(pending_.front());
      pending_.pop_front();
    }
    try {
      Execute(*transaction, callbacksEnabled_);
    } catch (...) {
      LogException("sOPCGroup.Timer 1");
    }
    if (Dead()) return kNoPassDue;  // a callback discarded the group
  }
  {
    std::lock_guard lock(lock_);
    if (!updateClock_.Running() || updateClock_.ElapsedMs() <= state_.updateRate) return UntilNextPass();
    updateClock_.Start();
    if (!state_.active || items_.empty()) return UntilNextPass();
  }
  try {
    RunSubscriptionPass();
  } catch (...) {
    LogException("sOPCGroup.Timer 2");
  }
  std::lock_guard lock(lock_);
  return UntilNextPass();
}

void sOPCGroup::RunSubscriptionPass() {
  sOPCAsyncIO2 pass(TransactionKind::Subscription, 0, 0, 0);
  ExecuteRefresh(pass, callbacksEnabled_);
}

}  // namespace vanta
