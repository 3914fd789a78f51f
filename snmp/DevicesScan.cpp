#include "snmp/DevicesScan.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>

#include "common/Constants.h"
#include "snmp/DerivedValues.h"
#include "snmp/Filter.h"

namespace vanta {

namespace {

// Due when a full period has passed since the last poll. Counting the elapsed time (rather than
// comparing LastScanTick + RefreshRate with the tick) keeps a device whose next due time lies past
// the tick wrap from being polled at every visit until the wrap. A last poll tick above the
// current tick means the tick wrapped: not due, the caller restarts the period.
bool IsDue(std::uint32_t tick, std::uint32_t lastScan, std::uint32_t refreshRate) {
  return tick >= lastScan && tick - lastScan >= refreshRate;
}

SnmpTarget TargetOf(const TDeviceInfo& d, const PollContext& ctx) {
  SnmpTarget t;
  t.host = d.Address.Str();
  t.community = d.Community.Str();
  t.version = d.Version;
  t.timeoutMs = d.ReadTimeout;
  t.stop = ctx.stop;
  return t;
}

// A request that a stop ended came back without a reply, which says nothing about the device:
// nothing of it is stored, and the visit counts neither as answered nor as unanswered.
bool Stopped(const PollContext& ctx) { return ctx.stop != nullptr && ctx.stop->Requested(); }

// Polls the OIDs in grouped GETs; false when a request went unanswered. The OIDs of such a request
// keep their last value and time stamp: an empty text would read as a value the device never sent.
// A stop ends the visit before anything of its request is stored.
bool PollOids(TDeviceInfo& d, const SnmpTarget& target, const PollContext& ctx) {
  const auto count = static_cast<std::uint32_t>(std::max(d.OIDCount(), 0));
  // A group size of 0 would never advance; one OID per request is the smallest that does.
  const std::uint32_t groupSize = std::max<std::uint32_t>(d.GroupReads, 1);
  // Reused by every poll of this thread: assigning into texts kept from the last poll allocates
  // nothing once they are long enough.
  thread_local std::vector<std::string> oids;
  bool answered = true;
  for (std::uint32_t i = 0; i < count;) {
    const std::uint32_t n = std::min(groupSize, count - i);
    oids.resize(n);
    for (std::uint32_t k = 0; k < n; ++k) oids[k].assign(d.OIDByIndex(i + k)->OID.View());
    const std::optional<std::vector<std::string>> replies = ctx.client.Get(target, oids);
    if (Stopped(ctx)) return false;
    answered = answered && replies.has_value();
    // One reply carries all values of the group, so they share its time stamp.
    const TDateTime now = ctx.clock.Now();
    for (std::uint32_t k = 0; replies && k < n; ++k) {
      TOIDInfo& oid = *d.OIDByIndex(i + k);
      const std::string& text = k < replies->size() ? (*replies)[k] : std::string();
      oid.SetValue(text, now);
      try {
        const auto input = oid.FilterEnabled ? ParseDecimal(text) : std::nullopt;
        UpdateFilter(oid.FilterEnabled, input, d.RefreshRate, oid.FilterTimeConstant,
                     oid.FilterState, oid);
      } catch (const std::exception&) {
        oid.SetFilteredValue("0");
      }
    }
    i += n;
  }
  return answered;
}

// Computes one selected tag; false when its request went unanswered. Such a tag keeps its last
// value and loses its baseline, as after any failed read, so no rate spans the silence.
bool ComputeTag(TTAGInfo& tag, TDeviceInfo& d, const SnmpTarget& target, std::uint32_t pollTick,
                const PollContext& ctx) {
  if (IsTrapKind(tag.Kind)) {
    const std::string state = ctx.traps != nullptr ? TrapItemValue(tag, d, *ctx.traps) : "False";
    tag.SetValue(state, ctx.clock.Now());
    return true;
  }
  const std::vector<std::string> oids = TagRequestOids(tag);
  if (oids.empty()) return true;  // a kind this gateway does not know: nothing to compute
  const std::optional<std::vector<std::string>> replies = ctx.client.Get(target, oids);
  if (Stopped(ctx)) return false;
  if (!replies) {
    tag.LastTick = 0;
    return false;
  }
  const long double r = ComputeStatistical(tag, *replies, pollTick);
  tag.SetValue(RoundedText(r).value_or("0"), ctx.clock.Now());
  UpdateFilter(tag.FilterEnabled, r, d.RefreshRate, tag.FilterTimeConstant, tag.FilterState, tag);
  return true;
}

// Computes the selected tags; false when a request of one of them went unanswered.
bool PollTags(TDeviceInfo& d, const SnmpTarget& target, std::uint32_t pollTick,
              const PollContext& ctx) {
  bool answered = true;
  for (std::int32_t i = 0; i < d.TagCount(); ++i) {
    TTAGInfo& tag = *d.TagByIndex(static_cast<std::uint32_t>(i));
    if (!tag.Selected) continue;
    try {
      answered = ComputeTag(tag, d, target, pollTick, ctx) && answered;
    } catch (const std::exception&) {
      // One tag's failure must not cost the device its other tags.
    }
  }
  return answered;
}

}  // namespace

void Poll(TDeviceInfo& d, const PollContext& ctx) {
  if (!d.ScanActive.load(std::memory_order_relaxed)) {
    const std::uint32_t now = ctx.clock.TickCount();
    if (now < d.LastScanTick.load(std::memory_order_relaxed)) {
      d.LastScanTick.store(now, std::memory_order_relaxed);
    }
    d.IdlePasses = 0;
    return;
  }
  const std::uint32_t pollTick = ctx.clock.TickCount();
  const std::uint32_t lastScan = d.LastScanTick.load(std::memory_order_relaxed);
  if (!IsDue(pollTick, lastScan, d.RefreshRate)) {
    if (pollTick < lastScan) d.LastScanTick.store(pollTick, std::memory_order_relaxed);
    ++d.IdlePasses;
    return;
  }
  d.IdlePassesAtScan.store(d.IdlePasses, std::memory_order_relaxed);
  d.IdlePasses = 0;
  const std::uint32_t start = ctx.clock.TickCount();
  const SnmpTarget target = TargetOf(d, ctx);
  const bool oidsAnswered = PollOids(d, target, ctx);
  if (Stopped(ctx)) return;
  const bool tagsAnswered = PollTags(d, target, pollTick, ctx);
  if (Stopped(ctx)) return;
  d.NotePollAnswered(oidsAnswered && tagsAnswered, ctx.clock.Now());
  d.ResponseTime.store(static_cast<std::int32_t>(ctx.clock.TickCount() - start),
                       std::memory_order_relaxed);
  d.LastScanTick.store(pollTick, std::memory_order_relaxed);
}

TDeviceScan::TDeviceScan(const PollContext& context, int nice)
    : context_(context), nice_(nice) {
  context_.stop = &stop_;
}

TDeviceScan::~TDeviceScan() {
  Terminate();
  WaitFor();
}

void TDeviceScan::AddDevice(TDeviceInfo* device) {
  if (device != nullptr) devices_.push_back(device);
}

void TDeviceScan::Resume() {
  if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
}

void TDeviceScan::WaitFor() {
  if (thread_.joinable()) thread_.join();
}

void TDeviceScan::Run() {
  NormalThreadPriority(nice_);
  while (!stop_.Requested()) {
    for (TDeviceInfo* device : devices_) {
      if (stop_.Requested()) return;
      try {
        Poll(*device, context_);
      } catch (const std::exception&) {
        // A failed visit is dropped; the device is visited again on the next pass.
      }
    }
    const std::uint32_t before = context_.clock.TickCount();
    if (stop_.WaitFor(PauseMs())) return;
    // The visits a thread coming back every pass step would have made while this one slept;
    // the next pass makes one of them.
    const std::uint32_t steps = (context_.clock.TickCount() - before) / kPassPauseMs;
    if (steps > 1) {
      for (TDeviceInfo* device : devices_) {
        device->IdlePasses += static_cast<std::int32_t>(steps - 1);
      }
    }
  }
}

std::uint32_t TDeviceScan::PauseMs() const {
  const std::uint32_t tick = context_.clock.TickCount();
  std::uint32_t untilDue = kMaxPauseMs;
  for (const TDeviceInfo* d : devices_) {
    if (!d->ScanActive.load(std::memory_order_relaxed)) continue;
    const std::uint32_t last = d->LastScanTick.load(std::memory_order_relaxed);
    // After a tick wrap the next visit restarts the period; look again soon.
    if (tick < last) return kPassPauseMs;
    const std::uint32_t elapsed = tick - last;
    untilDue = std::min(untilDue, elapsed >= d->RefreshRate ? 0 : d->RefreshRate - elapsed);
  }
  return std::clamp(untilDue + kGatherMs, kPassPauseMs, kMaxPauseMs);
}

TDevicesScan::TDevicesScan(TDevices* devices, SnmpClient& client, const Clock& clock)
    : devices_(devices), client_(client), clock_(clock) {}

TDevicesScan::~TDevicesScan() {
  Terminate();
  WaitFor();
}

void TDevicesScan::Resume() {
  if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
}

void TDevicesScan::WaitFor() {
  if (thread_.joinable()) thread_.join();
}

std::vector<std::vector<TDeviceInfo*>> TDevicesScan::Assignment(std::uint32_t timeoutMs) const {
  std::unique_lock lock(mutex_);
  dealtCv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return dealt_; });
  std::vector<std::vector<TDeviceInfo*>> result;
  for (const auto& t : threads_) result.push_back(t->Devices());
  return result;
}

