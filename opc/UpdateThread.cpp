// sOPCGroup's update thread: a tick every 20 ms runs the queued transactions and, once the
// update rate has elapsed, a subscription pass.
#include <chrono>

#include "opc/Group.h"
#include "opc/uLogging.h"

namespace vanta {
namespace {

constexpr auto kTickInterval = std::chrono::milliseconds(20);

}  // namespace

void sOPCGroup::ThreadMain(com::ComPtr<sOPCGroup> self) {
  sOPCGroup& group = *self;
  for (;;) {
    {
      std::unique_lock lock(group.threadLock_);
      if (group.wake_.wait_for(lock, kTickInterval, [&] { return group.stop_; })) break;
    }
    group.Tick();
  }
}

void sOPCGroup::Tick() {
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
    if (Dead()) return;  // a callback discarded the group
  }
  {
    std::lock_guard lock(lock_);
    if (!updateClock_.Running() || updateClock_.ElapsedMs() <= state_.updateRate) return;
    updateClock_.Start();
    if (!state_.active || items_.empty()) return;
  }
  try {
    RunSubscriptionPass();
  } catch (...) {
    LogException("sOPCGroup.Timer 2");
  }
}

void sOPCGroup::RunSubscriptionPass() {
  sOPCAsyncIO2 pass(TransactionKind::Subscription, 0, 0, 0);
  ExecuteRefresh(pass, callbacksEnabled_);
}

}  // namespace vanta