void TDevicesScan::Run() {
  const int normalNice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
  RaiseThreadPriority();
  auto markDealt = [this] {
    {
      std::lock_guard lock(mutex_);
      dealt_ = true;
    }
    dealtCv_.notify_all();
  };
  if (devices_ == nullptr) return markDealt();
  while (devices_->Count() == 0) {
    if (stop_.WaitFor(kWaitStepMs)) return markDealt();
  }
  std::vector<std::unique_ptr<TDeviceScan>> threads;
  const PollContext context{client_, clock_, devices_->Traps()};
  for (int i = 0; i < kPollingPoolSize; ++i) {
    threads.push_back(std::make_unique<TDeviceScan>(context, normalNice));
  }
  const auto count = static_cast<std::uint32_t>(devices_->Count());
  for (std::uint32_t j = 0; j < count; ++j) {
    threads[j % kPollingPoolSize]->AddDevice(devices_->ByIndex(j));
  }
  for (auto& t : threads) t->Resume();
  {
    std::lock_guard lock(mutex_);
    threads_ = std::move(threads);
  }
  markDealt();
  while (!stop_.WaitFor(kWaitStepMs)) {
  }
  // Stop them all first, then wait: they finish their current visits in parallel.
  for (auto& t : threads_) t->Terminate();
  for (auto& t : threads_) t->WaitFor();
}

std::string RaiseThreadPriority() {
  for (int policy : {SCHED_FIFO, SCHED_RR}) {
    sched_param param{};
    param.sched_priority = sched_get_priority_max(policy);
    if (pthread_setschedparam(pthread_self(), policy, &param) == 0) {
      return std::string(policy == SCHED_FIFO ? "SCHED_FIFO " : "SCHED_RR ") +
             std::to_string(param.sched_priority);
    }
  }
  // Without real-time rights, the lowest nice value the process may take (RLIMIT_NICE).
  const auto tid = static_cast<id_t>(gettid());
  const int current = getpriority(PRIO_PROCESS, tid);
  for (int nice = -20; nice < current; ++nice) {
    if (setpriority(PRIO_PROCESS, tid, nice) == 0) return "nice " + std::to_string(nice);
  }
  return "normal";
}

void NormalThreadPriority(int nice) {
  sched_param param{};
  pthread_setschedparam(pthread_self(), SCHED_OTHER, &param);
  setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), nice);
}

}  // namespace vanta
